/*
 * Checks the timers of TimingWheel from start to delivered message. In the TimerTest fixture a
 * TickDriver replaces the clock: a test arms timers, steps the timer thread tick by tick, and the
 * expiries are posted to an owner message thread whose handler records them in Expiries. Because
 * posting and handling happen on different threads, Delivered sends a marker message behind the
 * expiries and waits for it before a count is read. The two TimerRealTickTest cases run without
 * the driver, on the real clock, and therefore check order and rough limits rather than exact
 * ticks.
 */
#include "TimingWheel.h"

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using testsupport::TickDriver;
using testsupport::WaitFor;

namespace {

// Marker message of the tests, kept apart from MSG_ID_TIMER so that it is not counted as an
// expiry.
const uint32_t kFlushMsg = 150;

// The owner thread of the timers: records every expiry it receives.
struct Expiries {
	// Guards seen, which the handler fills on the owner's thread while the test reads it. The
	// counters below are atomic and are polled without it.
	std::mutex lock;
	struct Seen {
		TimerId id;
		uint32_t length;
		uint8_t data[TIMER_DATA_SIZE];
	};
	std::vector<Seen> seen;
	std::atomic<uint64_t> count{0};
	std::atomic<uint64_t> flushes{0};
	// The value of count at the moment the latest marker was handled.
	std::atomic<uint64_t> countAtFlush{0};
};

int ExpiryHandler(void* user, MsgHead* msg)
{
	Expiries* e = static_cast<Expiries*>(user);
	if (msg->msgId == kFlushMsg) {
		// The count is saved before flushes grows. Delivered waits for flushes and then reads
		// countAtFlush, so the reverse order could hand it an old count.
		e->countAtFlush = e->count.load();
		++e->flushes;
		return 1;
	}
	if (msg->msgId == MSG_ID_TIMER) {
		Expiries::Seen s{msg->source, msg->length, {}};
		// The data follows directly behind the message head. A timer made without data sends
		// length 0, and the record's bytes then stay zero.
		if (msg->length == TIMER_DATA_SIZE) std::memcpy(s.data, msg + 1, TIMER_DATA_SIZE);
		std::lock_guard<std::mutex> g(e->lock);
		// The record is added before count grows, so a test that has seen the count finds the
		// matching entries in seen.
		e->seen.push_back(s);
		++e->count;
	}
	return 1;
}

class TimerTest : public testing::Test {
protected:
	void SetUp() override
	{
		testsupport::UsePrivateLogFolders();
		ASSERT_EQ(1, MSGTHREAD_Init(8));
		// The owner must exist before timers are created for it. It gets m_expiries as its user
		// pointer, which the handler casts back.
		m_owner = MSGTHREAD_Create(nullptr, ExpiryHandler, nullptr, nullptr, &m_expiries, nullptr);
		ASSERT_NE(0u, m_owner);
	}
	void TearDown() override
	{
		// The timer thread posts to message threads, so it is stopped first. The tick driver is a
		// member and outlives this call, as the timer thread may still be waiting in it.
		TIMER_Uninit();
		MSGTHREAD_Uninit();
	}

	void Init(uint32_t pool, uint32_t slots) { ASSERT_EQ(1, TIMER_Init(pool, slots)); }

	// Expiries handled so far, once the owner has handled everything posted
	// before this call.
	uint64_t Delivered()
	{
		// Reading flushes before posting is what makes the wait reliable: taken afterwards, the
		// value could already include this marker, and the wait would run to its limit.
		const uint64_t before = m_expiries.flushes.load();
		MsgHead head{0, m_owner, 0, kFlushMsg};
		EXPECT_TRUE(PostMessage(&head, 1));
		EXPECT_TRUE(WaitFor([&] { return m_expiries.flushes.load() > before; }));
		return m_expiries.countAtFlush.load();
	}

