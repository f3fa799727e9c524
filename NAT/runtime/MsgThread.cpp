#include "MsgThread.h"

#include "DbgTool.h"
#include "Lookup3.h"
#include "MsgQueue.h"
#include "SyncLib.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace {

struct MsgThreadRecord {
	std::atomic<uint32_t> systemId{0};
	MsgThreadId id = 0;
	SyncThread* thread = nullptr;
	void* user = nullptr;
	char name[MSGTHREAD_NAME_SIZE] = {};
	MsgThreadHandler handler = nullptr;
	MsgThreadStartHook startHook = nullptr;
	MsgThreadExitHook exitHook = nullptr;
	SyncSemaphore* wake = nullptr;
	SyncMutex* queueLock = nullptr;
	MsgQueue queue = {};
	std::atomic<uint32_t> stop{0};
	std::atomic<uint32_t> exitCode{0};
	// One reference for the slot and one per post in flight; the last one
	// frees the record.
	std::atomic<uint32_t> refs{1};
	bool dying = false;   // refuses posts; guarded by the slot lock
	bool joining = false; // someone waits for the thread; guarded by the table lock
};

struct NameEntry {
	NameEntry* next;
	MsgThreadId id;
	char name[MSGTHREAD_NAME_SIZE];
};

// Process-wide table. Constant-initialised: static constructors of other
// files may post before any dynamic initialisation here has run.
struct ThreadTable {
	std::atomic<bool> started{false};
	uint32_t size = 0;
	uint32_t live = 0;
	SyncMutex* lock = nullptr; // recursive; slots, live count, names, growth
	// Leaf lock: held only to read or change a slot and take a reference.
	// Posts take it instead of the table lock, so the timer lock is never
	// ordered before the table lock.
	std::mutex slotLock;
	MsgThreadRecord** slots = nullptr;
	NameEntry** buckets = nullptr;
	std::atomic<int> pendingJoins{0};
};

ThreadTable g;
std::mutex g_startStop; // Init and Uninit against each other
std::atomic<DbgModule*> g_log{nullptr};
thread_local MsgThreadRecord* t_current = nullptr;

const char* const kPostReasons[] = {
	"Success!",
	"MsgThread module not initial!",
	"Message pointer NULL!",
	"Message id invalid!",
	"Thread ID invalid!",
	"Thread not exist!",
	"Message too long!",
	"Memory allocate failed!",
	"Invalid memory!",
};

#define MT_LOG(lvl, ...)                                                   \
	do {                                                                   \
		DbgModule* log_ = g_log.load(std::memory_order_acquire);           \
		if (log_ && log_->level >= (lvl)) DBGTOOL_Print(log_, (lvl), __VA_ARGS__); \
	} while (0)

uint32_t NameBucket(const char* name, uint32_t buckets)
{
	return LOOKUP3_HashLittle(name, std::strlen(name), 0) % buckets;
}

// Name index operations; the caller holds the table lock.
NameEntry* FindName(const char* name)
{
	for (NameEntry* e = g.buckets[NameBucket(name, g.size)]; e; e = e->next) {
		if (std::strcmp(e->name, name) == 0) return e;
	}
	return nullptr;
}

bool AddName(const char* name, MsgThreadId id)
{
	NameEntry* entry = new (std::nothrow) NameEntry{};
	if (!entry) return false;
	entry->id = id;
	std::memcpy(entry->name, name, std::strlen(name) + 1);
	NameEntry*& head = g.buckets[NameBucket(name, g.size)];
	entry->next = head;
	head = entry;
	return true;
}

void RemoveName(const char* name)
{
	if (!name[0]) return;
	for (NameEntry** link = &g.buckets[NameBucket(name, g.size)]; *link; link = &(*link)->next) {
		if (std::strcmp((*link)->name, name) == 0) {
			NameEntry* gone = *link;
			*link = gone->next;
			delete gone;
			return;
		}
	}
}

void FreeNames(NameEntry** buckets, uint32_t count)
{
	for (uint32_t i = 0; i < count; ++i) {
		for (NameEntry* e = buckets[i]; e;) {
			NameEntry* next = e->next;
			delete e;
			e = next;
		}
	}
	delete[] buckets;
}

