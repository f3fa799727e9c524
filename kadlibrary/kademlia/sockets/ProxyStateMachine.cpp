/*
 * Holds the parts of a proxy negotiation that do not depend on the protocol: event flags, buffered
 * reads and writes, and the outcome. Socket events set flags and clock the machine, while a step
 * that needs no new input queues its own clock. The outcome gathers in m_ok, which decides at the
 * end state whether the relay learns the bound address.
 */
#include "sockets/ProxyStateMachine.h"

#include "common/KadEventQueue.h"
#include "sockets/ProxyEventHandler.h"
#include "sockets/ProxyRelay.h"
#include "sockets/ProxySocket.h"

#include <wx/debug.h>
#include <wx/socket.h>

namespace {

const unsigned MAX_CLOCKS_IN_STATE = 10;

} // namespace

wxString ProxyCommandSuffix(int command)
{
	switch (command) {
	case PROXY_CMD_CONNECT: return wxT("-CONNECT");
	case PROXY_CMD_BIND: return wxT("-BIND");
	case PROXY_CMD_UDP: return wxT("-UDP");
	}
	return wxString();
}

CProxyStateMachine::CProxyStateMachine(const wxString& name, unsigned numberOfStates,
	const CProxySettings& settings, int command)
	: CStateMachine(name + ProxyCommandSuffix(command), numberOfStates)
	, m_settings(settings)
	, m_command(command)
	, m_buffer()
{
}

CProxyStateMachine::~CProxyStateMachine() = default;

bool CProxyStateMachine::Start(const wxSockAddress& peerAddress, CProxySocket* proxyClientSocket)
{
	m_proxyClientSocket = proxyClientSocket;
	const wxIPV4address* ipv4 = dynamic_cast<const wxIPV4address*>(&peerAddress);
	// PeerAddress dereferences m_peerAddress, so the negotiation may run only after this method
	// has returned true; CProxySocket::Start connects only in that case.
	if (ipv4 == nullptr) {
		wxFAIL_MSG(wxT("Assert failure"));
		return false;
	}
	m_peerAddress = std::make_unique<CKadIPV4Address>();
	static_cast<wxIPV4address&>(*m_peerAddress) = *ipv4;
	return true;
}

int CProxyStateMachine::HandleEvent(int event)
{
	// The input and output flags stay set across clocks until a read or write reports that it
	// would block.
	switch (event) {
	case wxSOCKET_INPUT: m_canReceive = true; break;
	case wxSOCKET_OUTPUT: m_canSend = true; break;
	case wxSOCKET_CONNECTION: m_isConnected = true; break;
	case wxSOCKET_LOST:
		m_isLost = true;
		m_ok = false;
		break;
	default: break;
	}
	// Tested before the clock limit, so a finished negotiation that is clocked many more times
	// keeps its result. In other states a count of 10 still stays and 11 gives up.
	if (GetState() == PROXY_STATE_END) {
		return PROXY_STATE_END;
	}
	if (m_isLost) {
		return PROXY_STATE_END;
	}
	if (GetClocksInCurrentState() > MAX_CLOCKS_IN_STATE) {
		m_ok = false; // given up: not a success
		return PROXY_STATE_END;
	}
	return GetState();
}

void CProxyStateMachine::ReactivateSocket()
{
	CProxySocket* s = m_proxyClientSocket;
	wxCHECK_RET(s, wxT("s"));
	if (m_ok && s->GetServed()) {
		s->GetServed()->SetRelayReady(m_proxyBoundAddress);
	}
}

void CProxyStateMachine::ProxyWrite(uint32 n)
{
	wxCHECK_RET(n <= PROXY_BUFFER_SIZE && m_proxyClientSocket, wxT("write past the buffer"));
	m_proxyClientSocket->Write(m_buffer, n);
	if (m_proxyClientSocket->Error()) {
		const bool blocked = m_proxyClientSocket->LastError() == wxSOCKET_WOULDBLOCK;
		// Blocking is no failure, it only means waiting for the next output event. The && keeps an
		// earlier failure from being turned back into success.
		m_ok = m_ok && blocked;
		if (blocked) {
			m_canSend = false;
		}
	} else if (m_proxyClientSocket->LastCount() < n) {
		m_ok = false;
	}
}

void CProxyStateMachine::ProxyRead()
{
	if (!m_proxyClientSocket || m_replyLength >= PROXY_BUFFER_SIZE) {
		return;
	}
	m_proxyClientSocket->Read(m_buffer + m_replyLength, PROXY_BUFFER_SIZE - m_replyLength);
	if (m_proxyClientSocket->Error()) {
		const bool blocked = m_proxyClientSocket->LastError() == wxSOCKET_WOULDBLOCK;
		m_ok = m_ok && blocked;
		if (blocked) {
			m_canReceive = false;
		}
		return;
	}
	m_replyLength += m_proxyClientSocket->LastCount();
}

void CProxyStateMachine::SelfClock()
{
	if (!m_proxyClientSocket) {
		return;
	}
	wxSocketEvent event(PROXY_SOCKET_EVENT_ID);
	event.SetEventType(EVT_PROXY_SELF_CLOCK);
	event.m_clientData = m_proxyClientSocket;
	// Queued rather than clocked directly, so the current clock finishes first. The socket is
	// passed along so that its destructor can have the queue forget the event.
	CKadEventQueue::Post(&CProxyEventHandler::Instance(), event, m_proxyClientSocket);
}

void CProxyStateMachine::CollectReply(bool entry, ReplyComplete complete)
{
	if (entry) {
		m_replyLength = 0;
		m_replyComplete = false;
	}
	if (m_replyComplete) {
		return;
	}
	ProxyRead();
	// If complete() wants 10 bytes and 4 arrive, this clock ends without a self-clock; the next
	// input event appends the other 6 and finishes the reply. A full buffer also counts as
	// complete, since ProxyRead could add nothing more and the state would only wait.
	if (complete(m_buffer, m_replyLength) || m_replyLength >= PROXY_BUFFER_SIZE) {
		m_replyComplete = true;
		SelfClock();
	}
}

bool CProxyStateMachine::SetProxyBoundAddress(uint32 ip, uint16 port)
{
	CKadIPV4Address address;
	if (!address.Hostname(ip) || !address.Service(port)) {
		return false;
	}
	m_proxyBoundAddressIPV4 = address;
	m_proxyBoundAddress = &m_proxyBoundAddressIPV4;
	return true;
}

bool CProxyStateMachine::SetProxyBoundAddress(const wxString& host, uint16 port)
{
	CKadIPV4Address address;
	// A host that yields address 0 is refused, and an address set earlier stays in place.
	if (!address.Hostname(host) || !address.Service(port) || address.GetIP() == 0) {
		return false;
	}
	m_proxyBoundAddressIPV4 = address;
	m_proxyBoundAddress = &m_proxyBoundAddressIPV4;
	return true;
}
