/*
 * Keeps a decay time per sender and limit in a keyed hash table. Count looks for the sender in its
 * bucket, claims a free entry if it has none, and moves the due time of the opcode's limit
 * forward. Time alone frees entries, so nothing has to be swept.
 */
#include "net/SenderFloodCounters.h"

#include <algorithm>

namespace Kademlia {

CSenderFloodCounters::CSenderFloodCounters(size_t buckets)
	: m_buckets(std::max<size_t>(buckets, 1))
	, m_mapping(m_buckets * sizeof(CBucket))
	, m_table(reinterpret_cast<CBucket*>(m_mapping.Data()))
{
}

CSenderFloodCounters::Verdict CSenderFloodCounters::Count(uint64 sender, uint8 opcode, uint64 now)
{
	const int limit = FloodLimitOf(opcode);
	if (limit < 0) {
		return Verdict::Within;
	}
	const uint64 hash = m_hash(uint32(sender), uint32(sender >> 32));
	CBucket& bucket = m_table[CAddressHash::PlaceOf(CAddressHash::First(hash), m_buckets)];
	CEntry* entry = nullptr;
	CEntry* free = nullptr;
	for (CEntry& e : bucket.entries) {
		if (e.lastDue <= now) {
			free = free ? free : &e;
		} else if (e.sender == sender) {
			entry = &e;
			break;
		}
	}
	if (entry == nullptr) {
		if (free == nullptr || now < bucket.closedUntil) {
			// Each newcomer sent away renews the closure, so the full span runs from the latest
			// one.
			bucket.closedUntil = now + LONGEST_COUNT_MS;
			return Verdict::Full;
		}
		entry = free;
		*entry = CEntry{};
		entry->sender = sender;
	}
	const uint64 interval = FloodIntervalMsOf(size_t(limit));
	uint64& due = entry->due[limit];
	due = std::min(std::max(due, now) + interval, now + FloodCountCapOf(size_t(limit)) * interval);
	entry->lastDue = std::max(entry->lastDue, due);
	// Rounds up, so an interval that has partly run still counts: with an interval of 1000 ms and
	// due 2500 ms ahead, the count is 3.
	const uint64 count = (due - now + interval - 1) / interval;
	return count <= FLOOD_LIMITS[limit].perMinute ? Verdict::Within : Verdict::Beyond;
}

size_t CSenderFloodCounters::GetLiveCount(uint64 now) const
{
	size_t live = 0;
	for (size_t b = 0; b < m_buckets; ++b) {
		for (const CEntry& e : m_table[b].entries) {
			live += e.lastDue > now ? 1 : 0;
		}
	}
	return live;
}

} // namespace Kademlia
