/*
 * Runs state machines whose instances live in fixed slot pools, one pool per handling thread. A
 * posted message enters through OnThreadMessage; on the first thread RouteMessage picks instance
 * and worker, then HandleMessage finds the slot, calls the handler and applies its result.
 * Deferred messages wait inside their instance and are replayed after a state change. A slot is
 * live while its id has a nonzero generation, which is how stale ids are told from current ones.
 * FSMCreate registers an FSM in a global list once its threads have started, and the last thread
 * to end removes and frees it.
 */
#include "FsmManager.h"

#include "DbgInputScope.h"
#include "DbgTool.h"
#include "MsgQueue.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Header of one pool slot, with the caller's state area right behind it. Handlers see only that
// area, and FSMGetInstId steps back from it to this header.
struct FsmInstance {
	FsmInstance* next; // free list
	MsgQueue deferred;
	FsmInstId id;      // slot alone (generation 0) while free
	uint8_t state;
	uint8_t remoteInput; // made by a message from the network
};
// The state area follows the instance header, suitably aligned.
constexpr size_t kInstHeader = (sizeof(FsmInstance) + 15) & ~size_t(15);

struct FsmRecord;

// One per thread, handed to the thread hooks as user data. In mode 1 the first thread has no pool,
// so pool stays null and slots 0 there.
struct FsmThreadRecord {
	uint8_t first;
	MsgThreadId tid;
	uint32_t slots;
	uint8_t* pool;
	FsmInstance* freeList;
	FsmRecord* fsm;
};

// Shared by all threads of one FSM. It is filled in before the first thread starts; `running`
// decides which exiting thread frees it.
struct FsmRecord {
	uint8_t mode;
	std::atomic<uint32_t> running{0}; // threads still running
	uint16_t threadCount;
	uint32_t stateSize;
	size_t slotSize;
	FsmThreadRecord* threads;
	FsmCallbacks cb;
	void* user;
};

// Values index kCreateErrors, so both must change together.
enum CreateError {
	kNoMemory = 1,
	kInvalidParam = 2,
	kInvalidCallback = 3,
	kThreadFailure = 4,
	kNoSuchFsm = 5,
	kNameTooLong = 6,
};

const char* const kCreateErrors[] = {
	"", "Memory allocate Failure!", "Invalid Param", "Invalid callback", "Create Thread Failure",
	"FSM non-exist", "FSM Name just support up to 32 bytes",
};

// Indexed by FsmDispatchError; FSMGetErrorText also relies on FSM_ERR_NO_HANDLER being the last
// entry.
const char* const kDispatchErrors[] = {
	"SUCCESS", "Message Dispatch Fail", "FSM Id Error", "FSM INST Alloc Fail", "FSM INST Init Fail",
	"FSM Invalid Proc func",
};

// One counter for all FSMs and threads, hence atomic.
std::atomic<uint32_t> g_generation{0};
std::atomic<DbgModule*> g_log{nullptr};
// Live FSMs, so that FSMClose never takes another thread's user data for one.
std::mutex g_fsmsLock;
std::vector<FsmRecord*>* g_fsms = nullptr;

// The module pointer is loaded once, so the null test, the level test and the call all use the
// same value. Nothing is printed while no module is open.
#define FSM_PRINT(lvl, ...)                                                \
	do {                                                                   \
		DbgModule* log_ = g_log.load(std::memory_order_acquire);           \
		if (log_ && log_->level >= (lvl)) DBGTOOL_Print(log_, (lvl), __VA_ARGS__); \
	} while (0)

#define FSM_LOG(lvl, ...)                                                  \
	do {                                                                   \
		DbgModule* log_ = g_log.load(std::memory_order_acquire);           \
		if (log_ && log_->level >= (lvl))                                  \
			DBGTOOL_Log(log_, (lvl), __FILE__, __LINE__, nullptr, __VA_ARGS__); \
	} while (0)

// Generations run 1..4095 and never become 0.
uint32_t NextGeneration()
{
	uint32_t current = g_generation.load();
	uint32_t next;
	// A failed exchange reloads `current`, so `next` is worked out again each round. After 4095
	// comes 1, because generation 0 marks a free slot.
	do {
		next = current >= FSM_MAX_GENERATION ? 1 : current + 1;
	} while (!g_generation.compare_exchange_weak(current, next));
	return next;
}

