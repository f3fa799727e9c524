#ifndef KAD_NET_KADHELLOSENDER_H
#define KAD_NET_KADHELLOSENDER_H

// CKadHelloSender: the part of the UDP listener the routing table uses to
// ask its least recently confirmed contacts whether they are still there.
// Engine thread only.

#include "defines/Types.h"

class CKadUDPKey;

namespace Kademlia {

class CUInt128;

class CKadHelloSender {
public:
	virtual ~CKadHelloSender() = default;

	// Sends our node-details record (opcode 0x11 hello request or 0x19 hello
	// answer) to ip (host byte order) and port. targetID, when given and not
	// zero, is the receiver's Kad ID for the obfuscation.
	virtual void SendMyDetails(uint8 opcode, uint32 ip, uint16 port, uint8 contactVersion,
		const CKadUDPKey& receiverKey, const CUInt128* targetID, bool requestAck) = 0;
};

} // namespace Kademlia

#endif