	// Ticks one at a time; the tick numbers (counted from now) at which the
	// number of delivered expiries grew.
	std::vector<uint32_t> FiringTicks(uint32_t ticks)
	{
		std::vector<uint32_t> at;
		// Expiries from earlier parts of a test are taken as the starting level, so only growth
		// during these ticks is reported.
		uint64_t last = Delivered();
		for (uint32_t t = 1; t <= ticks; ++t) {
			m_ticks.Step();
			const uint64_t now = Delivered();
			// Several expiries in one tick give one entry, because the comparison looks for growth
			// and not for its size.
			if (now != last) at.push_back(t);
			last = now;
		}
		return at;
	}

	TickDriver m_ticks; // installed before TIMER_Init, removed after TIMER_Uninit
	Expiries m_expiries;
	MsgThreadId m_owner = 0;
};

TEST_F(TimerTest, StartRefusesBadArguments)
{
	Init(4, 8);
	const TimerId id = TIMER_Create(m_owner, nullptr);
	ASSERT_EQ(1u, id) << "ids start at 1";
	// The pool holds ids 1 to 4 and only id 1 has been created, so 5 lies outside it and 2 is
	// inside but free.
	struct Case {
		const char* what;
		TimerId id;
		uint32_t timeout;
		int wheel;
		int expected;
	} cases[] = {
		{"time-out 0", id, 0, 0, 0},
		{"wheel 3", id, 1, 3, 0},
		{"wheel -1", id, 1, -1, 0},
		{"id 0", 0, 1, 0, 0},
		{"id above the pool", 5, 1, 0, 0},
		{"free timer", 2, 1, 0, 0},
		{"100 ms wheel", id, 1, 0, 1},
		{"seconds wheel", id, 1, 1, 1},
		{"minutes wheel", id, 1, 2, 1},
	};
	// The three good starts at the end use the same timer without a stop between them, so starting
	// a running timer must succeed too, also on another wheel.
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(c.expected, TIMER_Start(c.id, c.timeout, c.wheel, 0));
	}
	EXPECT_EQ(0u, TIMER_Create(0, nullptr)) << "a timer needs an owner";
}

TEST_F(TimerTest, OneShotFiresAfterItsTimeOutForAnyLength)
{
	const uint32_t n = 8; // slots per wheel
	Init(16, n);
	struct Case {
		// The lengths lie below, at and above one turn of 8 slots. A time-out of 25 is three full
		// turns and one slot, so the timer must let its slot pass three times before it fires.
		uint32_t timeout;
	} cases[] = {{1}, {3}, {n - 1}, {n}, {n + 5}, {2 * n}, {3 * n + 1}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.timeout);
		const TimerId id = TIMER_Create(m_owner, nullptr);
		ASSERT_NE(0u, id);
		ASSERT_EQ(1, TIMER_Start(id, c.timeout, TIMER_WHEEL_100MS, 0));
		// Watching goes on for n + 2 ticks after the expected one, more than a full turn, so a
		// timer left in its slot would show up as a second entry. For time-out 25 that makes 35
		// ticks.
		EXPECT_EQ(std::vector<uint32_t>{c.timeout}, FiringTicks(c.timeout + n + 2));
		EXPECT_EQ(0, TIMER_Stop(id)) << "idle after its expiry";
		TIMER_Destroy(id);
	}
}

TEST_F(TimerTest, OneShotCanBeStartedAgainAndRestartMovesTheExpiry)
{
	Init(4, 8);
	const TimerId id = TIMER_Create(m_owner, nullptr);
	ASSERT_EQ(1, TIMER_Start(id, 2, TIMER_WHEEL_100MS, 0));
	EXPECT_EQ(std::vector<uint32_t>{2}, FiringTicks(5));
	ASSERT_EQ(1, TIMER_Start(id, 3, TIMER_WHEEL_100MS, 0)) << "no new create needed";
	m_ticks.Step(2);
	ASSERT_EQ(1, TIMER_Start(id, 3, TIMER_WHEEL_100MS, 0)) << "re-armed from now";
	// Two of three ticks had passed at the restart. Had the old expiry stayed in place, this would
	// report tick 1 instead of 3.
	EXPECT_EQ(std::vector<uint32_t>{3}, FiringTicks(6));
}