FsmInstance* SlotAt(const FsmThreadRecord* thread, uint32_t slot)
{
	// Widened to size_t before multiplying, so a large pool does not overflow 32 bits.
	return reinterpret_cast<FsmInstance*>(thread->pool + size_t(slot) * thread->fsm->slotSize);
}

void* StateOf(FsmInstance* inst) { return reinterpret_cast<uint8_t*>(inst) + kInstHeader; }

void FreeMsg(FsmMsgHead* msg) { MSGM_Free(msg); }

// Empties the queue, offering each message to deferredDrop before it is freed. For an instance
// that was constructed this runs after instDestruct, so the hook must not rely on anything
// instDestruct released.
void DropDeferred(FsmThreadRecord* thread, FsmInstance* inst)
{
	const FsmRecord* fsm = thread->fsm;
	while (FsmMsgHead* msg = static_cast<FsmMsgHead*>(MSGQ_Pop(&inst->deferred))) {
		if (fsm->cb.deferredDrop) fsm->cb.deferredDrop(StateOf(inst), msg, fsm->user);
		FreeMsg(msg);
	}
	MSGQ_Init(&inst->deferred);
}

// Takes the head of the free list, or returns null when the pool is used up. The state area is
// already zero, from calloc or from FreeInstance. Slot 5 with generation 3 gets the id 0x300005.
FsmInstance* AllocInstance(FsmThreadRecord* thread)
{
	FsmInstance* inst = thread->freeList;
	if (!inst) return nullptr;
	thread->freeList = inst->next;
	inst->next = nullptr;
	inst->id = (inst->id & FSM_SLOT_MASK) | (NextGeneration() << FSM_SLOT_BITS);
	inst->state = 0;
	return inst;
}

void FreeInstance(FsmThreadRecord* thread, FsmInstance* inst)
{
	// Must come before the state area is cleared, since deferredDrop still receives it.
	DropDeferred(thread, inst);
	// Dropping the generation makes every id handed out for this use stop matching in
	// FindInstance.
	inst->id &= FSM_SLOT_MASK;
	inst->state = 0;
	inst->remoteInput = 0;
	std::memset(StateOf(inst), 0, thread->fsm->stateSize);
	inst->next = thread->freeList;
	thread->freeList = inst;
}

// Looks a slot up by its low 20 bits, then compares the whole id. If slot 5 was reused and now
// holds 0x400005, the old id 0x300005 finds nothing. Ids with generation 0 are refused at once, as
// they would otherwise match a free slot.
FsmInstance* FindInstance(FsmThreadRecord* thread, FsmInstId id)
{
	if ((id >> FSM_SLOT_BITS) == 0 || !thread->pool) return nullptr;
	const uint32_t slot = id & FSM_SLOT_MASK;
	if (slot >= thread->slots) return nullptr;
	FsmInstance* inst = SlotAt(thread, slot);
	return inst->id == id ? inst : nullptr;
}

// The callback only borrows the message, which is freed as soon as it returns.
void Fail(const FsmRecord* fsm, int code, FsmMsgHead* msg)
{
	fsm->cb.dispatchFail(code, msg, fsm->user);
	FreeMsg(msg);
}

FsmHandler FindHandler(const FsmRecord* fsm, uint8_t state, uint32_t msgId)
{
	FsmHandler handler = fsm->cb.findHandler(state, msgId, fsm->user);
	if (!handler) FSM_PRINT(DBG_LEVEL_FAILURE, "%s", kDispatchErrors[FSM_ERR_NO_HANDLER]);
	return handler;
}

