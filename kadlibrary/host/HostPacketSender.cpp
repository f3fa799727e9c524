/*
 * Forwards sends and backlog questions to the socket currently set. Without one both answer false,
 * and an unsent packet is freed with its unique_ptr.
 */
#include "HostPacketSender.h"

#include "sockets/KadUDPSocket.h"
#include "sockets/Packet.h"

bool CHostPacketSender::SendPacket(std::unique_ptr<CPacket> packet, uint32 ip, uint16 port,
	const Kademlia::CUInt128* targetID, uint32 receiverVerifyKey, KadSendPriority priority)
{
	return m_socket && m_socket->SendPacket(std::move(packet), ip, port, targetID, receiverVerifyKey, priority);
}

bool CHostPacketSender::IsBacklogged() const
{
	return m_socket && m_socket->IsBacklogged();
}