void FreeRecord(MsgThreadRecord* rec)
{
	MSGQ_Clear(&rec->queue);
	SYNC_DeleteMutex(rec->queueLock);
	SYNC_DeleteSemaphore(rec->wake);
	delete rec;
}

void DropRef(MsgThreadRecord* rec)
{
	if (rec->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeRecord(rec);
}

// A counted reference to the live record of `id`, or the refusal reason.
MsgPostResult AcquireTarget(MsgThreadId id, MsgThreadRecord** out)
{
	std::lock_guard<std::mutex> lock(g.slotLock);
	if (!g.slots) return MSG_POST_NOT_STARTED;
	if (id == 0 || id > g.size) return MSG_POST_BAD_THREAD_ID;
	MsgThreadRecord* rec = g.slots[id - 1];
	if (!rec || rec->dying) return MSG_POST_NO_THREAD;
	rec->refs.fetch_add(1, std::memory_order_relaxed);
	*out = rec;
	return MSG_POST_OK;
}

void SetSlot(uint32_t index, MsgThreadRecord* rec)
{
	std::lock_guard<std::mutex> lock(g.slotLock);
	g.slots[index] = rec;
}

void MarkDying(MsgThreadRecord* rec)
{
	std::lock_guard<std::mutex> lock(g.slotLock);
	rec->dying = true;
}

void Enqueue(MsgThreadRecord* rec, void* payload)
{
	SYNC_LockMutex(rec->queueLock);
	MSGQ_Push(&rec->queue, payload);
	SYNC_UnlockMutex(rec->queueLock);
	// At most one wake-up is pending; the thread drains the whole queue.
	SYNC_ReleaseSemaphore(rec->wake, 1);
}

void* CopyMessage(const MsgHead* msg)
{
	const uint32_t size = std::max<uint32_t>(msg->length + sizeof(MsgHead), MSGM_MIN_PAYLOAD);
	void* payload = MSGM_Alloc(size);
	if (payload) std::memcpy(payload, msg, msg->length + sizeof(MsgHead));
	return payload;
}

// Queues a body-less control message on a record the caller keeps alive.
bool PostControl(MsgThreadRecord* rec, uint32_t msgId)
{
	const MsgHead head{0, rec->id, 0, msgId};
	void* payload = CopyMessage(&head);
	if (payload) Enqueue(rec, payload);
	return payload != nullptr;
}

// Asks a thread to end; the caller holds the table lock.
void RequestStop(MsgThreadRecord* rec, uint32_t exitCode)
{
	rec->exitCode.store(exitCode);
	rec->stop.store(1);
	// Without memory for the exit message the stop flag alone ends the
	// thread; the wake-up is what matters.
	if (!PostControl(rec, MSG_ID_EXIT)) SYNC_ReleaseSemaphore(rec->wake, 1);
	MarkDying(rec);
	--g.live;
}

// After the thread has ended: frees its slot and name; the caller holds the
// table lock.
void ReleaseSlot(MsgThreadRecord* rec)
{
	RemoveName(rec->name);
	SetSlot(rec->id - 1, nullptr);
	DropRef(rec);
}

void TraceMessage(const MsgThreadRecord* rec, const MsgHead* msg, uint32_t systemId)
{
	DbgModule* log = g_log.load(std::memory_order_acquire);
	if (!log || log->level < DBG_LEVEL_TRACE) return;
	DBGTOOL_Print(log, DBG_LEVEL_TRACE, "tid(O%lu-C%lu:M%lu) msgId=%u msglen=%lu qlen=%u qtotal=%u",
		static_cast<unsigned long>(systemId), static_cast<unsigned long>(rec->id),
		static_cast<unsigned long>(msg->target), msg->msgId, static_cast<unsigned long>(msg->length),
		rec->queue.length, rec->queue.pushedTotal);
}

// Handles one popped message; true when it was the exit message.
bool HandleOne(MsgThreadRecord* rec, MsgHead* msg)
{
	if (msg->msgId == MSG_ID_START) {
		if (rec->startHook) rec->startHook(rec->user);
		MSGM_Free(msg);
		return false;
	}
	if (msg->msgId == MSG_ID_EXIT) {
		if (rec->exitHook) rec->exitHook(rec->user, rec->exitCode.load());
		MSGM_Free(msg);
		return true;
	}
	if (!rec->handler || rec->handler(rec->user, msg) != 0) MSGM_Free(msg);
	return false;
}

uint32_t MsgThreadProc(SyncThread* self)
{
	MsgThreadRecord* rec = static_cast<MsgThreadRecord*>(SYNC_GetThreadArg(self));
	t_current = rec;
	const uint32_t systemId = SYNC_GetCurrentThreadId();
	bool exitHandled = false;
	// The start message was queued before the thread existed, so it is
	// first; it runs even when the thread is stopped before it got going.
	bool first = true;
	while (!exitHandled && (first || !rec->stop.load())) {
		SYNC_WaitSemaphore(rec->wake, SYNC_INFINITE);
		// At most one more message is handled once the stop flag is set.
		while (!exitHandled && (first || !rec->stop.load())) {
			SYNC_LockMutex(rec->queueLock);
			MsgHead* msg = static_cast<MsgHead*>(MSGQ_Pop(&rec->queue));
			if (msg) TraceMessage(rec, msg, systemId);
			SYNC_UnlockMutex(rec->queueLock);
			if (!msg) break;
			first = false;
			exitHandled = HandleOne(rec, msg);
		}
	}
	// Exactly once, however the thread was stopped.
	if (!exitHandled && rec->exitHook) rec->exitHook(rec->user, rec->exitCode.load());
	t_current = nullptr;
	return rec->exitCode.load();
}

bool AllocateTable(uint32_t size, MsgThreadRecord*** slots, NameEntry*** buckets)
{
	*slots = new (std::nothrow) MsgThreadRecord*[size]();
	*buckets = new (std::nothrow) NameEntry*[size]();
	if (*slots && *buckets) return true;
	delete[] *slots;
	delete[] *buckets;
	return false;
}

int GrowTable(uint32_t max)
{
	SYNC_LockMutex(g.lock);
	int result = 1;
	if (max > g.size) {
		MsgThreadRecord** slots;
		NameEntry** buckets;
		if (AllocateTable(max, &slots, &buckets)) {
			// Re-hash every name under the new bucket count.
			for (uint32_t i = 0; i < g.size; ++i) {
				for (NameEntry* e = g.buckets[i]; e;) {
					NameEntry* next = e->next;
					NameEntry*& head = buckets[NameBucket(e->name, max)];
					e->next = head;
					head = e;
					e = next;
				}
			}
			delete[] g.buckets;
			g.buckets = buckets;
			std::lock_guard<std::mutex> lock(g.slotLock);
			std::copy(g.slots, g.slots + g.size, slots);
			delete[] g.slots;
			g.slots = slots;
			g.size = max;
		} else {
			result = 0;
		}
	}
	SYNC_UnlockMutex(g.lock);
	return result;
}

void RegisterLog()
{
	if (!g_log.load()) g_log.store(DBGTOOL_Init("msgThread"));
}

} // namespace

