#ifndef KAD_SOCKETS_CLIENTUDPSOCKET_H
#define KAD_SOCKETS_CLIENTUDPSOCKET_H

// CClientUDPSocket: the Kad node's client UDP socket. Every received datagram
// is de-obfuscated; plain Kad datagrams (0xE4) go to the engine's packet
// entry as they are, packed ones (0xE5) after inflating; anything else is
// ignored. A datagram whose handling throws is dropped with a line in the
// debug log: nothing from outside ends the process.

#include "sockets/KadUDPSocket.h"

class CClientUDPSocket : public CKadUDPSocket {
public:
	CClientUDPSocket(const CKadIPV4Address& address, const CProxySettings* proxy,
		const CKadSocketContext& context);

	void OnReceive(int errorCode) override;
	void OnPacketReceived(uint32 ip, uint16 port, byte* buffer, size_t length) override;

	// Bytes a packed (0xE5) datagram of packedLength bytes, header included,
	// may inflate to; a datagram that needs more is dropped.
	static uint32 InflateRoom(uint32 packedLength);

private:
	static void LogDropped(uint32 ip, uint16 port, size_t length, const wxString& why);
	// Throws on malformed datagrams.
	void ProcessDatagram(uint32 ip, uint16 port, byte* buffer, size_t length);
};

#endif
