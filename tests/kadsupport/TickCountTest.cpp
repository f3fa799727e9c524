/*
 * Checks the millisecond and second tick readers against the running clocks, where only order and
 * bounds can be asserted, and against fake clocks, where exact values can.
 */
#include "utils/TickCount.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(TickCount, RealClocksNeverGoBackAndAdvance)
{
	const uint64 startMs = GetTickCountMs();
	const uint64 startSeconds = GetKadTimeSeconds();
	uint64 lastMs = startMs;
	for (int i = 0; i < 1000; ++i) {
		const uint64 now = GetTickCountMs();
		ASSERT_GE(now, lastMs);
		lastMs = now;
	}
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_GE(GetTickCountMs(), startMs + 20);
	EXPECT_GE(GetKadTimeSeconds(), startSeconds);
	// Both read the same boot-time base.
	EXPECT_LE(GetKadTimeSeconds(), GetTickCountMs() / 1000 + 1);
	// The two reads are not simultaneous, so one second of slack covers a second boundary passing
	// between them.
	EXPECT_GE(GetKadTimeSeconds() + 1, GetTickCountMs() / 1000);
}

TEST(TickCount, FollowsTheFakeClocks)
{
	platform::ScopedFakeClocks clocks(5000, 7);
	EXPECT_EQ(GetTickCountMs(), 5000u);
	EXPECT_EQ(GetKadTimeSeconds(), 7u);

	clocks.AdvanceMs(250);
	clocks.AdvanceSeconds(1200);
	EXPECT_EQ(GetTickCountMs(), 5250u);
	EXPECT_EQ(GetKadTimeSeconds(), 1207u);
}

TEST(TickCount, KeepsAllSixtyFourBitsPastTheThirtyTwoBitWrap)
{
	// After 49.7 days the low 32 bits wrap; the full value keeps growing.
	platform::ScopedFakeClocks clocks(0xFFFFFFFFull - 10, 0);
	const uint64 before = GetTickCountMs();
	clocks.AdvanceMs(20);
	const uint64 after = GetTickCountMs();
	// 0xFFFFFFF5 + 20 carries into bit 32, leaving 9 in the low half.
	EXPECT_EQ(after, 0x100000009ull);
	EXPECT_GT(after, before);
	// Truncated to 32 bits, the difference is still 20, but direct comparison reverses: 9 is less
	// than 0xFFFFFFF5.
	EXPECT_EQ(uint32(after - before), 20u);
	EXPECT_LT(uint32(after), uint32(before));
}
