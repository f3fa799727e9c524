/*
 * Checks that WakeSemaphore counts its posts and that a wait ends by a post or by its time limit.
 */
#include "platform/WakeSemaphore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using platform::WakeSemaphore;

TEST(WakeSemaphore, EachPostIsTakenOnceAndAnEmptyWaitTimesOut)
{
	WakeSemaphore semaphore;
	EXPECT_EQ(semaphore.WaitMs(0), WakeSemaphore::TimedOut);
	semaphore.Post();
	// Two posts before any wait must satisfy two waits; a mere flag would lose the second.
	semaphore.Post();
	EXPECT_EQ(semaphore.WaitMs(0), WakeSemaphore::Posted);
	EXPECT_EQ(semaphore.WaitMs(1000), WakeSemaphore::Posted);
	EXPECT_EQ(semaphore.WaitMs(20), WakeSemaphore::TimedOut);
}

TEST(WakeSemaphore, PostFromAnotherThreadEndsALongWait)
{
	WakeSemaphore semaphore;
	std::thread poster([&] {
		// Gives the main thread time to start waiting, though a post that came first would be kept
		// for it.
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		semaphore.Post();
	});
	// Ten minutes: only the post can end it within the test's run.
	EXPECT_EQ(semaphore.WaitMs(600000), WakeSemaphore::Posted);
	poster.join();
}
