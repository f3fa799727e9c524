/*
 * Drives the state machine engine over real message threads and timers, and checks it by the event
 * strings its callbacks record. A test creates a machine, scripts what the handler answers for a
 * state and message id, and posts messages whose body tells Dispatch which worker and instance to
 * name. The callbacks run on the machine's threads and write to one global Machine, while the test
 * thread waits for events or uses Sync to let a worker catch up. Scripts and hooks have to be in
 * place before the messages that need them are posted.
 */
#include "FsmManager.h"

#include "DbgInputScope.h"
#include "MsgQueue.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using testsupport::LogCapture;
using testsupport::WaitFor;

namespace {

// Body of every test message: what the dispatch callback is to answer.
struct Route {
	uint32_t op;     // 1 new instance, 0 existing instance `inst`, above 1: returned as failure
	// Handed to the engine unchecked, so a test can name a worker that does not exist.
	uint32_t worker;
	FsmInstId inst;
};

const uint32_t kCreate = 200;
// Posted with instance 0, it ends in DispatchFail, which records it as "marker" and not as a
// failure. Counts of "fail:" are therefore not disturbed by Sync.
const uint32_t kMarker = 299;

// One scripted handler step: result and next state.
struct Step {
	int result;
	uint8_t next;
};

// Everything the callbacks and handlers of one machine saw. The handlers of
// the engine get no user data, so the machine under test is global.
struct Machine {
	// Guards events, constructed, script and kept, which worker threads and the test thread share.
	// onHandle is read without it, so set it before posting anything.
	std::mutex lock;
	std::vector<std::string> events;
	std::vector<FsmInstId> constructed;
	// Keyed by current state and message id.
	std::map<std::pair<uint8_t, uint32_t>, Step> script;
	std::function<void(void* state, FsmMsgHead* msg)> onHandle;
	// Messages whose handler answered FSM_RESULT_KEPT. The engine no longer frees them, so
	// TearDown does.
	std::vector<FsmMsgHead*> kept;
	std::atomic<int> constructFails{0}; // construct returns 0 while positive

