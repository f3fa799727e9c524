#include "net/FloodRecordLine.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Kademlia {

size_t CFloodRecordLine::Find(uint32 ip, uint32 tag) const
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

size_t CFloodRecordLine::FreePlace(uint64 now, uint64 grace) const
{
	for (size_t i = 0; i < RECORDS; ++i) {
		if (records[i] == 0 || DecayOf(i) + grace <= now) {
			return i;
		}
	}
	return NONE;
}

void CFloodRecordLine::Store(size_t i, uint32 ip, uint32 tag, uint64 decay, uint64 now)
{
	if (decay - stamp > DECAY_MAX) {
		// Every decay becomes quanta ahead of now; a record decayed before
		// now keeps 0 (decayed at the stamp) and its tag.
		const uint64 passed = now - stamp;
		for (uint16& record : records) {
			const uint32 ahead = record & DECAY_MAX;
			const uint32 kept = ahead > passed ? uint32(ahead - passed) : 0;
			record = uint16((record & ~DECAY_MAX) | kept);
		}
		stamp = now;
	}
	ips[i] = ip;
	records[i] = uint16(tag << 12 | uint32(decay - stamp));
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
