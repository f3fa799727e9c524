/*
 * Checks the search for the next set slot on wheels from one slot up to a million. Distances count
 * forward from the cursor and go round the end, and 0 means that nothing is set. Clearing is
 * tested together with the summary that lets the search pass over empty words.
 */
#include "SlotBitmap.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

TEST(SlotBitmapTest, DistanceToTheNextSetSlotGoesRoundTheWheel)
{
	// From 999990, slot 3 is 10 steps to the end and 3 more, so 13. The cursor's own slot counts
	// as a whole turn, which keeps 0 free for an empty wheel.
	const struct {
		const char* name;
		uint32_t slots;
		std::initializer_list<uint32_t> set;
		uint32_t from;
		uint32_t distance;
	} cases[] = {
		{"nothing set", 1000000, {}, 0, 0},
		{"the slot after", 1000000, {1}, 0, 1},
		{"far ahead, across summary words", 1000000, {999000}, 5, 998995},
		{"behind: round the end", 1000000, {3}, 999990, 13},
		{"only the cursor's own slot: a whole turn", 1000000, {77}, 77, 1000000},
		{"the nearest of several", 1000000, {10, 500000, 70000}, 600, 69400},
		{"last slot from the first", 1000000, {999999}, 0, 999999},
		{"a small wheel", 5, {0}, 4, 1},
		{"a one-slot wheel", 1, {0}, 0, 1},
		{"word edge", 4096, {64}, 63, 1},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		SlotBitmap bitmap;
		ASSERT_TRUE(bitmap.Init(c.slots));
		for (uint32_t slot : c.set)
			bitmap.Set(slot);
		EXPECT_EQ(c.distance, bitmap.DistanceToNext(c.from));
	}
}

TEST(SlotBitmapTest, ClearedSlotsAreSkippedAndSharedWordsStaySet)
{
	SlotBitmap bitmap;
	ASSERT_TRUE(bitmap.Init(1000000));
	bitmap.Set(100);
	bitmap.Set(101);
	bitmap.Set(900000);
	bitmap.Clear(100);
	EXPECT_EQ(101u, bitmap.DistanceToNext(0)) << "101 shares the word of 100";
	bitmap.Clear(101);
	EXPECT_EQ(900000u, bitmap.DistanceToNext(0)) << "the emptied word no longer counts in the summary";
	bitmap.Clear(900000);
	EXPECT_EQ(0u, bitmap.DistanceToNext(0));
	bitmap.Set(5);
	EXPECT_EQ(5u, bitmap.DistanceToNext(0)) << "set again after the summary was cleared";
}

} // namespace
