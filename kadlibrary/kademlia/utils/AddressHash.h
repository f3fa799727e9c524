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
	// Fresh random keys.
	CAddressHash()
	{
		CRandomPool::GenerateBlock(reinterpret_cast<byte*>(m_key), sizeof(m_key));
		m_key[0] |= 1;
		m_key[1] |= 1;
	}

	// Two independent hashes of the address and tag: the high halves of its
	// products with the two random odd keys (multiply-shift, for which any
	// two inputs collide with a chance of about 2^-31 over the keys).
	uint32 First(uint32 ip, uint32 tag) const { return uint32(((uint64(tag) << 32 | ip) * m_key[0]) >> 32); }
	uint32 Second(uint32 ip, uint32 tag) const { return uint32(((uint64(tag) << 32 | ip) * m_key[1]) >> 32); }

	static size_t PlaceOf(uint32 hash, size_t n) { return size_t((uint64(hash) * n) >> 32); }
private:
	uint64 m_key[2];
};

} // namespace Kademlia

#endif
