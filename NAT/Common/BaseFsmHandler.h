#ifndef NAT_COMMON_BASEFSMHANDLER_H
#define NAT_COMMON_BASEFSMHANDLER_H

// BaseFsmHandler: owns one state machine of the engine (FsmManager.h), whose
// callbacks forward to the virtual functions below, and the registry that
// maps (state, message id) to handlers.
//
// Two-phase: the subclass's constructor calls CreateDataMember and its
// destructor DestroyDataMember, which closes the machine and joins its
// threads before the subclass's members go away. The registry is filled
// (InitFsmMsgHandler) before the machine's threads start; creation fails
// when that fails. Failures are logged and reported as false, never thrown.
//
// The handler mutex (recursive) guards registry insertions, the hash-table
// wrappers and whatever the subclass guards with GetMutex(). Dispatch runs on
// the machine's first thread, every other virtual function on the worker
// that owns the instance; timer wrappers may be called from any thread.

#include "FsmManager.h"
#include "TimingWheel.h"

#include <cstdint>
#include <string>

struct DbgModule;
struct KeyHashTable;
struct SyncMutex;

class BaseFsmHandler {
public:
	BaseFsmHandler(const char* moduleName, const char* fsmName, uint32_t workers,
		uint32_t instances, uint32_t stateSize);
	virtual ~BaseFsmHandler();
	BaseFsmHandler(const BaseFsmHandler&) = delete;
	BaseFsmHandler& operator=(const BaseFsmHandler&) = delete;

	// Registers the handlers; called once while the handler is created.
	virtual bool InitFsmMsgHandler() = 0;
	virtual bool CreateDerivedDataMember() { return true; }
	virtual void DestroyDerivedDataMember() {}
	// The engine's dispatch callback: 1 new instance, above 1 failure,
	// otherwise the existing instance written to *inst.
	virtual int Dispatch(FsmMsgHead* msg, uint32_t* worker, FsmInstId* inst) = 0;
	virtual int InstanceConstruct(void* state) = 0;
	virtual void InstanceDestruct(void* state) = 0;
	virtual FsmHandler FindMsgHandler(uint8_t state, uint32_t msgId) = 0;
	virtual void OnDispatchFail(int code, FsmMsgHead* msg);
	virtual FsmInstId GetMsgInstId(FsmMsgHead* msg);
	virtual void OnMsgDiscard(void* state, FsmMsgHead* msg);

	bool CreateDataMember();
	void DestroyDataMember();
	bool CreateBaseDataMember();
	void DestroyBaseDataMember();
	FsmId CreateFsm();

	// False when the pair (or key) is already registered; the first stays.
	bool RegisterMsgHandler(uint8_t state, uint32_t msgId, FsmHandler handler);
	bool RegisterHandlerKey(uint32_t key, FsmHandler handler);
	FsmHandler GetMsgHandler(uint8_t state, uint32_t msgId);
	FsmHandler GetHandlerKey(uint32_t key);

	bool CreateTimer(MsgThreadId owner, FsmInstId inst, uint32_t timerData, TimerId* id);
	void DestroyTimer(TimerId id);
	// The timer data of its next expiries; false (logged) when the timer is
	// free.
	bool SetTimerData(TimerId id, FsmInstId inst, uint32_t timerData);
	void StartTimer(TimerId id, uint32_t timeout, int wheel, uint8_t periodic, const std::string& name);
	void StopTimer(TimerId id, const std::string& name);

	// Hash-table operations under the handler mutex.
	bool InsertHash(KeyHashTable* table, const void* const& key, uint32_t length, void* value);
	void* EraseHash(KeyHashTable* table, const void* const& key, uint32_t length);
	void* FindHash(KeyHashTable* table, const void* const& key, uint32_t length);

	DbgModule* GetDbgTool() const { return m_dbgTool; }
	SyncMutex* GetMutex() const { return m_mutex; }
	FsmId GetFsmId() const { return m_fsmId; }
	KeyHashTable* GetHandlerRegistry() const { return m_handlers; }
	const std::string& GetFsmName() const { return m_fsmName; }
	uint32_t GetWorkerCount() const { return m_workers; }
	uint32_t GetInstanceCount() const { return m_instances; }
	uint32_t GetStateSize() const { return m_stateSize; }

	// Registry key of a (state, message id) pair.
	static uint32_t HandlerKey(uint8_t state, uint32_t msgId) { return uint32_t(state) * 256u + msgId; }

private:
	std::string m_moduleName;
	DbgModule* m_dbgTool = nullptr;
	SyncMutex* m_mutex = nullptr;
	KeyHashTable* m_handlers = nullptr;
	std::string m_fsmName;
	uint32_t m_workers;
	uint32_t m_instances;
	uint32_t m_stateSize;
	FsmId m_fsmId = 0;
};

#endif
