#include "common/KadAssert.h"
#include "common/KadEventLoop.h"
#include "common/KadEventQueue.h"
#include "common/Timer.h"
#include "common/TimerEvent.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

class TimerOwner : public wxEvtHandler {
public:
	TimerOwner() { Bind(KAD_EVT_TIMER, &TimerOwner::OnTimer, this); }
	~TimerOwner() override { CKadEventQueue::Forget(this); }

	int ticks = 0;
	int lastId = -1;
	bool onOwnerThread = true;
	std::thread::id owner = std::this_thread::get_id();

private:
	void OnTimer(CTimerEvent& event)
	{
		++ticks;
		lastId = event.GetId();
		onOwnerThread = onOwnerThread && std::this_thread::get_id() == owner;
	}
};

} // namespace

TEST(Timer, EventsCarryTheIdAndReachTheOwnerOnItsThread)
{
	TimerOwner owner;
	CKadEventLoop loop;
	CTimer timer(&owner, 6128);
	ASSERT_TRUE(timer.Start(10));
	EXPECT_TRUE(loop.RunUntil([&] { return owner.ticks >= 3; }, 5s));
	timer.Stop();
	EXPECT_FALSE(timer.IsRunning());
	EXPECT_EQ(owner.lastId, 6128);
	EXPECT_TRUE(owner.onOwnerThread);
}

TEST(Timer, IdMinusOneStartsNothing)
{
	CKadAssertCapture capture;
	TimerOwner owner;
	CTimer timer(&owner, -1);
	EXPECT_FALSE(timer.Start(10));
	EXPECT_FALSE(timer.IsRunning());
	EXPECT_TRUE(capture.Saw(wxT("Invalid target-ID for timer-events.")));
}

TEST(Timer, StartOnARunningTimerReplacesItsThread)
{
	TimerOwner owner;
	CKadEventLoop loop;
	CTimer timer(&owner, 1);
	ASSERT_TRUE(timer.Start(60000));
	ASSERT_TRUE(timer.Start(10));
	EXPECT_TRUE(loop.RunUntil([&] { return owner.ticks >= 2; }, 5s));
	timer.Stop();
	// Once stopped, nothing more arrives.
	CKadEventQueue::Drain();
	const int ticks = owner.ticks;
	loop.RunFor(50ms);
	EXPECT_EQ(owner.ticks, ticks);
}

TEST(Timer, StopEndsALongWaitAtOnce)
{
	TimerOwner owner;
	CTimer timer(&owner, 1);
	ASSERT_TRUE(timer.Start(600000));
	const auto before = std::chrono::steady_clock::now();
	timer.Stop();
	EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
	EXPECT_EQ(owner.ticks, 0);
}

TEST(Timer, AfterAStallAtMostOneHundredPeriodsFollowBackToBack)
{
	// The timer reads the fake clock; its waits run in real time. The clock
	// stands still except for the one jump, so each wait ends by time-out.
	platform::ScopedFakeClocks clocks(1000000, 1000);
	TimerOwner owner;
	CKadEventLoop loop;
	CTimer timer(&owner, 1);
	const int period = 400;
	ASSERT_TRUE(timer.Start(period));

	// The first event shows the thread has taken its starting time.
	ASSERT_TRUE(loop.RunUntil([&] { return owner.ticks == 1; }, 5s));
	clocks.AdvanceMs(200 * period); // a stall of far more than 100 periods

	// The next wait (2 periods, the clock did not move) ends, then the owed
	// periods are capped at 100 and come without waiting.
	ASSERT_TRUE(loop.RunUntil([&] { return owner.ticks >= 102; }, 5s));
	loop.RunFor(std::chrono::milliseconds(period / 4));
	EXPECT_EQ(owner.ticks, 102);

	// Then the rhythm is the period again.
	EXPECT_TRUE(loop.RunUntil([&] { return owner.ticks == 103; }, 5s));
	timer.Stop();
}

TEST(Timer, AGatedTimerPostsOncePerQuietPeriodUnlessOpenedSooner)
{
	// As above: the fake clock moves only when the test moves it, and the
	// waits it sets run in real time.
	platform::ScopedFakeClocks clocks(1000000, 1000);
	TimerOwner owner;
	CKadEventLoop loop;
	CTimer timer(&owner, 1);
	ASSERT_TRUE(timer.StartGated(100, 1000));

	ASSERT_TRUE(loop.RunUntil([&] { return owner.ticks == 1; }, 5s));
	loop.RunFor(300ms);
	EXPECT_EQ(owner.ticks, 1) << "closed until the next whole second after the event";

	timer.Open();
	EXPECT_TRUE(loop.RunUntil([&] { return owner.ticks == 2; }, 5s)) << "opened: the next tick of the rhythm";

	clocks.AdvanceMs(1000);
	EXPECT_TRUE(loop.RunUntil([&] { return owner.ticks == 3; }, 5s)) << "the first tick of the next second";
	loop.RunFor(300ms);
	EXPECT_EQ(owner.ticks, 3);

	// From half a second on: the fifth tick of the rhythm, 500 ms of waiting.
	timer.OpenFrom(1001500);
	loop.RunFor(250ms);
	EXPECT_EQ(owner.ticks, 3);
	EXPECT_TRUE(loop.RunUntil([&] { return owner.ticks == 4; }, 5s));

	const auto before = std::chrono::steady_clock::now();
	timer.Stop();
	EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}
