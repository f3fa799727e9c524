#ifndef KAD_NET_KADSEARCHPUBLISHHANDLER_H
#define KAD_NET_KADSEARCHPUBLISHHANDLER_H

// CKadSearchPublishHandler: the handlers of the search, publish and notes
// opcodes (0x33-0x35, 0x38, 0x3A, 0x3B, 0x43-0x45, 0x48, 0x4B), which serve
// the index and the searches. The UDP listener passes those datagrams on
// after its drop rules and flood limits; without a handler they are ignored.
// Engine thread only.

#include "defines/Types.h"

class CKadUDPKey;

namespace Kademlia {

class CKademliaUDPListener;

class CKadSearchPublishHandler {
public:
	virtual ~CKadSearchPublishHandler() = default;

	// data/length: the payload after the opcode. ip in host byte order.
	// Answers go through listener.SendKadPacket; answer opcodes check their
	// request with listener.TakeTrackedRequest. Throws on a bad datagram.
	virtual void ProcessSearchPublishPacket(CKademliaUDPListener& listener, uint8 opcode, const byte* data,
		uint32 length, uint32 ip, uint16 port, bool validReceiverKey, const CKadUDPKey& senderKey) = 0;
};

} // namespace Kademlia

#endif
