#ifndef KAD_NET_SENDERFLOODCOUNTERS_H
#define KAD_NET_SENDERFLOODCOUNTERS_H

// Kademlia::CSenderFloodCounters: exact flood counters of senders the node
// trusts more than strangers (those that proved our key, and routing
// contacts known by address), kept apart from the strangers' tables so
// that no flood of strangers moves them. Each sender has its own count per
// limit of FloodLimits.h, as a decay time: a datagram adds one interval to
// what is left beyond now (refused ones too, up to the cap), and is within
// its limit while what is left comes to at most perMinute intervals. So the
// count drops by one every interval and never admits beyond that header's
// rules.
//
// The counters live in a fixed table of buckets of WAYS senders (968 bytes
// each) under a keyed hash, mapped as zero pages (resident only where
// senders counted). A sender keeps its place while any of its
// counts lasts; a place whose counts have all run out is free. A newcomer
// whose bucket holds WAYS live senders is Full: the caller counts it on the
// strangers' tables, which admit no one beyond their limits and refuse no
// newcomer for the number of others. Having sent someone there, a bucket
// gives no free place to a newcomer until the longest count has run out
// (LONGEST_COUNT_MS), so that a sender that counted there meanwhile cannot
// start again from nothing here: whatever path each datagram took, no
// sender gets more than its own counter allows. Engine thread only.

#include "defines/Types.h"
#include "net/FloodLimits.h"
#include "utils/AddressHash.h"
#include "utils/ZeroPages.h"

#include <cstddef>

namespace Kademlia {

class CSenderFloodCounters {
public:
	static constexpr size_t WAYS = 8;
	// The longest any count lasts: cap times interval, over every limit.
	static constexpr uint64 LONGEST_COUNT_MS = [] {
		uint64 longest = 0;
		for (size_t i = 0; i < FLOOD_LIMIT_COUNT; ++i) {
			const uint64 span = uint64(FloodCountCapOf(i)) * FloodIntervalMsOf(i);
			longest = span > longest ? span : longest;
		}
		return longest;
	}();

	enum class Verdict { Within, Beyond, Full };

	// buckets: how many (WAYS senders each).
	explicit CSenderFloodCounters(size_t buckets);
	CSenderFloodCounters(const CSenderFloodCounters&) = delete;
	CSenderFloodCounters& operator=(const CSenderFloodCounters&) = delete;

	// Counts a datagram of that opcode from sender (any non-zero key: an IP,
	// or an IP and port); opcodes without a limit are Within and count
	// nowhere. now: ms, any uptime.
	Verdict Count(uint64 sender, uint8 opcode, uint64 now);

	// Senders with a count that lasts beyond now; scans the table (tests).
	size_t GetLiveCount(uint64 now) const;
	size_t GetCapacity() const { return m_buckets * WAYS; }
	// Bytes of the table (its mapping).
	size_t GetBytes() const { return m_mapping.Size(); }

private:
	struct CEntry {
		uint64 sender;
		// The latest of its decay times: the place is free from then on.
		uint64 lastDue;
		uint64 due[FLOOD_LIMIT_COUNT];
	};
	struct CBucket {
		CEntry entries[WAYS];
		// No newcomer takes a free place before this.
		uint64 closedUntil;
	};

	const size_t m_buckets;
	CZeroPages m_mapping;
	CBucket* m_table;
	CAddressHash m_hash;
};

} // namespace Kademlia

#endif
