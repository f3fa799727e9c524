#ifndef KAD_NET_FLOODRECORDLINE_H
#define KAD_NET_FLOODRECORDLINE_H

// Kademlia::CFloodRecordLine: one cache line of the flood counters' exact
// records, read and written in place in their zero-page mapping (a line
// never written reads as empty). A record is an IP, a tag (1 to 15; 0: no
// record) and when its count has decayed, in 12-bit quanta ahead of the
// line's 64-bit stamp, so no uptime wraps it; the stamp moves only when a
// decay would not fit ahead of it. A record is the IP's and tag's alone:
// nothing else reads or changes it. Its place is free once it has been
// decayed for the caller's grace, so that a peer whose count runs out
// between its datagrams keeps it. Times are quanta of a clock that does not
// go back.

#include "defines/Types.h"

#include <cstddef>

namespace Kademlia {

struct alignas(64) CFloodRecordLine {
	static constexpr size_t RECORDS = 8;
	static constexpr uint32 DECAY_MAX = 0xFFF;
	static constexpr uint32 TAG_MAX = 0xF;
	static constexpr size_t NONE = RECORDS;

	uint64 stamp;
	uint32 ips[RECORDS];
	// The tag above the decay.
	uint16 records[RECORDS];

	// The record of the IP and tag, or NONE.
	size_t Find(uint32 ip, uint32 tag) const;
	// When record i decays (at most the stamp once it has).
	uint64 DecayOf(size_t i) const { return stamp + (records[i] & DECAY_MAX); }
	// A place that holds no record, or one decayed for at least grace; NONE
	// if every place is held.
	size_t FreePlace(uint64 now, uint64 grace) const;
	// Record i is the IP's and tag's, decaying then (at most DECAY_MAX
	// ahead of now).
	void Store(size_t i, uint32 ip, uint32 tag, uint64 decay, uint64 now);
	// Records that have not decayed by now.
	size_t LiveCount(uint64 now) const;
};

} // namespace Kademlia

#endif
