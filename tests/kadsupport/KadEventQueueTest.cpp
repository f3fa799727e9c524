/*
 * Tests the process-wide event queue and the headless loop that drains it. Handlers record each
 * delivery in a log held by the fixture, and an optional hook lets a test post, destroy, quit or
 * throw in the middle of a delivery. Tests post events, call Drain directly or through
 * CKadEventLoop, and then compare the log with what should have arrived. Because the queue
 * outlives each test, the fixture empties it before and after.
 */
#include "common/KadAssert.h"
#include "common/KadEventLoop.h"
#include "common/KadEventQueue.h"
#include "common/TimerEvent.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// The wx base library (threads, sockets) is set up once for the whole
// program, as the host does at start-up. It stays up until the process
// ends: the process-wide task scheduler's worker may still be finishing.
class WxEnvironment : public ::testing::Environment {
public:
	void SetUp() override { ASSERT_TRUE(wxInitialize()); }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// object and deletes it, so nothing here may.
const ::testing::Environment* const g_wx = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

// The thread is kept so that a test can tell where the handler ran, not only that it ran.
struct Delivery {
	int handler;
	int id;
	std::thread::id thread;
};

// Writes to a log it holds by reference, so the log must outlive the handler; the fixture's member
// does.
class RecordingHandler : public wxEvtHandler {
public:
	RecordingHandler(int name, std::vector<Delivery>& log) : m_name(name), m_log(log)
	{
		Bind(KAD_EVT_TIMER, &RecordingHandler::OnTimer, this);
	}
	// Takes this handler's waiting events out of the queue, which would otherwise still point to a
	// destroyed object.
	~RecordingHandler() override { CKadEventQueue::Forget(this); }

	std::function<void(int id)> onEvent;

private:
	void OnTimer(CTimerEvent& event)
	{
		// Recorded before the hook runs, so a delivery is in the log even if the hook throws.
		m_log.push_back(Delivery{m_name, event.GetId(), std::this_thread::get_id()});
		if (onEvent) {
			onEvent(event.GetId());
		}
	}

	int m_name;
	std::vector<Delivery>& m_log;
};

// Atomic so that the count holds whichever thread runs the hook.
std::atomic<int> g_wakes{0};
void CountWake() { ++g_wakes; }

class KadEventQueueTest : public ::testing::Test {
protected:
	void SetUp() override { CKadEventQueue::Drain(); }
	void TearDown() override
	{
		// The hook is cleared first so that nothing from this test's wake counting carries over
		// into the next.
		CKadEventQueue::SetWakeHook(nullptr);
		CKadEventQueue::Drain();
	}
	std::vector<Delivery> log;
};

} // namespace

TEST_F(KadEventQueueTest, DrainDeliversEveryHandlersEventsInPostingOrder)
{
	RecordingHandler a(1, log);
	RecordingHandler b(2, log);
	CKadEventQueue::Post(&a, CTimerEvent(10));
	CKadEventQueue::Post(&b, CTimerEvent(20));
	CKadEventQueue::Post(&a, CTimerEvent(11));
	CKadEventQueue::Post(&b, CTimerEvent(21));

	EXPECT_EQ(CKadEventQueue::Drain(), 4u);
	ASSERT_EQ(log.size(), 4u);
	// Pairs of handler and event id. The posts alternate between the handlers, so grouping the
	// events by handler would fail here.
	const int expected[][2] = {{1, 10}, {2, 20}, {1, 11}, {2, 21}};
	for (size_t i = 0; i < log.size(); ++i) {
		EXPECT_EQ(log[i].handler, expected[i][0]) << i;
		EXPECT_EQ(log[i].id, expected[i][1]) << i;
	}
	EXPECT_TRUE(CKadEventQueue::IsEmpty());
}

TEST_F(KadEventQueueTest, EventsPostedDuringADrainWaitForTheNext)
{
	RecordingHandler a(1, log);
	a.onEvent = [&a](int id) {
		if (id == 1) {
			CKadEventQueue::Post(&a, CTimerEvent(2));
		}
	};
	CKadEventQueue::Post(&a, CTimerEvent(1));
	// The hook posts event 2 during this drain, yet only event 1 is counted. Taking in new events
	// at once would let a handler that keeps posting hold Drain for ever.
	EXPECT_EQ(CKadEventQueue::Drain(), 1u);
	EXPECT_EQ(CKadEventQueue::Drain(), 1u);
	ASSERT_EQ(log.size(), 2u);
	EXPECT_EQ(log[1].id, 2);
}

TEST_F(KadEventQueueTest, EventsOfADestroyedHandlerAreNeverDelivered)
{
	RecordingHandler kept(1, log);
	{
		RecordingHandler gone(2, log);
		// Posted ahead of the event that is kept, so the removal has to take one from the front
		// and leave the one behind it.
		CKadEventQueue::Post(&gone, CTimerEvent(20));
		CKadEventQueue::Post(&kept, CTimerEvent(10));
	}
	EXPECT_EQ(CKadEventQueue::Drain(), 1u);
	ASSERT_EQ(log.size(), 1u);
	EXPECT_EQ(log[0].handler, 1);
}

