#include "platform/Clock.h"

#include <gtest/gtest.h>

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
