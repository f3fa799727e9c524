/*
 * Chooses a negotiation by proxy type at construction and runs it over this connection. Nothing is
 * sent until Start, which gives the machine its peer address, then routes the socket events to the
 * shared handler, and connects last so that the connection event already has a receiver.
 */
#include "sockets/ProxySocket.h"

#include "common/KadEventQueue.h"
#include "sockets/HttpStateMachine.h"
#include "sockets/ProxyEventHandler.h"
#include "sockets/Socks4StateMachine.h"
#include "sockets/Socks5StateMachine.h"

namespace {

std::unique_ptr<CProxyStateMachine> NewStateMachine(const CProxySettings& settings, int command)
{
	switch (settings.m_type) {
	case CProxySettings::TypeSocks5:
		return std::make_unique<CSocks5StateMachine>(settings, command);
	case CProxySettings::TypeSocks4:
	case CProxySettings::TypeSocks4a:
		return std::make_unique<CSocks4StateMachine>(settings, command);
	case CProxySettings::TypeHttp:
		return std::make_unique<CHttpStateMachine>(settings, command);
	default:
		return nullptr;
	}
}

} // namespace

CProxySocket::CProxySocket(const CProxySettings* settings, CProxyRelay* served, int command)
	: m_proxyEnabled(settings != nullptr && settings->m_enabled)
	, m_served(served)
{
	if (settings) {
		m_proxyData = *settings;
	}
	m_proxyAddress.Hostname(m_proxyData.m_host);
	m_proxyAddress.Service(m_proxyData.m_port);
	if (m_proxyEnabled) {
		// The machine keeps a reference to its settings, so it gets the member copy and not the
		// caller's record. m_proxyData is declared before the machine and is therefore destroyed
		// after it.
		m_proxyStateMachine = NewStateMachine(m_proxyData, command);
	}
}

CProxySocket::~CProxySocket()
{
	Close();
	CKadEventQueue::Forget(this); // self-clocks still queued
}

void CProxySocket::Start(const wxSockAddress& peerAddress)
{
	// A negotiation without a peer address must never see an event.
	if (!m_proxyStateMachine || !m_proxyStateMachine->Start(peerAddress, this)) {
		return;
	}
	SetEventHandler(CProxyEventHandler::Instance(), PROXY_SOCKET_EVENT_ID);
	SetClientData(this);
	SetNotify(wxSOCKET_INPUT_FLAG | wxSOCKET_OUTPUT_FLAG | wxSOCKET_CONNECTION_FLAG | wxSOCKET_LOST_FLAG);
	Notify(true);
	Connect(m_proxyAddress);
}
