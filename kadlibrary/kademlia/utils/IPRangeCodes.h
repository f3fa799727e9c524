#ifndef KAD_UTILS_IPRANGECODES_H
#define KAD_UTILS_IPRANGECODES_H

// The IP filter's compact range list: a sorted array of range starts with a
// 16-bit length code per start. Code c below 0x8000 means the range ends at
// start + c; otherwise it ends at start + (c & 0x7FFF) * 4096 + 4095. A
// longer range is cut into several chunks. Addresses are in host order.

#include "defines/Types.h"

#include <vector>

// Appends [start, end] as one or more chunks. start must not be above end;
// the whole address space is allowed.
void AppendRangeChunks(uint32 start, uint32 end, std::vector<uint32>& starts, std::vector<uint16>& codes);

// Last address of a chunk.
uint32 RangeChunkEnd(uint32 start, uint16 code);

// True when some chunk holds the address. starts is ascending and the
// chunks are disjoint.
bool RangeChunksContain(const std::vector<uint32>& starts, const std::vector<uint16>& codes, uint32 address);

#endif
