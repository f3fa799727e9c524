#ifndef KAD_UTILS_ADDRESSHASH_H
#define KAD_UTILS_ADDRESSHASH_H

// A hash of an address (with a small tag beside it) under a random key of
// the process, for the fixed tables of per-sender counts: a sender who
// cannot learn the key cannot choose the place it lands in, nor whom it
// shares one with. PlaceOf spreads 32 bits of a hash over n places.

#include "defines/Types.h"
#include "utils/RandomPool.h"

#include <cstddef>

namespace Kademlia {

class CAddressHash {
public:
	// Fresh random keys (the multiplier odd).
	CAddressHash()
	{
		CRandomPool::GenerateBlock(reinterpret_cast<byte*>(m_key), sizeof(m_key));
		m_key[1] |= 1;
	}

	// Two hashes of the address and tag, the halves of one keyed 64-bit
	// mix.
	uint64 operator()(uint32 ip, uint32 tag) const { return Mix(((uint64(tag) << 32 | ip) ^ m_key[0]) * m_key[1]); }
	static uint32 First(uint64 hash) { return uint32(hash >> 32); }
	static uint32 Second(uint64 hash) { return uint32(hash); }

	static size_t PlaceOf(uint32 hash, size_t n) { return size_t((uint64(hash) * n) >> 32); }
private:
	static uint64 Mix(uint64 x)
	{
		x ^= x >> 30;
		x *= 0xBF58476D1CE4E5B9ULL;
		x ^= x >> 27;
		x *= 0x94D049BB133111EBULL;
		return x ^ (x >> 31);
	}

	uint64 m_key[2];
};

} // namespace Kademlia

#endif
