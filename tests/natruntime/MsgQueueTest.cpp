/*
 * Tests the message buffers and the linked queue that carries them. Payloads are tagged with a
 * letter and compared by pointer, which shows that the queue passes on the buffer itself. A pushed
 * buffer belongs to the queue until it is popped, and then the caller must free it; clearing the
 * queue frees what is left.
 */
#include "MsgQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

void* Buffer(char tag)
{
	char* payload = static_cast<char*>(MSGM_Alloc(1));
	payload[0] = tag;
	return payload;
}

} // namespace

TEST(MsgBufferTest, PayloadCarriesTheMagicWordAndAtLeast32Bytes)
{
	void* payload = MSGM_Alloc(0);
	ASSERT_NE(payload, nullptr);
	EXPECT_TRUE(MSGM_IsBuffer(payload));
	uint32_t magic;
	// The magic word lies in the four bytes directly before the payload. Copying it out avoids
	// reading a char area through an integer pointer.
	std::memcpy(&magic, static_cast<char*>(payload) - 4, 4);
	EXPECT_EQ(magic, MSGM_MAGIC);
	EXPECT_EQ(std::memcmp(static_cast<char*>(payload) - 4, "MSGM", 4), 0);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(payload) % 16, 0u);
	// The whole minimum area is ours and zeroed (the sanitizer build checks the bounds).
	std::vector<char> zeros(MSGM_MIN_PAYLOAD, 0);
	EXPECT_EQ(std::memcmp(payload, zeros.data(), zeros.size()), 0);
	std::memset(payload, 0xAB, MSGM_MIN_PAYLOAD);
	EXPECT_TRUE(MSGM_Free(payload));
}

TEST(MsgBufferTest, OtherMemoryIsNeverFreed)
{
	struct {
		// This field sits where the magic word of a real buffer would be, so the check reads
		// memory that belongs to the struct and finds another value.
		uint32_t before;
		char data[32];
	} plain{0x12345678, {}};
	EXPECT_FALSE(MSGM_IsBuffer(plain.data));
	EXPECT_FALSE(MSGM_Free(plain.data));
	EXPECT_EQ(plain.before, 0x12345678u);
	EXPECT_FALSE(MSGM_Free(nullptr));
	EXPECT_EQ(MSGM_Alloc(MSGM_MAX_PAYLOAD + 1), nullptr);
}

TEST(MsgQueueTest, PopsInPushOrderAndCountsPushes)
{
	MsgQueue queue;
	MSGQ_Init(&queue);
	void* a = Buffer('a');
	void* b = Buffer('b');
	void* c = Buffer('c');
	EXPECT_EQ(MSGQ_Push(&queue, a), 1);
	EXPECT_EQ(MSGQ_Push(&queue, b), 1);
	EXPECT_EQ(MSGQ_Push(&queue, c), 1);
	EXPECT_EQ(queue.length, 3u);
	// The two counters differ in meaning: length falls with each pop, while pushedTotal keeps its
	// value.
	EXPECT_EQ(queue.pushedTotal, 3u);
	for (void* expected : {a, b, c}) {
		void* got = MSGQ_Pop(&queue);
		EXPECT_EQ(got, expected);
		MSGM_Free(got);
	}
	EXPECT_EQ(queue.head, nullptr);
	// The tail must be reset along with the head, or the next push would link behind a buffer that
	// has been freed.
	EXPECT_EQ(queue.tail, nullptr);
	EXPECT_EQ(queue.length, 0u);
	EXPECT_EQ(queue.pushedTotal, 3u);
	EXPECT_EQ(MSGQ_Pop(&queue), nullptr);

	// Popping the last buffer does not break later pushes.
	void* d = Buffer('d');
	MSGQ_Push(&queue, d);
	EXPECT_EQ(queue.pushedTotal, 4u);
	EXPECT_EQ(MSGQ_Pop(&queue), d);
	MSGM_Free(d);
}

TEST(MsgQueueTest, NullPayloadIsRefusedAndLeavesTheQueue)
{
	MsgQueue queue;
	MSGQ_Init(&queue);
	void* a = Buffer('a');
	MSGQ_Push(&queue, a);
	EXPECT_EQ(MSGQ_Push(&queue, nullptr), 0);
	EXPECT_EQ(queue.length, 1u);
	EXPECT_EQ(queue.pushedTotal, 1u);
	EXPECT_EQ(queue.head, queue.tail);
	// Buffer a is already in the queue, so this refusal must not touch it; the clear below frees
	// it once.
	EXPECT_EQ(MSGQ_Push(nullptr, a), 0);
	MSGQ_Clear(&queue);
}

TEST(MsgQueueTest, ClearFreesEveryBufferAndZeroesTheFields)
{
	MsgQueue queue;
	MSGQ_Init(&queue);
	for (char tag = 'a'; tag < 'f'; ++tag) {
		MSGQ_Push(&queue, Buffer(tag));
	}
	MSGQ_Clear(&queue); // the sanitizer build reports any leak
	EXPECT_EQ(queue.head, nullptr);
	EXPECT_EQ(queue.tail, nullptr);
	EXPECT_EQ(queue.length, 0u);
	// Unlike popping, clearing also resets the running total.
	EXPECT_EQ(queue.pushedTotal, 0u);
}

TEST(MsgQueueTest, BuffersMoveBetweenQueuesByTheirLink)
{
	MsgQueue from, to;
	MSGQ_Init(&from);
	MSGQ_Init(&to);
	void* a = Buffer('a');
	void* b = Buffer('b');
	MSGQ_Push(&from, a);
	MSGQ_Push(&from, b);
	// The link is part of the buffer, so popping must detach it. If a still pointed to b, the
	// second queue would give out b as well.
	MSGQ_Push(&to, MSGQ_Pop(&from));
	EXPECT_EQ(from.length, 1u);
	EXPECT_EQ(to.length, 1u);
	EXPECT_EQ(MSGQ_Pop(&to), a);
	EXPECT_EQ(MSGQ_Pop(&to), nullptr);
	EXPECT_EQ(MSGQ_Pop(&from), b);
	MSGM_Free(a);
	MSGM_Free(b);
}
