/*
 * Fills a state machine message from a PacketContext in two steps and copies the packet as a bare
 * pointer, so the message refers to the caller's own packet.
 */
#include "NatSdkBuilder.h"

NatSdkBuilder& NatSdkBuilder::Instance()
{
	static NatSdkBuilder builder;
	return builder;
}

void NatSdkBuilder::BuildDerivedHead(const void* source, FsmMsgHead** msg)
{
	const PacketContext* context = static_cast<const PacketContext*>(source);
	NatSdkMsg* out = reinterpret_cast<NatSdkMsg*>(*msg);
	out->local_addr = context->local_addr;
	out->remote_addr = context->remote_addr;
	out->trans_id = context->trans_id;
}

void NatSdkBuilder::BuildBody(const void* source, FsmMsgHead** msg)
{
	reinterpret_cast<NatSdkMsg*>(*msg)->packet = static_cast<const PacketContext*>(source)->packet;
}
