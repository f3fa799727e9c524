#ifndef KAD_NET_FLOODSKETCH_H
#define KAD_NET_FLOODSKETCH_H

// Kademlia::CFloodSketch: a count-min sketch of decay times over a region
// of the flood counters' zero-page mapping (a region never written reads as
// empty). ROWS rows of one-byte places, each row under its own bits of the
// caller's keyed hash; a place is whole quanta of QUANTUM_MS ahead of the
// 64-bit stamp of its 64-byte block, so no uptime wraps it. Estimate gives
// the earliest of a key's places: never before the latest decay raised for
// that key, and later only where all its places are shared with later keys.
// Raise is the conservative update: each of the key's places goes up to the
// decay (rounded up to a quantum) where it is lower, none goes down. Times
// are ms of a clock that does not go back. Owning thread only.

#include "defines/Types.h"

#include <cstddef>

namespace Kademlia {

class CFloodSketch {
public:
	static constexpr size_t ROWS = 4;
	static constexpr size_t BLOCK_BYTES = 64;
	static constexpr size_t PLACES_PER_BLOCK = BLOCK_BYTES - sizeof(uint64);
	static constexpr uint64 QUANTUM_MS = 2000;
	// The furthest ahead a place holds.
	static constexpr uint64 SPAN_MS = 0xFF * QUANTUM_MS;

	// A key's place in each row: its block, and its offset there.
	struct CPlaces {
		byte* blocks[ROWS];
		size_t offsets[ROWS];
	};

	// blocks must be a multiple of ROWS.
	CFloodSketch(byte* region, size_t blocks);

	// The key's places, their blocks fetched.
	CPlaces PlacesOf(uint64 hash) const;
	// The key's decay (ms): at most now if nothing holds it.
	uint64 Estimate(const CPlaces& places, uint64 now) const;
	void Raise(const CPlaces& places, uint64 decay, uint64 now);
	// Places that hold a decay after now (scans them all).
	size_t LiveCount(uint64 now) const;

private:
	byte* m_region;
	size_t m_rowPlaces;
};

} // namespace Kademlia

#endif
