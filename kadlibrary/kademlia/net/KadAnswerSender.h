#ifndef KAD_NET_KADANSWERSENDER_H
#define KAD_NET_KADANSWERSENDER_H

// Kademlia::CKadAnswerSender: where the index sends its search answers; in
// the running node the UDP listener's send path (SendKadPacket, same
// arguments), a capturing fake in tests. The sender may bound what one
// searcher gets (AnswerRoom). Engine thread only.

#include "defines/Types.h"

#include <limits>

class CKadMemFile;
class CKadUDPKey;

namespace Kademlia {

class CUInt128;

class CKadAnswerSender {
public:
	virtual ~CKadAnswerSender() = default;

	// payload: the bytes after the opcode. ip in host byte order.
	virtual void SendKadPacket(const CKadMemFile& payload, uint8 opcode, uint32 ip, uint16 port,
		const CKadUDPKey& receiverKey, const CUInt128* targetID) = 0;

	// Bytes on the wire that answers to ip may still take; no bound unless
	// the sender sets one.
	virtual uint32 AnswerRoom(uint32 /*ip*/) const { return std::numeric_limits<uint32>::max(); }
};

} // namespace Kademlia

#endif
