/*
 * Tests message threads from creation through posting and lookup to destruction, table growth and
 * shutdown. An accepted post becomes a handler call on the target thread, and the handler's result
 * decides who frees the buffer. Handlers and hooks record what they saw in a journal or a small
 * context struct passed as user data, and the tests wait for those records before comparing them.
 * The library must be started before threads are created and stopped before their user data goes
 * away.
 */
#include "MsgThread.h"

#include "MsgQueue.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using testsupport::LogCapture;
using testsupport::WaitFor;
using testsupport::WithDeadline;

namespace {

// What one thread saw, in order: "start", "msg:<id>", "exit:<code>".
struct Journal {
	// Guards the events and the ids, which the message thread writes while the test reads. The
	// handled count is atomic and can be polled without it.
	std::mutex lock;
	std::vector<std::string> events;
	std::vector<MsgThreadId> currentIds;
	std::atomic<int> handled{0};
	int keep = 0; // handler result

	void Add(const std::string& e)
	{
		std::lock_guard<std::mutex> g(lock);
		events.push_back(e);
	}
	// Returns a copy, so the caller can compare the events after the lock is released.
	std::vector<std::string> Events()
	{
		std::lock_guard<std::mutex> g(lock);
		return events;
	}
	bool Has(const std::string& e)
	{
		std::lock_guard<std::mutex> g(lock);
		return std::find(events.begin(), events.end(), e) != events.end();
	}
};

int JournalHandler(void* user, MsgHead* msg)
{
	Journal* j = static_cast<Journal*>(user);
	{
		std::lock_guard<std::mutex> g(j->lock);
		j->events.push_back("msg:" + std::to_string(msg->msgId));
		j->currentIds.push_back(MSGTHREAD_GetCurrentId());
	}
	// Counted after the event is stored, so a test that sees the count also finds the event.
	++j->handled;
	// 1 lets the library free the buffer; 0 means that the handler keeps it and must see that it
	// is freed.
	return j->keep ? 0 : 1;
}

void JournalStart(void* user) { static_cast<Journal*>(user)->Add("start"); }

void JournalExit(void* user, uint32_t code)
{
	static_cast<Journal*>(user)->Add("exit:" + std::to_string(code));
}

// The argument order differs from the field order: in MsgHead the length comes before the message
// id.
MsgHead Head(MsgThreadId target, uint32_t msgId, uint32_t length = 0)
{
	return MsgHead{0, target, length, msgId};
}

// Posts a marker and waits until the thread has handled it, so everything
// posted before it has been handled too.
void Drain(MsgThreadId id, Journal& j, uint32_t marker = 999)
{
	// The marker must be new to this journal, since an earlier one with the same id would end the
	// wait at once. A failed assertion here leaves this helper and not the calling test.
	MsgHead head = Head(id, marker);
	ASSERT_TRUE(PostMessage(&head, 1));
	ASSERT_TRUE(WaitFor([&] { return j.Has("msg:" + std::to_string(marker)); }));
}

class MsgThreadTest : public testing::Test {
protected:
	void SetUp() override
	{
		testsupport::UsePrivateLogFolders();
		// With 16 slots the valid ids are 1 to 16, so 17 is the first one above the table.
		ASSERT_EQ(1, MSGTHREAD_Init(16));
	}
	// Runs before the fixture is destroyed, so the threads have ended while the journal their
	// hooks point to still exists.
	void TearDown() override { MSGTHREAD_Uninit(); }

	MsgThreadId Start(const char* name = nullptr)
	{
		return MSGTHREAD_Create(name, JournalHandler, JournalStart, JournalExit, &m_journal, nullptr);
	}

