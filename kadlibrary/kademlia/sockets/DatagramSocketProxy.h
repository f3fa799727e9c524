#ifndef KAD_SOCKETS_DATAGRAMSOCKETPROXY_H
#define KAD_SOCKETS_DATAGRAMSOCKETPROXY_H

// CDatagramSocketProxy: the datagram socket that may relay its traffic
// through a SOCKS5 proxy. With the proxy switched off (the node's fixed
// settings) it is a plain datagram socket. With a proxy configured it asks
// the proxy for a UDP association at construction; until the relay is ready
// (and for good when the negotiation fails, or the proxy is not SOCKS5)
// traffic must not leak past the proxy: received datagrams are read and
// discarded (count 0) and sends are dropped.
//
// Once the relay is ready every datagram goes to the relay with the relay
// header in front; received ones count only when they come from the relay
// with a whole IPv4 header, and report the original sender and the payload
// alone. Receive and send run under the socket's own mutex (a leaf: nothing
// else is taken while it is held); the send throttler's thread sends.

#include "sockets/KadDatagramSocket.h"
#include "sockets/ProxyRelay.h"
#include "sockets/ProxySettings.h"

#include <wx/thread.h>

#include <vector>

class CDatagramSocketProxy : public CKadDatagramSocket {
public:
	CDatagramSocketProxy(const CKadIPV4Address& local, const CProxySettings* settings);

	using CKadDatagramSocket::RecvFrom;
	CKadDatagramSocket& RecvFrom(uint32& ip, uint16& port, void* buffer, uint32 n) override;
	CKadDatagramSocket& SendTo(const CKadIPV4Address& to, const void* buffer, uint32 n) override;

	bool UsesProxy() const { return m_relay.UsesProxy(); }
	bool IsRelayReady() const { return m_relay.IsReady(); }

private:
	CProxyRelay m_relay;
	wxMutex m_mutex;
	std::vector<byte> m_scratch;
};

#endif
