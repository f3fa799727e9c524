/*
 * Drives the state machine base classes through a small test machine and a test message builder,
 * checking registration, threading, timers, hash wrappers and message layout. A posted message
 * first goes through Dispatch, which asks for a new instance or names an existing one, then to a
 * handler looked up by state and message id. Handlers and hooks run on the machine's threads and
 * leave their results in atomics or locked vectors, which the test thread polls. The thread and
 * timer libraries must be up before a handler is built and stay up until it is gone.
 */
#include "BaseFsmBuilder.h"
#include "BaseFsmHandler.h"

#include "KeyHashTable.h"
#include "MsgQueue.h"
#include "SyncLib.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

// Stays outside the unnamed namespace, beside MsgHead, so that argument-dependent lookup from
// inside gtest's EXPECT_EQ finds it; the same holds for PrintTo below.
bool operator==(const MsgHead& a, const MsgHead& b)
{
	return a.source == b.source && a.target == b.target && a.length == b.length && a.msgId == b.msgId;
}

void PrintTo(const MsgHead& h, std::ostream* os)
{
	*os << "{" << h.source << ", " << h.target << ", " << h.length << ", " << h.msgId << "}";
}

using testsupport::LogCapture;
using testsupport::WaitFor;

namespace {

const uint32_t kStart = 300;  // starts an instance
const uint32_t kEnd = 301;    // ends the instance named in the body
const uint32_t kArm = 302;    // starts the instance's one-shot timer

// The machine is told only the size of this struct, so InstanceConstruct has to fill both fields
// itself.
struct InstanceState {
	FsmInstId id;
	TimerId timer;
};

class TestHandler;
// The static handlers get no object pointer and reach the test machine through this, so just one
// TestHandler may exist at a time.
TestHandler* g_handler = nullptr;

// A machine that starts an instance for kStart and finds others by the id
// in the message body.
class TestHandler : public BaseFsmHandler {
public:
	TestHandler(uint32_t workers, bool registrationFails = false)
		: BaseFsmHandler("TestFsmHandler", "TestFsm", workers, 8, sizeof(InstanceState))
		, m_registrationFails(registrationFails)
	{
		// Set before the machine is created, because a handler may use it as soon as messages
		// flow.
		g_handler = this;
		// Calls back into InitFsmMsgHandler. That reaches the override here because the base part
		// is already built and the members are initialised.
		m_created = CreateDataMember();
	}
	~TestHandler() override
	{
		// Taken down here rather than left to the base destructor, since the overrides and members
		// above are still alive; g_handler is cleared only afterwards.
		DestroyDataMember();
		g_handler = nullptr;
	}