int MSGTHREAD_Init(uint32_t max)
{
	std::lock_guard<std::mutex> startStop(g_startStop);
	RegisterLog();
	if (max == 0 || max > MSGTHREAD_MAX_THREADS) max = MSGTHREAD_MAX_THREADS;
	if (g.started.load()) return GrowTable(max);

	MsgThreadRecord** slots;
	NameEntry** buckets;
	if (!AllocateTable(max, &slots, &buckets)) return 0;
	SyncMutex* lock = SYNC_CreateMutex();
	if (!lock) {
		delete[] slots;
		delete[] buckets;
		return 0;
	}
	g.lock = lock;
	g.buckets = buckets;
	g.live = 0;
	{
		std::lock_guard<std::mutex> slotLock(g.slotLock);
		g.slots = slots;
		g.size = max;
	}
	g.started.store(true);
	return 1;
}

void MSGTHREAD_Uninit()
{
	std::lock_guard<std::mutex> startStop(g_startStop);
	if (!g.started.load()) return;

	SYNC_LockMutex(g.lock);
	g.started.store(false);
	for (uint32_t i = 0; i < g.size; ++i) {
		MsgThreadRecord* rec = g.slots[i];
		if (!rec || rec->joining) continue;
		if (!rec->dying) RequestStop(rec, 0);
		rec->joining = true;
		// Wait without the table lock: the ending thread's hooks may call in.
		SYNC_UnlockMutex(g.lock);
		SYNC_DestroyThread(rec->thread, 1);
		SYNC_LockMutex(g.lock);
		ReleaseSlot(rec);
	}
	// A destroy that began before the stop may still wait for its thread.
	while (g.pendingJoins.load() > 0) {
		SYNC_UnlockMutex(g.lock);
		SYNC_Sleep(1);
		SYNC_LockMutex(g.lock);
	}
	FreeNames(g.buckets, g.size);
	g.buckets = nullptr;
	{
		std::lock_guard<std::mutex> slotLock(g.slotLock);
		delete[] g.slots;
		g.slots = nullptr;
		g.size = 0;
	}
	g.live = 0;
	SyncMutex* lock = g.lock;
	g.lock = nullptr;
	SYNC_UnlockMutex(lock);
	SYNC_DeleteMutex(lock);
	// Only now: the joined threads may have been tracing through the module.
	if (DbgModule* log = g_log.exchange(nullptr)) DBGTOOL_Release(log);
}

