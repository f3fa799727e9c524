/*
 * Checks the thread, semaphore, mutex and exchange calls of SyncLib with real threads and real
 * waits. The thread tests pass a routine and an argument to SYNC_CreateThread, watch the thread
 * through the shared LoopState where they need to, and collect the routine's return value from
 * SYNC_DestroyThread. Shared state lives on the test's stack, so a test must end its threads
 * before it returns. Blocking is shown by sleeping while a second thread tries to get on.
 */
#include "SyncLib.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// The argument pointer carries a plain number rather than an address: 42 goes in as a void*, is
// narrowed to 32 bits here and comes back as the exit code.
uint32_t ReturnArgument(SyncThread* thread)
{
	return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(SYNC_GetThreadArg(thread)));
}

// Runs until asked to stop; reports its own view of its id and record.
struct LoopState {
	std::atomic<uint32_t> seenId{0};
	std::atomic<bool> isCurrent{false};
	std::atomic<int> passes{0};
};

uint32_t LoopUntilStopped(SyncThread* thread)
{
	auto* state = static_cast<LoopState*>(SYNC_GetThreadArg(thread));
	// The id and the record check are stored before the first increment of passes, so a reader
	// that sees passes above zero can rely on both being set.
	state->seenId = SYNC_GetCurrentThreadId();
	state->isCurrent = SYNC_IsCurrentThread(thread);
	while (!SYNC_IsThreadStop(thread)) {
		++state->passes;
		SYNC_Sleep(1);
	}
	return 7;
}

} // namespace

TEST(SyncThreadTest, NullRecordsGiveTheDocumentedResults)
{
	EXPECT_EQ(SYNC_DestroyThread(nullptr, 1), 0xFFFFFFFFu);
	// A null record counts as stopped, so a loop of the form used in LoopUntilStopped would end at
	// once instead of running forever.
	EXPECT_TRUE(SYNC_IsThreadStop(nullptr));
	EXPECT_EQ(SYNC_GetThreadArg(nullptr), nullptr);
	EXPECT_EQ(SYNC_GetThreadId(nullptr), 0u);
	EXPECT_FALSE(SYNC_IsCurrentThread(nullptr));
	SYNC_SetThreadStop(nullptr);
	SYNC_SetThreadPriority(nullptr, 2);
	EXPECT_EQ(SYNC_CreateThread(nullptr, nullptr), nullptr);
}

TEST(SyncThreadTest, DestroyReturnsTheRoutinesExitCode)
{
	SyncThread* thread = SYNC_CreateThread(ReturnArgument, reinterpret_cast<void*>(uintptr_t(42)));
	ASSERT_NE(thread, nullptr);
	EXPECT_EQ(SYNC_DestroyThread(thread, 1), 42u);
}

TEST(SyncThreadTest, ThreadSeesItsOwnIdAndRecordAndStopsOnRequest)
{
	LoopState state;
	SyncThread* thread = SYNC_CreateThread(LoopUntilStopped, &state);
	ASSERT_NE(thread, nullptr);
	// The id is known as soon as creation returns.
	const uint32_t id = SYNC_GetThreadId(thread);
	EXPECT_NE(id, 0u);
	EXPECT_NE(id, SYNC_GetCurrentThreadId());
	EXPECT_FALSE(SYNC_IsCurrentThread(thread));
	EXPECT_FALSE(SYNC_IsThreadStop(thread));
	// The thread may not have run yet when creation returns. Waiting for one pass makes the two
	// fields written before the loop ready to compare.
	while (state.passes.load() == 0) {
		SYNC_Sleep(1);
	}
	EXPECT_EQ(state.seenId.load(), id);
	EXPECT_TRUE(state.isCurrent.load());
	SYNC_SetThreadStop(thread);
	EXPECT_TRUE(SYNC_IsThreadStop(thread));
	// The 7 can only come from the line after the loop, so it proves that the routine saw the
	// request and returned by itself.
	EXPECT_EQ(SYNC_DestroyThread(thread, 1), 7u);
}

TEST(SyncThreadTest, PriorityOutsideTheFourStepsChangesNothing)
{
	LoopState state;
	SyncThread* thread = SYNC_CreateThread(LoopUntilStopped, &state);
	ASSERT_NE(thread, nullptr);
	// On Linux the nice value belongs to a single thread and getpriority accepts a thread id, so
	// the id from the library must be the kernel's.
	const id_t tid = SYNC_GetThreadId(thread);
	const int before = getpriority(PRIO_PROCESS, tid);
	SYNC_SetThreadPriority(thread, 4);
	EXPECT_EQ(getpriority(PRIO_PROCESS, tid), before);
	// Lowering needs no privilege, so the lowest step must take effect.
	SYNC_SetThreadPriority(thread, 3);
	// A larger nice value means a lower priority, hence greater than before.
	EXPECT_GT(getpriority(PRIO_PROCESS, tid), before);
	SYNC_DestroyThread(thread, 1);
}

struct SemaphoreCountCase {
	int32_t initial;
	int32_t maximum;
	int32_t release;
	bool releaseOk;
	int takeable; // units a zero-time-out wait can take afterwards
};

class SemaphoreCountTest : public ::testing::TestWithParam<SemaphoreCountCase> {};