TEST_F(KadEventQueueTest, AHandlerDestroyedDuringADrainGetsNoMoreEvents)
{
	RecordingHandler first(1, log);
	auto second = std::make_unique<RecordingHandler>(2, log);
	// Destroys the second handler while its event belongs to the drain in progress, so Forget has
	// to reach that batch as well as events posted later.
	first.onEvent = [&second](int) { second.reset(); };
	CKadEventQueue::Post(&first, CTimerEvent(1));
	CKadEventQueue::Post(second.get(), CTimerEvent(2));
	EXPECT_EQ(CKadEventQueue::Drain(), 1u);
	EXPECT_EQ(log.size(), 1u);
}

TEST_F(KadEventQueueTest, ForgetDropsEventsAboutASubject)
{
	RecordingHandler host(1, log);
	int subjectA = 0;
	int subjectB = 0;
	// The third argument ties the event to a subject, known by its address. Forgetting subjectA
	// drops event 1, although its handler is still there to receive it.
	CKadEventQueue::Post(&host, CTimerEvent(1), &subjectA);
	CKadEventQueue::Post(&host, CTimerEvent(2), &subjectB);
	CKadEventQueue::Forget(&subjectA);
	CKadEventQueue::Drain();
	ASSERT_EQ(log.size(), 1u);
	EXPECT_EQ(log[0].id, 2);
}

TEST_F(KadEventQueueTest, WakeHookRunsWhenAnEventLandsInAnEmptyQueue)
{
	RecordingHandler a(1, log);
	// The counter is global, so it starts from zero here.
	g_wakes = 0;
	CKadEventQueue::SetWakeHook(&CountWake);
	CKadEventQueue::Post(&a, CTimerEvent(1));
	CKadEventQueue::Post(&a, CTimerEvent(2));
	// The second post found an event already waiting and so caused no second wake; after the drain
	// the queue is empty and the next post wakes again.
	EXPECT_EQ(g_wakes, 1);
	CKadEventQueue::Drain();
	CKadEventQueue::Post(&a, CTimerEvent(3));
	EXPECT_EQ(g_wakes, 2);
}

TEST_F(KadEventQueueTest, ANullTargetIsRefused)
{
	// Catches the failed check, so the test can look at its message.
	CKadAssertCapture capture;
	CKadEventQueue::Post(nullptr, CTimerEvent(1));
	EXPECT_TRUE(CKadEventQueue::IsEmpty());
	EXPECT_TRUE(capture.Saw(wxT("need an object to post event to")));
}

TEST_F(KadEventQueueTest, HeadlessLoopDeliversOtherThreadsEventsOnItsOwnThread)
{
	RecordingHandler a(1, log);
	CKadEventLoop loop;
	std::thread poster([&a] {
		for (int i = 0; i < 50; ++i) {
			CKadEventQueue::Post(&a, CTimerEvent(i));
		}
	});
	// Returns true once the condition holds; the five seconds are only an upper limit. The log
	// needs no lock, since handlers run on this thread and the poster only posts.
	const bool done = loop.RunUntil([this] { return log.size() == 50; }, std::chrono::seconds(5));
	// Joined before the assertion, because ASSERT_TRUE returns on failure and destroying a thread
	// that is still joinable ends the program.
	poster.join();
	ASSERT_TRUE(done);
	for (size_t i = 0; i < log.size(); ++i) {
		EXPECT_EQ(log[i].id, int(i));
		EXPECT_EQ(log[i].thread, std::this_thread::get_id());
	}
}

TEST_F(KadEventQueueTest, HeadlessLoopQuitEndsTheRun)
{
	RecordingHandler a(1, log);
	CKadEventLoop loop;
	a.onEvent = [&loop](int) { loop.Quit(); };
	std::thread poster([&a] { CKadEventQueue::Post(&a, CTimerEvent(7)); });
	// The condition never holds, so the run ends through Quit or the time limit, and the result is
	// false because the condition was not met.
	EXPECT_FALSE(loop.RunUntil([] { return false; }, std::chrono::seconds(5)));
	poster.join();
	EXPECT_EQ(log.size(), 1u);
}

TEST_F(KadEventQueueTest, AThrowingHandlerLeavesTheRestForTheNextDrain)
{
	RecordingHandler a(1, log);
	a.onEvent = [](int id) {
		if (id == 1) {
			throw std::runtime_error("handler failed");
		}
	};
	CKadEventQueue::Post(&a, CTimerEvent(1));
	CKadEventQueue::Post(&a, CTimerEvent(2));
	// Event 1 counts as delivered although its handler threw, so it isn't tried again. Event 2
	// stays queued, and event 3 lines up behind it for the next drain.
	EXPECT_THROW(CKadEventQueue::Drain(), std::runtime_error);
	CKadEventQueue::Post(&a, CTimerEvent(3));
	EXPECT_EQ(CKadEventQueue::Drain(), 2u);
	ASSERT_EQ(log.size(), 3u);
	EXPECT_EQ(log[1].id, 2);
	EXPECT_EQ(log[2].id, 3);
}