	Journal m_journal;
};

TEST_F(MsgThreadTest, PostIsValidatedInOrder)
{
	const MsgThreadId id = Start();
	ASSERT_NE(0u, id);
	// Slot 2 is empty; the table holds 16.
	alignas(16) uint8_t plain[64] = {};
	// The text covers bytes 8 to 19, so the four bytes just before plain + 16 read "a bu" and not
	// the magic word.
	std::memcpy(plain + 8, "not a buffer", 12);

	// With checkId set, ids 1 and 2 are refused as start and exit, 3 passes as the timer, 4 to 99
	// are refused, and 100 upwards is open to users. Without it, 50 passes too. The sizes 8192 and
	// 8193 stand on either side of the body limit.
	struct Case {
		const char* what;
		MsgThreadId target;
		uint32_t msgId;
		uint32_t length;
		int copy;
		bool checkId;
		MsgPostResult expected;
	} cases[] = {
		{"timer id", id, 3, 0, 1, true, MSG_POST_OK},
		{"first user id", id, 100, 0, 1, true, MSG_POST_OK},
		{"id 0", id, 0, 0, 1, true, MSG_POST_BAD_MESSAGE_ID},
		{"start id", id, 1, 0, 1, true, MSG_POST_BAD_MESSAGE_ID},
		{"exit id", id, 2, 0, 1, true, MSG_POST_BAD_MESSAGE_ID},
		{"id 4", id, 4, 0, 1, true, MSG_POST_BAD_MESSAGE_ID},
		{"id 99", id, 99, 0, 1, true, MSG_POST_BAD_MESSAGE_ID},
		{"low id without the check", id, 50, 0, 1, false, MSG_POST_OK},
		{"target 0", 0, 100, 0, 1, true, MSG_POST_BAD_THREAD_ID},
		{"target above the table", 17, 100, 0, 1, true, MSG_POST_BAD_THREAD_ID},
		{"empty slot", id + 1, 100, 0, 1, true, MSG_POST_NO_THREAD},
		{"longest body", id, 100, 8192, 1, true, MSG_POST_OK},
		{"body too long", id, 100, 8193, 1, true, MSG_POST_TOO_LONG},
	};
	// Large enough for the head and the longest body named in the cases, so a copy of any accepted
	// length stays inside it.
	std::vector<uint8_t> storage(sizeof(MsgHead) + 8193);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		MsgHead head = Head(c.target, c.msgId, c.length);
		std::memcpy(storage.data(), &head, sizeof(head));
		EXPECT_EQ(c.expected, MSGTHREAD_Post(reinterpret_cast<MsgHead*>(storage.data()), c.copy, c.checkId));
	}

	EXPECT_EQ(MSG_POST_NULL_MESSAGE, MSGTHREAD_Post(nullptr, 1, true));
	// No-copy posts need an MSGM buffer; other memory is refused untouched.
	MsgHead* fake = reinterpret_cast<MsgHead*>(plain + 16);
	*fake = Head(id, 100);
	uint8_t before[64];
	std::memcpy(before, plain, sizeof(plain));
	EXPECT_EQ(MSG_POST_NOT_A_BUFFER, MSGTHREAD_Post(fake, 0, true));
	EXPECT_EQ(0, std::memcmp(before, plain, sizeof(plain)));

	Drain(id, m_journal);
	// An accepted low id must also reach the handler; being accepted by the post is not enough.
	EXPECT_TRUE(m_journal.Has("msg:50"));
}

TEST_F(MsgThreadTest, RefusedPostIsLoggedWithItsReason)
{
	LogCapture log("msgThread", 5);
	MsgHead head = Head(7, 100);
	EXPECT_EQ(0, PostMessage(&head, 1));
	// There is no head to read here, so the log line shows 0 for both the thread and the message
	// id.
	EXPECT_EQ(0, PostMessage(nullptr, 1));
	const std::string text = log.Text();
	EXPECT_NE(std::string::npos, text.find("PostMessage(tid=7 msgId=100) FAIL: Thread not exist!")) << text;
	EXPECT_NE(std::string::npos, text.find("PostMessage(tid=0 msgId=0) FAIL: Message pointer NULL!")) << text;
}