// After a state change: every message deferred so far gets one try in the
// new state.
void ReplayDeferred(FsmThreadRecord* thread, FsmInstance* inst)
{
	const FsmRecord* fsm = thread->fsm;
	// The count is fixed before the loop: a message deferred again goes to the back and would
	// otherwise be retried endlessly in the same pass.
	const uint32_t waiting = inst->deferred.length;
	for (uint32_t i = 0; i < waiting; ++i) {
		FsmMsgHead* msg = static_cast<FsmMsgHead*>(MSGQ_Pop(&inst->deferred));
		if (!msg) return;
		const DbgRemoteScope remote(msg->remoteInput != 0);
		const FsmHandler handler = FindHandler(fsm, inst->state, msg->head.msgId);
		if (!handler) {
			FreeMsg(msg);
			continue;
		}
		uint8_t next = inst->state;
		const int result = handler(StateOf(inst), msg, &next);
		if (result == FSM_RESULT_DEFER) {
			MSGQ_Push(&inst->deferred, msg);
		} else if (result == FSM_RESULT_END) {
			fsm->cb.instDestruct(StateOf(inst), fsm->user);
			FreeMsg(msg);
			// FreeInstance also drops the messages still waiting, so the loop must stop here and
			// not touch the queue again.
			FreeInstance(thread, inst);
			return;
		} else if (result != FSM_RESULT_KEPT) {
			FreeMsg(msg);
		}
	}
}

// On the thread that holds the pool.
void HandleMessage(FsmThreadRecord* thread, FsmMsgHead* msg)
{
	const FsmRecord* fsm = thread->fsm;
	const DbgRemoteScope remote(msg->remoteInput != 0);
	FsmInstId id = msg->instId;
	FsmInstance* inst = nullptr;
	// Only a message that RouteMessage marked as new, and that names no instance, takes a slot.
	// Everything else must resolve to a live one.
	if (id == 0 && msg->newInstance == 1) {
		inst = AllocInstance(thread);
		if (!inst) {
			FSM_LOG(DBG_LEVEL_FAILURE, "%s", kDispatchErrors[FSM_ERR_ALLOC]);
			Fail(fsm, FSM_ERR_ALLOC, msg);
			return;
		}
		inst->remoteInput = msg->remoteInput != 0 ? 1 : 0;
		if (!fsm->cb.instConstruct(StateOf(inst), fsm->user)) {
			// A failed construct is not followed by instDestruct. instConstruct must undo its own
			// partial work, because the state area is only zeroed here.
			FreeInstance(thread, inst);
			FSM_LOG(DBG_LEVEL_FAILURE, "%s", kDispatchErrors[FSM_ERR_INIT]);
			Fail(fsm, FSM_ERR_INIT, msg);
			return;
		}
	} else {
		// Last chance for a message without an id. If the hook is absent or yields 0, FindInstance
		// returns null and the message fails with FSM_ERR_INST_ID.
		if (id == 0 && fsm->cb.getInstId) id = fsm->cb.getInstId(msg, fsm->user);
		inst = FindInstance(thread, id);
		if (!inst) {
			FSM_PRINT(DBG_LEVEL_FAILURE, "%s: %x", kDispatchErrors[FSM_ERR_INST_ID], id);
			Fail(fsm, FSM_ERR_INST_ID, msg);
			return;
		}
	}

	// Also the instance's timers: what it does, the network made it do.
	const DbgRemoteScope made(inst->remoteInput != 0);
	void* state = StateOf(inst);
	// Runs before the handler lookup, so it also sees messages that turn out to have no handler.
	if (fsm->cb.preHandle) fsm->cb.preHandle(state, msg, fsm->user);
	const FsmHandler handler = FindHandler(fsm, inst->state, msg->head.msgId);
	if (!handler) {
		FreeMsg(msg);
		return;
	}
	// Preset to the current state, so a handler that does not write it causes no change.
	uint8_t next = inst->state;
	const int result = handler(state, msg, &next);
	switch (result) {
	case FSM_RESULT_DONE:
	case FSM_RESULT_KEPT:
		// The hook runs before the new state is stored. It also gets a message the handler kept,
		// so the handler must not have freed that one yet.
		if (fsm->cb.msgDone) fsm->cb.msgDone(state, msg, fsm->user);
		if (next != inst->state) {
			inst->state = next;
			// The replay may end the instance and free its slot, so neither `inst` nor `state` may
			// be used afterwards. The message is independent of the slot and is freed below.
			ReplayDeferred(thread, inst);
		}
		if (result == FSM_RESULT_DONE) FreeMsg(msg);
		break;
	case FSM_RESULT_DEFER:
		// Once queued, the message belongs to the instance until a replay or DropDeferred takes it
		// out.
		if (!MSGQ_Push(&inst->deferred, msg)) FreeMsg(msg);
		break;
	case FSM_RESULT_FAIL_4:
	case FSM_RESULT_FAIL_5:
	case FSM_RESULT_FAIL_6:
		if (fsm->cb.msgDone) fsm->cb.msgDone(state, msg, fsm->user);
		FreeMsg(msg);
		break;
	case FSM_RESULT_END:
		if (fsm->cb.msgDone) fsm->cb.msgDone(state, msg, fsm->user);
		// The order matters: the hook and instDestruct need the state area that FreeInstance then
		// zeroes.
		fsm->cb.instDestruct(state, fsm->user);
		FreeInstance(thread, inst);
		FreeMsg(msg);
		break;
	// FSM_RESULT_IGNORE lands here, as does any value outside the enum.
	default:
		FreeMsg(msg);
		break;
	}
}

