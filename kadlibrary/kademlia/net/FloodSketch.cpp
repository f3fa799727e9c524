/*
 * Keeps decay times in a byte region split into 64-byte blocks, each an 8-byte stamp followed by
 * 56 one-byte places. A key's hash is mixed into one place per row; Estimate and Raise take those
 * places from PlacesOf and read each byte as quanta ahead of its block's stamp. Readers subtract
 * the time passed without writing, while Raise first ages the block, so that the stamp and its
 * places change together.
 */
#include "net/FloodSketch.h"

#include "utils/AddressHash.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Kademlia {

namespace {

uint64 StampOf(const byte* block)
{
	uint64 stamp;
	std::memcpy(&stamp, block, sizeof(stamp));
	return stamp;
}

// Quanta since the block's stamp.
uint64 PassedSince(const byte* block, uint64 now)
{
	const uint64 stamp = StampOf(block);
	return now > stamp ? now - stamp : 0;
}

// Independent mixes of the caller's hash for the rows, apart from the bits
// the caller's other tables take from it.
uint64 Remix(uint64 x)
{
	x = (x ^ 0x9E3779B97F4A7C15ULL) * 0xD6E8FEB86659FD93ULL;
	x ^= x >> 32;
	x *= 0xD6E8FEB86659FD93ULL;
	return x ^ (x >> 29);
}

// Moves the block's stamp to now, its places aged by the quanta passed.
void Age(byte* block, uint64 now)
{
	const uint64 passed = PassedSince(block, now);
	if (passed == 0) {
		return;
	}
	// No place holds more than 255, so a step of 255 already empties a block left alone for
	// longer.
	const byte step = byte(std::min<uint64>(passed, 0xFF));
#ifdef __SSE2__
	// The stamp's bytes take no step; they are written after.
	static_assert(CFloodSketch::BLOCK_BYTES == 64 && sizeof(uint64) == 8, "four vectors, a stamp in the first");
	const __m128i steps = _mm_set1_epi8(char(step));
	__m128i* vectors = reinterpret_cast<__m128i*>(block);
	// Shifting the steps up by 8 bytes leaves zeros over the stamp, so the subtraction cannot
	// change it.
	vectors[0] = _mm_subs_epu8(vectors[0], _mm_slli_si128(steps, 8));
	for (size_t v = 1; v < 4; ++v) {
		vectors[v] = _mm_subs_epu8(vectors[v], steps);
	}
#else
	byte* places = block + sizeof(uint64);
	for (size_t i = 0; i < CFloodSketch::PLACES_PER_BLOCK; ++i) {
		places[i] = places[i] > step ? byte(places[i] - step) : byte(0);
	}
#endif
	std::memcpy(block, &now, sizeof(now));
}

} // namespace

CFloodSketch::CFloodSketch(byte* region, size_t blocks)
	: m_region(region)
	, m_rowPlaces(blocks / ROWS * PLACES_PER_BLOCK)
{}

CFloodSketch::CPlaces CFloodSketch::PlacesOf(uint64 hash) const
{
	static_assert(ROWS == 4, "two mixes of 64 bits give the rows' bits");
	const uint64 first = Remix(hash);
	const uint64 second = Remix(first);
	const uint32 bits[ROWS] = {uint32(first), uint32(first >> 32), uint32(second), uint32(second >> 32)};
	CPlaces places;
	for (size_t row = 0; row < ROWS; ++row) {
		const size_t at = row * m_rowPlaces + CAddressHash::PlaceOf(bits[row], m_rowPlaces);
		// The offset skips the stamp: place 60 is the fifth of block 1, at byte 8 + 4 = 12.
		places.offsets[row] = sizeof(uint64) + at % PLACES_PER_BLOCK;
		places.blocks[row] = m_region + at / PLACES_PER_BLOCK * BLOCK_BYTES;
		__builtin_prefetch(places.blocks[row]);
	}
	return places;
}

uint64 CFloodSketch::Estimate(const CPlaces& places, uint64 now) const
{
	const uint64 nowQuanta = now / QUANTUM_MS;
	uint64 earliest = ~uint64(0);
	for (size_t row = 0; row < ROWS; ++row) {
		const byte* block = places.blocks[row];
		const uint64 ahead = block[places.offsets[row]];
		// A place that has run out gives 0, which then wins the minimum: one empty row shows that
		// the key is not held.
		const uint64 decay = ahead > PassedSince(block, nowQuanta) ? StampOf(block) + ahead : 0;
		earliest = std::min(earliest, decay);
	}
	return earliest * QUANTUM_MS;
}

void CFloodSketch::Raise(const CPlaces& places, uint64 decay, uint64 now)
{
	const uint64 nowQuanta = now / QUANTUM_MS;
	// Rounding up keeps an estimate from falling short: at 10000 ms a decay of 13000 gives quantum
	// 7 against 5, so the place holds 2 and Estimate returns 14000.
	const uint64 decayQuanta = (decay + QUANTUM_MS - 1) / QUANTUM_MS;
	for (size_t row = 0; row < ROWS; ++row) {
		byte* block = places.blocks[row];
		byte& place = block[places.offsets[row]];
		if (StampOf(block) + place >= decayQuanta) {
			continue;
		}
		Age(block, nowQuanta);
		place = byte(std::max<uint64>(place, decayQuanta - nowQuanta));
	}
}

size_t CFloodSketch::LiveCount(uint64 now) const
{
	const uint64 nowQuanta = now / QUANTUM_MS;
	size_t live = 0;
	for (size_t b = 0; b < ROWS * m_rowPlaces / PLACES_PER_BLOCK; ++b) {
		const byte* block = m_region + b * BLOCK_BYTES;
		const uint64 passed = PassedSince(block, nowQuanta);
		for (size_t i = 0; i < PLACES_PER_BLOCK; ++i) {
			live += block[sizeof(uint64) + i] > passed ? 1 : 0;
		}
	}
	return live;
}

} // namespace Kademlia
