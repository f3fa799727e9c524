#ifndef KAD_SOCKETS_KADPACKETENTRY_H
#define KAD_SOCKETS_KADPACKETENTRY_H

// CKadPacketEntry: where the client UDP socket hands every plain Kad datagram
// (protocol byte 0xE4 first, then the opcode and payload). The Kad node
// implements it; a datagram that arrives while no node runs is dropped there.
// Owning thread only. Handlers report malformed datagrams by throwing (the
// Kad exception family, CKadPlainText); the socket drops such datagrams.

#include "defines/Types.h"

class CKadPacketEntry {
public:
	virtual ~CKadPacketEntry() = default;

	// ip in host byte order (first octet in the highest byte).
	// senderVerifyKey and senderKeyIP make up the sender's UDP key: the key
	// it gave us and our public address at the time we received it.
	virtual void ProcessPacket(const byte* data, uint32 length, uint32 ip, uint16 port,
		bool validReceiverKey, uint32 senderVerifyKey, uint32 senderKeyIP) = 0;
};

#endif
