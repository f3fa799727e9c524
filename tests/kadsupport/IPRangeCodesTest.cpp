/*
 * Checks that an inclusive IPv4 range is split into the expected chunks and that look-ups in those
 * chunks agree with the range. AppendRangeChunks fills two parallel vectors, chunk starts and
 * 16-bit codes, which RangeChunkEnd and RangeChunksContain then read back. The parameterised test
 * runs the same steps for each ChunkCase: compare the chunks, walk them from start to end, and
 * probe the addresses at and just outside both ends.
 */
#include "utils/IPRangeCodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

namespace {

// The range includes end. In the expected codes, a value below 0x8000 is the chunk's length minus
// one; with the top bit set, the low 15 bits plus one count blocks of 4096 addresses. So 0x8007
// covers 8 * 4096 = 32768 addresses.
struct ChunkCase {
	const char* name;
	uint32_t start;
	uint32_t end;
	std::vector<std::pair<uint32_t, uint16_t>> chunks; // start, code
};

// GoogleTest finds this by argument type and shows the case name in failures instead of raw bytes.
void PrintTo(const ChunkCase& c, std::ostream* os)
{
	*os << c.name;
}

class RangeChunks : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(RangeChunks, EncodeAndCoverExactlyTheRange)
{
	const ChunkCase& c = GetParam();
	std::vector<uint32_t> starts;
	std::vector<uint16_t> codes;
	AppendRangeChunks(c.start, c.end, starts, codes);

	std::vector<std::pair<uint32_t, uint16_t>> chunks;
	for (size_t i = 0; i < starts.size(); ++i) {
		chunks.emplace_back(starts[i], codes[i]);
	}
	EXPECT_EQ(chunks, c.chunks);

	// Chunks follow one another without gap from start to end.
	uint64_t next = c.start;
	for (size_t i = 0; i < starts.size(); ++i) {
		EXPECT_EQ(starts[i], next) << i;
		// Widened to 64 bits because a chunk ending at 0xFFFFFFFF makes next 0x100000000, which
		// would wrap to 0 in 32 bits.
		next = uint64_t(RangeChunkEnd(starts[i], codes[i])) + 1;
	}
	EXPECT_EQ(next, uint64_t(c.end) + 1);

	// Look-up at the boundaries.
	if (c.start > 0) {
		// Guarded because 0 - 1 would wrap to the top address; the check after the range has the
		// matching guard.
		EXPECT_FALSE(RangeChunksContain(starts, codes, c.start - 1));
	}
	EXPECT_TRUE(RangeChunksContain(starts, codes, c.start));
	EXPECT_TRUE(RangeChunksContain(starts, codes, c.end));
	if (c.end < 0xFFFFFFFFu) {
		EXPECT_FALSE(RangeChunksContain(starts, codes, c.end + 1));
	}
}

std::vector<std::pair<uint32_t, uint16_t>> WholeSpace()
{
	std::vector<std::pair<uint32_t, uint16_t>> chunks;
	// 32 chunks of 0x8000000 addresses make exactly 2^32; the last starts at 0xF8000000.
	for (uint32_t i = 0; i < 32; ++i) {
		chunks.emplace_back(i * 0x8000000u, uint16_t(0xFFFF));
	}
	return chunks;
}

// TwoChunksOf51201 shows the split: 12 whole blocks give 49152 addresses as 0x800B, and the other
// 2049 become a plain chunk with code 2048.
INSTANTIATE_TEST_SUITE_P(Ranges, RangeChunks,
	::testing::Values(
		ChunkCase{"SingleAddress", 0x01020304, 0x01020304, {{0x01020304, 0}}},
		ChunkCase{"SevenAddresses", 0x01020304, 0x0102030A, {{0x01020304, 6}}},
		ChunkCase{"LargestPlainChunk", 0x0A000000, 0x0A007FFF, {{0x0A000000, 0x7FFF}}},
		ChunkCase{"OneAboveThePlainChunk", 0x0A000000, 0x0A008000, {{0x0A000000, 0x8007}, {0x0A008000, 0}}},
		ChunkCase{"TwoChunksOf51201", 0x0A000000, 0x0A000000 + 51200, {{0x0A000000, 0x800B}, {0x0A00C000, 2048}}},
		ChunkCase{"LargestChunk", 0x10000000, 0x17FFFFFF, {{0x10000000, 0xFFFF}}},
		ChunkCase{"AboveTheLargestChunk", 0x10000000, 0x18000000, {{0x10000000, 0xFFFF}, {0x18000000, 0}}},
		ChunkCase{"TopAddress", 0xFFFFFFFFu, 0xFFFFFFFFu, {{0xFFFFFFFFu, 0}}},
		ChunkCase{"UpToTheTop", 0xFFFF0000u, 0xFFFFFFFFu, {{0xFFFF0000u, 0x800F}}},
		ChunkCase{"WholeAddressSpace", 0, 0xFFFFFFFFu, WholeSpace()}),
	[](const ::testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.name); });

TEST(RangeChunks, EmptyListHoldsNothing)
{
	std::vector<uint32_t> starts;
	std::vector<uint16_t> codes;
	EXPECT_FALSE(RangeChunksContain(starts, codes, 0));
	EXPECT_FALSE(RangeChunksContain(starts, codes, 0xFFFFFFFFu));
}

} // namespace