// On the first thread: decide the instance and the worker.
void RouteMessage(FsmThreadRecord* thread, FsmMsgHead* msg)
{
	FsmRecord* fsm = thread->fsm;
	const DbgRemoteScope remote(msg->remoteInput != 0);
	// The first thread is not a worker: with a threadCount of 5 the valid worker indexes are 0 to
	// 3.
	const uint32_t workers = fsm->mode == 1 ? fsm->threadCount - 1u : 1u;
	uint32_t worker = msg->workerIndex;
	// Without a generation there is no usable instance id, so the callback decides. A message that
	// already carries a full id skips dispatch and must bring its worker index along.
	if ((msg->instId >> FSM_SLOT_BITS) == 0) {
		// Clears what the sender left there; a callback that writes no index selects the first
		// worker.
		worker = 0;
		FsmInstId inst = 0;
		const int result = fsm->cb.dispatch(msg, &worker, &inst, fsm->user);
		// A result of 0 or below means an existing instance; only values above 1 are failures.
		if (result > 1 || (fsm->mode == 1 && worker >= workers)) {
			FSM_PRINT(DBG_LEVEL_FAILURE, "%s ret=%d thrdIdx=%ld", kDispatchErrors[FSM_ERR_DISPATCH],
				result, static_cast<long>(worker));
			Fail(fsm, FSM_ERR_DISPATCH, msg);
			return;
		}
		msg->newInstance = result == 1 ? 1 : 0;
		msg->instId = inst;
	} else if (fsm->mode == 1 && worker >= workers) {
		// An instance id without a valid worker: nothing can tell its owner.
		FSM_PRINT(DBG_LEVEL_FAILURE, "%s ret=%d thrdIdx=%ld", kDispatchErrors[FSM_ERR_DISPATCH],
			0, static_cast<long>(worker));
		Fail(fsm, FSM_ERR_DISPATCH, msg);
		return;
	}

	// The only thread also holds the pool, so the message is handled at once without being queued
	// again.
	if (fsm->mode == 0) {
		msg->workerIndex = 0;
		HandleMessage(thread, msg);
		return;
	}
	msg->workerIndex = uint8_t(worker);
	// threads[0] is the first thread, so worker 0 is threads[1].
	msg->head.target = fsm->threads[worker + 1].tid;
	// In a queue the length includes the rest of the FSM head; OnThreadMessage takes it off again.
	// With 10 bytes after the head it travels as 26.
	msg->head.length += FSM_HEAD_EXTRA;
	if (!PostMessage(&msg->head, 0)) {
		// The post was refused, so the message is still ours: restore the length for dispatchFail,
		// then Fail frees it.
		msg->head.length -= FSM_HEAD_EXTRA;
		Fail(fsm, FSM_ERR_DISPATCH, msg);
	}
}

