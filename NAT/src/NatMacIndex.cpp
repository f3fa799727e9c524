/*
 * Keeps the hash table and each record's own note of its entry in step. Insert drops the record's
 * old entry, adds the new one and only then writes the key into the record; Erase rebuilds the key
 * from that note, so callers need only the record. A nonzero mac_service is what marks an entry as
 * held, so a service of 0 can't be tracked.
 */
#include "NatMacIndex.h"

#include "BaseFsmHandler.h"
#include "NatInstanceState.h"
#include "NatLog.h"
#include "SyncGuard.h"

#include <cstring>
#include <string>

namespace {

constexpr uint32_t kMacKeyLength = 8;

struct MacKey {
	uint8_t bytes[kMacKeyLength];
};

MacKey MakeMacKey(const uint8_t mac[MAC_LENGTH], uint8_t service)
{
	// The whole key goes to the table as 8 bytes, so the unused last one must be zeroed for equal
	// keys to match.
	MacKey key{};
	std::memcpy(key.bytes, mac, MAC_LENGTH);
	key.bytes[MAC_LENGTH] = service;
	return key;
}

} // namespace

NatMacIndex::NatMacIndex(BaseFsmHandler& owner)
	: NatIndexTable(owner)
{}

bool NatMacIndex::Insert(const uint8_t mac[MAC_LENGTH], uint8_t service, NatInstanceState* state)
{
	const MacKey key = MakeMacKey(mac, service);
	const std::string text = CommonUtils::MacToString(mac);
	// Held across the erase, the insert and the record's update, so that they appear as one step;
	// Erase locks the same mutex again inside, which relies on it being re-entrant.
	SyncGuard lock(m_owner.GetMutex());
	// One entry per instance: the instance's earlier one goes first.
	if (state->mac_service)
		Erase(state);
	const void* keyBytes = key.bytes;
	// When this fails the earlier entry is already gone, and mac_service is 0 if there was one:
	// the record then holds no entry.
	if (!m_owner.InsertHash(m_table.get(), keyBytes, kMacKeyLength, state)) {
		NAT_LOG(m_owner.GetDbgTool(), DBG_LEVEL_FAILURE, "InsertMac func, insert mac:%s, service:%d failure!",
			text.c_str(), int(service));
		return false;
	}
	state->mac_service = service;
	std::memcpy(state->mac_key, mac, MAC_LENGTH);
	++m_count;
	NAT_LOG(m_owner.GetDbgTool(), DBG_LEVEL_SUCCESS, "InsertMac func, insert mac:%s, service:%d succ!", text.c_str(),
		int(service));
	return true;
}

void NatMacIndex::Erase(NatInstanceState* state)
{
	if (!state->mac_service)
		return;
	const MacKey key = MakeMacKey(state->mac_key, state->mac_service);
	const std::string text = CommonUtils::MacToString(state->mac_key);
	// Copied because the field is cleared before the log lines below use it.
	const int service = state->mac_service;
	SyncGuard lock(m_owner.GetMutex());
	const void* keyBytes = key.bytes;
	// Cleared whether or not the table erase succeeds, so a second Erase returns at once and the
	// count can't drop twice for one entry.
	state->mac_service = 0;
	if (!m_owner.EraseHash(m_table.get(), keyBytes, kMacKeyLength)) {
		NAT_LOG(m_owner.GetDbgTool(), DBG_LEVEL_FAILURE, "EraseMac func, erase mac:%s, service:%d failure!",
			text.c_str(), service);
		return;
	}
	--m_count;
	NAT_LOG(m_owner.GetDbgTool(), DBG_LEVEL_SUCCESS, "EraseMac func, erase mac:%s, serivce:%d succ!", text.c_str(),
		service);
}

NatInstanceState* NatMacIndex::Find(const uint8_t mac[MAC_LENGTH], uint8_t service)
{
	const MacKey key = MakeMacKey(mac, service);
	const void* keyBytes = key.bytes;
	// A miss gives null and is logged at failure level.
	auto* found = static_cast<NatInstanceState*>(m_owner.FindHash(m_table.get(), keyBytes, kMacKeyLength));
	NAT_LOG(m_owner.GetDbgTool(), found ? DBG_LEVEL_SUCCESS : DBG_LEVEL_FAILURE,
		"FindMac func, find mac:%s, service:%d %s!", CommonUtils::MacToString(mac).c_str(), int(service),
		found ? "succ" : "failure");
	return found;
}
