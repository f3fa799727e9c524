#ifndef NAT_SRC_NATSDKBUILDER_H
#define NAT_SRC_NATSDKBUILDER_H

// NatSdkBuilder: builds the messages of the NAT handler's state machine from
// a PacketContext: the engine's head, then the context's local and remote
// address and transaction id, then the packet pointer as the body (the
// layout of NatSdkMsg). One builder, made at the first Instance call, serves
// every thread.

#include "BaseFsmBuilder.h"
#include "PacketContext.h"

#include <cstddef>

// A message of the NAT handler's machine as the builder lays it out.
struct NatSdkMsg {
	FsmMsgHead head;
	HostAddr local_addr;
	HostAddr remote_addr;
	TransId trans_id;
	Packet* packet;
};
constexpr uint32_t NAT_SDK_DERIVED_HEAD_SIZE = 2 * sizeof(HostAddr) + sizeof(TransId);
static_assert(NAT_SDK_DERIVED_HEAD_SIZE == 56, "two addresses and a transaction id");
static_assert(offsetof(NatSdkMsg, packet) == sizeof(FsmMsgHead) + NAT_SDK_DERIVED_HEAD_SIZE,
	"the body follows the derived head");

class NatSdkBuilder : public BaseFsmBuilder {
public:
	static NatSdkBuilder& Instance();

	// `source` is a PacketContext.
	void BuildDerivedHead(const void* source, FsmMsgHead** msg) override;
	void BuildBody(const void* source, FsmMsgHead** msg) override;
	uint32_t GetDerivedHeadSize() override { return NAT_SDK_DERIVED_HEAD_SIZE; }
	uint32_t GetBodySize() override { return sizeof(Packet*); }

private:
	NatSdkBuilder() : BaseFsmBuilder("NatSdkBuilder") {}
};

#endif
