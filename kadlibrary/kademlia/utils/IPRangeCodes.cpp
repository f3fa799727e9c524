/*
 * Stores ranges as chunks with 16-bit length codes: below 0x8000 the length minus one, otherwise
 * the number of 4096-address blocks minus one in the low 15 bits.
 */
#include "utils/IPRangeCodes.h"

#include <algorithm>

void AppendRangeChunks(uint32 start, uint32 end, std::vector<uint32>& starts, std::vector<uint16>& codes)
{
	// 64 bits: the whole address space has 2^32 addresses.
	uint64 left = uint64(end) - start + 1;
	uint64 chunkStart = start;
	while (left > 0) {
		uint64 chunk;
		uint16 code;
		if (left <= 0x8000) {
			chunk = left;
			code = uint16(left - 1);
		} else {
			// Rounds down to whole blocks: 0x9001 addresses give a chunk of 0x9000 with code
			// 0x8008, then one of 1 with code 0.
			chunk = (left < 0x8000000) ? (left & 0x7FFF000) : 0x8000000;
			code = uint16(((chunk - 1) >> 12) | 0x8000);
		}
		starts.push_back(uint32(chunkStart));
		codes.push_back(code);
		chunkStart += chunk;
		left -= chunk;
	}
}

uint32 RangeChunkEnd(uint32 start, uint16 code)
{
	if (code < 0x8000) {
		return start + code;
	}
	return start + uint32(code & 0x7FFF) * 4096 + 4095;
}

bool RangeChunksContain(const std::vector<uint32>& starts, const std::vector<uint16>& codes, uint32 address)
{
	// Only the last chunk starting at or below the address is tested, so starts must ascend and
	// chunks must not overlap.
	auto after = std::upper_bound(starts.begin(), starts.end(), address);
	if (after == starts.begin()) {
		return false;
	}
	size_t i = size_t(after - starts.begin()) - 1;
	return i < codes.size() && address <= RangeChunkEnd(starts[i], codes[i]);
}
