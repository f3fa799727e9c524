/*
 * Holds the one machine id shared by all packet classes, atomic so that threads can set and read
 * it without a lock.
 */
#include "NatPackets.h"

#include "NatSdkBuilder.h"

#include <atomic>

namespace {

std::atomic<FsmId> g_natSdkFsm{0};

} // namespace

void SetNatSdkFsmId(FsmId id)
{
	g_natSdkFsm.store(id);
}

FsmId GetNatSdkFsmId()
{
	return g_natSdkFsm.load();
}

void BuildNatSdkFsmMsg(uint32_t event, PacketContext* context, FsmMsgHead** msg)
{
	// The id is read anew for each message, so a changed id applies from the next packet on.
	NatSdkBuilder::Instance().MakeFsmMsg(GetNatSdkFsmId(), event, context, msg);
}