TEST_F(TimerTest, StoppedTimerDoesNotFireAndKeepsOwnerAndData)
{
	Init(4, 8);
	const uint8_t data[TIMER_DATA_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
	const TimerId id = TIMER_Create(m_owner, data);
	ASSERT_EQ(1, TIMER_Start(id, 2, TIMER_WHEEL_100MS, 0));
	m_ticks.Step();
	EXPECT_EQ(1, TIMER_Stop(id));
	EXPECT_EQ(0, TIMER_Stop(id));
	EXPECT_TRUE(FiringTicks(4).empty());
	// The timer is started again without giving owner or data anew, so the message that follows
	// proves that stopping kept both.
	ASSERT_EQ(1, TIMER_Start(id, 1, TIMER_WHEEL_100MS, 0));
	m_ticks.Step();
	ASSERT_EQ(1u, Delivered());
	std::lock_guard<std::mutex> g(m_expiries.lock);
	EXPECT_EQ(0, std::memcmp(data, m_expiries.seen[0].data, TIMER_DATA_SIZE));
}

TEST_F(TimerTest, PeriodicTimerFiresEveryTimeOutUntilStopped)
{
	Init(4, 8);
	const TimerId id = TIMER_Create(m_owner, nullptr);
	ASSERT_EQ(1, TIMER_Start(id, 3, TIMER_WHEEL_100MS, 1));
	// The 13th tick goes past the fourth expiry to show that it brings none.
	EXPECT_EQ((std::vector<uint32_t>{3, 6, 9, 12}), FiringTicks(13));
	EXPECT_EQ(1, TIMER_Stop(id));
	// The next expiry would have come at tick 15; these 7 ticks cover 14 to 20.
	EXPECT_TRUE(FiringTicks(7).empty());
}

TEST_F(TimerTest, SlowerWheelsAdvanceEveryTenAndSixHundredTicksFromInit)
{
	Init(4, 8);
	// Armed 5 ticks after the start: the seconds wheel moves at ticks 10 and
	// 20 since the start, so 2 units come after 15 ticks, one unit early.
	m_ticks.Step(5);
	const TimerId seconds = TIMER_Create(m_owner, nullptr);
	ASSERT_EQ(1, TIMER_Start(seconds, 2, TIMER_WHEEL_SECOND, 0));
	EXPECT_EQ(std::vector<uint32_t>{15}, FiringTicks(30));

	const TimerId minutes = TIMER_Create(m_owner, nullptr);
	ASSERT_EQ(1, TIMER_Start(minutes, 1, TIMER_WHEEL_MINUTE, 0));
	// 35 ticks have run; the minutes wheel moves at tick 600.
	EXPECT_EQ(std::vector<uint32_t>{565}, FiringTicks(600));
}

TEST_F(TimerTest, ExpiryMessageCarriesTimerIdAndData)
{
	Init(4, 8);
	// Zero bytes between the values show that the data is copied by its full size and not cut at
	// the first zero.
	const uint8_t data[TIMER_DATA_SIZE] = {0xAA, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x20, 0x30, 0x40};
	const TimerId bare = TIMER_Create(m_owner, nullptr);
	const TimerId withData = TIMER_Create(m_owner, data);
	ASSERT_EQ(1, TIMER_Start(bare, 1, TIMER_WHEEL_100MS, 0));
	ASSERT_EQ(1, TIMER_Start(withData, 1, TIMER_WHEEL_100MS, 0));
	m_ticks.Step();
	ASSERT_EQ(2u, Delivered());
	std::lock_guard<std::mutex> g(m_expiries.lock);
	// Both timers are due in the same tick, and their messages must arrive in the order of the
	// starts.
	EXPECT_EQ(bare, m_expiries.seen[0].id);
	EXPECT_EQ(0u, m_expiries.seen[0].length);
	EXPECT_EQ(withData, m_expiries.seen[1].id);
	EXPECT_EQ(TIMER_DATA_SIZE, m_expiries.seen[1].length);
	EXPECT_EQ(0, std::memcmp(data, m_expiries.seen[1].data, TIMER_DATA_SIZE));
}

TEST_F(TimerTest, PoolIsExhaustedAndDestroyedIdsComeBackFirstInTheOrderTheyWent)
{
	Init(4, 8);
	for (TimerId expected = 1; expected <= 3; ++expected) {
		EXPECT_EQ(expected, TIMER_Create(m_owner, nullptr));
	}
	TIMER_Destroy(1);
	// If the second call put id 1 on the free list again, two later creates could both be given
	// the same timer.
	TIMER_Destroy(1); // a free timer is ignored
	EXPECT_EQ(1u, TIMER_Create(m_owner, nullptr)) << "destroyed timers come before never-used ones";
	EXPECT_EQ(4u, TIMER_Create(m_owner, nullptr));
	EXPECT_EQ(0u, TIMER_Create(m_owner, nullptr)) << "pool of 4 exhausted";
	TIMER_Destroy(3);
	TIMER_Destroy(2);
	// Free ids queue up first in, first out: 3 was destroyed before 2, so it is handed out first
	// although its number is higher.
	EXPECT_EQ(3u, TIMER_Create(m_owner, nullptr));
	EXPECT_EQ(2u, TIMER_Create(m_owner, nullptr));
	EXPECT_EQ(0, TIMER_Start(99, 1, 0, 0));
}

// Timers made and destroyed again and again, as instances that come and go
// make them, stay among the first ids: the pool is touched only as far as
// timers live at once.
TEST_F(TimerTest, TimersThatComeAndGoReuseTheFirstIds)
{
	Init(1000, 8);
	const uint8_t data[TIMER_DATA_SIZE] = {1};
	TimerId highest = 0;
	for (int round = 0; round < 5000; ++round) {
		const TimerId a = TIMER_Create(m_owner, data);
		const TimerId b = TIMER_Create(m_owner, data);
		ASSERT_NE(0u, a);
		ASSERT_NE(0u, b);
		// Two timers live at once in a round, so the highest id must stay 2 over 5000 rounds and
		// 10000 creates.
		highest = std::max({highest, a, b});
		TIMER_Destroy(a);
		TIMER_Destroy(b);
	}
	EXPECT_EQ(2u, highest);
}

// New data for a timer reaches the expiries of its next start; an expiry
// already posted keeps what it carried.
TEST_F(TimerTest, NewDataReachesTheNextExpiries)
{
	Init(8, 8);
	uint8_t data[TIMER_DATA_SIZE] = {1};
	const TimerId id = TIMER_Create(m_owner, data);
	ASSERT_EQ(1, TIMER_Start(id, 1, TIMER_WHEEL_100MS, 0));
	m_ticks.Step();
	ASSERT_EQ(1u, Delivered());
	data[0] = 2;
	EXPECT_EQ(1, TIMER_SetData(id, data));
	ASSERT_EQ(1, TIMER_Start(id, 1, TIMER_WHEEL_100MS, 0));
	m_ticks.Step();
	ASSERT_EQ(2u, Delivered());
	{
		std::lock_guard<std::mutex> g(m_expiries.lock);
		// The first message took its own copy of the bytes when it was posted, so the later change
		// does not show in it.
		EXPECT_EQ(1, m_expiries.seen[0].data[0]);
		EXPECT_EQ(2, m_expiries.seen[1].data[0]);
	}
	EXPECT_EQ(0, TIMER_SetData(TIMER_Create(m_owner, nullptr), data)) << "a timer made without data";
	TIMER_Destroy(id);
	EXPECT_EQ(0, TIMER_SetData(id, data)) << "a free timer";
}

TEST_F(TimerTest, DestroyedRunningTimerNeverFires)
{
	Init(4, 8);
	const TimerId id = TIMER_Create(m_owner, nullptr);
	// A periodic timer is the harder case, since it would go on firing if it stayed in its slot.
	ASSERT_EQ(1, TIMER_Start(id, 2, TIMER_WHEEL_100MS, 1));
	TIMER_Destroy(id);
	EXPECT_EQ(0, TIMER_Start(id, 2, TIMER_WHEEL_100MS, 0)) << "free again";
	EXPECT_TRUE(FiringTicks(5).empty());
}

TEST_F(TimerTest, ExpiryForAGoneOwnerIsDroppedAndTheTimerStillRearms)
{
	Init(4, 8);
	const MsgThreadId gone = MSGTHREAD_Create(nullptr, ExpiryHandler, nullptr, nullptr, &m_expiries, nullptr);
	const TimerId oneShot = TIMER_Create(gone, nullptr);
	const TimerId periodic = TIMER_Create(gone, nullptr);
	// The owner goes before the timers are started. Starting still succeeds, so a missing owner
	// matters only when an expiry is posted.
	ASSERT_EQ(1, MSGTHREAD_Destroy(gone, 0));
	ASSERT_EQ(1, TIMER_Start(oneShot, 1, TIMER_WHEEL_100MS, 0));
	ASSERT_EQ(1, TIMER_Start(periodic, 1, TIMER_WHEEL_100MS, 1));
	m_ticks.Step(3);
	// Both threads share m_expiries, so an expiry that reached either of them would be counted
	// here, although the marker goes to m_owner.
	EXPECT_EQ(0u, Delivered());
	EXPECT_EQ(0, TIMER_Stop(oneShot)) << "idle after its dropped expiry";
	EXPECT_EQ(1, TIMER_Stop(periodic)) << "still running";
}

TEST_F(TimerTest, AtMost30001TimersFirePerTick)
{
	const uint32_t total = 40000;
	Init(total, 8);
	for (uint32_t i = 0; i < total; ++i) {
		const TimerId id = TIMER_Create(m_owner, nullptr);
		ASSERT_NE(0u, id);
		ASSERT_EQ(1, TIMER_Start(id, 1, TIMER_WHEEL_100MS, 0));
	}
	m_ticks.Step();
	// All 40000 timers share one slot, and the first tick stops at the cap of 30001.
	EXPECT_EQ(TIMER_MAX_FIRED_PER_TICK, Delivered());
	m_ticks.Step();
	// The remaining 9999 fire on the very next tick and do not wait for the wheel to come round to
	// their slot again.
	EXPECT_EQ(total, Delivered());
}

TEST_F(TimerTest, TurnsPutBackDoNotCountTowardsTheCap)
{
	// 30,001 timers due now and 10 waiting for another turn in the same slot.
	const uint32_t n = 4;
	Init(TIMER_MAX_FIRED_PER_TICK + 10, n);
	for (uint32_t i = 0; i < 10; ++i) {
		// With 4 slots, time-outs 1 and 5 share a slot, and the longer one needs an extra turn.
		// These ten are started first, before the timers that are due.
		ASSERT_EQ(1, TIMER_Start(TIMER_Create(m_owner, nullptr), 1 + n, TIMER_WHEEL_100MS, 0));
	}
	for (uint32_t i = 0; i < TIMER_MAX_FIRED_PER_TICK; ++i) {
		ASSERT_EQ(1, TIMER_Start(TIMER_Create(m_owner, nullptr), 1, TIMER_WHEEL_100MS, 0));
	}
	m_ticks.Step();
	// If the ten put back were counted, only 29991 timers would fire in this tick.
	EXPECT_EQ(TIMER_MAX_FIRED_PER_TICK, Delivered());
	m_ticks.Step(n);
	EXPECT_EQ(TIMER_MAX_FIRED_PER_TICK + 10, Delivered());
}

// Uses no fixture, so the library is not started here; the calls must report failure or return
// without effect.
TEST(TimerStoppedTest, OperationsOnAStoppedLibraryDoNothing)
{
	EXPECT_EQ(0u, TIMER_Create(1, nullptr));
	EXPECT_EQ(0, TIMER_Start(1, 1, 0, 0));
	EXPECT_EQ(0, TIMER_Stop(1));
	TIMER_Destroy(1);
	TIMER_Uninit();
}

TEST(TimerRealTickTest, TimerThreadTicksEvery100ms)
{
	testsupport::UsePrivateLogFolders();
	ASSERT_EQ(1, MSGTHREAD_Init(4));
	Expiries expiries;
	const MsgThreadId owner = MSGTHREAD_Create(nullptr, ExpiryHandler, nullptr, nullptr, &expiries, nullptr);
	ASSERT_EQ(1, TIMER_Init(0, 0)) << "defaults: a million timers and slots";
	EXPECT_EQ(1, TIMER_Init(5, 5)) << "already started";
	const TimerId id = TIMER_Create(owner, nullptr);
	ASSERT_EQ(1, TIMER_Start(id, 2, TIMER_WHEEL_100MS, 0));
	// Two real ticks take about 200 ms. The limit of 5 seconds is slack for a busy machine.
	EXPECT_TRUE(WaitFor([&] { return expiries.count.load() == 1; }, std::chrono::seconds(5)));
	TIMER_Uninit();
	MSGTHREAD_Uninit();
}

// On the clock the thread sleeps through the empty ticks; a timer armed
// meanwhile still counts its time-out from its own start, and expiries keep
// their order.
TEST(TimerRealTickTest, TimerArmedWhileTheThreadSleepsCountsFromItsStart)
{
	testsupport::UsePrivateLogFolders();
	ASSERT_EQ(1, MSGTHREAD_Init(4));
	Expiries expiries;
	const MsgThreadId owner = MSGTHREAD_Create(nullptr, ExpiryHandler, nullptr, nullptr, &expiries, nullptr);
	ASSERT_EQ(1, TIMER_Init(0, 0));
	const TimerId late = TIMER_Create(owner, nullptr);
	const TimerId soon = TIMER_Create(owner, nullptr);
	const TimerId slow = TIMER_Create(owner, nullptr);
	// Due about 4 seconds from here. It is started first but must fire last, after soon at about
	// 1.3 seconds and slow at no more than about 3.
	ASSERT_EQ(1, TIMER_Start(late, 40, TIMER_WHEEL_100MS, 0));
	std::this_thread::sleep_for(std::chrono::milliseconds(1000));

	const auto armed = std::chrono::steady_clock::now();
	ASSERT_EQ(1, TIMER_Start(soon, 3, TIMER_WHEEL_100MS, 0));
	ASSERT_EQ(1, TIMER_Start(slow, 2, TIMER_WHEEL_SECOND, 0));
	ASSERT_TRUE(WaitFor([&] { return expiries.count.load() >= 1; }, std::chrono::seconds(10)));
	const auto firstAfter = std::chrono::steady_clock::now() - armed;
	ASSERT_TRUE(WaitFor([&] { return expiries.count.load() == 3; }, std::chrono::seconds(20)));
	// Both libraries are stopped before the records are checked, so no handler is still using the
	// local expiries when the test ends.
	TIMER_Uninit();
	MSGTHREAD_Uninit();

	// The third tick after its start comes two whole ticks and part of one
	// later; counted from where the thread fell asleep it would fire at once.
	EXPECT_GE(firstAfter, std::chrono::milliseconds(150)) << "three ticks from its start, not from the sleep's";
	std::lock_guard<std::mutex> g(expiries.lock);
	ASSERT_EQ(3u, expiries.seen.size());
	EXPECT_EQ(soon, expiries.seen[0].id);
	EXPECT_EQ(slow, expiries.seen[1].id) << "two 1 s advances: at most 2 s after its start";
	EXPECT_EQ(late, expiries.seen[2].id);
}

} // namespace
