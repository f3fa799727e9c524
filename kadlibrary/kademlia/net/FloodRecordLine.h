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

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
	size_t Find(uint32 ip, uint32 tag) const
	{
#ifdef __SSE2__
		static_assert(RECORDS == 8, "two vectors of IPs");
		const __m128i wanted = _mm_set1_epi32(sint32(ip));
		const __m128i low = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ips)), wanted);
		const __m128i high = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ips + 4)), wanted);
		uint32 matches = uint32(_mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(low, high), _mm_setzero_si128())));
#else
		uint32 matches = 0;
		for (size_t i = 0; i < RECORDS; ++i) {
			matches |= uint32(ips[i] == ip) << i;
		}
#endif
		for (; matches != 0; matches &= matches - 1) {
			const size_t i = size_t(__builtin_ctz(matches));
			if (uint32(records[i] >> 12) == tag) {
				return i;
			}
		}
		return NONE;
	}
	// When record i decays (at most the stamp once it has).
	uint64 DecayOf(size_t i) const
	{
		return stamp + (records[i] & DECAY_MAX);
	}
	// A place that holds no record, or one decayed for at least grace; NONE
	// if every place is held.
	size_t FreePlace(uint64 now, uint64 grace) const;
	// Record i is the IP's and tag's, decaying then (at most DECAY_MAX
	// ahead of now).
	void Store(size_t i, uint32 ip, uint32 tag, uint64 decay, uint64 now)
	{
		if (decay - stamp > DECAY_MAX) {
			Rebase(now);
		}
		ips[i] = ip;
		records[i] = uint16(tag << 12 | uint32(decay - stamp));
	}
	// Records that have not decayed by now.
	size_t LiveCount(uint64 now) const;

private:
	// Moves the stamp to now: every decay becomes quanta ahead of now; a
	// record decayed before now keeps 0 (decayed at the stamp) and its tag.
	void Rebase(uint64 now);
};

} // namespace Kademlia

#endif
