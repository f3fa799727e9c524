/*
 * Ties a request that waits for its answer to the instance record that sent it. Insert files the
 * record under its current id, Take lets the receive path claim the answer, Find gives the record
 * for routing, and Erase ends the entry. What the entry awaits and whether it was answered stand
 * in the record, so both are touched here under the owner's mutex.
 */
#include "NatTransIndex.h"

#include "BaseFsmHandler.h"
#include "NatInstanceState.h"
#include "NatLog.h"
#include "SyncGuard.h"

#include <string>

NatTransIndex::NatTransIndex(BaseFsmHandler& owner)
	: NatIndexTable(owner)
{}

bool NatTransIndex::Insert(NatInstanceState* state, const NatAwaitedAnswer& awaited)
{
	SyncGuard lock(m_owner.GetMutex());
	// Erase locks the same mutex again, so it has to be one its holder may lock twice. If the
	// insert below then fails, the record is left with no entry.
	if (state->trans_held)
		Erase(state);
	const std::string text = CommonUtils::TransIdToString(&state->trans_id);
	const void* key = state->trans_id.bytes;
	if (!m_owner.InsertHash(m_table.get(), key, sizeof(TransId), state)) {
		NAT_LOG(m_owner.GetDbgTool(), DBG_LEVEL_FAILURE, "InsertTrans func, insert trans_id:%s failure!", text.c_str());
		return false;
	}
	state->held_trans = state->trans_id;
	state->trans_held = 1;
	state->awaited = awaited;
	state->answered = 0;
	++m_count;
	NAT_LOG(m_owner.GetDbgTool(), DBG_LEVEL_SUCCESS, "InsertTrans func, insert trans_id:%s succ!", text.c_str());
	return true;
}

void NatTransIndex::Erase(NatInstanceState* state)
{
	if (!state->trans_held)
		return;
	const std::string text = CommonUtils::TransIdToString(&state->held_trans);
	SyncGuard lock(m_owner.GetMutex());
	// Cleared before the table is touched, so a failed removal is not tried again; the count then
	// keeps its value.
	state->trans_held = 0;
	const void* key = state->held_trans.bytes;
	if (!m_owner.EraseHash(m_table.get(), key, sizeof(TransId))) {
		NAT_LOG(m_owner.GetDbgTool(), DBG_LEVEL_FAILURE, "EraseTrans func, erase trans_id:%s failure!", text.c_str());
		return;
	}
	--m_count;
	NAT_LOG(m_owner.GetDbgTool(), DBG_LEVEL_SUCCESS, "EraseTrans func, erase trans_id:%s succ!", text.c_str());
}

NatInstanceState* NatTransIndex::Find(const TransId& id)
{
	const void* key = id.bytes;
	auto* found = static_cast<NatInstanceState*>(m_owner.FindHash(m_table.get(), key, sizeof(TransId)));
	NAT_LOG(m_owner.GetDbgTool(), found ? DBG_LEVEL_SUCCESS : DBG_LEVEL_FAILURE, "FindTrans func, find trans_id:%s %s!",
		CommonUtils::TransIdToString(&id).c_str(), found ? "succ" : "failure");
	return found;
}

NatAnswer NatTransIndex::Take(uint32_t msgType, const TransId& id, const HostAddr& sender)
{
	SyncGuard lock(m_owner.GetMutex());
	const void* key = id.bytes;
	auto* found = static_cast<NatInstanceState*>(m_owner.FindHash(m_table.get(), key, sizeof(TransId)));
	if (!found)
		return NatAnswer::NoPending;
	const NatAwaitedAnswer& awaited = found->awaited;
	if (msgType != awaited.msgType)
		return NatAnswer::OtherKind;
	if (!SenderFits(awaited.rule, awaited.from, sender, &awaited.alsoFrom))
		return NatAnswer::OtherSender;
	// Tested last and set only on a full match, so a stranger's datagram under the right id does
	// not use up the entry. One lock over lookup and mark keeps two threads from both getting
	// Ours.
	if (found->answered)
		return NatAnswer::Taken;
	found->answered = 1;
	return NatAnswer::Ours;
}