TEST_F(MsgThreadTest, EveryHandledMessageIsTracedAtLevel7)
{
	const MsgThreadId id = Start();
	ASSERT_NE(0u, id);
	Drain(id, m_journal, 998); // the start message is traced before the capture
	std::string text;
	{
		LogCapture log("msgThread", 7);
		MsgHead head = Head(id, 130, 4);
		// The post copies the four body bytes behind the head, so they must exist in the caller's
		// memory.
		uint8_t storage[sizeof(MsgHead) + 4] = {};
		std::memcpy(storage, &head, sizeof(head));
		ASSERT_TRUE(PostMessage(reinterpret_cast<MsgHead*>(storage), 1));
		// Draining inside the capture makes sure that message 130 has been handled before the text
		// is read. The marker differs from the 998 used above, so the wait cannot end early.
		Drain(id, m_journal);
		text = log.Text();
	}
	// For thread 1 this reads "-C1:M1) msgId=130 msglen=4 qlen=". The queue length is left open
	// because it depends on how far the thread has got.
	const std::string expected = "-C" + std::to_string(id) + ":M" + std::to_string(id) +
		") msgId=130 msglen=4 qlen=";
	EXPECT_NE(std::string::npos, text.find(expected)) << text;
	EXPECT_NE(std::string::npos, text.find("tid(O")) << text;
}

// Uses no fixture, because its set-up would start the library. Creating and finding report refusal
// as 0, and a user data lookup reports it as null.
TEST(MsgThreadStoppedTest, EveryOperationRefusesWhileStopped)
{
	MsgHead head = Head(1, 100);
	EXPECT_EQ(MSG_POST_NOT_STARTED, MSGTHREAD_Post(&head, 1, true));
	EXPECT_EQ(0u, MSGTHREAD_Create("x", JournalHandler, nullptr, nullptr, nullptr, nullptr));
	EXPECT_EQ(0, MSGTHREAD_Destroy(1, 0));
	EXPECT_EQ(0u, MSGTHREAD_FindByName("x", nullptr));
	EXPECT_EQ(nullptr, MSGTHREAD_GetUserData(1));
	EXPECT_EQ(0u, MSGTHREAD_GetCurrentId());
	MSGTHREAD_Uninit(); // harmless
}

TEST_F(MsgThreadTest, CopiedMessageCarriesBodyAndEmptyBodyGetsFullPayload)
{
	struct Seen {
		std::mutex lock;
		std::vector<uint8_t> bytes;
		uint32_t length = 0;
		bool done = false;
	} seen;
	// A lambda without captures converts to a plain function pointer, so its state has to come
	// through the user argument.
	auto handler = [](void* user, MsgHead* msg) -> int {
		Seen* s = static_cast<Seen*>(user);
		std::lock_guard<std::mutex> g(s->lock);
		// The payload area is at least 32 bytes even for an empty body.
		const size_t visible = std::max<size_t>(32, sizeof(MsgHead) + msg->length);
		const uint8_t* p = reinterpret_cast<const uint8_t*>(msg);
		// The bytes are copied out because the library may free the buffer once the handler
		// returns 1.
		s->bytes.assign(p, p + visible);
		s->length = msg->length;
		s->done = true;
		return 1;
	};
	const MsgThreadId id = MSGTHREAD_Create(nullptr, handler, nullptr, nullptr, &seen, nullptr);
	ASSERT_NE(0u, id);

	struct {
		MsgHead head;
		// A char array needs no padding, so the body follows the head directly, where the post
		// reads it.
		char body[5];
	} msg = {Head(id, 120, 5), {'h', 'e', 'l', 'l', 'o'}};
	ASSERT_TRUE(PostMessage(&msg.head, 1));
	std::memset(msg.body, 'x', sizeof(msg.body)); // the caller keeps its copy
	ASSERT_TRUE(WaitFor([&] { std::lock_guard<std::mutex> g(seen.lock); return seen.done; }));
	{
		std::lock_guard<std::mutex> g(seen.lock);
		EXPECT_EQ(5u, seen.length);
		EXPECT_EQ(0, std::memcmp(seen.bytes.data() + sizeof(MsgHead), "hello", 5));
		// Reset before the second post, or the next wait would succeed on the first message.
		seen.done = false;
	}

	MsgHead empty = Head(id, 121);
	ASSERT_TRUE(PostMessage(&empty, 1));
	ASSERT_TRUE(WaitFor([&] { std::lock_guard<std::mutex> g(seen.lock); return seen.done; }));
	std::lock_guard<std::mutex> g(seen.lock);
	EXPECT_EQ(32u, seen.bytes.size());
}

