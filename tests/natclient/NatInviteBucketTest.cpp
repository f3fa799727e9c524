// The invitation limit: a burst at once, then the rate, never more than the
// burst saved up, and a time that goes back refills nothing.

#include "NatInviteBucket.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct BucketCase {
	const char* what;
	NatInviteLimits limits;
	std::vector<uint64_t> times; // of successive Take calls, in ms
	std::vector<bool> taken;
};

TEST(NatInviteBucketTest, TakesTheBurstThenTheRate)
{
	const BucketCase cases[] = {
		{"the burst at once, then nothing", {64, 5, 3}, {1000, 1000, 1000, 1000}, {true, true, true, false}},
		{"one more after a fifth of a second at 5 a second", {64, 5, 1}, {1000, 1100, 1200, 1300},
			{true, false, true, false}},
		{"a long pause saves up no more than the burst", {64, 5, 2}, {1000, 1000, 100000, 100000, 100000},
			{true, true, true, true, false}},
		{"a slow rate refills in thousandths", {64, 1, 1}, {1000, 1999, 2000}, {true, false, true}},
		{"a time that goes back refills nothing", {64, 5, 1}, {5000, 1000, 1100}, {true, false, false}},
		{"no burst takes nothing", {64, 5, 0}, {1000, 3000}, {false, false}},
	};
	for (const BucketCase& c : cases) {
		SCOPED_TRACE(c.what);
		NatInviteBucket bucket(c.limits);
		ASSERT_EQ(c.times.size(), c.taken.size());
		for (size_t i = 0; i < c.times.size(); ++i)
			EXPECT_EQ(bucket.Take(c.times[i]), c.taken[i]) << "take " << i << " at " << c.times[i];
	}
}

TEST(NatInviteBucketTest, NewLimitsFillTheBucketAgain)
{
	NatInviteBucket bucket({64, 5, 1});
	EXPECT_TRUE(bucket.Take(1000));
	EXPECT_FALSE(bucket.Take(1000));
	bucket.SetLimits({8, 5, 2});
	EXPECT_EQ(bucket.Limits().maxCallees, 8u);
	EXPECT_TRUE(bucket.Take(1000));
	EXPECT_TRUE(bucket.Take(1000));
	EXPECT_FALSE(bucket.Take(1000));
}

} // namespace
