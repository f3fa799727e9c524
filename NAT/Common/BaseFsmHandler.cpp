/*
 * Connects the engine's plain function callbacks to the virtual functions of a handler object.
 * CreateFsm passes FSMCreate a table of free functions with `this` as the user pointer, and each
 * of them casts that pointer back and forwards the call. Creation builds the log, the mutex, the
 * registry with its handlers and the machine, then the subclass's members. Teardown starts with
 * the subclass's members and then closes the machine before it frees what the callbacks use. The
 * timer and hash functions wrap library calls with logging or the handler mutex.
 */
#include "BaseFsmHandler.h"

#include "DbgTool.h"
#include "KeyHashTable.h"
#include "SyncLib.h"

#include <cstdio>

namespace {

const uint32_t kRegistrySize = 100;

// Calls GetDbgTool() unqualified, so it works only inside member functions. The message arguments
// are evaluated only when the level is enabled, so they must have no side effects.
#define HANDLER_LOG(lvl, ...)                                                  \
	do {                                                                       \
		DbgModule* log_ = GetDbgTool();                                        \
		if (log_ && log_->level >= (lvl))                                      \
			DBGTOOL_Log(log_, (lvl), __FILE__, __LINE__, nullptr, __VA_ARGS__); \
	} while (0)

BaseFsmHandler* Self(void* user) { return static_cast<BaseFsmHandler*>(user); }

void OnMsgDone(void* state, FsmMsgHead* msg, void* user)
{
	// Timer messages stop here; OnMsgDiscard sees only the others.
	if (msg->head.msgId != MSG_ID_TIMER) Self(user)->OnMsgDiscard(state, msg);
}

int OnDispatch(FsmMsgHead* msg, uint32_t* worker, FsmInstId* inst, void* user)
{
	return Self(user)->Dispatch(msg, worker, inst);
}

int OnConstruct(void* state, void* user) { return Self(user)->InstanceConstruct(state); }

void OnDestruct(void* state, void* user) { Self(user)->InstanceDestruct(state); }

void OnFail(int code, FsmMsgHead* msg, void* user)
{
	if (msg->head.msgId != MSG_ID_TIMER) Self(user)->OnDispatchFail(code, msg);
}

FsmHandler OnFindHandler(uint8_t state, uint32_t msgId, void* user)
{
	return Self(user)->FindMsgHandler(state, msgId);
}

FsmInstId OnGetInstId(FsmMsgHead* msg, void* user) { return Self(user)->GetMsgInstId(msg); }

// Object and function pointers may share a representation only where the platform allows it, as
// POSIX does; GetHandlerKey casts the value back.
void* HandlerValue(FsmHandler handler) { return reinterpret_cast<void*>(handler); }

} // namespace

BaseFsmHandler::BaseFsmHandler(const char* moduleName, const char* fsmName, uint32_t workers,
	uint32_t instances, uint32_t stateSize)
	: m_moduleName(moduleName ? moduleName : "")
	, m_fsmName(fsmName ? fsmName : "")
	, m_workers(workers)
	, m_instances(instances)
	, m_stateSize(stateSize)
{
}

BaseFsmHandler::~BaseFsmHandler() = default;

void BaseFsmHandler::OnDispatchFail(int, FsmMsgHead*) {}

FsmInstId BaseFsmHandler::GetMsgInstId(FsmMsgHead* msg) { return msg->instId; }

void BaseFsmHandler::OnMsgDiscard(void*, FsmMsgHead*) {}

bool BaseFsmHandler::CreateDataMember()
{
	// The derived hook runs only when the base part succeeded, so it can use the log, the mutex
	// and the machine id. A failure undoes nothing here: DestroyDataMember does that, and it also
	// calls the derived destroy hook when the derived create hook did not run.
	return CreateBaseDataMember() && CreateDerivedDataMember();
}

void BaseFsmHandler::DestroyDataMember()
{
	// Runs while the base members still exist, so the hook can still log and lock.
	DestroyDerivedDataMember();
	DestroyBaseDataMember();
}