// Entry point for every thread of an FSM. It turns the queued length back into the count of bytes
// after the FSM head, then routes on the first thread or handles on a worker.
int OnThreadMessage(void* user, MsgHead* raw)
{
	FsmThreadRecord* thread = static_cast<FsmThreadRecord*>(user);
	FsmMsgHead* msg = reinterpret_cast<FsmMsgHead*>(raw);
	// Every MSGM payload holds at least the 32-byte FSM head; a message too
	// short to have carried one was never an FSM message.
	if (raw->length < FSM_HEAD_EXTRA) {
		FreeMsg(msg);
		return 0;
	}
	raw->length -= FSM_HEAD_EXTRA;
	if (thread->first) {
		RouteMessage(thread, msg);
	} else {
		HandleMessage(thread, msg);
	}
	return 0; // the engine owns FSM messages
}

void OnThreadStart(void* user)
{
	const FsmThreadRecord* thread = static_cast<FsmThreadRecord*>(user);
	const FsmRecord* fsm = thread->fsm;
	if (thread->first && fsm->cb.onStart) fsm->cb.onStart(fsm->user);
}

// Clearing the pointers lets FreeRecords call this again for a pool that OnThreadExit has already
// freed.
void FreePool(FsmThreadRecord* thread)
{
	std::free(thread->pool);
	thread->pool = nullptr;
	thread->freeList = nullptr;
}

void ForgetFsm(FsmRecord* fsm);

void FreeRecords(FsmRecord* fsm)
{
	// Unlisted first, so that FindFsm cannot reach a record that is being deleted. An FSM that
	// failed during creation was never listed, and this does nothing.
	ForgetFsm(fsm);
	for (uint16_t i = 0; i < fsm->threadCount; ++i) FreePool(&fsm->threads[i]);
	delete[] fsm->threads;
	delete fsm;
}

// Runs on the ending thread itself, so its instances are destructed where they were handled. Slots
// are not returned to the free list because the whole pool goes right after.
void OnThreadExit(void* user, uint32_t)
{
	FsmThreadRecord* thread = static_cast<FsmThreadRecord*>(user);
	FsmRecord* fsm = thread->fsm;
	if (thread->first && fsm->cb.onExit) fsm->cb.onExit(fsm->user);
	if (thread->pool) {
		for (uint32_t slot = 0; slot < thread->slots; ++slot) {
			FsmInstance* inst = SlotAt(thread, slot);
			if ((inst->id >> FSM_SLOT_BITS) == 0) continue;
			fsm->cb.instDestruct(StateOf(inst), fsm->user);
			DropDeferred(thread, inst);
		}
		FreePool(thread);
	}
	// The threads end one after another; the last one frees the FSM.
	if (fsm->running.fetch_sub(1) == 1) FreeRecords(fsm);
}

bool AllocPool(FsmThreadRecord* thread)
{
	const size_t slotSize = thread->fsm->slotSize;
	// calloc gives zeroed state areas, the same condition FreeInstance leaves behind.
	thread->pool = static_cast<uint8_t*>(std::calloc(thread->slots, slotSize));
	if (!thread->pool) return false;
	// Each slot pushed on the head: the highest slot is taken first.
	for (uint32_t slot = 0; slot < thread->slots; ++slot) {
		FsmInstance* inst = SlotAt(thread, slot);
		// Generation 0 marks the slot as free; the slot number stays in the id for good.
		inst->id = slot;
		MSGQ_Init(&inst->deferred);
		inst->next = thread->freeList;
		thread->freeList = inst;
	}
	return true;
}

void RegisterFsm(FsmRecord* fsm)
{
	std::lock_guard<std::mutex> lock(g_fsmsLock);
	if (!g_fsms) g_fsms = new std::vector<FsmRecord*>;
	// The log module is opened for the first live FSM and shared by later ones; ForgetFsm releases
	// it with the last.
	if (g_fsms->empty()) g_log.store(DBGTOOL_Init("fsmManager"));
	g_fsms->push_back(fsm);
}

// The FSM whose first thread has the record `first`, with its thread ids;
// null when it is none (the pointer is only compared, never read).
FsmRecord* FindFsm(const void* first, std::vector<MsgThreadId>* tids)
{
	std::lock_guard<std::mutex> lock(g_fsmsLock);
	if (!g_fsms || !first) return nullptr;
	for (FsmRecord* fsm : *g_fsms) {
		if (&fsm->threads[0] != first) continue;
		// The ids are copied under the lock, so the caller need not read the record, which the
		// FSM's last thread may delete.
		for (uint16_t i = 0; i < fsm->threadCount; ++i) tids->push_back(fsm->threads[i].tid);
		return fsm;
	}
	return nullptr;
}

