#ifndef NAT_COMMON_PACKETCONTEXT_H
#define NAT_COMMON_PACKETCONTEXT_H

// PacketContext: one NAT datagram on its way between the transport and the
// state machine. Built on the stack by its producer and never kept.
//
// Received: the socket it arrived on, its sender, the frame's transaction id
// and the packet made from it. To send: the socket to leave from, the
// receiver, and the id to stamp (all zero asks the transport for a new one,
// which it writes back here). The transport never takes the packet.

#include "CommonUtils.h"
#include "HostAddr.h"

class Packet;

struct PacketContext {
	HostAddr local_addr;
	HostAddr remote_addr;
	TransId trans_id;
	Packet* packet;
};

#endif