	bool InitFsmMsgHandler() override
	{
		fsmExistedAtRegistration = GetFsmId() != 0;
		bool ok = RegisterMsgHandler(0, kStart, &TestHandler::OnStart);
		// With "&& ok" at the end, each registration is still attempted after an earlier one has
		// failed.
		ok = RegisterMsgHandler(1, kEnd, &TestHandler::OnEnd) && ok;
		ok = RegisterMsgHandler(1, kArm, &TestHandler::OnArm) && ok;
		ok = RegisterHandlerKey(MSG_ID_TIMER, &TestHandler::OnTimer) && ok;
		return ok && !m_registrationFails;
	}
	// Returns 1 to ask for a new instance and 0 when inst names an existing one. An id is read
	// from just behind the head, so messages other than kStart need a body of at least
	// sizeof(FsmInstId), as Post builds it.
	int Dispatch(FsmMsgHead* msg, uint32_t* worker, FsmInstId* inst) override
	{
		dispatchThread = MSGTHREAD_GetCurrentId();
		*worker = 0;
		if (msg->head.msgId == kStart) return 1;
		std::memcpy(inst, msg + 1, sizeof(*inst));
		return 0;
	}
	// Returns 1 on success and 0 when the timer cannot be made. The timer belongs to the thread
	// running this call, which is also recorded so that a test can compare it with the dispatching
	// thread.
	int InstanceConstruct(void* state) override
	{
		InstanceState* s = static_cast<InstanceState*>(state);
		s->id = FSMGetInstId(state);
		handlerThread = MSGTHREAD_GetCurrentId();
		return CreateTimer(handlerThread, s->id, 9, &s->timer) ? 1 : 0;
	}
	void InstanceDestruct(void* state) override
	{
		// The timer goes before the counter rises, so a test that sees the count knows the
		// instance's own timer has been destroyed.
		DestroyTimer(static_cast<InstanceState*>(state)->timer);
		++destructed;
	}
	FsmHandler FindMsgHandler(uint8_t state, uint32_t msgId) override
	{
		// The timer entry is one key for every state.
		return msgId == MSG_ID_TIMER ? GetHandlerKey(MSG_ID_TIMER) : GetMsgHandler(state, msgId);
	}
	// Records "code:message id", such as "2:301", under the lock because the test thread reads the
	// list while the machine runs.
	void OnDispatchFail(int code, FsmMsgHead* msg) override
	{
		std::lock_guard<std::mutex> g(lock);
		failures.push_back(std::to_string(code) + ":" + std::to_string(msg->head.msgId));
	}
	void OnMsgDiscard(void*, FsmMsgHead* msg) override
	{
		std::lock_guard<std::mutex> g(lock);
		discarded.push_back(msg->head.msgId);
	}

	bool Created() const { return m_created; }

	static int OnStart(void* state, FsmMsgHead*, uint8_t* next)
	{
		// StartInstance waits for this store. The move to state 1 matters because kEnd and kArm
		// are registered for that state alone.
		g_handler->lastInstance = static_cast<InstanceState*>(state)->id;
		*next = 1;
		return FSM_RESULT_DONE;
	}
	static int OnEnd(void*, FsmMsgHead*, uint8_t*) { return FSM_RESULT_END; }
	static int OnArm(void* state, FsmMsgHead*, uint8_t*)
	{
		g_handler->StartTimer(static_cast<InstanceState*>(state)->timer, 1, TIMER_WHEEL_100MS, 0, "T1");
		return FSM_RESULT_DONE;
	}
	static int OnTimer(void*, FsmMsgHead*, uint8_t*)
	{
		++g_handler->timerFired;
		return FSM_RESULT_DONE;
	}

	std::mutex lock;
	std::vector<std::string> failures;
	std::vector<uint32_t> discarded;
	std::atomic<FsmInstId> lastInstance{0};
	std::atomic<MsgThreadId> dispatchThread{0};
	std::atomic<MsgThreadId> handlerThread{0};
	std::atomic<int> destructed{0};
	std::atomic<int> timerFired{0};
	// Starts as true so that the test also fails if InitFsmMsgHandler never runs.
	bool fsmExistedAtRegistration = true;

private:
	bool m_registrationFails;
	bool m_created = false;
};

// Builds messages with a 56-byte derived head and a 4-byte body.
class TestBuilder : public BaseFsmBuilder {
public:
	TestBuilder() : BaseFsmBuilder("TestFsmBuilder") {}
	void BuildDerivedHead(const void* source, FsmMsgHead** msg) override
	{
		uint8_t* head = reinterpret_cast<uint8_t*>(*msg + 1);
		std::memcpy(head, source, 8); // the rest of the 56 bytes stays zero
	}
	void BuildBody(const void* source, FsmMsgHead** msg) override
	{
		// The body follows the 56-byte derived head, and its four bytes come from offset 8 of the
		// source, after the eight used by BuildDerivedHead.
		uint8_t* body = reinterpret_cast<uint8_t*>(*msg + 1) + 56;
		std::memcpy(body, static_cast<const uint8_t*>(source) + 8, 4);
	}
	uint32_t GetDerivedHeadSize() override { return 56; }
	uint32_t GetBodySize() override { return 4; }
};

// Handlers are locals of the test bodies, so they are destroyed before TearDown stops the timers
// and then the threads, the reverse of the order in SetUp.
class BaseFsmTest : public testing::Test {
protected:
	void SetUp() override
	{
		testsupport::UsePrivateLogFolders();
		ASSERT_EQ(1, MSGTHREAD_Init(16));
		ASSERT_EQ(1, TIMER_Init(64, 16));
	}
	void TearDown() override
	{
		TIMER_Uninit();
		MSGTHREAD_Uninit();
	}

