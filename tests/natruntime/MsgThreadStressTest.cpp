// Posts racing against destroy and table growth. Run under AddressSanitizer
// (or ThreadSanitizer) this shows that a post never touches a freed thread
// record and that every queued buffer is freed exactly once.

#include "MsgQueue.h"
#include "MsgThread.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Returning 1 leaves the buffer for the library to free. A relaxed add is enough for a plain
// count, as the total is read after the library has stopped.
int CountingHandler(void* user, MsgHead*)
{
	static_cast<std::atomic<uint64_t>*>(user)->fetch_add(1, std::memory_order_relaxed);
	return 1;
}

// Odd rounds post a stack message by copy and even rounds post an allocated buffer without a copy.
// The target may be destroyed between reading its id and posting, so a refusal is normal and is
// not counted.
void PostUntilStopped(const std::atomic<bool>& stop, const std::atomic<MsgThreadId>& target,
	std::atomic<uint64_t>& accepted)
{
	uint32_t round = 0;
	while (!stop.load(std::memory_order_relaxed)) {
		const MsgThreadId id = target.load(std::memory_order_relaxed);
		if (++round % 2) {
			MsgHead head{0, id, 0, 100};
			if (PostMessage(&head, 1)) accepted.fetch_add(1, std::memory_order_relaxed);
		} else {
			MsgHead* msg = static_cast<MsgHead*>(MSGM_Alloc(sizeof(MsgHead)));
			ASSERT_NE(nullptr, msg);
			*msg = MsgHead{0, id, 0, 101};
			// A refused no-copy post leaves the buffer with the poster.
			if (PostMessage(msg, 0)) {
				accepted.fetch_add(1, std::memory_order_relaxed);
			} else {
				ASSERT_TRUE(MSGM_Free(msg));
			}
		}
	}
}

TEST(MsgThreadStressTest, PostsRaceDestroyAndGrowthSafely)
{
	testsupport::UsePrivateLogFolders();
	ASSERT_EQ(1, MSGTHREAD_Init(4));
	std::atomic<uint64_t> handled{0};
	std::atomic<uint64_t> accepted{0};
	std::atomic<bool> stop{false};
	std::atomic<MsgThreadId> target{0};

	target = MSGTHREAD_Create(nullptr, CountingHandler, nullptr, nullptr, &handled, nullptr);
	ASSERT_NE(0u, target.load());
	std::vector<std::thread> posters;
	for (int i = 0; i < 4; ++i) {
		// std::thread copies its arguments and atomics cannot be copied, so they are passed by
		// reference wrappers. The atomics outlive the posters because the test joins them before
		// it returns.
		posters.emplace_back(PostUntilStopped, std::cref(stop), std::cref(target), std::ref(accepted));
	}

	uint32_t tableSize = 4;
	for (int round = 0; round < 300; ++round) {
		// The pause steps from 50 to 290 microseconds over seven rounds, so the destroy meets the
		// posters at varying moments.
		std::this_thread::sleep_for(std::chrono::microseconds(50 + round % 7 * 40));
		EXPECT_EQ(1, MSGTHREAD_Destroy(target.load(), 0));
		// Growth happens in rounds 0, 20 and so on up to 280, fifteen times in all, which takes
		// the size from 4 to 754 while posts are running.
		if (round % 20 == 0 && tableSize < 1000) {
			tableSize += 50;
			ASSERT_EQ(1, MSGTHREAD_Init(tableSize));
		}
		const MsgThreadId next = MSGTHREAD_Create(nullptr, CountingHandler, nullptr, nullptr, &handled, nullptr);
		ASSERT_NE(0u, next);
		target = next;
	}
	stop = true;
	// The posters end before the library stops, so both counts are final when they are compared.
	for (std::thread& t : posters) t.join();
	MSGTHREAD_Uninit();

	EXPECT_GT(accepted.load(), 0u);
	// The handled count may be lower, because a destroy frees messages still queued without
	// handling them.
	EXPECT_LE(handled.load(), accepted.load()) << "only accepted messages are ever handled";
}

} // namespace
