/*
 * Checks how TimeUtil splits a time into date and clock fields, and how its clock behaves against
 * the system time. The split cases use fixed inputs and depend on the UTC setting of the process,
 * while the clock tests read real time except where a FakeTime supplies it.
 */
#include "RuntimeTestSupport.h"
#include "TimeUtil.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

struct SplitCase {
	int64_t seconds;
	uint32_t microseconds;
	DateTimeParts expected;
};

class TimeSplitTest : public ::testing::TestWithParam<SplitCase> {};

// Compares field by field, so padding bytes in the structure cannot affect the result.
bool SameParts(const DateTimeParts& a, const DateTimeParts& b)
{
	return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
		a.minute == b.minute && a.second == b.second && a.millisecond == b.millisecond &&
		a.microsecond == b.microsecond;
}

} // namespace

// The test program runs with TZ=UTC, so local time is UTC here.
TEST_P(TimeSplitTest, GivesLocalDateTimeAndSubSecondParts)
{
	const SplitCase& c = GetParam();
	const TimeOfDay time{c.seconds, c.microseconds};
	DateTimeParts parts{};
	TIME_Split(&time, &parts);
	EXPECT_TRUE(SameParts(parts, c.expected))
		<< parts.year << "-" << int(parts.month) << "-" << int(parts.day) << " " << int(parts.hour) << ":"
		<< int(parts.minute) << ":" << int(parts.second) << "." << parts.millisecond << "."
		<< parts.microsecond;
}

// The microseconds are split into whole milliseconds and a rest: 123456 gives 123 and 456, and 999
// gives 0 and 999. The cases around 1000 check the carry between the two fields.
INSTANTIATE_TEST_SUITE_P(Cases, TimeSplitTest,
	::testing::Values(
		SplitCase{rtest::kMay13At140307, 999, {2014, 5, 13, 14, 3, 7, 0, 999}},
		SplitCase{rtest::kMay13At140307, 1000, {2014, 5, 13, 14, 3, 7, 1, 0}},
		SplitCase{rtest::kMay13At140307, 999999, {2014, 5, 13, 14, 3, 7, 999, 999}},
		SplitCase{0, 0, {1970, 1, 1, 0, 0, 0, 0, 0}},
		// Past 2038: seconds are 64-bit.
		SplitCase{4102444800, 123456, {2100, 1, 1, 0, 0, 0, 123, 456}}));

TEST(TimeUtilTest, NullArgumentsAreRefusedOrIgnored)
{
	EXPECT_EQ(TIME_GetTimeOfDay(nullptr), -1);
	DateTimeParts parts{};
	// The 7 is a marker: if it survives, the call with a null time left the output alone.
	parts.year = 7;
	TIME_Split(nullptr, &parts);
	EXPECT_EQ(parts.year, 7);
	const TimeOfDay time{0, 0};
	TIME_Split(&time, nullptr);
}

TEST(TimeUtilTest, ClockStartsAtTheSystemTimeAndNeverRunsBack)
{
	TimeOfDay first{};
	ASSERT_EQ(TIME_GetTimeOfDay(&first), 0);
	// The two clocks are read one after the other, so a second may turn between the readings; a
	// difference of 1 is accepted.
	EXPECT_LT(std::llabs(first.seconds - int64_t(std::time(nullptr))), 2);
	EXPECT_LT(first.microseconds, 1000000u);
	TimeOfDay previous = first;
	for (int i = 0; i < 1000; ++i) {
		TimeOfDay now{};
		TIME_GetTimeOfDay(&now);
		// Both parts are joined into one microsecond count, since the microseconds alone drop back
		// to 0 at every new second. Equal readings are allowed.
		const int64_t a = previous.seconds * 1000000 + previous.microseconds;
		const int64_t b = now.seconds * 1000000 + now.microseconds;
		ASSERT_GE(b, a);
		previous = now;
	}
}

TEST(TimeUtilTest, ClockKeepsMicrosecondResolution)
{
	// Ten readings a millisecond apart must not all fall on whole milliseconds.
	int offMillisecond = 0;
	for (int i = 0; i < 10; ++i) {
		TimeOfDay now{};
		TIME_GetTimeOfDay(&now);
		// The comparison adds 1 for a reading with a part below the millisecond. A single such
		// reading in ten is enough.
		offMillisecond += now.microseconds % 1000 != 0;
		timespec pause{0, 1000000};
		nanosleep(&pause, nullptr);
	}
	EXPECT_GT(offMillisecond, 0);
}

TEST(TimeUtilTest, NowFollowsAnInstalledSource)
{
	rtest::FakeTime fake(rtest::kMay13At140307, 250000);
	DateTimeParts parts{};
	EXPECT_EQ(TIME_Now(&parts), &parts);
	EXPECT_EQ(parts.hour, 14);
	EXPECT_EQ(parts.millisecond, 250);
	// Moving the source one day on turns the 13th into the 14th without any real waiting.
	fake.Advance(rtest::kDay);
	TIME_Now(&parts);
	EXPECT_EQ(parts.day, 14);
}