	// Posts a message whose body is one instance id. The length field counts that body without the
	// FsmMsgHead. A successful post hands the buffer over; after a failed one it is still ours and
	// is freed here.
	static bool Post(FsmId fsm, uint32_t msgId, FsmInstId inst = 0)
	{
		FsmMsgHead* msg = FSMGetMsgBuffer(sizeof(inst));
		std::memset(msg, 0, sizeof(FsmMsgHead) + sizeof(inst));
		msg->head = MsgHead{0, fsm, sizeof(inst), msgId};
		std::memcpy(msg + 1, &inst, sizeof(inst));
		if (FSMPostMsg(msg, 0)) return true;
		FSMFreeMsg(msg);
		return false;
	}

	static FsmInstId StartInstance(TestHandler& handler)
	{
		// Cleared first, so that the id of an earlier instance cannot satisfy the wait. If no
		// instance starts, the result is 0.
		handler.lastInstance = 0;
		EXPECT_TRUE(Post(handler.GetFsmId(), kStart));
		EXPECT_TRUE(WaitFor([&] { return handler.lastInstance.load() != 0; }));
		return handler.lastInstance.load();
	}
};

TEST_F(BaseFsmTest, RegistryIsFilledBeforeTheMachineRunsAndKeepsFirstHandlers)
{
	TestHandler handler(2);
	ASSERT_TRUE(handler.Created());
	EXPECT_FALSE(handler.fsmExistedAtRegistration);
	EXPECT_NE(0u, handler.GetFsmId());
	// A second registration for the same state and message is refused, and the lookup below still
	// finds the first handler.
	EXPECT_FALSE(handler.RegisterMsgHandler(0, kStart, &TestHandler::OnEnd));
	EXPECT_EQ(&TestHandler::OnStart, handler.GetMsgHandler(0, kStart));
	EXPECT_EQ(nullptr, handler.GetMsgHandler(1, kStart));
	EXPECT_EQ(nullptr, handler.GetMsgHandler(0, 999));
	EXPECT_EQ(&TestHandler::OnTimer, handler.GetHandlerKey(MSG_ID_TIMER));
	EXPECT_EQ(BaseFsmHandler::HandlerKey(1, 44), 300u) << "state * 256 + message id";
}

TEST_F(BaseFsmTest, FailedRegistrationFailsCreationAndStartsNoMachine)
{
	// All the registrations succeed here; it is the false returned by InitFsmMsgHandler that makes
	// creation fail.
	TestHandler handler(2, true);
	EXPECT_FALSE(handler.Created());
	EXPECT_EQ(0u, handler.GetFsmId());
	EXPECT_EQ(0u, MSGTHREAD_FindByName("TestFsm", nullptr));
}

TEST_F(BaseFsmTest, WorkerCountChoosesTheMode)
{
	// With one worker the handler runs on the dispatching thread; with two it runs on another.
	// Dispatch itself runs on the thread whose id is the machine's id in both cases.
	struct Case {
		uint32_t workers;
		bool sameThread;
	} cases[] = {{1, true}, {2, false}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.workers);
		TestHandler handler(c.workers);
		ASSERT_TRUE(handler.Created());
		StartInstance(handler);
		EXPECT_EQ(handler.GetFsmId(), handler.dispatchThread.load());
		EXPECT_EQ(c.sameThread, handler.handlerThread.load() == handler.GetFsmId());
	}
}

