/*
 * Starts and stops the library's parts by flag bits and checks what the configuration record holds
 * afterwards. Whether a part runs is probed from outside, by creating a message thread or a timer
 * and destroying it again. The parts stay up between calls, so TearDown ends a test with an uninit
 * and the next one starts with nothing running.
 */
#include "CommonLib.h"

#include "MsgThread.h"
#include "SockTool.h"
#include "ThreadTestSupport.h"
#include "TimingWheel.h"

#include <gtest/gtest.h>

namespace {

class CommonLibTest : public testing::Test {
protected:
	void SetUp() override { testsupport::UsePrivateLogFolders(); }
	void TearDown() override { CommonLib_Uninit(); }
};

// Id 0 means the creation was refused; the destroy is then not attempted.
bool MessageThreadsRun()
{
	const MsgThreadId id = MSGTHREAD_Create(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
	return id != 0 && MSGTHREAD_Destroy(id, 0) == 1;
}

// The timer is given an owning message thread, which is made first and destroyed after it. The
// timer id alone decides the result, with 0 meaning refused.
bool TimersRun()
{
	const MsgThreadId owner = MSGTHREAD_Create(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
	const TimerId timer = TIMER_Create(owner, nullptr);
	TIMER_Destroy(timer);
	MSGTHREAD_Destroy(owner, 0);
	return timer != 0;
}

TEST_F(CommonLibTest, TimerBitAlsoStartsMessageThreadsAndFillsInDefaults)
{
	CommonLibConfig config{COMMONLIB_TIMER, 0, 0, 0};
	ASSERT_TRUE(CommonLib_Init(&config));
	EXPECT_EQ(COMMONLIB_TIMER | COMMONLIB_MSGTHREAD, config.flags);
	EXPECT_EQ(1000000u, config.timerCount);
	EXPECT_EQ(1000000u, config.wheelSize);
	EXPECT_EQ(1000u, config.msgThreadLimit);
	EXPECT_TRUE(TimersRun());
	EXPECT_TRUE(MessageThreadsRun());
	EXPECT_TRUE(CommonLib_Uninit()) << "the message threads were the last part stopped";
	EXPECT_FALSE(MessageThreadsRun());
	EXPECT_FALSE(CommonLib_Uninit()) << "nothing runs";
}

TEST_F(CommonLibTest, SizesAreDefaultedOnlyWhenBothAreZero)
{
	// In the first row a wheel of 50 keeps the timer count at 0, while the limit, defaulted on its
	// own, becomes 1000.
	struct Case {
		uint32_t timers;
		uint32_t wheel;
		uint32_t limit;
		CommonLibConfig expected;
	} cases[] = {
		{0, 50, 0, {3, 0, 50, 1000}},
		{20, 0, 7, {3, 20, 0, 7}},
		{0, 0, 9, {3, 1000000, 1000000, 9}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.wheel);
		CommonLibConfig config{COMMONLIB_TIMER, c.timers, c.wheel, c.limit};
		ASSERT_TRUE(CommonLib_Init(&config));
		EXPECT_EQ(c.expected.flags, config.flags);
		EXPECT_EQ(c.expected.timerCount, config.timerCount);
		EXPECT_EQ(c.expected.wheelSize, config.wheelSize);
		EXPECT_EQ(c.expected.msgThreadLimit, config.msgThreadLimit);
		EXPECT_TRUE(TimersRun());
		// Without this the timers would still run and the next row's record would come back
		// unfilled.
		CommonLib_Uninit();
	}
}

TEST_F(CommonLibTest, RunningPartsAreSkippedAndStartAgainAfterUninit)
{
	CommonLibConfig first{COMMONLIB_TIMER | COMMONLIB_SOCKTOOL, 0, 0, 0};
	ASSERT_TRUE(CommonLib_Init(&first));
	const MsgThreadId kept = MSGTHREAD_Create(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
	ASSERT_NE(0u, kept);

	CommonLibConfig again{COMMONLIB_TIMER | COMMONLIB_SOCKTOOL, 0, 0, 0};
	EXPECT_TRUE(CommonLib_Init(&again));
	EXPECT_EQ(0u, again.timerCount) << "a running part is not looked at";
	EXPECT_EQ(0u, again.msgThreadLimit);
	EXPECT_EQ(1, MSGTHREAD_Destroy(kept, 0)) << "the thread survived the second start";

	EXPECT_TRUE(CommonLib_Uninit()) << "the socket tool stopped last, successfully";
	EXPECT_FALSE(SOCKTOOL_Clean()) << "stopped exactly once";
	CommonLibConfig third{COMMONLIB_MSGTHREAD, 0, 0, 0};
	ASSERT_TRUE(CommonLib_Init(&third));
	// The flags stay as asked: timers bring in message threads, but not the other way round.
	EXPECT_EQ(COMMONLIB_MSGTHREAD, third.flags);
	EXPECT_TRUE(MessageThreadsRun());
	EXPECT_FALSE(TimersRun()) << "only what was asked for";
}

TEST_F(CommonLibTest, NullRecordFails)
{
	EXPECT_FALSE(CommonLib_Init(nullptr));
}

} // namespace
