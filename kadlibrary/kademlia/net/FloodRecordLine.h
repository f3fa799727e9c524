#ifndef KAD_NET_FLOODRECORDLINE_H
#define KAD_NET_FLOODRECORDLINE_H

// Kademlia::CFloodRecordLine: one cache line of the flood counters' records,
// read and written in place in their zero-page mapping (a line never
// written reads as empty). A record is a 16-bit fingerprint of an IP and
// kind and when its count has decayed. An IP's record goes in its first
// line, or, while that is full, in its second, and the first line's spill
// then says until when the second must be read too; when both are full the
// record that decays first makes room, and its line's shadow keeps when it
// would have decayed, for every IP of the line to count on. Decays, the
// spill and the shadow are 12-bit quanta ahead of the stamp; 0 or not ahead
// of now: nothing. Times are quanta of the caller's clock.

#include "defines/Types.h"

#include <cstddef>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Kademlia {

struct alignas(64) CFloodRecordLine {
	static constexpr size_t RECORDS = 16;
	static constexpr uint32 DECAY_MAX = 0xFFF;

	uint32 stamp;
	uint16 shadow;
	uint16 spill;
	uint16 fingerprints[RECORDS];
	byte decays[RECORDS * 3 / 2];

	// The latest decay of a live record with the fingerprint, and which it
	// is; 0 if there is none.
	uint64 LatestMatch(uint32 fingerprint, uint32 now, size_t& index) const
	{
		uint32 matches = MatchesOf(fingerprint);
		const uint32 passed = Passed(now);
		uint32 latest = passed;
		for (; matches != 0; matches &= matches - 1) {
			const size_t i = size_t(__builtin_ctz(matches));
			if (DecayAt(i) > latest) {
				latest = DecayAt(i);
				index = i;
			}
		}
		return latest != passed ? uint64(stamp) + latest : 0;
	}

	// Whether a record has the fingerprint, live or not, and the first that
	// has.
	bool Holds(uint32 fingerprint, size_t& index) const
	{
		const uint32 matches = MatchesOf(fingerprint);
		index = matches != 0 ? size_t(__builtin_ctz(matches)) : 0;
		return matches != 0;
	}

	// When record i decays, or, once it has, a time not before that.
	uint64 DecayOf(size_t i) const { return uint64(stamp) + DecayAt(i); }

	// When the shadow decays, or 0 if it holds nothing.
	uint64 ShadowDecay(uint32 now) const { return shadow > Passed(now) ? uint64(stamp) + shadow : 0; }
	// Whether the second line may hold a record of this line's IPs.
	bool Spills(uint32 now) const { return spill > Passed(now); }
	size_t LiveCount(uint32 now) const;

	// Record i is the fingerprint's, decaying then; the stamp moves only
	// when the decay would not fit ahead of it.
	void Store(size_t i, uint32 fingerprint, uint32 decay, uint32 now)
	{
		if (decay - stamp > DECAY_MAX) {
			Rebase(now);
		}
		fingerprints[i] = uint16(fingerprint);
		SetDecay(i, decay - stamp);
	}

	// The shadow holds at least until decay.
	void RaiseShadow(uint32 decay, uint32 now);
	// A record of second moved the first line's spill to its decay.
	void RaiseSpill(uint32 decay, uint32 now);

	// Puts a new record in first, or, while that is full, in second; if
	// both are full, the record of the two that decays first makes room.
	static void Insert(CFloodRecordLine& first, CFloodRecordLine& second, uint32 fingerprint, uint32 decay,
		uint32 now);

private:
	uint32 Passed(uint32 now) const
	{
		const uint32 passed = now - stamp;
		return sint32(passed) > 0 ? passed : 0;
	}

	uint32 DecayAt(size_t i) const
	{
		uint16 bits;
		std::memcpy(&bits, decays + i * 3 / 2, sizeof(bits));
		return (bits >> ((i & 1) * 4)) & DECAY_MAX;
	}

	void SetDecay(size_t i, uint32 decay)
	{
		uint16 bits;
		std::memcpy(&bits, decays + i * 3 / 2, sizeof(bits));
		const uint32 shift = (i & 1) * 4;
		bits = uint16((bits & ~(DECAY_MAX << shift)) | decay << shift);
		std::memcpy(decays + i * 3 / 2, &bits, sizeof(bits));
	}

	// A bit for each record with the fingerprint (every datagram asks).
	uint32 MatchesOf(uint32 fingerprint) const
	{
#ifdef __SSE2__
		const __m128i wanted = _mm_set1_epi16(sint16(fingerprint));
		const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fingerprints));
		const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fingerprints + 8));
		return uint32(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(low, wanted), _mm_cmpeq_epi16(high, wanted))));
#else
		uint32 matches = 0;
		for (size_t i = 0; i < RECORDS; ++i) {
			matches |= uint32(fingerprints[i] == fingerprint) << i;
		}
		return matches;
#endif
	}

	// All decays, and back.
	void Unpack(uint16 out[RECORDS]) const;
	void Pack(const uint16 in[RECORDS]);
	// Moves the stamp to now: decays, spill and shadow become quanta ahead
	// of now.
	void Rebase(uint32 now);
	// A record that decays first (a free one if any), and when it decays
	// (0: free).
	size_t Earliest(uint32 now, uint32& decay) const;
};

} // namespace Kademlia

#endif