	void Add(const std::string& e)
	{
		std::lock_guard<std::mutex> g(lock);
		events.push_back(e);
	}
	bool Has(const std::string& e)
	{
		std::lock_guard<std::mutex> g(lock);
		return std::find(events.begin(), events.end(), e) != events.end();
	}
	// Matches by prefix: "fail:" counts failures of every code, "fail:1:200" those of one code and
	// message.
	size_t Count(const std::string& prefix)
	{
		std::lock_guard<std::mutex> g(lock);
		return size_t(std::count_if(events.begin(), events.end(),
			[&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
	}
	// Events after the first one equal to `from`, in order.
	std::vector<std::string> After(const std::string& from)
	{
		std::lock_guard<std::mutex> g(lock);
		auto it = std::find(events.begin(), events.end(), from);
		return it == events.end() ? std::vector<std::string>{} : std::vector<std::string>(it + 1, events.end());
	}
};

Machine* g_machine = nullptr;

std::string Id(uint32_t msgId) { return std::to_string(msgId); }

int ScriptedHandler(void* state, FsmMsgHead* msg, uint8_t* next)
{
	Machine& m = *g_machine;
	// On entry *next holds the current state; it is read here before the step overwrites it.
	const uint8_t current = *next;
	m.Add("handle:" + std::to_string(current) + ":" + Id(msg->head.msgId));
	// Called with the lock free, because hooks call Add, which takes the same non-recursive mutex
	// and would deadlock.
	if (m.onHandle) m.onHandle(state, msg);
	// Without a script entry the message counts as done and the state stays as it is.
	Step step{FSM_RESULT_DONE, current};
	{
		std::lock_guard<std::mutex> g(m.lock);
		auto it = m.script.find({current, msg->head.msgId});
		if (it != m.script.end()) step = it->second;
		// Recorded before the result is returned, while the handler still holds the message.
		if (step.result == FSM_RESULT_KEPT) m.kept.push_back(msg);
	}
	*next = step.next;
	return step.result;
}

int Dispatch(FsmMsgHead* msg, uint32_t* worker, FsmInstId* inst, void*)
{
	// The route lies directly behind the engine's head, where Post copied it.
	const Route* r = reinterpret_cast<const Route*>(msg + 1);
	*worker = r->worker;
	// The instance is filled in only when an existing one is meant; for a new one the engine picks
	// the slot.
	if (r->op == 0) *inst = r->inst;
	// Answer 0 means an existing instance and 1 a new one. Larger values pass through, so a route
	// with op 2 makes the engine report failure code 1.
	return r->op == 0 ? 0 : int(r->op);
}

int Construct(void* state, void*)
{
	// A failed construction records no event, so counting "construct" gives successful ones only.
	if (g_machine->constructFails.load() > 0) {
		--g_machine->constructFails;
		return 0;
	}
	const FsmInstId id = FSMGetInstId(state);
	// The id and its event are added under one lock, so whoever sees the new "construct" event
	// also finds the id in the list.
	std::lock_guard<std::mutex> g(g_machine->lock);
	g_machine->constructed.push_back(id);
	g_machine->events.push_back("construct");
	return 1;
}

// The id is part of the event, so a test can tell which instance ended.
void Destruct(void* state, void*) { g_machine->Add("destruct:" + std::to_string(FSMGetInstId(state))); }

void DispatchFail(int code, FsmMsgHead* msg, void*)
{
	// The marker names no instance: it comes back here once its worker got it.
	if (msg->head.msgId == kMarker) {
		g_machine->Add("marker");
		return;
	}
	g_machine->Add("fail:" + std::to_string(code) + ":" + Id(msg->head.msgId));
}

// Knows only the pairs a test has scripted. For any other pair it returns null, which makes the
// engine log a missing handler and skip the handling.
FsmHandler FindHandler(uint8_t state, uint32_t msgId, void*)
{
	std::lock_guard<std::mutex> g(g_machine->lock);
	for (const auto& entry : g_machine->script) {
		if (entry.first.first == state && entry.first.second == msgId) return ScriptedHandler;
	}
	return nullptr;
}

void MsgDone(void*, FsmMsgHead* msg, void*) { g_machine->Add("done:" + Id(msg->head.msgId)); }
void PreHandle(void*, FsmMsgHead* msg, void*) { g_machine->Add("pre:" + Id(msg->head.msgId)); }
void DeferredDrop(void*, FsmMsgHead* msg, void*) { g_machine->Add("drop:" + Id(msg->head.msgId)); }

FsmCallbacks Callbacks()
{
	// Zeroed first, so a callback not assigned below is null and not garbage.
	FsmCallbacks cb{};
	cb.preHandle = PreHandle;
	cb.msgDone = MsgDone;
	cb.deferredDrop = DeferredDrop;
	cb.dispatch = Dispatch;
	cb.instConstruct = Construct;
	cb.instDestruct = Destruct;
	cb.dispatchFail = DispatchFail;
	cb.findHandler = FindHandler;
	return cb;
}

// Each test gets a fresh Machine and freshly started message and timer libraries. At most one
// machine, the one created last through Create, is closed by TearDown.
class FsmManagerTest : public testing::Test {
protected:
	void SetUp() override
	{
		// Set before a thread can exist that would call back into it.
		g_machine = &m_machine;
		ASSERT_EQ(1, MSGTHREAD_Init(64));
		ASSERT_EQ(1, TIMER_Init(64, 16));
	}
	void TearDown() override
	{
		// Closing comes first because it still runs Destruct and DeferredDrop, which need
		// g_machine. A test that closed the machine itself sets m_fsm to 0 to skip this.
		if (m_fsm) FSMClose(m_name.c_str());
		// Freed while the message library is still running, and so before its Uninit.
		for (FsmMsgHead* msg : m_machine.kept) FSMFreeMsg(msg);
		TIMER_Uninit();
		MSGTHREAD_Uninit();
		// Cleared last, when no worker is left to use it.
		g_machine = nullptr;
	}

	FsmId Create(int mode, uint32_t workers, uint32_t instances, const char* name = "machine")
	{
		// TearDown closes by name, not by id, so the name has to be remembered.
		m_name = name;
		const FsmCallbacks cb = Callbacks();
		m_fsm = FSMCreate(name, mode, workers, instances, 16, &cb, nullptr);
		return m_fsm;
	}

	// Overwrites an earlier entry for the same pair, so a test can change the answer between
	// messages.
	void Script(uint8_t state, uint32_t msgId, int result, uint8_t next)
	{
		std::lock_guard<std::mutex> g(m_machine.lock);
		m_machine.script[{state, msgId}] = Step{result, next};
	}

	// Posts one message without copy.
	bool Post(uint32_t msgId, Route route)
	{
		// The size asked for is that of the body alone; the engine adds room for its own head.
		FsmMsgHead* msg = FSMGetMsgBuffer(sizeof(Route));
		if (!msg) return false;
		// Clears the engine's fields in the head, which would otherwise hold whatever was in the
		// buffer.
		std::memset(msg, 0, sizeof(FsmMsgHead));
		// The length, too, counts only the body behind the engine's head.
		msg->head = MsgHead{0, m_fsm, sizeof(Route), msgId};
		std::memcpy(msg + 1, &route, sizeof(route));
		// A successful post hands the buffer over. A refused one leaves it with the caller, who
		// has to free it.
		if (FSMPostMsg(msg, 0)) return true;
		FSMFreeMsg(msg);
		return false;
	}

	// A new instance created by kCreate in state 0; its id.
	FsmInstId NewInstance(uint32_t worker = 0)
	{
		const size_t before = m_machine.Count("construct");
		EXPECT_TRUE(Post(kCreate, Route{1, worker, 0}));
		EXPECT_TRUE(WaitFor([&] { return m_machine.Count("construct") > before; }));
		// The "construct" event comes before the create message is handled. Waiting for the marker
		// makes sure the handler has finished too, so its events cannot mix with later ones.
		EXPECT_TRUE(Sync(worker));
		std::lock_guard<std::mutex> g(m_machine.lock);
		// The last id is the new one only as long as no other creation is under way.
		return m_machine.constructed.back();
	}

	// Returns once `worker` has handled everything posted before.
	bool Sync(uint32_t worker = 0)
	{
		const size_t before = m_machine.Count("marker");
		return Post(kMarker, Route{0, worker, 0}) &&
			WaitFor([&] { return m_machine.Count("marker") > before; });
	}

	// The markers' "FSM Id Error" records would fill the output.
	testsupport::ScopedLogLevel m_quiet{"fsmManager", 1};
	Machine m_machine;
	FsmId m_fsm = 0;
	std::string m_name;
};

TEST_F(FsmManagerTest, CreateRefusesBadParametersWithItsTexts)
{
	ASSERT_NE(0u, Create(1, 2, 4)); // registers the log module
	const MsgThreadId plain = MSGTHREAD_Create("plain thread", nullptr, nullptr, nullptr, nullptr, nullptr);
	ASSERT_NE(0u, plain);
	const FsmCallbacks good = Callbacks();
	// One too long: with its terminator it needs 33 bytes. The 31-character name at the end of the
	// test is accepted.
	const std::string name32(32, 'f');
	FsmCallbacks noDispatch = good, noConstruct = good, noDestruct = good, noFail = good, noFind = good;
	noDispatch.dispatch = nullptr;
	noConstruct.instConstruct = nullptr;
	noDestruct.instDestruct = nullptr;
	noFail.dispatchFail = nullptr;
	noFind.findHandler = nullptr;

	struct Case {
		const char* what;
		const char* name;
		int mode;
		uint32_t workers;
		uint32_t instances;
		uint32_t stateSize;
		const FsmCallbacks* cb;
		const char* text;
	} cases[] = {
		{"no name", nullptr, 0, 1, 4, 16, &good, "Invalid Param"},
		{"empty name", "", 0, 1, 4, 16, &good, "Invalid Param"},
		{"no instances", "x", 0, 1, 0, 16, &good, "Invalid Param"},
		{"no state", "x", 0, 1, 4, 0, &good, "Invalid Param"},
		{"no callbacks", "x", 0, 1, 4, 16, nullptr, "Invalid Param"},
		{"fewer instances than workers", "x", 1, 3, 2, 16, &good, "Invalid Param"},
		{"32-character name", name32.c_str(), 0, 1, 4, 16, &good, "FSM Name just support up to 32 bytes"},
		{"no dispatch", "x", 0, 1, 4, 16, &noDispatch, "Invalid callback"},
		{"no construct", "x", 0, 1, 4, 16, &noConstruct, "Invalid callback"},
		{"no destruct", "x", 0, 1, 4, 16, &noDestruct, "Invalid callback"},
		{"no failure callback", "x", 0, 1, 4, 16, &noFail, "Invalid callback"},
		{"no handler look-up", "x", 0, 1, 4, 16, &noFind, "Invalid callback"},
		{"name of a message thread", "plain thread", 1, 2, 4, 16, &good, "Create Thread Failure"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// A new capture for each case, so a text logged by an earlier case cannot satisfy this
		// one.
		LogCapture log("fsmManager", 2);
		EXPECT_EQ(0u, FSMCreate(c.name, c.mode, c.workers, c.instances, c.stateSize, c.cb, nullptr));
		EXPECT_NE(std::string::npos, log.Text().find(c.text));
	}
	const std::string name31(31, 'f');
	const FsmId ok = FSMCreate(name31.c_str(), 0, 1, 4, 16, &good, nullptr);
	EXPECT_NE(0u, ok);
	// Closed here because TearDown only knows the name given to Create.
	EXPECT_EQ(1, FSMClose(name31.c_str()));
}

TEST_F(FsmManagerTest, InstancesAreRoundedUpAndSplitOverTheWorkers)
{
	ASSERT_NE(0u, Create(1, 2, 10001));
	Script(0, kCreate, FSM_RESULT_DONE, 0);
	for (int i = 0; i < 5001; ++i) ASSERT_TRUE(Post(kCreate, Route{1, 0, 0}));
	// One more than worker 0 can hold. It must fail with code 3 although the other worker's 5,001
	// slots are all free.
	ASSERT_TRUE(Post(kCreate, Route{1, 0, 0}));
	ASSERT_TRUE(WaitFor([&] { return m_machine.Has("fail:3:200"); }));
	EXPECT_EQ(5001u, m_machine.Count("construct")) << "10,001 rounded to 10,002: 5,001 per worker";
	EXPECT_EQ(1u, m_machine.Count("fail:"));
	// The other worker has its own pool.
	EXPECT_NE(0u, NewInstance(1));
}

TEST_F(FsmManagerTest, ZeroWorkersMeansTwoWithTheirOwnPools)
{
	// One instance is fewer than the two default workers and is rounded up to one each.
	ASSERT_NE(0u, Create(1, 0, 1));
	Script(0, kCreate, FSM_RESULT_DONE, 0);
	NewInstance(0);
	NewInstance(1);
	ASSERT_TRUE(Post(kCreate, Route{1, 0, 0}));
	// Index 2 is refused with code 1, which shows that only workers 0 and 1 exist; the post before
	// it fails with code 3 because the single slot of worker 0 is taken.
	ASSERT_TRUE(Post(kCreate, Route{1, 2, 0}));
	ASSERT_TRUE(WaitFor([&] { return m_machine.Has("fail:3:200") && m_machine.Has("fail:1:200"); }));
}

TEST_F(FsmManagerTest, FirstInstanceIsTheHighestSlotAndAFreedSlotIsTakenNext)
{
	ASSERT_NE(0u, Create(0, 1, 5000));
	Script(0, kCreate, FSM_RESULT_DONE, 0);
	Script(0, 210, FSM_RESULT_END, 0);
	const FsmInstId first = NewInstance();
	// An id holds the slot in its low bits and the generation above them. Slots of 5,000 run from
	// 0 to 4,999 and are handed out from the top.
	EXPECT_EQ(4999u, first & FSM_SLOT_MASK);
	EXPECT_NE(0u, first >> FSM_SLOT_BITS);
	const FsmInstId second = NewInstance();
	EXPECT_EQ(4998u, second & FSM_SLOT_MASK);
	// No Sync is needed: the same thread ends this instance before it reaches the next create
	// message.
	ASSERT_TRUE(Post(210, Route{0, 0, second}));
	const FsmInstId third = NewInstance();
	EXPECT_EQ(4998u, third & FSM_SLOT_MASK) << "the slot freed last is taken next";
	// The new generation keeps an old id from reaching the instance that now uses its slot.
	EXPECT_NE(second, third) << "with a new generation";
}

TEST_F(FsmManagerTest, GenerationsRunFrom1To4095AndWrap)
{
	ASSERT_NE(0u, Create(0, 1, 1));
	// Every instance ends within its own create message, so the single slot is free again for the
	// next one.
	Script(0, kCreate, FSM_RESULT_END, 0);
	// 4,100 creations are a few more than the 4,095 generations, so the wrap falls within the run.
	for (int i = 0; i < 4100; ++i) ASSERT_TRUE(Post(kCreate, Route{1, 0, 0}));
	ASSERT_TRUE(WaitFor([&] { return m_machine.Count("construct") == 4100; }));
	std::lock_guard<std::mutex> g(m_machine.lock);
	bool wrapped = false;
	for (size_t i = 1; i < m_machine.constructed.size(); ++i) {
		const uint32_t before = m_machine.constructed[i - 1] >> FSM_SLOT_BITS;
		const uint32_t now = m_machine.constructed[i] >> FSM_SLOT_BITS;
		// After the highest generation comes 1, not 0: in slot 0, generation 0 would give id 0,
		// which names no instance.
		ASSERT_EQ(before == FSM_MAX_GENERATION ? 1u : before + 1, now) << "at " << i;
		wrapped = wrapped || now == 1;
	}
	EXPECT_TRUE(wrapped);
}

TEST_F(FsmManagerTest, HandlerResultsDecideHooksStateAndTheInstancesLife)
{
	// Twenty slots per worker. All ten cases use worker 1 and only one of them ends its instance,
	// so the pool must hold the other nine.
	ASSERT_NE(0u, Create(1, 2, 40));
	const uint32_t kTry = 201, kProbe = 202;
	// Every instance begins the case in state 1. The message under test asks for state 2, and the
	// probe then shows by its handler event which state was really taken.
	Script(0, kCreate, FSM_RESULT_DONE, 1);
	Script(1, kProbe, FSM_RESULT_DONE, 3); // moving on replays what was deferred
	Script(2, kProbe, FSM_RESULT_DONE, 2);
	Script(3, kTry, FSM_RESULT_DONE, 3);

	// For example, {0, true, 2} calls the done hook and moves to state 2, while {4, true, 1} calls
	// the hook but ignores the requested state. Results 8 and -1 stand for values above and below
	// the range: no hook, no move.
	struct Case {
		int result;
		bool done;
		int stateAfter; // state in which the probe runs; -1: the instance ended
	} cases[] = {
		{0, true, 2},
		{1, false, 1},
		{2, true, 2},
		{3, false, 1},
		{4, true, 1},
		{5, true, 1},
		{6, true, 1},
		{7, true, -1},
		{8, false, 1},
		{-1, false, 1},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.result);
		Script(1, kTry, c.result, 2);
		const FsmInstId inst = NewInstance(1);
		// Marks where the case begins, so the events of the creation are left out.
		m_machine.Add("case");
		ASSERT_TRUE(Post(kTry, Route{0, 1, inst}));
		ASSERT_TRUE(Post(kProbe, Route{0, 1, inst}));
		ASSERT_TRUE(Sync(1));
		const std::vector<std::string> seen = m_machine.After("case");
		auto has = [&](const std::string& e) { return std::find(seen.begin(), seen.end(), e) != seen.end(); };
		EXPECT_TRUE(has("handle:1:201"));
		EXPECT_EQ(c.done, has("done:201"));
		if (c.stateAfter < 0) {
			EXPECT_TRUE(has("destruct:" + std::to_string(inst)));
			// The probe was posted with a valid id but arrives after the end, so it fails with
			// code 2.
			EXPECT_TRUE(has("fail:2:202")) << "the id names no instance any more";
		} else {
			EXPECT_TRUE(has("handle:" + std::to_string(c.stateAfter) + ":202"));
		}
		// The probe moves state 1 to 3, and that change replays the deferred message in state 3.
		// In the other cases it must not be handled a second time.
		EXPECT_EQ(c.result == FSM_RESULT_DEFER, has("handle:3:201")) << "a deferred message is replayed";
		std::lock_guard<std::mutex> g(m_machine.lock);
		// After searches for the first "case" mark, so the marks of earlier cases have to go.
		m_machine.events.clear();
	}
	std::lock_guard<std::mutex> g(m_machine.lock);
	ASSERT_EQ(1u, m_machine.kept.size()) << "result 2 leaves the message with the handler";
	EXPECT_TRUE(MSGM_IsBuffer(m_machine.kept[0]));
	EXPECT_EQ(201u, m_machine.kept[0]->head.msgId);
}

TEST_F(FsmManagerTest, DeferredMessageWaitsForEachStateChange)
{
	ASSERT_NE(0u, Create(0, 1, 4));
	Script(0, kCreate, FSM_RESULT_DONE, 1);
	Script(1, 201, FSM_RESULT_DEFER, 1);
	Script(1, 202, FSM_RESULT_DONE, 2);
	Script(2, 201, FSM_RESULT_DEFER, 2); // deferred again
	Script(2, 203, FSM_RESULT_DONE, 3);
	Script(3, 201, FSM_RESULT_DONE, 3);
	const FsmInstId inst = NewInstance();
	m_machine.Add("begin");
	// In state 1 message 201 is deferred. 202 moves to state 2, where 201 is replayed and deferred
	// again, and 203 moves to state 3, where it is finally done.
	for (uint32_t id : {201u, 202u, 203u}) ASSERT_TRUE(Post(id, Route{0, 0, inst}));
	ASSERT_TRUE(Sync());
	const std::vector<std::string> handled = [&] {
		std::vector<std::string> h;
		for (const std::string& e : m_machine.After("begin")) {
			if (e.rfind("handle:", 0) == 0) h.push_back(e);
		}
		return h;
	}();
	const std::vector<std::string> expected = {
		"handle:1:201", "handle:1:202", "handle:2:201", "handle:2:203", "handle:3:201"};
	EXPECT_EQ(expected, handled);
}

TEST_F(FsmManagerTest, EndingWhileReplayingDropsTheRestThroughTheHook)
{
	ASSERT_NE(0u, Create(0, 1, 4));
	Script(0, kCreate, FSM_RESULT_DONE, 1);
	Script(1, 201, FSM_RESULT_DEFER, 1);
	Script(1, 204, FSM_RESULT_DEFER, 1);
	Script(1, 202, FSM_RESULT_DONE, 2);
	Script(2, 201, FSM_RESULT_END, 2);
	// Scripted so that a wrong replay of 204 would be recorded as "handle:2:204" and not pass
	// unseen as a missing handler.
	Script(2, 204, FSM_RESULT_DONE, 2);
	const FsmInstId inst = NewInstance();
	// 201 and 204 are deferred in this order, then 202 moves to state 2. The replay of 201 ends
	// the instance, so 204 is never handled and goes to the drop hook.
	for (uint32_t id : {201u, 204u, 202u}) ASSERT_TRUE(Post(id, Route{0, 0, inst}));
	ASSERT_TRUE(Sync());
	EXPECT_TRUE(m_machine.Has("destruct:" + std::to_string(inst)));
	EXPECT_TRUE(m_machine.Has("drop:204"));
	EXPECT_FALSE(m_machine.Has("handle:2:204"));
}

TEST_F(FsmManagerTest, DispatchFailuresReachTheFailureCallback)
{
	ASSERT_NE(0u, Create(1, 2, 8));
	Script(0, kCreate, FSM_RESULT_DONE, 0);
	std::string text;
	{
		LogCapture log("fsmManager", 2);
		// Dispatch answers 2, which the callback sees as code 1; the 2 itself appears only in the
		// log text.
		ASSERT_TRUE(Post(kCreate, Route{2, 1, 0}));
		ASSERT_TRUE(Post(kCreate, Route{1, 2, 0})); // worker index out of range
		ASSERT_TRUE(Post(kCreate, Route{0, 1, (5u << FSM_SLOT_BITS) | 1u})); // no such instance
		ASSERT_TRUE(WaitFor([&] { return m_machine.Count("fail:") == 3; }));
		// Copied while the capture is still alive, for the checks below the block.
		text = log.Text();
	}
	EXPECT_EQ(2u, m_machine.Count("fail:1:200"));
	EXPECT_EQ(1u, m_machine.Count("fail:2:200"));
	EXPECT_NE(std::string::npos, text.find("Message Dispatch Fail ret=2 thrdIdx=1")) << text;
	EXPECT_NE(std::string::npos, text.find("Message Dispatch Fail ret=1 thrdIdx=2")) << text;
	// The id is printed in hexadecimal: generation 5 above slot 1 gives 500001.
	EXPECT_NE(std::string::npos, text.find("FSM Id Error: 500001")) << text;
}

TEST_F(FsmManagerTest, FailedConstructionFreesTheInstanceAndReports)
{
	// With a single slot, the second creation can succeed only if the failed one gave its slot
	// back.
	ASSERT_NE(0u, Create(0, 1, 1));
	Script(0, kCreate, FSM_RESULT_DONE, 0);
	m_machine.constructFails = 1;
	ASSERT_TRUE(Post(kCreate, Route{1, 0, 0}));
	ASSERT_TRUE(WaitFor([&] { return m_machine.Has("fail:4:200"); }));
	EXPECT_FALSE(m_machine.Has("pre:200"));
	EXPECT_FALSE(m_machine.Has("destruct:0"));
	NewInstance();
	EXPECT_EQ(1u, m_machine.Count("construct")) << "the single slot is free again";
}

TEST_F(FsmManagerTest, MissingHandlerIsOnlyLogged)
{
	ASSERT_NE(0u, Create(0, 1, 4));
	Script(0, kCreate, FSM_RESULT_DONE, 0);
	const FsmInstId inst = NewInstance();
	std::string text;
	{
		LogCapture log("fsmManager", 2);
		// No script entry exists for 250, so FindHandler returns null.
		ASSERT_TRUE(Post(250, Route{0, 0, inst}));
		ASSERT_TRUE(Sync());
		text = log.Text();
	}
	EXPECT_TRUE(m_machine.Has("pre:250")) << "the pre-handle hook runs before the look-up";
	EXPECT_FALSE(m_machine.Has("done:250"));
	// This error reaches the log but not the failure callback, unlike a failed dispatch.
	EXPECT_EQ(0u, m_machine.Count("fail:"));
	EXPECT_NE(std::string::npos, text.find("FSM Invalid Proc func")) << text;
}

TEST_F(FsmManagerTest, InstanceTimersComeBackAsTimerMessages)
{
	ASSERT_NE(0u, Create(1, 2, 8));
	// Written on the worker and read by the test thread, hence atomic.
	std::atomic<TimerId> timer{0};
	std::atomic<uint32_t> timerData{0};
	m_machine.onHandle = [&](void* state, FsmMsgHead* msg) {
		if (msg->head.msgId == kCreate) {
			// The hook runs on the instance's worker, so the current thread is the one that has to
			// receive the timer message.
			timer = FSMTimerCreate(MSGTHREAD_GetCurrentId(), FSMGetInstId(state), 77);
			TIMER_Start(timer, 1, TIMER_WHEEL_100MS, 0);
		} else if (msg->head.msgId == MSG_ID_TIMER) {
			timerData = FSMTimerGetData(msg);
		}
	};
	Script(0, kCreate, FSM_RESULT_DONE, 4);
	Script(4, MSG_ID_TIMER, FSM_RESULT_END, 4);
	const FsmInstId inst = NewInstance(1);
	ASSERT_TRUE(WaitFor([&] { return m_machine.Has("destruct:" + std::to_string(inst)); }));
	// State 4 and message id 3, the value of MSG_ID_TIMER.
	EXPECT_TRUE(m_machine.Has("handle:4:3"));
	EXPECT_EQ(77u, timerData.load());

	// The same timer again: its instance has ended.
	ASSERT_EQ(1, TIMER_Start(timer, 1, TIMER_WHEEL_100MS, 0));
	EXPECT_TRUE(WaitFor([&] { return m_machine.Has("fail:2:3"); }));
}

// Posted while the poster handled input from the network, a message is
// handled as such on the worker, and so is every expiry of a timer of the
// instance it made; what the program posts of its own is not.
TEST_F(FsmManagerTest, NetworkInputMarksItsMessagesAndTheInstancesTheyMake)
{
	ASSERT_NE(0u, Create(1, 2, 8));
	m_machine.onHandle = [&](void* state, FsmMsgHead* msg) {
		const FsmInstId inst = FSMGetInstId(state);
		// The last field is 1 if the worker handles the message as network input, and 0 if not.
		m_machine.Add(
			"remote:" + std::to_string(inst) + ":" + Id(msg->head.msgId) + ":" + (DBGTOOL_InRemoteInput() ? "1" : "0"));
		if (msg->head.msgId == kCreate) {
			const TimerId timer = FSMTimerCreate(MSGTHREAD_GetCurrentId(), inst, 1);
			TIMER_Start(timer, 1, TIMER_WHEEL_100MS, 0);
		}
	};
	Script(0, kCreate, FSM_RESULT_DONE, 4);
	Script(4, MSG_ID_TIMER, FSM_RESULT_END, 4);
	FsmInstId remote = 0;
	{
		// The scope covers only the posting thread and ends before the timer expires, so the mark
		// has to travel with the message and stay with the instance.
		const DbgRemoteScope scope;
		remote = NewInstance(1);
	}
	const FsmInstId own = NewInstance(0);
	for (FsmInstId inst : {remote, own})
		ASSERT_TRUE(WaitFor([&] { return m_machine.Has("destruct:" + std::to_string(inst)); }));
	const std::string r = std::to_string(remote);
	const std::string o = std::to_string(own);
	EXPECT_TRUE(m_machine.Has("remote:" + r + ":" + Id(kCreate) + ":1"));
	// Nobody in the scope posted this timer message; it takes its mark from the instance.
	EXPECT_TRUE(m_machine.Has("remote:" + r + ":3:1"));
	EXPECT_TRUE(m_machine.Has("remote:" + o + ":" + Id(kCreate) + ":0"));
	EXPECT_TRUE(m_machine.Has("remote:" + o + ":3:0"));
	EXPECT_FALSE(DBGTOOL_InRemoteInput());
}

TEST_F(FsmManagerTest, CloseDestructsLiveInstancesAndDropsDeferredMessages)
{
	ASSERT_NE(0u, Create(1, 2, 8));
	Script(0, kCreate, FSM_RESULT_DONE, 1);
	Script(1, 201, FSM_RESULT_DEFER, 1);
	const FsmInstId a = NewInstance(0);
	const FsmInstId b = NewInstance(1);
	// Deferred in state 1 with no state change to follow, so it is still waiting when the machine
	// closes.
	ASSERT_TRUE(Post(201, Route{0, 1, b}));
	ASSERT_TRUE(Sync(1));
	EXPECT_EQ(1, FSMClose("machine"));
	// Keeps TearDown from closing the machine a second time.
	m_fsm = 0;
	// Checked without waiting: the close returns only after the workers have destructed their
	// instances.
	EXPECT_TRUE(m_machine.Has("destruct:" + std::to_string(a)));
	EXPECT_TRUE(m_machine.Has("destruct:" + std::to_string(b)));
	EXPECT_TRUE(m_machine.Has("drop:201"));
	EXPECT_EQ(0u, MSGTHREAD_FindByName("machine", nullptr));
	EXPECT_EQ(0, FSMClose("machine"));
}

TEST_F(FsmManagerTest, CloseRefusesNamesThatAreNoMachine)
{
	ASSERT_NE(0u, Create(0, 1, 4));
	// Gives the plain thread a non-null user pointer, which alone must not make it pass for a
	// machine.
	int user = 5;
	const MsgThreadId plain = MSGTHREAD_Create("plain", nullptr, nullptr, nullptr, &user, nullptr);
	ASSERT_NE(0u, plain);
	LogCapture log("fsmManager", 2);
	EXPECT_EQ(0, FSMClose("nothing"));
	EXPECT_EQ(0, FSMClose("plain"));
	EXPECT_EQ(0, FSMClose(nullptr));
	EXPECT_NE(std::string::npos, log.Text().find("Named 'nothing' FSM non-exist"));
	EXPECT_EQ(plain, MSGTHREAD_FindByName("plain", nullptr)) << "the thread is left alone";
}

TEST_F(FsmManagerTest, MachineEndedByTheLibraryStopIsForgotten)
{
	ASSERT_NE(0u, Create(1, 2, 8));
	Script(0, kCreate, FSM_RESULT_DONE, 0);
	const FsmInstId inst = NewInstance(1);
	// The NAT client's stop ends the machine's threads with the library.
	MSGTHREAD_Uninit();
	// Stopping the threads destructs live instances just as FSMClose does, and is finished when
	// Uninit returns.
	EXPECT_TRUE(m_machine.Has("destruct:" + std::to_string(inst)));
	ASSERT_EQ(1, MSGTHREAD_Init(64));
	// The machine is gone although it was never closed by name, so this finds nothing.
	EXPECT_EQ(0, FSMClose("machine"));
	ASSERT_NE(0u, Create(1, 2, 8)) << "the name is free again";
	NewInstance(0);
}

TEST_F(FsmManagerTest, SingleThreadModeRunsEverythingOnTheMachinesThread)
{
	ASSERT_NE(0u, Create(5, 3, 4)); // an unknown mode is mode 0
	std::atomic<MsgThreadId> ranOn{0};
	m_machine.onHandle = [&](void*, FsmMsgHead*) { ranOn = MSGTHREAD_GetCurrentId(); };
	Script(0, kCreate, FSM_RESULT_DONE, 0);
	NewInstance();
	// The id of a machine is also the id of its message thread, so the two can be compared
	// directly.
	EXPECT_EQ(m_fsm, ranOn.load());
}

TEST_F(FsmManagerTest, PostingKeepsOwnershipRules)
{
	ASSERT_NE(0u, Create(0, 1, 4));
	Script(0, kCreate, FSM_RESULT_DONE, 0);
	EXPECT_EQ(0, FSMPostMsg(nullptr, 0));

	FsmMsgHead* msg = FSMGetMsgBuffer(sizeof(Route));
	ASSERT_NE(nullptr, msg);
	std::memset(msg, 0, sizeof(FsmMsgHead) + sizeof(Route));
	msg->head = MsgHead{0, 0, sizeof(Route), kCreate};
	EXPECT_EQ(0, FSMPostMsg(msg, 0)) << "no target";
	msg->head.target = m_fsm + 20;
	EXPECT_EQ(0, FSMPostMsg(msg, 0)) << "no such thread";
	// The length has to be unchanged because the same message is posted again below.
	EXPECT_EQ(sizeof(Route), msg->head.length) << "a refused message is left as it was";

	// A copying post leaves the caller's message as it was.
	msg->head.target = m_fsm;
	// The body was zeroed above, which would mean an existing instance 0. Op 1 asks for a new one.
	Route route{1, 0, 0};
	std::memcpy(msg + 1, &route, sizeof(route));
	msg->newInstance = 1;
	EXPECT_EQ(1, FSMPostMsg(msg, 1));
	EXPECT_EQ(sizeof(Route), msg->head.length);
	ASSERT_TRUE(WaitFor([&] { return m_machine.Count("construct") == 1; }));
	// The copying post took only a copy, so this buffer still belongs to the test.
	FSMFreeMsg(msg);
	FSMFreeMsg(nullptr);
	int notABuffer[8] = {};
	// An address in the middle of the array, with 16 bytes of the test's own memory on either
	// side.
	FSMFreeMsg(&notABuffer[4]); // ignored
}

TEST_F(FsmManagerTest, MessageTooShortForTheHeadIsDropped)
{
	ASSERT_NE(0u, Create(0, 1, 4));
	Script(0, kCreate, FSM_RESULT_DONE, 0);
	// Carries only the general message head, which is shorter than the FsmMsgHead the engine
	// expects, so there is no route to read.
	MsgHead plain{0, m_fsm, 0, 260};
	ASSERT_TRUE(PostMessage(&plain, 1));
	// Also serves as a barrier: once this later message has been handled, 260 has been dealt with
	// and the checks for missing events mean something.
	EXPECT_NE(0u, NewInstance());
	EXPECT_FALSE(m_machine.Has("pre:260"));
	EXPECT_EQ(0u, m_machine.Count("fail:"));
}

TEST(FsmManagerPlainTest, TimerDataErrorTextsAndBuffers)
{
	FsmMsgHead msg{};
	msg.head.msgId = MSG_ID_TIMER;
	msg.timerData = 42;
	EXPECT_EQ(42u, FSMTimerGetData(&msg));
	// With any other message id the stored 42 must not be returned, only the error value.
	msg.head.msgId = 100;
	EXPECT_EQ(0xFFFFFFFFu, FSMTimerGetData(&msg));
	EXPECT_EQ(0xFFFFFFFFu, FSMTimerGetData(nullptr));

	struct Case {
		int code;
		const char* text;
	} cases[] = {
		{0, "SUCCESS"},
		{1, "Message Dispatch Fail"},
		{2, "FSM Id Error"},
		{3, "FSM INST Alloc Fail"},
		{4, "FSM INST Init Fail"},
		{5, "FSM Invalid Proc func"},
		{6, nullptr},
		{-1, nullptr},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.code);
		const char* text = FSMGetErrorText(c.code);
		if (c.text) {
			ASSERT_NE(nullptr, text);
			EXPECT_STREQ(c.text, text);
		} else {
			EXPECT_EQ(nullptr, text);
		}
	}

	EXPECT_EQ(0u, FSMGetInstId(nullptr));
	// A body size of 0 is valid and still yields room for the head.
	FsmMsgHead* buffer = FSMGetMsgBuffer(0);
	ASSERT_NE(nullptr, buffer);
	EXPECT_TRUE(MSGM_IsBuffer(buffer));
	std::memset(buffer, 0xAB, sizeof(FsmMsgHead)); // the head always fits
	FSMFreeMsg(buffer);
	// Adding the head to this size in 32 bits would wrap around to a small number. The request has
	// to fail and not return a buffer that is far too short.
	EXPECT_EQ(nullptr, FSMGetMsgBuffer(0xFFFFFFFFu));
}

} // namespace