TEST_F(BaseFsmTest, TimerMessagesNeverReachTheFailureOrDiscardHooks)
{
	TestHandler handler(2);
	ASSERT_TRUE(handler.Created());
	const FsmInstId inst = StartInstance(handler);
	ASSERT_TRUE(Post(handler.GetFsmId(), kArm, inst));
	ASSERT_TRUE(WaitFor([&] { return handler.timerFired.load() == 1; }));

	// A second expiry after the instance ended finds no instance.
	TimerId timer = 0;
	// This timer is not part of the instance's state, so InstanceDestruct leaves it alone and it
	// can still expire for an instance that is gone.
	ASSERT_TRUE(handler.CreateTimer(handler.handlerThread.load(), inst, 5, &timer));
	ASSERT_TRUE(Post(handler.GetFsmId(), kEnd, inst));
	ASSERT_TRUE(WaitFor([&] { return handler.destructed.load() == 1; }));
	ASSERT_EQ(1, TIMER_Start(timer, 1, TIMER_WHEEL_100MS, 0));
	ASSERT_TRUE(Post(handler.GetFsmId(), kEnd, inst)); // an ordinary message for the gone instance
	ASSERT_TRUE(WaitFor([&] { std::lock_guard<std::mutex> g(handler.lock); return !handler.failures.empty(); }));
	// An absence cannot be polled for, so this waits well past a timeout of 1 on the 100 ms wheel.
	SYNC_Sleep(300); // the expiry has come and gone by now
	std::lock_guard<std::mutex> g(handler.lock);
	// The one failure is the second kEnd, with code 2 for an instance that was not found. The late
	// expiry adds nothing.
	EXPECT_EQ(std::vector<std::string>{"2:301"}, handler.failures);
	for (uint32_t id : handler.discarded) EXPECT_NE(MSG_ID_TIMER, id);
	// The discard hook also sees messages that were handled: kStart, kArm and the first kEnd. The
	// second kEnd went to the failure hook instead.
	EXPECT_EQ((std::vector<uint32_t>{kStart, kArm, kEnd}), handler.discarded);
	handler.DestroyTimer(timer);
}

