#ifndef KAD_NET_KADPACKETSENDER_H
#define KAD_NET_KADPACKETSENDER_H

// CKadPacketSender: where the UDP listener hands every finished Kad packet:
// the client UDP socket in the running node, a capturing fake in tests.
// Engine thread only.

#include "defines/Types.h"
#include "sockets/KadSendPriority.h"

#include <memory>

class CPacket;

namespace Kademlia {

class CUInt128;

class CKadPacketSender {
public:
	virtual ~CKadPacketSender() = default;

	// Takes the packet. ip in network byte order; targetID (or null) is the
	// receiver's Kad ID; the datagram is obfuscated when a target ID or a
	// non-zero receiver key is given. priority: whether it answers a
	// stranger (KadSendPriority). False when the packet was dropped.
	virtual bool SendPacket(std::unique_ptr<CPacket> packet, uint32 ip, uint16 port,
		const CUInt128* targetID, uint32 receiverVerifyKey, KadSendPriority priority) = 0;
	// Whether more waits to be sent than the upload sends in a short while;
	// the reply budget lends the idle shares' room only while not, so that
	// what it lends never fills the queue in front of the shares' answers.
	virtual bool IsBacklogged() const { return false; }
};

} // namespace Kademlia

#endif