// Called as the last thread of an FSM ends, however it was ended.
void ForgetFsm(FsmRecord* fsm)
{
	std::lock_guard<std::mutex> lock(g_fsmsLock);
	if (!g_fsms) return;
	const auto it = std::find(g_fsms->begin(), g_fsms->end(), fsm);
	if (it == g_fsms->end()) return;
	g_fsms->erase(it);
	if (g_fsms->empty()) {
		// The pointer is cleared before the release, so later log calls find null.
		if (DbgModule* log = g_log.exchange(nullptr)) DBGTOOL_Release(log);
	}
}

FsmId CreateFailed(int code)
{
	FSM_PRINT(DBG_LEVEL_FAILURE, "%s", kCreateErrors[code]);
	return 0;
}

bool ValidCallbacks(const FsmCallbacks* cb)
{
	return cb->dispatch && cb->instConstruct && cb->instDestruct && cb->dispatchFail && cb->findHandler;
}

} // namespace

FsmId FSMCreate(const char* name, int mode, uint32_t workers, uint32_t instances,
	uint32_t stateSize, const FsmCallbacks* callbacks, void* user)
{
	// Any mode other than 1 is treated as the single-thread mode.
	if (mode != 1) mode = 0;
	if (!name || !name[0] || instances == 0 || stateSize == 0 || !callbacks
		|| (mode == 1 && instances < workers)) {
		return CreateFailed(kInvalidParam);
	}
	if (std::strlen(name) >= FSM_NAME_SIZE) return CreateFailed(kNameTooLong);
	if (!ValidCallbacks(callbacks)) return CreateFailed(kInvalidCallback);

	uint32_t threadCount = 1;
	uint32_t perPool = instances;
	if (mode == 1) {
		if (workers == 0) workers = 2;
		// The worker index travels in one byte.
		if (workers > 256) return CreateFailed(kInvalidParam);
		// Rounded up so that the pools together hold at least the requested number: 10 instances
		// on 4 workers give 3 slots each, 12 in all.
		perPool = instances / workers + (instances % workers ? 1 : 0);
		threadCount = workers + 1;
	}
	// A slot number has to fit the 20 slot bits of an instance id.
	perPool = std::min(perPool, FSM_MAX_POOL);

	FsmRecord* fsm = new (std::nothrow) FsmRecord;
	// The trailing parentheses zero the records. The error path below needs that to recognise
	// threads that were never started by their tid of 0.
	FsmThreadRecord* threads = new (std::nothrow) FsmThreadRecord[threadCount]();
	if (!fsm || !threads) {
		delete fsm;
		delete[] threads;
		return CreateFailed(kNoMemory);
	}
	fsm->mode = uint8_t(mode);
	fsm->threadCount = uint16_t(threadCount);
	fsm->stateSize = stateSize;
	// Rounded up to a multiple of 16 to keep every slot aligned: 100 bytes become 112.
	fsm->slotSize = (kInstHeader + stateSize + 15) & ~size_t(15);
	fsm->threads = threads;
	fsm->cb = *callbacks;
	fsm->user = user;

	int error = 0;
	uint32_t started = 0;
	for (uint32_t i = 0; i < threadCount && !error; ++i) {
		FsmThreadRecord& thread = threads[i];
		// The record must be complete before the thread is created, since its hooks read it from
		// their first call.
		thread.first = i == 0 ? 1 : 0;
		thread.fsm = fsm;
		const bool holdsPool = mode == 0 || i > 0;
		if (holdsPool) {
			thread.slots = perPool;
			if (!AllocPool(&thread)) {
				error = kNoMemory;
				break;
			}
		}
		// Counted before the thread exists, because its exit hook counts down; a failed creation
		// takes the count back.
		fsm->running.fetch_add(1);
		// Only the first thread carries the name, which is how FSMClose finds the FSM.
		thread.tid = MSGTHREAD_Create(i == 0 ? name : nullptr, OnThreadMessage, OnThreadStart,
			OnThreadExit, &thread, nullptr);
		if (!thread.tid) {
			fsm->running.fetch_sub(1);
			error = kThreadFailure;
			break;
		}
		++started;
	}

	if (error) {
		// With no thread running no exit hook will free anything, so it is done here.
		if (started == 0) {
			FreeRecords(fsm);
		} else {
			// Pools of threads that never started; the started ones free
			// theirs, and the last of them the records.
			std::vector<MsgThreadId> tids;
			for (uint32_t i = 0; i < threadCount; ++i) {
				if (threads[i].tid) {
					tids.push_back(threads[i].tid);
				} else {
					FreePool(&threads[i]);
				}
			}
			// Works on copied ids, since the last thread to end deletes the records while this
			// loop may still be running.
			for (MsgThreadId tid : tids) MSGTHREAD_Destroy(tid, 0);
		}
		return CreateFailed(error);
	}
	RegisterFsm(fsm);
	return threads[0].tid;
}