MsgThreadId MSGTHREAD_Create(const char* name, MsgThreadHandler handler,
	MsgThreadStartHook startHook, MsgThreadExitHook exitHook, void* user, MsgThreadId* out)
{
	if (!g.started.load()) {
		MT_LOG(DBG_LEVEL_FAILURE, "Uninited! ");
		return 0;
	}
	if (out) *out = 0;
	if (!name) name = "";
	if (std::strlen(name) >= MSGTHREAD_NAME_SIZE) {
		MT_LOG(DBG_LEVEL_FAILURE, "Thread Name too long, Only support up to 32 bytes threadName!");
		return 0;
	}

	SYNC_LockMutex(g.lock);
	if (!g.started.load()) {
		SYNC_UnlockMutex(g.lock);
		return 0;
	}
	if (name[0] && FindName(name)) {
		MT_LOG(DBG_LEVEL_FAILURE, "Named '%s' thread exist!", name);
		SYNC_UnlockMutex(g.lock);
		return 0;
	}
	uint32_t slot = g.size;
	if (g.live < g.size) {
		slot = 0;
		while (slot < g.size && g.slots[slot]) ++slot;
	}
	if (slot == g.size) {
		MT_LOG(DBG_LEVEL_FAILURE, "Thread limited! max=%ld real=%ld",
			static_cast<long>(g.size), static_cast<long>(g.live));
		SYNC_UnlockMutex(g.lock);
		return 0;
	}

	MsgThreadRecord* rec = new (std::nothrow) MsgThreadRecord;
	if (!rec) {
		SYNC_UnlockMutex(g.lock);
		return 0;
	}
	rec->handler = handler;
	rec->startHook = startHook;
	rec->exitHook = exitHook;
	rec->user = user;
	rec->id = slot + 1;
	rec->queueLock = SYNC_CreateMutex();
	rec->wake = SYNC_CreateSemaphore(1, 1);
	MSGQ_Init(&rec->queue);
	std::memcpy(rec->name, name, std::strlen(name) + 1);
	if (!rec->queueLock || !rec->wake || (name[0] && !AddName(name, rec->id))) {
		FreeRecord(rec);
		SYNC_UnlockMutex(g.lock);
		return 0;
	}
	// Queued before the thread exists and before anyone can post to it, so
	// the start hook runs first.
	if (!PostControl(rec, MSG_ID_START)) {
		RemoveName(rec->name);
		FreeRecord(rec);
		SYNC_UnlockMutex(g.lock);
		return 0;
	}
	SetSlot(slot, rec);

	rec->thread = SYNC_CreateThread(MsgThreadProc, rec);
	if (!rec->thread) {
		SetSlot(slot, nullptr);
		RemoveName(rec->name);
		FreeRecord(rec);
		SYNC_UnlockMutex(g.lock);
		return 0;
	}
	++g.live;
	rec->systemId.store(SYNC_GetThreadId(rec->thread));
	const MsgThreadId id = rec->id;
	SYNC_UnlockMutex(g.lock);
	if (out) *out = id;
	return id;
}

