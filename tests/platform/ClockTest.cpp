/*
 * Checks boot time and wall time twice over: against the running system, and with ScopedFakeClocks
 * in place, which replaces the readings until its scope ends. The fakes live in inner blocks, so
 * the line after a block can check that real readings are back.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <ctime>

TEST(Clock, RealClocksAdvanceTogether)
{
	const uint64_t ms = platform::BootTimeMs();
	const uint64_t s = platform::BootTimeSeconds();
	EXPECT_GT(ms, 0u);
	EXPECT_LE(s, platform::BootTimeMs() / 1000 + 1);
	EXPECT_GE(platform::BootTimeMs(), ms);
}

TEST(Clock, FakeClocksAreSteppedIndependently)
{
	{
		// Starts 16 ms below 2^32, so adding 0x20 (32) crosses it: the full value becomes
		// 0x100000010 while its low 32 bits read 0x10.
		platform::ScopedFakeClocks fake(0xFFFFFFF0ull, 100);
		EXPECT_EQ(platform::BootTimeMs(), 0xFFFFFFF0ull);
		fake.AdvanceMs(0x20);
		EXPECT_EQ(platform::BootTimeMs(), 0x100000010ull);
		EXPECT_EQ(uint32_t(platform::BootTimeMs()), 0x10u);
		EXPECT_EQ(platform::BootTimeSeconds(), 100u);
		fake.AdvanceSeconds(5);
		EXPECT_EQ(platform::BootTimeSeconds(), 105u);
	}
	EXPECT_GT(platform::BootTimeMs(), 0u);
}

TEST(Clock, RealWallClockIsUnixTime)
{
	const uint64_t before = uint64_t(std::time(nullptr));
	const uint64_t wall = platform::WallTimeSeconds();
	EXPECT_GE(wall, before);
	EXPECT_LE(wall, uint64_t(std::time(nullptr)));
}

TEST(Clock, FakeWallClockFollowsBootSecondsUntilSet)
{
	{
		platform::ScopedFakeClocks fake(0, 1000);
		EXPECT_EQ(platform::WallTimeSeconds(), 1000u);
		fake.AdvanceSeconds(30);
		EXPECT_EQ(platform::WallTimeSeconds(), 1030u);

		fake.AdvanceWallSeconds(5);
		EXPECT_EQ(platform::WallTimeSeconds(), 1035u);
		fake.SetWallSeconds(1700000000u);
		// The wall value no longer follows once it is set; only boot time moves, to 1000 + 30 + 10
		// = 1040.
		fake.AdvanceSeconds(10);
		EXPECT_EQ(platform::WallTimeSeconds(), 1700000000u);
		EXPECT_EQ(platform::BootTimeSeconds(), 1040u);
		fake.AdvanceWallSeconds(60);
		EXPECT_EQ(platform::WallTimeSeconds(), 1700000060u);
	}
	{
		// A new fake starts with the wall value following the boot seconds again.
		platform::ScopedFakeClocks fake(0, 7);
		EXPECT_EQ(platform::WallTimeSeconds(), 7u);
	}
	EXPECT_GT(platform::WallTimeSeconds(), 1000000000u);
}
