/*
 * Works on a line of 16-bit records that share one time stamp. The bits under DECAY_MAX say how
 * far after the stamp a record decays, the others are its tag. The SSE2 branches treat the whole
 * line at once and give the same results as the loops.
 */
#include "net/FloodRecordLine.h"

#include <algorithm>

namespace Kademlia {

size_t CFloodRecordLine::FreePlace(uint64 now, uint64 grace) const
{
	// Free: no record, or one whose decay is at most this far ahead of the
	// stamp (-1: none decayed for the grace yet).
	const sint32 decayed = now >= stamp + grace ? sint32(std::min<uint64>(now - grace - stamp, DECAY_MAX)) : -1;
#ifdef __SSE2__
	const __m128i all = _mm_loadu_si128(reinterpret_cast<const __m128i*>(records));
	const __m128i decays = _mm_and_si128(all, _mm_set1_epi16(sint16(DECAY_MAX)));
	const __m128i free = _mm_or_si128(_mm_cmpeq_epi16(all, _mm_setzero_si128()),
		_mm_cmplt_epi16(decays, _mm_set1_epi16(sint16(decayed + 1))));
	// Packing leaves one bit per record, and the lowest set bit is the first free place, as in the
	// loop.
	const uint32 places = uint32(_mm_movemask_epi8(_mm_packs_epi16(free, _mm_setzero_si128())));
	return places != 0 ? size_t(__builtin_ctz(places)) : NONE;
#else
	for (size_t i = 0; i < RECORDS; ++i) {
		if (records[i] == 0 || sint32(records[i] & DECAY_MAX) <= decayed) {
			return i;
		}
	}
	return NONE;
#endif
}

void CFloodRecordLine::Rebase(uint64 now)
{
	// now must not lie before stamp, or the difference wraps and every decay drops to 0.
	const uint16 passed = uint16(std::min<uint64>(now - stamp, DECAY_MAX));
#ifdef __SSE2__
	__m128i all = _mm_loadu_si128(reinterpret_cast<const __m128i*>(records));
	const __m128i tags = _mm_andnot_si128(_mm_set1_epi16(sint16(DECAY_MAX)), all);
	// The subtraction stops at 0: after 500 have passed, 800 ahead becomes 300 and 300 becomes 0,
	// while the tags stay.
	const __m128i kept = _mm_subs_epu16(_mm_xor_si128(all, tags), _mm_set1_epi16(sint16(passed)));
	all = _mm_or_si128(tags, kept);
	_mm_storeu_si128(reinterpret_cast<__m128i*>(records), all);
#else
	for (uint16& record : records) {
		const uint32 ahead = record & DECAY_MAX;
		const uint32 kept = ahead > passed ? ahead - passed : 0;
		record = uint16((record & ~DECAY_MAX) | kept);
	}
#endif
	stamp = now;
}

size_t CFloodRecordLine::LiveCount(uint64 now) const
{
	size_t live = 0;
	for (size_t i = 0; i < RECORDS; ++i) {
		live += records[i] != 0 && DecayOf(i) > now ? 1 : 0;
	}
	return live;
}

} // namespace Kademlia
