#ifndef KAD_SOCKETS_PROXYSOCKET_H
#define KAD_SOCKETS_PROXYSOCKET_H

// CProxySocket: the control connection to a proxy. It keeps its own copy of
// the proxy settings and, when they enable a proxy of a known type, owns the
// negotiation for it (SOCKS5; SOCKS4, or SOCKS4a for that type; HTTP).
// Start connects to the proxy and lets the negotiation run on the
// connection's events; at its end a successful negotiation marks the served
// relay ready.

#include "sockets/KadClientSocket.h"
#include "sockets/KadIPV4Address.h"
#include "sockets/ProxySettings.h"
#include "sockets/ProxyStateMachine.h"

#include <memory>

class CProxyRelay;
class wxSockAddress;

class CProxySocket : public CKadClientSocket {
public:
	// settings may be null (no proxy); served may be null.
	CProxySocket(const CProxySettings* settings, CProxyRelay* served, int command = PROXY_CMD_UDP);
	~CProxySocket() override;

	// Asks the proxy to serve the peer address (with the UDP command: the
	// local datagram socket's address). Does nothing without a negotiation.
	void Start(const wxSockAddress& peerAddress);

	bool IsProxyEnabled() const { return m_proxyEnabled; }
	CProxyStateMachine* GetStateMachine() const { return m_proxyStateMachine.get(); }
	CProxyRelay* GetServed() const { return m_served; }

private:
	bool m_proxyEnabled;
	CProxySettings m_proxyData;
	CKadIPV4Address m_proxyAddress;
	std::unique_ptr<CProxyStateMachine> m_proxyStateMachine;
	CProxyRelay* const m_served;
};

#endif