TEST_F(MsgThreadTest, NamesAreUniqueAndShorterThan32)
{
	const std::string name31(31, 'n');
	const std::string name32(32, 'n');
	const MsgThreadId named = Start(name31.c_str());
	EXPECT_NE(0u, named);

	// A start value other than 0 shows that a refused create writes 0 to the output.
	MsgThreadId out = 77;
	EXPECT_EQ(0u, MSGTHREAD_Create(name32.c_str(), JournalHandler, nullptr, nullptr, nullptr, &out));
	EXPECT_EQ(0u, out);
	EXPECT_EQ(0u, Start(name31.c_str())) << "a name in use is refused";

	struct Case {
		const char* name;
		MsgThreadId expected;
	} cases[] = {
		{name31.c_str(), named},
		{"", 0},
		{nullptr, 0},
		{"NNNN", 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name ? c.name : "(null)");
		// Starts at 55 so that a failed search has to write 0; leaving the variable alone would
		// fail the check.
		MsgThreadId found = 55;
		EXPECT_EQ(c.expected, MSGTHREAD_FindByName(c.name, &found));
		EXPECT_EQ(c.expected, found);
	}

	// Unnamed threads do not clash with each other.
	EXPECT_NE(0u, Start(""));
	EXPECT_NE(0u, Start(nullptr));
}

TEST_F(MsgThreadTest, NameIsFreeAgainAfterDestroyAndIdsAreReused)
{
	// Ids are slot numbers counted from 1, and the lowest free slot is used first, which makes the
	// exact ids below predictable.
	const MsgThreadId first = Start("worker");
	ASSERT_EQ(1u, first);
	const MsgThreadId second = Start();
	ASSERT_EQ(2u, second);
	EXPECT_EQ(1, MSGTHREAD_Destroy(first, 3));
	EXPECT_EQ(0, MSGTHREAD_Destroy(first, 3)) << "the slot is empty now";
	EXPECT_EQ(0u, MSGTHREAD_FindByName("worker", nullptr));
	EXPECT_EQ(first, Start("worker")) << "the lowest free slot is taken";
	EXPECT_EQ(first, MSGTHREAD_FindByName("worker", nullptr));

	struct Case {
		MsgThreadId id;
	} refused[] = {{0}, {17}, {5}};
	// These are the id below the range, the one above the 16 slots, and a slot within range that
	// holds no thread.
	for (const Case& c : refused) {
		SCOPED_TRACE(c.id);
		EXPECT_EQ(0, MSGTHREAD_Destroy(c.id, 0));
	}
}

TEST_F(MsgThreadTest, HooksFrameTheMessagesOnTheThreadItself)
{
	const MsgThreadId id = Start("hooks");
	ASSERT_NE(0u, id);
	// Posted at once: the start hook still runs first.
	MsgHead head = Head(id, 100);
	ASSERT_TRUE(PostMessage(&head, 1));
	// The same head can be changed and posted again because the first post took a copy.
	head.msgId = 101;
	ASSERT_TRUE(PostMessage(&head, 1));
	// Both messages must be handled before the destroy, which would otherwise free a waiting one
	// and leave it out of the journal.
	ASSERT_TRUE(WaitFor([&] { return m_journal.handled == 2; }));
	EXPECT_EQ(&m_journal, MSGTHREAD_GetUserData(id));
	EXPECT_EQ(0u, MSGTHREAD_GetCurrentId()) << "the test thread is no message thread";

	// The journal is compared right after this call without another wait, so the destroy must not
	// return before the exit hook has finished.
	EXPECT_EQ(1, MSGTHREAD_Destroy(id, 42));
	EXPECT_EQ(nullptr, MSGTHREAD_GetUserData(id));
	const std::vector<std::string> expected = {"start", "msg:100", "msg:101", "exit:42"};
	EXPECT_EQ(expected, m_journal.Events());
	std::lock_guard<std::mutex> g(m_journal.lock);
	for (MsgThreadId seen : m_journal.currentIds) EXPECT_EQ(id, seen);
}

