#ifndef KADLIBRARY_HOST_HOSTPACKETSENDER_H
#define KADLIBRARY_HOST_HOSTPACKETSENDER_H

// CHostPacketSender: the node's way out, over whichever client UDP socket the
// host holds at the time (the host re-creates it). Without a socket the
// packet is dropped. Engine thread only.

#include "net/KadPacketSender.h"

class CKadUDPSocket;

class CHostPacketSender : public Kademlia::CKadPacketSender {
public:
	// Not owned; null: none.
	void SetSocket(CKadUDPSocket* socket) { m_socket = socket; }

	bool SendPacket(std::unique_ptr<CPacket> packet, uint32 ip, uint16 port,
		const Kademlia::CUInt128* targetID, uint32 receiverVerifyKey, KadSendPriority priority) override;
	// The socket's queue is backlogged: what is lent beyond the shares
	// neither fills the queue in front of the shares' answers nor keeps them
	// waiting more than a second and the one answer admitted last.
	bool IsBacklogged() const override;

private:
	CKadUDPSocket* m_socket = nullptr;
};

#endif
