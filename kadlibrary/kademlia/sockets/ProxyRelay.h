#ifndef KAD_SOCKETS_PROXYRELAY_H
#define KAD_SOCKETS_PROXYRELAY_H

// CProxyRelay: the SOCKS5 UDP relay a datagram socket sends and receives
// through when its proxy settings enable one. It owns the control
// connection, on which Start negotiates the UDP association (only a SOCKS5
// proxy can grant one; with any other type the relay never becomes ready),
// and it wraps and unwraps the relay header in front of every datagram:
// 2 reserved bytes, fragment 0, address type 1, the IPv4 address in network
// order and the port big-endian.
//
// The relay turns ready once, when the negotiation has succeeded with a
// bound address, and stays ready. Readiness and the relay's address are
// published together, so the send thread may ask at any time without a lock.

#include "defines/Types.h"
#include "sockets/KadIPV4Address.h"
#include "sockets/ProxySettings.h"

#include <atomic>
#include <memory>
#include <vector>

class CProxySocket;

class CProxyRelay {
public:
	static const uint32 HEADER_LENGTH = 10;

	// settings may be null (no proxy).
	explicit CProxyRelay(const CProxySettings* settings);
	~CProxyRelay();
	CProxyRelay(const CProxyRelay&) = delete;
	CProxyRelay& operator=(const CProxyRelay&) = delete;

	bool UsesProxy() const { return m_enabled; }
	// Owning thread. Asks a SOCKS5 proxy to relay for the datagram socket
	// bound at local; does nothing for other settings.
	void Start(const CKadIPV4Address& local);

	// Owning thread, at the end of a successful negotiation. Without a bound
	// address the relay stays not ready.
	void SetRelayReady(const CKadIPV4Address* bound);

	// Any thread.
	bool IsReady() const { return m_ready.load(std::memory_order_acquire); }
	// Valid once ready.
	uint16 GetRelayPort() const { return m_relayPort; }
	const CKadIPV4Address& GetRelayAddress() const { return m_relayAddress; }

	// The relay header for the destination, then the data.
	static std::vector<byte> Wrap(const CKadIPV4Address& to, const void* data, uint32 n);
	// Checks a datagram read from sender: it must come from the relay and
	// carry a whole header of address type 1 that is no fragment. Returns
	// the header length and the original source, or 0 when it is dropped.
	uint32 Unwrap(const CKadIPV4Address& sender, const byte* data, uint32 count,
		CKadIPV4Address& source) const;

	CProxySocket* GetControlSocket() const { return m_control.get(); }

private:
	const bool m_enabled;
	const int m_type;
	std::unique_ptr<CProxySocket> m_control;
	uint32 m_relayIP = 0;
	uint16 m_relayPort = 0;
	CKadIPV4Address m_relayAddress;
	std::atomic<bool> m_ready{false};
};

#endif