TEST_F(BaseFsmTest, TimerWrappersLogWhatTheyDid)
{
	TestHandler handler(2);
	ASSERT_TRUE(handler.Created());
	const MsgThreadId owner = MSGTHREAD_Create(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
	ASSERT_NE(0u, owner);
	TimerId timer = 0;
	std::string text;
	{
		LogCapture log("TestFsmHandler", 4);
		ASSERT_TRUE(handler.CreateTimer(owner, 0, 3, &timer));
		handler.StartTimer(timer, 1, TIMER_WHEEL_100MS, 0, "T1");
		SYNC_Sleep(400); // fired: the timer is idle again
		// The timer has already fired, so this stop is expected to log a failure; the start with
		// timeout 0 after it is refused as well.
		handler.StopTimer(timer, "T1");
		handler.StartTimer(timer, 0, TIMER_WHEEL_100MS, 0, "T2");
		handler.DestroyTimer(0);
		handler.DestroyTimer(timer);
		text = log.Text();
	}
	const std::string id = std::to_string(timer);
	const std::string expected[] = {
		"CreateTimer func---timer create succ, thread_id:" + std::to_string(owner) + ", timer_data:3, timer_id:" + id + "!",
		"StartTimer func---T1 timer start succ, timer_id:" + id + ", timeout:1!",
		"StopTimer func---T1 timer stop failure, timer_id:" + id,
		"StartTimer func---T2 timer start failure, timer_id:" + id + ", timeout:0!",
		"DestroyTimer func---timer_id is invalid",
		"DestroyTimer func---timer destroy succ, timer_id:" + id + "!",
	};
	for (const std::string& line : expected) EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
	EXPECT_FALSE(handler.CreateTimer(0, 0, 1, &timer)) << "no owner";
}

TEST_F(BaseFsmTest, HashWrappersLockAndRefuseAMissingTable)
{
	TestHandler handler(1);
	ASSERT_TRUE(handler.Created());
	KeyHashTable* table = HASH_Create(11);
	ASSERT_NE(nullptr, table);
	const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
	int value = 7;
	EXPECT_TRUE(handler.InsertHash(table, mac, sizeof(mac), &value));
	// A duplicate key is refused. The table holds the caller's pointer, so find and erase give
	// back &value itself.
	EXPECT_FALSE(handler.InsertHash(table, mac, sizeof(mac), &value));
	EXPECT_EQ(&value, handler.FindHash(table, mac, sizeof(mac)));
	EXPECT_EQ(&value, handler.EraseHash(table, mac, sizeof(mac)));
	EXPECT_EQ(nullptr, handler.FindHash(table, mac, sizeof(mac)));
	HASH_Destroy(table);

	std::string text;
	{
		LogCapture log("TestFsmHandler", 2);
		EXPECT_FALSE(handler.InsertHash(nullptr, mac, sizeof(mac), &value));
		EXPECT_EQ(nullptr, handler.EraseHash(nullptr, mac, sizeof(mac)));
		EXPECT_EQ(nullptr, handler.FindHash(nullptr, mac, sizeof(mac)));
		text = log.Text();
	}
	for (const char* line : {"InsertHash func, hash is NULL!", "EraseHash func, hash is NULL!",
			 "FindHash func, hash is NULL!"}) {
		EXPECT_NE(std::string::npos, text.find(line)) << line;
	}
}

TEST_F(BaseFsmTest, BuilderMakesAFullyDefinedMessage)
{
	TestBuilder builder;
	const uint8_t source[12] = {'d', 'e', 'r', 'i', 'v', 'e', 'd', '!', 'b', 'o', 'd', 'y'};
	FsmMsgHead* msg = nullptr;
	builder.MakeFsmMsg(9, 260, source, &msg);
	ASSERT_NE(nullptr, msg);
	EXPECT_EQ((MsgHead{0, 9, 60, 260}), msg->head) << "length counts derived head and body";
	EXPECT_EQ(1, msg->newInstance);
	EXPECT_EQ(0u, msg->instId);
	const uint8_t* bytes = reinterpret_cast<const uint8_t*>(msg);
	// 92 bytes are 32 of FsmMsgHead, 56 of derived head and 4 of body, which puts the derived head
	// at 32 and the body at 32 + 56 = 88. What is not filled in below must be zero, including
	// bytes 40 to 87 that TestBuilder never writes.
	std::vector<uint8_t> expected(92, 0);
	std::memcpy(expected.data(), msg, 16); // the message head checked above
	expected[16] = 1;                      // new-instance flag
	std::memcpy(&expected[32], "derived!", 8);
	std::memcpy(&expected[88], "body", 4);
	EXPECT_EQ(expected, std::vector<uint8_t>(bytes, bytes + 92));
	FSMFreeMsg(msg);
}

TEST_F(BaseFsmTest, BuilderRefusesMachineIdZeroAndLeavesThePointer)
{
	TestBuilder builder;
	FsmMsgHead sentinel{};
	// Points at a real object rather than null, so that clearing the pointer on refusal would show
	// up as well as replacing it.
	FsmMsgHead* msg = &sentinel;
	std::string text;
	{
		LogCapture log("TestFsmBuilder", 2);
		builder.MakeFsmMsg(0, 260, "0123456789ab", &msg);
		text = log.Text();
	}
	EXPECT_EQ(&sentinel, msg);
	EXPECT_NE(std::string::npos, text.find("MakeFsmMsg func, parameters not legal!")) << text;
}

} // namespace
