/*
 * Checks CRangeMap, which stores values for closed address ranges, in two ways: random inserts are
 * compared address by address with a plain array, and hand-written cases compare the exact ranges
 * left behind. In both, a later insert overrides earlier ones where they overlap, and touching
 * ranges of equal value merge. The random test also feeds the ranges of value 0 through
 * AppendRangeChunks and checks that RangeChunksContain finds the same addresses. A reversed range
 * must throw and leave the map as it was.
 */
#include "utils/RangeMap.h"

#include "common/KadAssert.h"
#include "common/KadException.h"
#include "utils/IPRangeCodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

namespace {

typedef CRangeMap<uint8_t> LevelMap;

// Per address of a window, the value of the last range written over it.
class BruteForceModel {
public:
	// Every address starts at -1, the same value MapValueAt gives for an address in no range, so
	// the two can be compared directly.
	BruteForceModel(uint32_t base, uint32_t size) : m_base(base), m_values(size, -1) {}

	void Insert(uint32_t start, uint32_t end, int value)
	{
		// The counter is 64 bits wide because end can be 0xFFFFFFFF; a 32-bit one would wrap to 0
		// and never pass it.
		for (uint64_t a = start; a <= end; ++a) {
			m_values[size_t(a - m_base)] = value;
		}
	}
	int ValueAt(uint32_t address) const { return m_values[address - m_base]; }

private:
	uint32_t m_base;
	std::vector<int> m_values;
};

// The map's value at an address, -1 when no range holds it.
int MapValueAt(const LevelMap& map, uint32_t address)
{
	for (auto it = map.begin(); it != map.end(); ++it) {
		if (LevelMap::StartOf(it) <= address && address <= LevelMap::EndOf(it)) {
			return LevelMap::ValueOf(it);
		}
	}
	return -1;
}

// Relies on iteration in ascending order and compares each range with the one before it. A failed
// ASSERT leaves only this function, not the calling test.
void ExpectDisjointAndJoined(const LevelMap& map)
{
	auto previous = map.end();
	for (auto it = map.begin(); it != map.end(); ++it) {
		ASSERT_LE(LevelMap::StartOf(it), LevelMap::EndOf(it));
		if (previous != map.end()) {
			ASSERT_GT(LevelMap::StartOf(it), LevelMap::EndOf(previous)) << "overlap";
			// Widened before adding one, since an end of 0xFFFFFFFF would otherwise wrap to 0.
			if (uint64_t(LevelMap::EndOf(previous)) + 1 == LevelMap::StartOf(it)) {
				ASSERT_NE(LevelMap::ValueOf(it), LevelMap::ValueOf(previous)) << "adjacent ranges of one value not joined";
			}
		}
		previous = it;
	}
}

struct Window {
	const char* name;
	uint32_t base;
	uint32_t size;
};

// GoogleTest finds this overload by argument type and prints the name instead of the raw bytes of
// the parameter.
void PrintTo(const Window& c, std::ostream* os)
{
	*os << c.name;
}

class RangeMapAgainstModel : public ::testing::TestWithParam<Window> {};

// Random insert sequences over a small window of addresses: per address the
// last writer wins, ranges stay disjoint and joined, and the chunk list
// built from the blocked ranges blocks exactly the model's blocked set.
TEST_P(RangeMapAgainstModel, LastWriterWinsPerAddress)
{
	const Window w = GetParam();
	// The fixed seed gives the same sequences on every run, so a reported sequence number can be
	// reproduced.
	std::mt19937 random(20261216);
	for (int sequence = 0; sequence < 300; ++sequence) {
		LevelMap map;
		BruteForceModel model(w.base, w.size);
		const int inserts = 1 + int(random() % 12);
		for (int i = 0; i < inserts; ++i) {
			uint32_t a = w.base + random() % w.size;
			uint32_t b = w.base + random() % w.size;
			if (random() % 4 == 0) {
				b = a; // single addresses are common in real lists
			}
			if (a > b) {
				std::swap(a, b);
			}
			// With just three values, neighbours often share one, which exercises joining as well
			// as splitting.
			const int value = int(random() % 3);
			map.do_insert(a, b, uint8_t(value));
			model.Insert(a, b, value);
		}
		ExpectDisjointAndJoined(map);

		std::vector<uint32_t> starts;
		std::vector<uint16_t> codes;
		for (auto it = map.begin(); it != map.end(); ++it) {
			// Only value 0 counts as blocked here; 1 and 2 stay out of the chunk list.
			if (LevelMap::ValueOf(it) < 1) {
				AppendRangeChunks(LevelMap::StartOf(it), LevelMap::EndOf(it), starts, codes);
			}
		}
		// Needs 64 bits as well: the highest window ends at 0xFFFFFFC0 + 64, which is 2^32 and
		// does not fit in uint32_t.
		for (uint64_t a = w.base; a < uint64_t(w.base) + w.size; ++a) {
			const uint32_t address = uint32_t(a);
			ASSERT_EQ(MapValueAt(map, address), model.ValueAt(address)) << "sequence " << sequence << " address " << a;
			// An address never written holds -1 in the model and so must not be blocked either.
			ASSERT_EQ(RangeChunksContain(starts, codes, address), model.ValueAt(address) == 0)
				<< "sequence " << sequence << " address " << a;
		}
	}
}

// Two of the windows touch the ends of the address space, where one below a start or one above an
// end would wrap around.
INSTANTIATE_TEST_SUITE_P(Windows, RangeMapAgainstModel,
	::testing::Values(Window{"LowestAddresses", 0, 48}, Window{"Middle", 0x0A000000, 64},
		Window{"HighestAddresses", 0xFFFFFFC0u, 64}),
	[](const ::testing::TestParamInfo<Window>& info) { return std::string(info.param.name); });

// Inserts are applied in the order listed, and ranges gives the result in ascending order. For
// example, 10-29 with value 0 followed by 15-19 with value 200 leaves 10-14, 15-19 and 20-29, the
// outer two still with value 0.
struct InsertCase {
	const char* name;
	std::vector<std::vector<uint32_t>> inserts; // start, end, value
	std::vector<std::vector<uint32_t>> ranges;  // start, end, value
};

void PrintTo(const InsertCase& c, std::ostream* os)
{
	*os << c.name;
}

class RangeMapInsertion : public ::testing::TestWithParam<InsertCase> {};

TEST_P(RangeMapInsertion, GivesTheseRanges)
{
	LevelMap map;
	for (const auto& in : GetParam().inserts) {
		map.do_insert(in[0], in[1], uint8_t(in[2]));
	}
	std::vector<std::vector<uint32_t>> ranges;
	for (auto it = map.begin(); it != map.end(); ++it) {
		ranges.push_back({LevelMap::StartOf(it), LevelMap::EndOf(it), LevelMap::ValueOf(it)});
	}
	EXPECT_EQ(ranges, GetParam().ranges);
}

INSTANTIATE_TEST_SUITE_P(Cases, RangeMapInsertion,
	::testing::Values(
		InsertCase{"AdjacentSameValueJoin", {{10, 19, 0}, {20, 29, 0}}, {{10, 29, 0}}},
		InsertCase{"AdjacentOtherValueStaySeparate", {{10, 19, 0}, {20, 29, 1}}, {{10, 19, 0}, {20, 29, 1}}},
		InsertCase{"InsideOtherValueSplits", {{10, 29, 0}, {15, 19, 200}}, {{10, 14, 0}, {15, 19, 200}, {20, 29, 0}}},
		InsertCase{"InsideSameValueChangesNothing", {{10, 29, 0}, {15, 19, 0}}, {{10, 29, 0}}},
		InsertCase{"CoversSeveral", {{10, 12, 0}, {14, 16, 1}, {18, 20, 2}, {9, 21, 3}}, {{9, 21, 3}}},
		InsertCase{"OverlapsTheStartOfOne", {{10, 20, 1}, {5, 12, 0}}, {{5, 12, 0}, {13, 20, 1}}},
		InsertCase{"BridgesTwoOfTheSameValue", {{10, 12, 0}, {16, 20, 0}, {13, 15, 0}}, {{10, 20, 0}}},
		InsertCase{"TouchesTheTopAddress", {{0xFFFFFFF0u, 0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu, 1}},
			{{0xFFFFFFF0u, 0xFFFFFFFEu, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu, 1}}},
		InsertCase{"WholeSpaceOverEverything", {{0, 5, 1}, {0xFFFFFF00u, 0xFFFFFFFFu, 2}, {0, 0xFFFFFFFFu, 0}},
			{{0, 0xFFFFFFFFu, 0}}}),
	[](const ::testing::TestParamInfo<InsertCase>& info) { return std::string(info.param.name); });

TEST(RangeMap, ReversedRangeIsRefusedAndChangesNothing)
{
	LevelMap map;
	// Gives the map some content, so that the checks after the refused insert can show it
	// unchanged.
	map.do_insert(1, 5, 0);
	CKadAssertCapture asserts;
	EXPECT_THROW(map.do_insert(9, 3, 0), CInvalidParamsEx);
	EXPECT_TRUE(asserts.Saw(wxT("((start <= entry.first))")));
	// Has to be an ASSERT: begin() of an empty map must not be dereferenced on the next line.
	ASSERT_EQ(map.size(), 1u);
	EXPECT_EQ(LevelMap::EndOf(map.begin()), 5u);
}

} // namespace
