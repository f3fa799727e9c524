#include "net/FloodRecordLine.h"

#include <gtest/gtest.h>

using Kademlia::CFloodRecordLine;

namespace {

constexpr uint32 kNow = 1000000;

// The decay of the fingerprint's live record in the line, 0 if none.
uint64 DecayOf(const CFloodRecordLine& line, uint32 fingerprint, uint32 now)
{
	size_t index = 0;
	return line.LatestMatch(fingerprint, now, index);
}

} // namespace

TEST(FloodRecordLine, RecordsSpillToTheSecondLineOnlyWhileTheFirstIsFull)
{
	CFloodRecordLine first = {};
	CFloodRecordLine second = {};
	for (uint32 fp = 1; fp <= CFloodRecordLine::RECORDS; ++fp) {
		CFloodRecordLine::Insert(first, second, fp, kNow + 100 + fp, kNow);
	}
	EXPECT_FALSE(first.Spills(kNow));
	EXPECT_EQ(second.LiveCount(kNow), 0u);

	CFloodRecordLine::Insert(first, second, 99, kNow + 500, kNow);
	EXPECT_TRUE(first.Spills(kNow)) << "the first line says where its record went";
	EXPECT_EQ(DecayOf(second, 99, kNow), kNow + 500u);
	for (uint32 fp = 1; fp <= CFloodRecordLine::RECORDS; ++fp) {
		EXPECT_EQ(DecayOf(first, fp, kNow), kNow + 100u + fp);
	}

	// Once the first line's records have decayed, a new one stays in it;
	// the spill lasts as long as the spilled record.
	CFloodRecordLine::Insert(first, second, 98, kNow + 900, kNow + 200);
	EXPECT_EQ(DecayOf(first, 98, kNow + 200), kNow + 900u);
	EXPECT_TRUE(first.Spills(kNow + 499));
	EXPECT_FALSE(first.Spills(kNow + 500));
}

TEST(FloodRecordLine, AFullPairEvictsTheRecordThatDecaysFirstIntoItsShadow)
{
	CFloodRecordLine first = {};
	CFloodRecordLine second = {};
	CFloodRecordLine spare = {};
	for (uint32 i = 0; i < CFloodRecordLine::RECORDS; ++i) {
		CFloodRecordLine::Insert(first, spare, 100 + i, kNow + 1000 + i, kNow);
		// The second line's earliest record decays before any of the first.
		CFloodRecordLine::Insert(second, spare, 200 + i, kNow + 700 + 10 * i, kNow);
	}
	CFloodRecordLine::Insert(first, second, 300, kNow + 2000, kNow);

	EXPECT_EQ(DecayOf(second, 200, kNow), 0u) << "evicted";
	EXPECT_EQ(second.ShadowDecay(kNow), kNow + 700u) << "every IP of the line counts on it";
	EXPECT_EQ(first.ShadowDecay(kNow), 0u);
	EXPECT_EQ(DecayOf(second, 300, kNow), kNow + 2000u);
	EXPECT_TRUE(first.Spills(kNow));
	EXPECT_EQ(DecayOf(first, 100, kNow), kNow + 1000u) << "the other records stay";
	EXPECT_EQ(second.ShadowDecay(kNow + 700), 0u) << "the shadow decays with what it stands for";
}

TEST(FloodRecordLine, RecordsKeepTheirDecayWhenTheStampMoves)
{
	CFloodRecordLine line = {};
	line.Store(0, 7, kNow + 3000, kNow);
	// Far enough on that the new decay does not fit ahead of the old stamp.
	const uint32 later = kNow + 2000;
	line.Store(1, 8, later + CFloodRecordLine::DECAY_MAX, later);
	EXPECT_EQ(DecayOf(line, 7, later), kNow + 3000u);
	EXPECT_EQ(DecayOf(line, 8, later), uint64(later) + CFloodRecordLine::DECAY_MAX);
	EXPECT_EQ(DecayOf(line, 7, kNow + 3000), 0u) << "decayed";
	EXPECT_EQ(line.LiveCount(kNow + 3000), 1u);
}

TEST(FloodRecordLine, ARecordIsHeldUntilItsPlaceIsTaken)
{
	CFloodRecordLine first = {};
	CFloodRecordLine second = {};
	size_t index = 99;
	EXPECT_FALSE(first.Holds(7, index)) << "a line never written holds no fingerprint but 0";
	CFloodRecordLine::Insert(first, second, 7, kNow + 100, kNow);
	EXPECT_TRUE(first.Holds(7, index));
	EXPECT_EQ(DecayOf(first, 7, kNow + 100), 0u) << "decayed";
	EXPECT_TRUE(first.Holds(7, index)) << "held after it decays";
	EXPECT_EQ(index, 0u);

	CFloodRecordLine::Insert(first, second, 8, kNow + 300, kNow + 200);
	EXPECT_FALSE(first.Holds(7, index)) << "its place went to the first new record";
}
