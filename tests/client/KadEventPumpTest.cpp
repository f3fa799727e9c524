// The Kad event pump under Qt's event loop: events posted from any thread
// are delivered on the GUI thread, in order, and nothing is lost across a
// nested loop or before the pump existed.

#include "KadEventPump.h"
#include "KadEventRecorder.h"
#include "KadLibrary.h"
#include "WarningRecorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

typedef KadEventRecorder::Delivery Delivery;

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

KadWakeHook currentWakeHook()
{
	const KadWakeHook hook = KadLibrary::SetWakeHook(nullptr);
	KadLibrary::SetWakeHook(hook);
	return hook;
}

} // namespace

TEST(KadEventPump, DeliversEventsFromOtherThreadsOnTheGuiThreadInOrder)
{
	KadEventRecorder recorder;
	KadEventPump pump;
	std::thread poster([&recorder] {
		for (int id = 1; id <= 50; ++id) {
			recorder.Post(id);
		}
	});
	poster.join();
	ASSERT_TRUE(runUntil([&] { return recorder.log.size() == 50; }));

	std::vector<int> expected;
	for (int id = 1; id <= 50; ++id) {
		expected.push_back(id);
	}
	EXPECT_EQ(ids(recorder.log), expected);
	for (const Delivery& d : recorder.log) {
		EXPECT_EQ(d.thread, std::this_thread::get_id());
	}
	EXPECT_EQ(pump.delivered(), 50u);
}

TEST(KadEventPump, DrainsWhatWasQueuedBeforeItExisted)
{
	KadEventRecorder recorder;
	recorder.Post(1);
	recorder.Post(2);
	KadEventPump pump;
	EXPECT_EQ(ids(recorder.log), (std::vector<int>{1, 2}));
}

TEST(KadEventPump, IsTheWakeHookOnlyWhileItExists)
{
	KadEventRecorder recorder;
	{
		KadEventPump pump;
		EXPECT_NE(currentWakeHook(), nullptr);
	}
	EXPECT_EQ(currentWakeHook(), nullptr);

	// Posted after the pump went: queued, and no Qt event reaches a dead pump.
	recorder.Post(3);
	QCoreApplication::processEvents();
	EXPECT_TRUE(recorder.log.empty());

	KadEventPump next;
	EXPECT_EQ(ids(recorder.log), std::vector<int>{3});
}

TEST(KadEventPump, KeepsDeliveringAfterAHandlerRanANestedLoop)
{
	KadEventRecorder recorder;
	KadEventPump pump;
	// The first event's handler runs a nested Qt loop (as a modal message
	// would); events posted meanwhile are not lost.
	recorder.onEvent = [&recorder](int id) {
		if (id != 1) {
			return;
		}
		recorder.Post(2);
		QEventLoop nested;
		QTimer::singleShot(50, &nested, &QEventLoop::quit);
		nested.exec();
		recorder.Post(3);
	};
	recorder.Post(1);
	ASSERT_TRUE(runUntil([&] { return recorder.log.size() == 3; }));
	EXPECT_EQ(ids(recorder.log), (std::vector<int>{1, 2, 3}));
}

TEST(KadEventPump, AFailedHandlerLeavesItsReasonInTheLogAndTheRestIsDelivered)
{
	WarningRecorder warnings;
	KadEventRecorder recorder;
	recorder.onEvent = [](int id) {
		if (id == 1) {
			throw std::runtime_error("the handler's own reason");
		}
	};
	KadEventPump pump;
	recorder.Post(1);
	recorder.Post(2);
	ASSERT_TRUE(runUntil([&] { return recorder.log.size() == 2; }));
	ASSERT_EQ(warnings.warnings().size(), 1);
	EXPECT_TRUE(warnings.warnings().at(0).contains(QStringLiteral("the handler's own reason")))
		<< warnings.warnings().at(0).toStdString();
}
