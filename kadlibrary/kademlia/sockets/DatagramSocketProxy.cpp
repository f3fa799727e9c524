/*
 * Wraps outgoing datagrams for a relay and unwraps incoming ones, or passes both straight to the
 * base socket when no proxy is used. The constructor starts the relay negotiation, and sends are
 * dropped until it is ready. Results are rewritten with SetResult so that callers see payload
 * sizes, without the relay header.
 */
#include "sockets/DatagramSocketProxy.h"

#include <cstring>

namespace {

// Room for the longest relay header a proxy may put in front.
const uint32 MAX_RELAY_HEADER = 262;

} // namespace

CDatagramSocketProxy::CDatagramSocketProxy(const CKadIPV4Address& local, const CProxySettings* settings)
	: CKadDatagramSocket(local)
	, m_relay(settings)
{
	if (m_relay.UsesProxy() && IsOk()) {
		// The proxy is told the address the datagrams will come from.
		CKadIPV4Address peer = local;
		// With service 0 the system picks the port, so the real one is read back from the bound
		// socket.
		if (peer.Service() == 0) {
			peer.Service(GetLocalPort());
		}
		m_relay.Start(peer);
	}
}

CKadDatagramSocket& CDatagramSocketProxy::RecvFrom(uint32& ip, uint16& port, void* buffer, uint32 n)
{
	wxMutexLocker lock(m_mutex);
	if (!m_relay.UsesProxy()) {
		return CKadDatagramSocket::RecvFrom(ip, port, buffer, n);
	}
	ip = 0;
	port = 0;
	// The header arrives in front of the payload, so a caller's buffer of n bytes needs a larger
	// read.
	m_scratch.resize(size_t(n) + MAX_RELAY_HEADER);
	CKadIPV4Address sender;
	{
		uint32 senderIP;
		uint16 senderPort;
		CKadDatagramSocket::RecvFrom(senderIP, senderPort, m_scratch.data(), uint32(m_scratch.size()));
		sender.Hostname(senderIP);
		sender.Service(senderPort);
	}
	if (Error()) {
		return *this;
	}
	const uint32 count = LastCount();
	CKadIPV4Address source;
	const uint32 header = m_relay.Unwrap(sender, m_scratch.data(), count, source);
	// A payload that does not fit is discarded whole, not cut short. With n = 1000, a count of
	// 1200 and a 10-byte header, 1190 bytes remain and the datagram is dropped.
	if (header == 0 || count - header > n) {
		SetResult(0, wxSOCKET_NOERROR); // not a relayed datagram we can take: discarded
		return *this;
	}
	std::memcpy(buffer, m_scratch.data() + header, count - header);
	ip = source.GetIP();
	port = source.Service();
	SetResult(count - header, wxSOCKET_NOERROR);
	return *this;
}

CKadDatagramSocket& CDatagramSocketProxy::SendTo(const CKadIPV4Address& to, const void* buffer, uint32 n)
{
	wxMutexLocker lock(m_mutex);
	if (!m_relay.UsesProxy()) {
		return CKadDatagramSocket::SendTo(to, buffer, n);
	}
	if (!m_relay.IsReady()) {
		SetResult(0, wxSOCKET_NOERROR); // no relay: dropped
		return *this;
	}
	const std::vector<byte> wrapped = CProxyRelay::Wrap(to, buffer, n);
	CKadDatagramSocket::SendTo(m_relay.GetRelayAddress(), wrapped.data(), uint32(wrapped.size()));
	if (!Error()) {
		const uint32 sent = LastCount();
		// Takes the header off the count, with a floor of 0 so that a short send cannot wrap the
		// unsigned subtraction.
		SetResult(sent > CProxyRelay::HEADER_LENGTH ? sent - CProxyRelay::HEADER_LENGTH : 0, wxSOCKET_NOERROR);
	}
	return *this;
}