int MSGTHREAD_Destroy(MsgThreadId id, uint32_t exitCode)
{
	if (!g.started.load() || id == 0) return 0;
	SYNC_LockMutex(g.lock);
	if (!g.started.load() || id > g.size || !g.slots[id - 1] || g.slots[id - 1]->dying) {
		SYNC_UnlockMutex(g.lock);
		return 0;
	}
	MsgThreadRecord* rec = g.slots[id - 1];
	RequestStop(rec, exitCode);
	if (SYNC_IsCurrentThread(rec->thread)) {
		SYNC_SetThreadStop(rec->thread);
		SYNC_UnlockMutex(g.lock);
		return 1;
	}
	rec->joining = true;
	g.pendingJoins.fetch_add(1);
	SYNC_UnlockMutex(g.lock);

	SYNC_DestroyThread(rec->thread, 1);

	SYNC_LockMutex(g.lock);
	ReleaseSlot(rec);
	g.pendingJoins.fetch_sub(1);
	SYNC_UnlockMutex(g.lock);
	return 1;
}

MsgThreadId MSGTHREAD_FindByName(const char* name, MsgThreadId* out)
{
	MsgThreadId id = 0;
	if (name && name[0] && g.started.load()) {
		SYNC_LockMutex(g.lock);
		if (g.started.load()) {
			const NameEntry* entry = FindName(name);
			if (entry && !g.slots[entry->id - 1]->dying) id = entry->id;
		}
		SYNC_UnlockMutex(g.lock);
	}
	if (out) *out = id;
	return id;
}

void* MSGTHREAD_GetUserData(MsgThreadId id)
{
	if (!g.started.load() || id == 0) return nullptr;
	void* user = nullptr;
	SYNC_LockMutex(g.lock);
	if (g.started.load() && id <= g.size) {
		const MsgThreadRecord* rec = g.slots[id - 1];
		if (rec && !rec->dying) user = rec->user;
	}
	SYNC_UnlockMutex(g.lock);
	return user;
}

MsgThreadId MSGTHREAD_GetCurrentId()
{
	if (!g.started.load() || !t_current) return 0;
	return t_current->id;
}

MsgPostResult MSGTHREAD_Post(MsgHead* msg, int copy, bool checkMsgId)
{
	MsgPostResult result = MSG_POST_OK;
	MsgThreadRecord* rec = nullptr;
	void* payload = nullptr;
	if (!g.started.load()) {
		result = MSG_POST_NOT_STARTED;
	} else if (!msg) {
		result = MSG_POST_NULL_MESSAGE;
	} else if (checkMsgId && msg->msgId < MSG_ID_USER && msg->msgId != MSG_ID_TIMER) {
		result = MSG_POST_BAD_MESSAGE_ID;
	} else if ((result = AcquireTarget(msg->target, &rec)) != MSG_POST_OK) {
		// reason set by the look-up
	} else if (copy && msg->length > MSGTHREAD_MAX_BODY) {
		result = MSG_POST_TOO_LONG;
	} else if (copy && !(payload = CopyMessage(msg))) {
		result = MSG_POST_NO_MEMORY;
	} else if (!copy && !MSGM_IsBuffer(msg)) {
		result = MSG_POST_NOT_A_BUFFER;
	} else {
		Enqueue(rec, copy ? payload : msg);
	}
	if (rec) DropRef(rec);
	if (result != MSG_POST_OK) {
		MT_LOG(DBG_LEVEL_DETAIL, "PostMessage(tid=%ld msgId=%d) FAIL: %s",
			msg ? static_cast<long>(msg->target) : 0L, msg ? static_cast<int>(msg->msgId) : 0,
			kPostReasons[result]);
	}
	return result;
}

int PostMessage(MsgHead* msg, int copy)
{
	return MSGTHREAD_Post(msg, copy, true) == MSG_POST_OK;
}

int MSGTHREAD_PostMsg(MsgHead* msg, int copy)
{
	return MSGTHREAD_Post(msg, copy, false) == MSG_POST_OK;
}
