// Messages per second through one message thread, and through a state
// machine with a dispatcher and two workers.

#include "FsmManager.h"
#include "MsgQueue.h"
#include "MsgThread.h"
#include "Registry.h"
#include "TimingWheel.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The logging library's settings and files go to a temporary folder.
const bool kPrivateFolders = [] {
	// A root that is already set is kept. The initializer runs before main, so both variables are
	// in place before a benchmark starts a thread.
	if (std::getenv(REG_ROOT_ENV)) return true;
	char folder[] = "/tmp/quill-bench-XXXXXX";
	if (!mkdtemp(folder)) return false;
	setenv(REG_ROOT_ENV, (std::string(folder) + "/registry").c_str(), 1);
	setenv("XDG_STATE_HOME", (std::string(folder) + "/state").c_str(), 1);
	return true;
}();

std::atomic<uint64_t> g_handled{0};

int CountMessage(void*, MsgHead*)
{
	g_handled.fetch_add(1, std::memory_order_relaxed);
	return 1;
}

// Has no timeout: it returns only once the handlers have counted that many messages since
// g_handled was last reset.
void WaitHandled(uint64_t count)
{
	while (g_handled.load(std::memory_order_relaxed) < count) std::this_thread::yield();
}

void BM_MessageThread(benchmark::State& state)
{
	const bool copy = state.range(0) != 0;
	MSGTHREAD_Init(8);
	const MsgThreadId id = MSGTHREAD_Create(nullptr, CountMessage, nullptr, nullptr, nullptr, nullptr);
	g_handled = 0;
	uint64_t posted = 0;
	struct {
		MsgHead head;
		uint8_t body[48];
	} msg = {{0, id, 48, 100}, {}};
	for (auto _ : state) {
		if (copy) {
			// The same stack message is posted in every iteration, so this path asks for a copy;
			// the other fills a fresh buffer each time and leaves its release to the receiving
			// side.
			PostMessage(&msg.head, 1);
		} else {
			void* buffer = MSGM_Alloc(sizeof(msg));
			std::memcpy(buffer, &msg, sizeof(msg));
			PostMessage(static_cast<MsgHead*>(buffer), 0);
		}
		++posted;
	}
	// Drains the queue before the teardown, so that no late message counts into the next run,
	// which starts again from 0.
	WaitHandled(posted);
	state.SetItemsProcessed(int64_t(posted));
	MSGTHREAD_Uninit();
}
// Real time, because the handling happens on another thread, whose CPU time the benchmark's own
// thread does not show.
BENCHMARK(BM_MessageThread)->Arg(1)->Arg(0)->ArgName("copy")->UseRealTime();

// The machine: two instances, one per worker, that take every message.
FsmInstId g_instances[2];

int TakeMessage(void*, FsmMsgHead*, uint8_t*)
{
	g_handled.fetch_add(1, std::memory_order_relaxed);
	return FSM_RESULT_DONE;
}

// The four bytes after the head name the worker. Message 101 returns 1 and leaves inst unset, as
// its instance does not exist yet; a 200 with body 1 goes to worker 1 and g_instances[1].
int DispatchByBody(FsmMsgHead* msg, uint32_t* worker, FsmInstId* inst, void*)
{
	uint32_t which;
	std::memcpy(&which, msg + 1, sizeof(which));
	*worker = which;
	if (msg->head.msgId == 101) return 1;
	*inst = g_instances[which];
	return 0;
}

// Puts the instance's own id at the start of its state, where Remember picks it up for the
// dispatcher.
int Construct(void* state, void*)
{
	const FsmInstId id = FSMGetInstId(state);
	std::memcpy(state, &id, sizeof(id));
	return 1;
}

void Destruct(void*, void*) {}
void DispatchFail(int, FsmMsgHead*, void*) {}

int Remember(void* state, FsmMsgHead* msg, uint8_t*)
{
	uint32_t which;
	std::memcpy(&which, msg + 1, sizeof(which));
	std::memcpy(&g_instances[which], state, sizeof(FsmInstId));
	g_handled.fetch_add(1, std::memory_order_relaxed);
	return FSM_RESULT_DONE;
}

FsmHandler FindHandler(uint8_t, uint32_t msgId, void*)
{
	return msgId == 101 ? Remember : TakeMessage;
}

// The buffer is freed here only when the post fails; after a successful post it must not be
// touched.
bool PostToMachine(FsmId fsm, uint32_t msgId, uint32_t worker)
{
	FsmMsgHead* msg = FSMGetMsgBuffer(sizeof(worker));
	std::memset(msg, 0, sizeof(FsmMsgHead));
	msg->head = MsgHead{0, fsm, sizeof(worker), msgId};
	std::memcpy(msg + 1, &worker, sizeof(worker));
	if (FSMPostMsg(msg, 0)) return true;
	FSMFreeMsg(msg);
	return false;
}

void BM_StateMachineTwoWorkers(benchmark::State& state)
{
	MSGTHREAD_Init(8);
	FsmCallbacks cb{};
	cb.dispatch = DispatchByBody;
	cb.instConstruct = Construct;
	cb.instDestruct = Destruct;
	cb.dispatchFail = DispatchFail;
	cb.findHandler = FindHandler;
	const FsmId fsm = FSMCreate("BenchFsm", 1, 2, 8, 16, &cb, nullptr);
	g_handled = 0;
	PostToMachine(fsm, 101, 0);
	PostToMachine(fsm, 101, 1);
	// Both ids must be in g_instances before the first 200 is dispatched.
	WaitHandled(2);
	// Starts at 2 because g_handled already includes the two 101 messages: 1,000 iterations wait
	// for 1,002 and report 1,000.
	uint64_t posted = 2;
	uint32_t worker = 0;
	for (auto _ : state) {
		PostToMachine(fsm, 200, worker);
		worker ^= 1;
		++posted;
	}
	WaitHandled(posted);
	state.SetItemsProcessed(int64_t(posted - 2));
	FSMClose("BenchFsm");
	MSGTHREAD_Uninit();
}
BENCHMARK(BM_StateMachineTwoWorkers)->UseRealTime();

} // namespace
