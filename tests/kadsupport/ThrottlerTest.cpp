#include "KadSocketTestSupport.h"

#include "sockets/ThrottleBudget.h"
#include "sockets/ThrottledControlSocket.h"
#include "sockets/UploadBandwidthThrottler.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace kadtest;
using namespace std::chrono_literals;

TEST(ThrottleBudget, RateAndMinimumFragment)
{
	struct Case {
		uint16 maxUpload;
		uint32 rate;
		uint32 fragment;
	} cases[] = {{0, 5120, 536}, {5, 5120, 536}, {6, 6144, 1300}, {100, 102400, 1300}};
	for (const Case& c : cases) {
		const uint32 rate = CThrottleBudget::RateFor(c.maxUpload);
		EXPECT_EQ(rate, c.rate) << c.maxUpload;
		EXPECT_EQ(CThrottleBudget::MinFragmentFor(rate), c.fragment) << c.maxUpload;
	}
}

TEST(ThrottleBudget, CyclesEarnSpendAndSleep)
{
	// Each row: a cycle of the given length in which the sockets sent the
	// given bytes; then the budget, the time the debt takes to earn back
	// (never cut short) and the next sleep (the idle part of it may be).
	struct Step {
		uint32 cycleMs;
		uint32 sent;
		sint32 budgetAfter;
		uint32 debtAfter;
		uint32 sleepAfter;
	};
	const uint32 bigDebt = (1 + 1401) * 1000 / 5120 + 2;
	const uint32 stallDebt = (1 + 9750) * 1000 / 5120 + 2;
	struct Case {
		const char* what;
		std::vector<Step> steps;
	} cases[] = {
		{"every byte sent beyond the budget is debt", {{117, 2000, 599 - 2000, bigDebt, bigDebt}}},
		{"a small debt still waits for the extra sleep", {{1, 10, -5, 3, 3}}},
		{"left-over allowance is capped at one byte", {{1000, 100, 1, 0, 1}}},
		{"idle cycles grow the sleep fivefold up to a second",
			{{1, 0, 1, 0, 5}, {5, 0, 1, 0, 25}, {25, 0, 1, 0, 125}, {125, 0, 1, 0, 625}, {625, 0, 1, 0, 1000},
				{1000, 0, 1, 0, 1000}}},
		{"a cycle that sends resets the rhythm", {{1, 0, 1, 0, 5}, {5, 0, 1, 0, 25}, {25, 3, 1, 0, 1}}},
		{"a stall earns only the sleep (2 ms) plus two seconds", {{10000, 20000, 10250 - 20000, stallDebt, stallDebt}}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		CThrottleBudget budget;
		const uint32 rate = 5120;
		for (const Step& s : c.steps) {
			const uint32 sleep = budget.SleepTime(rate);
			budget.Earn(rate, sleep, s.cycleMs);
			ASSERT_TRUE(budget.CanSend());
			budget.Spend(s.sent);
			EXPECT_EQ(budget.Budget(), s.budgetAfter);
			EXPECT_EQ(budget.DebtTime(rate), s.debtAfter);
			EXPECT_EQ(budget.SleepTime(rate), s.sleepAfter);
		}
	}
}

TEST(ThrottleBudget, StallIsCappedBeforeItBecomesABurst)
{
	CThrottleBudget budget;
	budget.Earn(5120, 1, 10000);
	// (1 + 2000) ms at 5.12 bytes per ms.
	EXPECT_EQ(budget.Budget(), sint32(5120 / 1000.0 * 2001));
}

TEST(ThrottleBudget, NoSendWhileTheBudgetIsBelowOne)
{
	CThrottleBudget budget;
	budget.Earn(5120, 1, 1);
	budget.Spend(2000);
	budget.Earn(5120, budget.SleepTime(5120), 50);
	EXPECT_FALSE(budget.CanSend());
}

namespace {

// A socket that records the throttler's calls and sends what it is told.
class ScriptedSocket : public ThrottledControlSocket {
public:
	struct Call {
		uint32 maxBytes;
		uint32 minFragment;
	};

	explicit ScriptedSocket(uint32 reply = 0) : m_reply(reply) {}

	SentBytes SendQueued(uint32 maxBytes, uint32 minFragment) override
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_calls.push_back(Call{maxBytes, minFragment});
		m_changed.notify_all();
		return SentBytes{true, 0, m_reply};
	}

	bool WaitForCalls(size_t n)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		return m_changed.wait_for(lock, 5s, [&] { return m_calls.size() >= n; });
	}
	std::vector<Call> Calls()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_calls;
	}

