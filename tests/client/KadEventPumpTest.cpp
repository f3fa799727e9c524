// The Kad event pump under Qt's event loop: events posted from any thread
// are delivered on the GUI thread, in order, and nothing is lost across a
// nested loop or before the pump existed.

#include "KadEventPump.h"
#include "common/KadEventQueue.h"
#include "common/TimerEvent.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <wx/event.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct Delivery {
	int id;
	std::thread::id thread;
};

class RecordingHandler : public wxEvtHandler {
public:
	RecordingHandler() { Bind(KAD_EVT_TIMER, &RecordingHandler::OnTimer, this); }
	~RecordingHandler() override { CKadEventQueue::Forget(this); }

	std::vector<Delivery> log;
	std::function<void(int id)> onEvent;

private:
	void OnTimer(CTimerEvent& event)
	{
		log.push_back(Delivery{event.GetId(), std::this_thread::get_id()});
		if (onEvent) {
			onEvent(event.GetId());
		}
	}
};

bool runUntil(const std::function<bool()>& done)
{
	QElapsedTimer timer;
	timer.start();
	while (!done() && timer.elapsed() < 10000) {
		QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
		QThread::msleep(1);
	}
	return done();
}

std::vector<int> ids(const std::vector<Delivery>& log)
{
	std::vector<int> result;
	for (const Delivery& d : log) {
		result.push_back(d.id);
	}
	return result;
}

CKadEventQueue::WakeHook currentWakeHook()
{
	const CKadEventQueue::WakeHook hook = CKadEventQueue::SetWakeHook(nullptr);
	CKadEventQueue::SetWakeHook(hook);
	return hook;
}

} // namespace

TEST(KadEventPump, DeliversEventsFromOtherThreadsOnTheGuiThreadInOrder)
{
	RecordingHandler handler;
	KadEventPump pump;
	std::thread poster([&handler] {
		for (int id = 1; id <= 50; ++id) {
			CKadEventQueue::Post(&handler, CTimerEvent(id));
		}
	});
	poster.join();
	ASSERT_TRUE(runUntil([&] { return handler.log.size() == 50; }));

	std::vector<int> expected;
	for (int id = 1; id <= 50; ++id) {
		expected.push_back(id);
	}
	EXPECT_EQ(ids(handler.log), expected);
	for (const Delivery& d : handler.log) {
		EXPECT_EQ(d.thread, std::this_thread::get_id());
	}
	EXPECT_EQ(pump.delivered(), 50u);
}

TEST(KadEventPump, DrainsWhatWasQueuedBeforeItExisted)
{
	RecordingHandler handler;
	CKadEventQueue::Post(&handler, CTimerEvent(1));
	CKadEventQueue::Post(&handler, CTimerEvent(2));
	KadEventPump pump;
	EXPECT_EQ(ids(handler.log), (std::vector<int>{1, 2}));
}

TEST(KadEventPump, IsTheWakeHookOnlyWhileItExists)
{
	RecordingHandler handler;
	{
		KadEventPump pump;
		EXPECT_NE(currentWakeHook(), nullptr);
	}
	EXPECT_EQ(currentWakeHook(), nullptr);

	// Posted after the pump went: queued, and no Qt event reaches a dead pump.
	CKadEventQueue::Post(&handler, CTimerEvent(3));
	QCoreApplication::processEvents();
	EXPECT_TRUE(handler.log.empty());

	KadEventPump next;
	EXPECT_EQ(ids(handler.log), std::vector<int>{3});
}

TEST(KadEventPump, KeepsDeliveringAfterAHandlerRanANestedLoop)
{
	RecordingHandler handler;
	KadEventPump pump;
	// The first event's handler runs a nested Qt loop (as a modal message
	// would); events posted meanwhile are not lost.
	handler.onEvent = [&handler](int id) {
		if (id != 1) {
			return;
		}
		CKadEventQueue::Post(&handler, CTimerEvent(2));
		QEventLoop nested;
		QTimer::singleShot(50, &nested, &QEventLoop::quit);
		nested.exec();
		CKadEventQueue::Post(&handler, CTimerEvent(3));
	};
	CKadEventQueue::Post(&handler, CTimerEvent(1));
	ASSERT_TRUE(runUntil([&] { return handler.log.size() == 3; }));
	EXPECT_EQ(ids(handler.log), (std::vector<int>{1, 2, 3}));
}