TEST_F(MsgThreadTest, ThreadDestroyedAtOnceStillRunsBothHooksOnce)
{
	for (uint32_t code = 1; code <= 40; ++code) {
		SCOPED_TRACE(code);
		// The journal lives for one round, so a hook running after the destroy returned would
		// write to a dead object. Repeating with 40 codes gives the race between start and destroy
		// many chances, and the code ties each exit event to its round.
		Journal journal;
		const MsgThreadId id =
			MSGTHREAD_Create(nullptr, JournalHandler, JournalStart, JournalExit, &journal, nullptr);
		ASSERT_NE(0u, id);
		ASSERT_EQ(1, MSGTHREAD_Destroy(id, code));
		EXPECT_EQ((std::vector<std::string>{"start", "exit:" + std::to_string(code)}), journal.Events());
	}
}

TEST_F(MsgThreadTest, HandlerThatReturnsZeroKeepsTheBuffer)
{
	struct Kept {
		std::atomic<MsgHead*> msg{nullptr};
	} kept;
	auto handler = [](void* user, MsgHead* msg) -> int {
		static_cast<Kept*>(user)->msg = msg;
		return 0;
	};
	// The handler stores the pointer and returns 0, which passes the buffer to the test.
	const MsgThreadId id = MSGTHREAD_Create(nullptr, handler, nullptr, nullptr, &kept, nullptr);
	ASSERT_NE(0u, id);
	MsgHead* msg = static_cast<MsgHead*>(MSGM_Alloc(64));
	ASSERT_NE(nullptr, msg);
	*msg = Head(id, 100, 8);
	std::memcpy(msg + 1, "kept it!", 8);
	ASSERT_TRUE(PostMessage(msg, 0)) << "a no-copy post queues the buffer itself";
	ASSERT_TRUE(WaitFor([&] { return kept.msg.load() != nullptr; }));
	EXPECT_EQ(msg, kept.msg.load());
	// The thread is ended before the checks, so they also show that its clean-up leaves a kept
	// buffer alone.
	MSGTHREAD_Destroy(id, 0);

	// Still ours, whole, and still a buffer.
	EXPECT_EQ(0, std::memcmp(msg + 1, "kept it!", 8));
	EXPECT_TRUE(MSGM_Free(msg));
}

TEST_F(MsgThreadTest, DestroyFromOutsideFreesQueuedMessagesUnhandled)
{
	// The gate holds the handler inside message 100 while the other five wait in the queue.
	std::promise<void> gate;
	std::shared_future<void> open = gate.get_future().share();
	struct Blocking {
		std::shared_future<void> open;
		Journal* journal;
	} ctx{open, &m_journal};
	auto handler = [](void* user, MsgHead* msg) -> int {
		Blocking* b = static_cast<Blocking*>(user);
		b->journal->Add("msg:" + std::to_string(msg->msgId));
		b->open.wait();
		return 1;
	};
	auto onExit = [](void* user, uint32_t code) {
		static_cast<Blocking*>(user)->journal->Add("exit:" + std::to_string(code));
	};
	const MsgThreadId id = MSGTHREAD_Create(nullptr, handler, nullptr, onExit, &ctx, nullptr);
	ASSERT_NE(0u, id);
	for (uint32_t msgId = 100; msgId < 106; ++msgId) {
		MsgHead head = Head(id, msgId);
		ASSERT_TRUE(PostMessage(&head, 1));
	}
	// Message 100 must be inside the handler before the destroy starts, or it could be freed
	// unhandled with the rest.
	ASSERT_TRUE(WaitFor([&] { return m_journal.Has("msg:100"); }));

	// The destroy waits for the thread to end, and the thread waits for the gate, so calling it on
	// the test thread would block before the gate could be opened.
	std::thread destroyer([&] { EXPECT_EQ(1, MSGTHREAD_Destroy(id, 9)); });
	// Once the destroy has begun, posts to the dying thread are refused.
	MsgHead probe = Head(id, 200);
	// Probes sent before the destroy takes hold may be accepted. They are then freed with the
	// queue, which is why no "msg:200" is expected.
	ASSERT_TRUE(WaitFor([&] { return MSGTHREAD_Post(&probe, 1, true) == MSG_POST_NO_THREAD; }));
	// Opened after the destroy is known to have begun, so the thread finds itself dying when it
	// returns from message 100 and does not go on to 101.
	gate.set_value();
	destroyer.join();

	const std::vector<std::string> expected = {"msg:100", "exit:9"};
	EXPECT_EQ(expected, m_journal.Events());
}