bool BaseFsmHandler::CreateBaseDataMember()
{
	m_dbgTool = DBGTOOL_Init(m_moduleName.c_str());
	if (!m_dbgTool) {
		std::printf("BaseFsmHandler::CreateBaseDataMember func, call DBGTOOL_Init failure!\n");
		return false;
	}
	// Needed before InitFsmMsgHandler, because RegisterHandlerKey locks it.
	m_mutex = SYNC_CreateMutex();
	if (!m_mutex) {
		HANDLER_LOG(DBG_LEVEL_FAILURE, "CreateBaseDataMember func, call SYNC_CreateMutex failure!");
		return false;
	}
	// The registry is complete before the machine's threads can look in it.
	m_handlers = HASH_Create(kRegistrySize);
	if (!m_handlers) {
		HANDLER_LOG(DBG_LEVEL_FAILURE, "CreateBaseDataMember func, Create fsm msg hash failure, hash size:%d!",
			int(kRegistrySize));
		return false;
	}
	if (!InitFsmMsgHandler()) {
		HANDLER_LOG(DBG_LEVEL_FAILURE, "CreateBaseDataMember func, call InitFsmMsgHandler failure!");
		return false;
	}
	if (!CreateFsm()) {
		HANDLER_LOG(DBG_LEVEL_FAILURE, "CreateBaseDataMember func, call CreateFsm failure!");
		return false;
	}
	return true;
}

void BaseFsmHandler::DestroyBaseDataMember()
{
	// The machine goes first, since its callbacks reach the registry, the mutex and the log
	// through this object. The log goes last so that a failed FSMClose can be reported; teardown
	// continues after that failure. Each step tests and clears its own member, so a partly created
	// handler and a second call are both handled.
	if (m_fsmId) {
		if (!FSMClose(m_fsmName.c_str())) {
			HANDLER_LOG(DBG_LEVEL_FAILURE, "DestroyBaseDataMember func, call FSMClose failure!");
		}
		m_fsmId = 0;
	}
	if (m_handlers) {
		HASH_Destroy(m_handlers);
		m_handlers = nullptr;
	}
	if (m_mutex) {
		SYNC_DeleteMutex(m_mutex);
		m_mutex = nullptr;
	}
	if (m_dbgTool) {
		DBGTOOL_Release(m_dbgTool);
		m_dbgTool = nullptr;
	}
}

FsmId BaseFsmHandler::CreateFsm()
{
	// Value-initialised, so a callback that is not assigned below stays null.
	FsmCallbacks callbacks{};
	callbacks.msgDone = OnMsgDone;
	callbacks.dispatch = OnDispatch;
	callbacks.instConstruct = OnConstruct;
	callbacks.instDestruct = OnDestruct;
	callbacks.dispatchFail = OnFail;
	callbacks.findHandler = OnFindHandler;
	callbacks.getInstId = OnGetInstId;
	const int mode = m_workers >= 2 ? 1 : 0;
	// The engine keeps calling back with `this`, so the object must outlive the machine. An id of
	// 0 means failure, both to CreateBaseDataMember and to the teardown.
	m_fsmId = FSMCreate(m_fsmName.c_str(), mode, m_workers, m_instances, m_stateSize, &callbacks, this);
	return m_fsmId;
}

bool BaseFsmHandler::RegisterMsgHandler(uint8_t state, uint32_t msgId, FsmHandler handler)
{
	// The key is state * 256 + msgId: state 2 with message 5 gives 517. Pairs stay distinct as
	// long as message ids are below 256; state 0 with message 256 would share key 256 with state
	// 1, message 0.
	return RegisterHandlerKey(HandlerKey(state, msgId), handler);
}

bool BaseFsmHandler::RegisterHandlerKey(uint32_t key, FsmHandler handler)
{
	// The key is spelled low byte first whatever the host's byte order: 517 becomes 05 02 00 00.
	// GetHandlerKey must build the same bytes or its look-ups miss.
	const uint8_t bytes[4] = {uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16), uint8_t(key >> 24)};
	SYNC_LockMutex(m_mutex);
	const int added = HASH_Insert(m_handlers, bytes, sizeof(bytes), HandlerValue(handler));
	SYNC_UnlockMutex(m_mutex);
	return added != 0;
}

FsmHandler BaseFsmHandler::GetMsgHandler(uint8_t state, uint32_t msgId)
{
	return GetHandlerKey(HandlerKey(state, msgId));
}

FsmHandler BaseFsmHandler::GetHandlerKey(uint32_t key)
{
	const uint8_t bytes[4] = {uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16), uint8_t(key >> 24)};
	// No lock: the registry is filled once, before the machine runs.
	return reinterpret_cast<FsmHandler>(HASH_Find(m_handlers, bytes, sizeof(bytes)));
}