private:
	uint32 m_reply;
	std::mutex m_mutex;
	std::condition_variable m_changed;
	std::vector<Call> m_calls;
};

} // namespace

TEST(UploadBandwidthThrottler, ASocketQueuedTwiceIsServedTwiceInOneCycle)
{
	FakeNodeSettings settings;
	UploadBandwidthThrottler throttler(settings);
	ScriptedSocket socket(1);
	{
		// Holding the send lock keeps both entries for the same cycle.
		wxMutexLocker lock(throttler.GetSendLocker());
		throttler.QueueControlSocket(&socket);
		throttler.QueueControlSocket(&socket);
	}
	ASSERT_TRUE(socket.WaitForCalls(2));
	const std::vector<ScriptedSocket::Call> calls = socket.Calls();
	EXPECT_EQ(calls[1].maxBytes, calls[0].maxBytes - 1);
	EXPECT_EQ(calls[0].minFragment, 536u);
}

TEST(UploadBandwidthThrottler, RemovedSocketIsNotServed)
{
	FakeNodeSettings settings;
	UploadBandwidthThrottler throttler(settings);
	ScriptedSocket removed;
	ScriptedSocket kept;
	{
		wxMutexLocker lock(throttler.GetSendLocker());
		throttler.QueueControlSocket(&removed);
		throttler.QueueControlSocket(&kept);
		throttler.QueueControlSocket(&removed);
		throttler.RemoveSocket(&removed);
	}
	ASSERT_TRUE(kept.WaitForCalls(1));
	EXPECT_TRUE(removed.Calls().empty());
}

TEST(UploadBandwidthThrottler, ShutdownWithSocketsQueuedCallsNoneOfThem)
{
	FakeNodeSettings settings;
	auto throttler = std::make_unique<UploadBandwidthThrottler>(settings);
	// A big send leaves the throttler in debt, sleeping for about 106 ms.
	ScriptedSocket big(2000);
	throttler->QueueControlSocket(&big);
	ASSERT_TRUE(big.WaitForCalls(1));

	ScriptedSocket waiting;
	throttler->QueueControlSocket(&waiting);
	throttler->QueueControlSocket(&waiting);
	throttler.reset();
	EXPECT_TRUE(waiting.Calls().empty());
}

TEST(UploadBandwidthThrottler, AtRestASocketGetsWhatTheRunningIdlePauseHasEarned)
{
	// The throttler reads the fake clock and sleeps in real time. After five
	// idle cycles (pauses of 1, 5, 25, 125 and 625 ms, 781 ms of real sleep)
	// it is at rest and sleeps until a socket is queued, however far the
	// clock moves. The clock moves a second at a time for twice that long.
	platform::ScopedFakeClocks clocks(1000000, 1000);
	ScriptedSocket socket;
	FakeNodeSettings settings;
	UploadBandwidthThrottler throttler(settings);
	for (int step = 0; step < 40; ++step) {
		clocks.AdvanceMs(1000);
		std::this_thread::sleep_for(40ms);
	}
	clocks.AdvanceMs(345);
	throttler.QueueControlSocket(&socket);
	ASSERT_TRUE(socket.WaitForCalls(1));
	// The byte left over plus 345 ms of the running second at 5.12 bytes per
	// ms, as if the idle cycles had run; not a stall's sleep plus two seconds.
	EXPECT_EQ(socket.Calls()[0].maxBytes, 1u + uint32(5120 / 1000.0 * 345));
}