TEST_F(MsgThreadTest, DestroyOnTheThreadItselfEndsAfterTheCurrentMessage)
{
	std::promise<void> gate;
	std::shared_future<void> open = gate.get_future().share();
	struct Self {
		std::shared_future<void> open;
		Journal* journal;
		// Starts at -1 to tell a call that has not happened from the results 0 and 1.
		std::atomic<int> destroyResult{-1};
	} ctx{open, &m_journal};
	auto handler = [](void* user, MsgHead* msg) -> int {
		Self* s = static_cast<Self*>(user);
		s->journal->Add("msg:" + std::to_string(msg->msgId));
		s->open.wait();
		// A thread cannot wait for its own end, so this call returns 1 while the handler is still
		// running. The thread ends after the handler returns, and messages 101 to 103 are dropped.
		s->destroyResult = MSGTHREAD_Destroy(MSGTHREAD_GetCurrentId(), 5);
		return 1;
	};
	auto onExit = [](void* user, uint32_t code) {
		static_cast<Self*>(user)->journal->Add("exit:" + std::to_string(code));
	};
	const MsgThreadId id = MSGTHREAD_Create(nullptr, handler, nullptr, onExit, &ctx, nullptr);
	ASSERT_NE(0u, id);
	for (uint32_t msgId = 100; msgId < 104; ++msgId) {
		MsgHead head = Head(id, msgId);
		ASSERT_TRUE(PostMessage(&head, 1));
	}
	// Opened once all four posts are in, because posts to a dying thread would be refused.
	gate.set_value();
	// The exit event comes after the handler has stored its result, so the result can be read once
	// the event is there.
	ASSERT_TRUE(WaitFor([&] { return m_journal.Has("exit:5"); }));
	EXPECT_EQ(1, ctx.destroyResult.load());
	EXPECT_EQ(0, MSGTHREAD_Destroy(id, 0)) << "already dying";
	const std::vector<std::string> expected = {"msg:100", "exit:5"};
	EXPECT_EQ(expected, m_journal.Events());
	// The slot stays taken until the library stops.
	EXPECT_EQ(id + 1, Start());
}

TEST_F(MsgThreadTest, DyingThreadsHooksMayCallIntoTheLibrary)
{
	struct Calls {
		std::atomic<MsgThreadId> current{0};
		std::atomic<MsgThreadId> found{0};
		std::atomic<int> helperDestroyed{0};
	} calls;
	// Runs on the dying thread while another thread waits in the destroy. The calls from here
	// would block for good if the destroy kept a lock they need while it waits.
	auto onExit = [](void* user, uint32_t) {
		Calls* c = static_cast<Calls*>(user);
		// The thread still knows its own id at this point, although a search for its name no
		// longer finds it.
		c->current = MSGTHREAD_GetCurrentId();
		c->found = MSGTHREAD_FindByName("dying", nullptr);
		const MsgThreadId helper = MSGTHREAD_Create("helper", nullptr, nullptr, nullptr, nullptr, nullptr);
		c->helperDestroyed = MSGTHREAD_Destroy(helper, 0);
	};
	const MsgThreadId id = MSGTHREAD_Create("dying", nullptr, nullptr, onExit, &calls, nullptr);
	ASSERT_NE(0u, id);
	// The deadline turns a deadlock between the hook and the waiting destroy into a test failure
	// instead of an endless run.
	WithDeadline([&] { EXPECT_EQ(1, MSGTHREAD_Destroy(id, 0)); });
	EXPECT_EQ(id, calls.current.load());
	EXPECT_EQ(0u, calls.found.load()) << "a dying thread is no longer found";
	EXPECT_EQ(1, calls.helperDestroyed.load());
}

