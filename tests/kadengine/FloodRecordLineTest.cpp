/*
 * Stores records at chosen places of a single line and checks lookup, reuse of places and decay
 * times. Time is passed in with each call, so no clock needs faking. The caller picks the place:
 * FreePlace proposes one, Store fills it.
 */
#include "net/FloodRecordLine.h"

#include <gtest/gtest.h>

using Kademlia::CFloodRecordLine;

namespace {

constexpr uint64 kNow = 1000000;
constexpr uint64 kGrace = 400;
constexpr size_t kNone = CFloodRecordLine::NONE;

} // namespace

TEST(FloodRecordLine, ARecordIsFoundByItsIPAndTagOnly)
{
	// The line starts zeroed, which must read as empty.
	CFloodRecordLine line = {};
	EXPECT_EQ(line.Find(0, 1), kNone) << "a line never written holds no record, not even IP 0's";
	line.Store(3, 0x5D0A0B0C, 2, kNow + 100, kNow);
	line.Store(5, 0x5D0A0B0C, 7, kNow + 300, kNow);
	line.Store(7, 0x5D0A0B0D, 2, kNow + 200, kNow);
	EXPECT_EQ(line.Find(0x5D0A0B0C, 2), 3u);
	EXPECT_EQ(line.Find(0x5D0A0B0C, 7), 5u);
	EXPECT_EQ(line.Find(0x5D0A0B0D, 2), 7u);
	EXPECT_EQ(line.Find(0x5D0A0B0D, 7), kNone) << "another kind of the same IP";
	EXPECT_EQ(line.Find(0x5D0A0B0E, 2), kNone);
	EXPECT_EQ(line.DecayOf(5), kNow + 300);
	// At +150 the record decaying at +100 is gone, leaving those of +200 and +300.
	EXPECT_EQ(line.LiveCount(kNow + 150), 2u);
}

TEST(FloodRecordLine, APlaceIsFreeOnlyOnceItsRecordHasBeenDecayedForTheGrace)
{
	CFloodRecordLine line = {};
	for (size_t i = 0; i < CFloodRecordLine::RECORDS; ++i) {
		EXPECT_EQ(line.FreePlace(kNow, kGrace), i);
		// Decays are staggered by 10, so place 0 comes free first, at +100 plus the grace of 400,
		// while place 1 has to wait until +510.
		line.Store(i, 0x20000000 + uint32(i), 1, kNow + 100 + 10 * i, kNow);
	}
	EXPECT_EQ(line.FreePlace(kNow, kGrace), kNone) << "all live";
	EXPECT_EQ(line.FreePlace(kNow + 100 + kGrace - 1, kGrace), kNone) << "decayed, within the grace";
	EXPECT_EQ(line.FreePlace(kNow + 100 + kGrace, kGrace), 0u);
	EXPECT_EQ(line.Find(0x20000000, 1), 0u) << "its peer keeps it until it is taken";
}

TEST(FloodRecordLine, DecaysHoldWhenTheStampMovesAtAnyUptime)
{
	// Stamps never written (0), and far beyond 32 bits of quanta.
	for (const uint64 start : {kNow, uint64(1) << 33, uint64(1) << 40}) {
		CFloodRecordLine line = {};
		line.Store(0, 1, 1, start + 3000, start);
		// Far enough on that the new decay does not fit ahead of the old stamp.
		const uint64 later = start + 2000;
		// Storing this must leave the first record's decay time exact, although both share the
		// line's stamp.
		line.Store(1, 2, 1, later + CFloodRecordLine::DECAY_MAX, later);
		EXPECT_EQ(line.DecayOf(line.Find(1, 1)), start + 3000) << start;
		EXPECT_EQ(line.DecayOf(line.Find(2, 1)), later + CFloodRecordLine::DECAY_MAX) << start;
		// A record is no longer live at its exact decay time, so only the second counts.
		EXPECT_EQ(line.LiveCount(start + 3000), 1u) << start;
		// A record decayed before the move keeps its tag, decayed.
		const uint64 much = later + 3 * CFloodRecordLine::DECAY_MAX;
		// Both earlier records have decayed by now, leaving this one live.
		line.Store(2, 3, 1, much + 10, much);
		EXPECT_EQ(line.Find(1, 1), 0u) << start;
		EXPECT_LE(line.DecayOf(0), much) << start;
		EXPECT_EQ(line.LiveCount(much), 1u) << start;
	}
}