bool BaseFsmHandler::CreateTimer(MsgThreadId owner, FsmInstId inst, uint32_t timerData, TimerId* id)
{
	const TimerId timer = FSMTimerCreate(owner, inst, timerData);
	// A timer id of 0 means failure; *id then keeps its old value.
	if (!timer) {
		HANDLER_LOG(DBG_LEVEL_FAILURE, "CreateTimer func---timer create failure, thread_id:%lu, timer_data:%lu!",
			static_cast<unsigned long>(owner), static_cast<unsigned long>(timerData));
		return false;
	}
	HANDLER_LOG(DBG_LEVEL_SUCCESS,
		"CreateTimer func---timer create succ, thread_id:%lu, timer_data:%lu, timer_id:%lu!",
		static_cast<unsigned long>(owner), static_cast<unsigned long>(timerData),
		static_cast<unsigned long>(timer));
	if (id) *id = timer;
	return true;
}

void BaseFsmHandler::DestroyTimer(TimerId id)
{
	// The id comes by value, so the caller's own copy still holds the old number after the timer
	// is destroyed and must be cleared there.
	if (id == 0) {
		HANDLER_LOG(DBG_LEVEL_FAILURE, "DestroyTimer func---timer_id is invalid");
		return;
	}
	TIMER_Destroy(id);
	HANDLER_LOG(DBG_LEVEL_SUCCESS, "DestroyTimer func---timer destroy succ, timer_id:%lu!",
		static_cast<unsigned long>(id));
}

bool BaseFsmHandler::SetTimerData(TimerId id, FsmInstId inst, uint32_t timerData)
{
	if (!FSMTimerSetData(id, inst, timerData)) {
		HANDLER_LOG(DBG_LEVEL_FAILURE, "SetTimerData func---timer_id:%lu, timer_data:%lu failure!",
			static_cast<unsigned long>(id), static_cast<unsigned long>(timerData));
		return false;
	}
	return true;
}

void BaseFsmHandler::StartTimer(TimerId id, uint32_t timeout, int wheel, uint8_t periodic, const std::string& name)
{
	// Nothing is returned, so a failed start shows only in the log; StopTimer works the same way.
	if (!TIMER_Start(id, timeout, wheel, periodic)) {
		HANDLER_LOG(DBG_LEVEL_FAILURE, "StartTimer func---%s timer start failure, timer_id:%lu, timeout:%d!",
			name.c_str(), static_cast<unsigned long>(id), int(timeout));
		return;
	}
	HANDLER_LOG(DBG_LEVEL_SUCCESS, "StartTimer func---%s timer start succ, timer_id:%lu, timeout:%d!",
		name.c_str(), static_cast<unsigned long>(id), int(timeout));
}

void BaseFsmHandler::StopTimer(TimerId id, const std::string& name)
{
	if (!TIMER_Stop(id)) {
		HANDLER_LOG(DBG_LEVEL_FAILURE, "StopTimer func---%s timer stop failure, timer_id:%lu",
			name.c_str(), static_cast<unsigned long>(id));
		return;
	}
	HANDLER_LOG(DBG_LEVEL_SUCCESS, "StopTimer func---%s timer stop succ, timer_id:%lu",
		name.c_str(), static_cast<unsigned long>(id));
}

bool BaseFsmHandler::InsertHash(KeyHashTable* table, const void* const& key, uint32_t length, void* value)
{
	if (!table) {
		HANDLER_LOG(DBG_LEVEL_FAILURE, "InsertHash func, hash is NULL!");
		return false;
	}
	// One mutex serves every table passed in, and it covers this single call only. A caller that
	// must find and then insert as one step holds GetMutex() around both, which works because the
	// mutex is recursive.
	SYNC_LockMutex(m_mutex);
	const int added = HASH_Insert(table, key, length, value);
	SYNC_UnlockMutex(m_mutex);
	return added != 0;
}

void* BaseFsmHandler::EraseHash(KeyHashTable* table, const void* const& key, uint32_t length)
{
	if (!table) {
		HANDLER_LOG(DBG_LEVEL_FAILURE, "EraseHash func, hash is NULL!");
		return nullptr;
	}
	SYNC_LockMutex(m_mutex);
	// The stored value goes back to the caller; nothing is freed here.
	void* value = HASH_Erase(table, key, length);
	SYNC_UnlockMutex(m_mutex);
	return value;
}

void* BaseFsmHandler::FindHash(KeyHashTable* table, const void* const& key, uint32_t length)
{
	if (!table) {
		HANDLER_LOG(DBG_LEVEL_FAILURE, "FindHash func, hash is NULL!");
		return nullptr;
	}
	SYNC_LockMutex(m_mutex);
	// The lock ends before the value is used, so another thread may erase the entry meanwhile. A
	// caller that needs the entry to stay holds GetMutex() for as long as it uses the value.
	void* value = HASH_Find(table, key, length);
	SYNC_UnlockMutex(m_mutex);
	return value;
}