TEST_F(MsgThreadTest, UninitEndsEveryThreadWithCodeZeroInSlotOrder)
{
	std::vector<std::string> order;
	// The exit hooks run on different threads and add to the same list.
	std::mutex lock;
	struct Ctx {
		std::vector<std::string>* order;
		std::mutex* lock;
		std::string name;
	};
	auto onExit = [](void* user, uint32_t code) {
		Ctx* c = static_cast<Ctx*>(user);
		std::lock_guard<std::mutex> g(*c->lock);
		c->order->push_back(c->name + ":" + std::to_string(code));
	};
	Ctx a{&order, &lock, "a"}, b{&order, &lock, "b"}, c{&order, &lock, "c"};
	ASSERT_EQ(1u, MSGTHREAD_Create(nullptr, nullptr, nullptr, onExit, &a, nullptr));
	ASSERT_EQ(2u, MSGTHREAD_Create(nullptr, nullptr, nullptr, onExit, &b, nullptr));
	ASSERT_EQ(3u, MSGTHREAD_Create(nullptr, nullptr, nullptr, onExit, &c, nullptr));
	// Slot 2 ends first with its own code, so the stop that follows has to pass over the gap: it
	// ends slot 1 and then slot 3, both with code 0.
	MSGTHREAD_Destroy(2, 8);
	MSGTHREAD_Uninit();
	const std::vector<std::string> expected = {"b:8", "a:0", "c:0"};
	// Read without the lock, as all three threads have ended by now.
	EXPECT_EQ(expected, order);
	ASSERT_EQ(1, MSGTHREAD_Init(16)); // for TearDown
}

TEST_F(MsgThreadTest, GrowingTheTableKeepsIdsAndNames)
{
	// The fixture already holds a table of 16, and a smaller size changes nothing while the
	// library runs, so it must stop before a table of 2 can be made.
	MSGTHREAD_Uninit();
	ASSERT_EQ(1, MSGTHREAD_Init(2));
	const MsgThreadId a = Start("alpha");
	const MsgThreadId b = Start("beta");
	ASSERT_EQ(1u, a);
	ASSERT_EQ(2u, b);
	EXPECT_EQ(0u, Start("gamma")) << "full";

	EXPECT_EQ(1, MSGTHREAD_Init(1)) << "a smaller size changes nothing";
	EXPECT_EQ(0u, Start("gamma"));
	// Growing from 2 to 7 opens slot 3 for "gamma" while the running threads keep ids 1 and 2.
	ASSERT_EQ(1, MSGTHREAD_Init(7));
	EXPECT_EQ(a, MSGTHREAD_FindByName("alpha", nullptr));
	EXPECT_EQ(b, MSGTHREAD_FindByName("beta", nullptr));
	EXPECT_EQ(3u, Start("gamma"));
	// Both threads write to the same journal, so each needs its own marker; the messages show that
	// the moved entries still receive posts.
	Drain(a, m_journal, 500);
	Drain(b, m_journal, 501);
}

// Stands apart from the other fixture, whose table of 16 would already be in place before the size
// under test was used.
class MsgThreadLimitTest : public testing::TestWithParam<uint32_t> {};

TEST_P(MsgThreadLimitTest, TableHoldsAtMost1000Threads)
{
	testsupport::UsePrivateLogFolders();
	ASSERT_EQ(1, MSGTHREAD_Init(GetParam()));
	for (uint32_t i = 1; i <= 1000; ++i) {
		// A thread may be created without a handler or hooks. The ids must come out as 1 to 1000
		// with no gap.
		ASSERT_EQ(i, MSGTHREAD_Create(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
	}
	std::string text;
	{
		LogCapture log("msgThread", 2);
		// The refusal must come from the thread limit, so the log text is checked as well as the
		// 0.
		EXPECT_EQ(0u, MSGTHREAD_Create(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
		text = log.Text();
	}
	EXPECT_NE(std::string::npos, text.find("Thread limited! max=1000 real=1000")) << text;
	MSGTHREAD_Uninit();
}

// A size of 0 gives the full 1000 slots, and 5000 is cut down to the same limit.
INSTANTIATE_TEST_SUITE_P(Sizes, MsgThreadLimitTest, testing::Values(0u, 5000u));

} // namespace