TEST_P(SemaphoreCountTest, ReleaseAddsWithinTheMaximum)
{
	const SemaphoreCountCase& c = GetParam();
	SyncSemaphore* sem = SYNC_CreateSemaphore(c.initial, c.maximum);
	ASSERT_NE(sem, nullptr);
	// For {3, 5, 3} the sum 6 passes the maximum 5, so the release is refused as a whole: the
	// count stays 3 and is not filled up to 5.
	EXPECT_EQ(SYNC_ReleaseSemaphore(sem, c.release), c.releaseOk);
	for (int i = 0; i < c.takeable; ++i) {
		EXPECT_EQ(SYNC_WaitSemaphore(sem, 0), 0) << "unit " << i;
	}
	// One more wait has to fail, which makes the count exact and not merely large enough.
	EXPECT_EQ(SYNC_WaitSemaphore(sem, 0), -1);
	SYNC_DeleteSemaphore(sem);
}

INSTANTIATE_TEST_SUITE_P(Counts, SemaphoreCountTest,
	::testing::Values(
		SemaphoreCountCase{0, 5, 0, true, 1},  // n = 0 adds one
		SemaphoreCountCase{0, 5, 3, true, 3},
		SemaphoreCountCase{2, 5, 3, true, 5},  // exactly to the maximum
		SemaphoreCountCase{1, 1, 1, false, 1}, // already at the maximum: count unchanged
		SemaphoreCountCase{3, 5, 3, false, 3}, // would pass the maximum
		SemaphoreCountCase{0, 5, -1, false, 0}));

TEST(SyncSemaphoreTest, InvalidCountsGiveNoSemaphore)
{
	EXPECT_EQ(SYNC_CreateSemaphore(-1, 1), nullptr);
	EXPECT_EQ(SYNC_CreateSemaphore(0, 0), nullptr);
	EXPECT_EQ(SYNC_CreateSemaphore(2, 1), nullptr);
	EXPECT_FALSE(SYNC_ReleaseSemaphore(nullptr, 1));
	EXPECT_EQ(SYNC_WaitSemaphore(nullptr, 0), -1);
	SYNC_DeleteSemaphore(nullptr);
}

TEST(SyncSemaphoreTest, TimedWaitEndsWithoutARelease)
{
	SyncSemaphore* sem = SYNC_CreateSemaphore(0, 1);
	ASSERT_NE(sem, nullptr);
	EXPECT_EQ(SYNC_WaitSemaphore(sem, 0), -1);
	EXPECT_EQ(SYNC_WaitSemaphore(sem, 30), -1);
	SYNC_DeleteSemaphore(sem);
}

TEST(SyncSemaphoreTest, ReleaseFromAnotherThreadWakesAnEndlessWait)
{
	SyncSemaphore* sem = SYNC_CreateSemaphore(0, 1);
	ASSERT_NE(sem, nullptr);
	// The delay lets the main thread block first. Should the release win the race, the semaphore
	// keeps the unit and the wait still returns 0.
	std::thread releaser([sem] {
		SYNC_Sleep(20);
		SYNC_ReleaseSemaphore(sem, 1);
	});
	EXPECT_EQ(SYNC_WaitSemaphore(sem, SYNC_INFINITE), 0);
	releaser.join();
	// The endless wait consumed the single unit, so nothing is left.
	EXPECT_EQ(SYNC_WaitSemaphore(sem, 0), -1);
	SYNC_DeleteSemaphore(sem);
}

TEST(SyncMutexTest, RecursiveHolderNeedsAsManyUnlocksBeforeAnotherThreadGetsIt)
{
	SyncMutex* mutex = SYNC_CreateMutex();
	ASSERT_NE(mutex, nullptr);
	SYNC_LockMutex(mutex);
	SYNC_LockMutex(mutex); // the holder may lock again
	std::atomic<bool> acquired{false};
	std::thread other([&] {
		SYNC_LockMutex(mutex);
		acquired = true;
		SYNC_UnlockMutex(mutex);
	});
	SYNC_Sleep(30);
	// The main thread still holds both locks here, so a late start of the other thread cannot make
	// this check fail.
	EXPECT_FALSE(acquired.load());
	SYNC_UnlockMutex(mutex);
	SYNC_Sleep(30);
	EXPECT_FALSE(acquired.load()) << "one unlock of two must keep the mutex held";
	SYNC_UnlockMutex(mutex);
	other.join();
	EXPECT_TRUE(acquired.load());
	SYNC_DeleteMutex(mutex);
	SYNC_LockMutex(nullptr);
	SYNC_UnlockMutex(nullptr);
	SYNC_DeleteMutex(nullptr);
}

TEST(SyncMutexTest, GuardsACounterAgainstLostUpdates)
{
	SyncMutex* mutex = SYNC_CreateMutex();
	ASSERT_NE(mutex, nullptr);
	long counter = 0;
	// The counter is a plain long, so the mutex alone keeps increments from overlapping. Three
	// threads of 20000 rounds must give exactly 60000.
	auto work = [&] {
		for (int i = 0; i < 20000; ++i) {
			SYNC_LockMutex(mutex);
			++counter;
			SYNC_UnlockMutex(mutex);
		}
	};
	std::thread a(work), b(work), c(work);
	a.join();
	b.join();
	c.join();
	EXPECT_EQ(counter, 60000);
	SYNC_DeleteMutex(mutex);
}

TEST(SyncInterlockedTest, ExchangeReturnsThePreviousWord)
{
	std::atomic<uint32_t> word{5};
	EXPECT_EQ(SYNC_InterlockedExchange(&word, 9), 5u);
	EXPECT_EQ(SYNC_InterlockedExchange(&word, 0), 9u);
	EXPECT_EQ(word.load(), 0u);
}
