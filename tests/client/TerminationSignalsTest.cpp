// The termination signals reach the event loop as received(), each once and
// in order, and the handlers that were there before come back when the object
// goes.

#include "shared/TerminationSignals.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Raises real signals in the test process and watches, through a QSignalSpy on received(), what a
// living TerminationSignals object makes of them. The handler itself announces nothing, so
// waitForCount() has to turn the event loop after a raise. The last test puts recordSignal() in
// place before the object is built and reads recordedSignal to tell whose handler ran, during the
// object's life and after it. A signal handler writes that variable, hence volatile sig_atomic_t.
volatile std::sig_atomic_t recordedSignal = 0;

void recordSignal(int signalNumber)
{
	recordedSignal = signalNumber;
}

// Delivers what the pipe holds (bounded).
bool waitForCount(QSignalSpy& spy, int count)
{
	for (int round = 0; round < 100 && spy.count() < count; ++round) {
		QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
	}
	// Compares for equality, so a surplus delivery fails the wait just as a missing one does.
	return spy.count() == count;
}

} // namespace

TEST(TerminationSignalsTest, EachSignalArrivesThroughTheEventLoop)
{
	for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
		SCOPED_TRACE(number);
		TerminationSignals terminationSignals;
		QSignalSpy received(&terminationSignals, &TerminationSignals::received);
		EXPECT_FALSE(terminationSignals.anyReceived());
		ASSERT_EQ(std::raise(number), 0);
		// Nothing happens inside the handler.
		EXPECT_EQ(received.count(), 0);
		ASSERT_TRUE(waitForCount(received, 1));
		EXPECT_EQ(received.at(0).at(0).toInt(), number);
		EXPECT_TRUE(terminationSignals.anyReceived());
	}
}

TEST(TerminationSignalsTest, SignalsRaisedTogetherArriveInOrder)
{
	TerminationSignals terminationSignals;
	QSignalSpy received(&terminationSignals, &TerminationSignals::received);
	ASSERT_EQ(std::raise(SIGHUP), 0);
	ASSERT_EQ(std::raise(SIGTERM), 0);
	// The second SIGTERM comes before the loop has run. Merging equal pending signals would give
	// two entries and fail the count of 3.
	ASSERT_EQ(std::raise(SIGTERM), 0);
	ASSERT_TRUE(waitForCount(received, 3));
	EXPECT_EQ(received.at(0).at(0).toInt(), SIGHUP);
	EXPECT_EQ(received.at(1).at(0).toInt(), SIGTERM);
	EXPECT_EQ(received.at(2).at(0).toInt(), SIGTERM);
}

TEST(TerminationSignalsTest, ThePreviousHandlersComeBack)
{
	struct sigaction recording {};
	recording.sa_handler = recordSignal;
	sigemptyset(&recording.sa_mask);
	struct sigaction saved[3];
	const int numbers[] = {SIGTERM, SIGINT, SIGHUP};
	for (int i = 0; i < 3; ++i) {
		// Must happen before the object exists, so that recordSignal is the handler it finds and
		// has to put back.
		ASSERT_EQ(sigaction(numbers[i], &recording, &saved[i]), 0);
	}
	{
		TerminationSignals terminationSignals;
		recordedSignal = 0;
		ASSERT_EQ(std::raise(SIGINT), 0);
		EXPECT_EQ(recordedSignal, 0) << "the program's handler takes it while the object lives";
		QCoreApplication::processEvents();
	}
	for (int i = 0; i < 3; ++i) {
		SCOPED_TRACE(numbers[i]);
		recordedSignal = 0;
		ASSERT_EQ(std::raise(numbers[i]), 0);
		EXPECT_EQ(recordedSignal, numbers[i]);
		ASSERT_EQ(sigaction(numbers[i], &saved[i], nullptr), 0);
	}
}
