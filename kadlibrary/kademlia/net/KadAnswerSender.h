#ifndef KAD_NET_KADANSWERSENDER_H
#define KAD_NET_KADANSWERSENDER_H

// Kademlia::CKadAnswerSender: where the index sends its search answers; in
// the running node the UDP listener's send path (SendKadPacket, same
// arguments), a capturing fake in tests. Engine thread only.

#include "defines/Types.h"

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
};

} // namespace Kademlia

#endif
