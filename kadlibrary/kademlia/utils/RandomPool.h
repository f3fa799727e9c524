#ifndef KAD_UTILS_RANDOMPOOL_H
#define KAD_UTILS_RANDOMPOOL_H

// The process-wide random pool: an auto-seeded Crypto++ pool behind a mutex,
// created on first use. The GUI thread and the send throttler draw from it at
// the same time (obfuscation keys and markers, challenges, the Kad ID, the
// free-port choice).

#include "defines/Types.h"

#include <cstddef>

class CRandomPool {
public:
	CRandomPool() = delete;

	static void GenerateBlock(byte* output, size_t size);
	// The same, for the few bytes a datagram needs: served from a buffer of
	// the calling thread that the pool fills in large blocks, so a draw
	// takes no lock. Every byte is handed out once and wiped from the buffer.
	static void GenerateSmallBlock(byte* output, size_t size);
	// Uniform in [min, max]; min above max throws CryptoPP::InvalidArgument.
	static uint32 GetUInt32(uint32 min = 0, uint32 max = 0xFFFFFFFFu);
	static uint16 GetUInt16();
	static byte GetByte();
};

#endif