int FSMClose(const char* name)
{
	const FsmId id = MSGTHREAD_FindByName(name, nullptr);
	// The name may be any message thread's: only a live FSM is trusted.
	std::vector<MsgThreadId> tids;
	if (!id || !FindFsm(MSGTHREAD_GetUserData(id), &tids)) {
		FSM_LOG(DBG_LEVEL_FAILURE, "Named '%s' %s", name ? name : "", kCreateErrors[kNoSuchFsm]);
		return 0;
	}
	// Each thread's exit hook destructs its instances; the last frees the FSM.
	for (MsgThreadId tid : tids) MSGTHREAD_Destroy(tid, 0);
	return 1;
}

int FSMPostMsg(FsmMsgHead* msg, int copy)
{
	if (!msg || msg->head.target == 0) return 0;
	// Only the dispatch callback decides on new instances, so a value left in the buffer is
	// cleared.
	msg->newInstance = 0;
	msg->remoteInput = DBGTOOL_InRemoteInput() ? 1 : 0;
	msg->head.length += FSM_HEAD_EXTRA;
	const int posted = PostMessage(&msg->head, copy);
	// A refused message, and a copied one, stay the caller's as they were.
	if (!posted || copy) msg->head.length -= FSM_HEAD_EXTRA;
	return posted;
}

TimerId FSMTimerCreate(MsgThreadId owner, FsmInstId instance, uint32_t timerData)
{
	// The words overlay the FSM head after `head`: flags, timerData, reserved2, instId. Zero flags
	// mean no new instance, and the full instance id lets the expiry skip dispatch.
	const uint32_t data[4] = {0, timerData, 0, instance};
	return TIMER_Create(owner, data);
}

int FSMTimerSetData(TimerId id, FsmInstId instance, uint32_t timerData)
{
	const uint32_t data[4] = {0, timerData, 0, instance};
	return TIMER_SetData(id, data);
}

uint32_t FSMTimerGetData(const FsmMsgHead* msg)
{
	// A timer whose data really is 0xFFFFFFFF cannot be told from the error value.
	if (!msg || msg->head.msgId != MSG_ID_TIMER) return 0xFFFFFFFFu;
	return msg->timerData;
}

// Accepts only a pointer to the start of a state area, because it subtracts the header size to
// reach the id.
FsmInstId FSMGetInstId(const void* state)
{
	if (!state) return 0;
	const FsmInstance* inst = reinterpret_cast<const FsmInstance*>(static_cast<const uint8_t*>(state) - kInstHeader);
	return (inst->id >> FSM_SLOT_BITS) ? inst->id : 0;
}

const char* FSMGetErrorText(int code)
{
	if (code < 0 || code > FSM_ERR_NO_HANDLER) return nullptr;
	return kDispatchErrors[code];
}

FsmMsgHead* FSMGetMsgBuffer(uint32_t n)
{
	// Checked by subtraction, so that a huge n cannot wrap the sum below.
	if (n > MSGM_MAX_PAYLOAD - sizeof(FsmMsgHead)) return nullptr;
	return static_cast<FsmMsgHead*>(MSGM_Alloc(uint32_t(sizeof(FsmMsgHead)) + n));
}

void FSMFreeMsg(void* msg)
{
	if (msg) MSGM_Free(msg);
}
