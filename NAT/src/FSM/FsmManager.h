#ifndef NAT_FSM_FSMMANAGER_H
#define NAT_FSM_FSMMANAGER_H

// The state-machine engine: named finite-state machines on message threads.
//
// An FSM owns a fixed pool of instances, each with a one-byte state and a
// caller-defined state area. Messages are posted to the FSM's first thread,
// which asks the dispatch callback whether a message starts a new instance or
// belongs to an existing one, and on which worker. The worker that holds the
// instance looks up the handler for (state, message id), calls it and applies
// its FsmHandlerResult. Everything that touches an instance runs on its
// worker, so handlers need no lock for their state area.
//
// Mode 0 runs everything on one thread; mode 1 has a first thread plus
// workers, each holding instances / workers pool slots.
//
// A message posted while the posting thread handles input from the network
// (DbgTool.h) carries that mark, and so does an instance such a message
// made: what the engine and the callbacks log for them, on any of the FSM's
// threads and for the instance's timers too, is rate-limited as that input's.
// The dispatch callback may clear the mark of a message it knows to answer a
// request of the program's own.
//
// Message ownership: the engine frees every message it handled except those
// a handler keeps (result 2) or defers (result 3). A message posted without
// copy must come from FSMGetMsgBuffer; when the post fails it stays the
// caller's, who frees it with FSMFreeMsg.
//
// FSMCreate and FSMClose are called from one controlling thread, never from
// an FSM's own threads.

#include "MsgThread.h"
#include "TimingWheel.h"

#include <cstdint>

typedef MsgThreadId FsmId;   // the FSM's first thread
typedef uint32_t FsmInstId;  // slot in the low 20 bits, generation 1..4095 above; 0 = none

constexpr uint32_t FSM_SLOT_BITS = 20;
constexpr uint32_t FSM_SLOT_MASK = (1u << FSM_SLOT_BITS) - 1;
constexpr uint32_t FSM_MAX_GENERATION = 4095;
constexpr uint32_t FSM_MAX_POOL = 1u << FSM_SLOT_BITS;
constexpr uint32_t FSM_NAME_SIZE = 32; // names have at most 31 characters

// The head of every FSM message. While a message is built or handled,
// head.length counts the bytes after this head; while it waits in a message
// queue it is 16 larger. A timer's 16 data bytes are exactly the four words
// after `head`, so a timer expiry arrives as an FSM message.
struct FsmMsgHead {
	MsgHead head;
	uint8_t newInstance;
	uint8_t workerIndex;
	uint8_t remoteInput; // set by FSMPostMsg
	uint8_t reserved1;
	uint32_t timerData;
	uint32_t reserved2;
	FsmInstId instId;
};
static_assert(sizeof(FsmMsgHead) == 32, "the FSM head is 32 bytes");
constexpr uint32_t FSM_HEAD_EXTRA = sizeof(FsmMsgHead) - sizeof(MsgHead);

enum FsmHandlerResult {
	FSM_RESULT_DONE = 0,        // next state taken, message freed
	FSM_RESULT_IGNORE = 1,      // no hook, no state change, message freed
	FSM_RESULT_KEPT = 2,        // as 0, but the handler has kept the message
	FSM_RESULT_DEFER = 3,       // queued until the next state change
	FSM_RESULT_FAIL_4 = 4,      // 4 to 6: hook called, no state change, freed
	FSM_RESULT_FAIL_5 = 5,
	FSM_RESULT_FAIL_6 = 6,
	FSM_RESULT_END = 7,         // the instance is destructed and freed
};

// (state area, message, byte holding the next state) -> FsmHandlerResult. On
// entry the byte holds the current state.
typedef int (*FsmHandler)(void* state, FsmMsgHead* msg, uint8_t* nextState);

enum FsmDispatchError {
	FSM_ERR_SUCCESS = 0,
	FSM_ERR_DISPATCH = 1,
	FSM_ERR_INST_ID = 2,
	FSM_ERR_ALLOC = 3,
	FSM_ERR_INIT = 4,
	FSM_ERR_NO_HANDLER = 5, // logged only, never reported to dispatchFail
};

// The policy of an FSM. `user` is the value given to FSMCreate; `state` an
// instance's state area. Entries marked required must be set.
struct FsmCallbacks {
	void (*onStart)(void* user);                                   // first thread starts
	void (*onExit)(void* user);                                    // first thread ends
	void (*preHandle)(void* state, FsmMsgHead* msg, void* user);
	void (*msgDone)(void* state, FsmMsgHead* msg, void* user);     // after results 0, 2, 4-7
	void (*deferredDrop)(void* state, FsmMsgHead* msg, void* user);
	// Required. 1: new instance; above 1: failure; otherwise the existing
	// instance whose id was written. Mode 1 also writes the worker index.
	int (*dispatch)(FsmMsgHead* msg, uint32_t* worker, FsmInstId* inst, void* user);
	int (*instConstruct)(void* state, void* user);                 // required; 0 = failed
	void (*instDestruct)(void* state, void* user);                 // required
	void (*dispatchFail)(int code, FsmMsgHead* msg, void* user);   // required
	FsmHandler (*findHandler)(uint8_t state, uint32_t msgId, void* user); // required
	FsmInstId (*getInstId)(FsmMsgHead* msg, void* user);           // for messages without id
};

// 0 on failure (logged).
FsmId FSMCreate(const char* name, int mode, uint32_t workers, uint32_t instances,
	uint32_t stateSize, const FsmCallbacks* callbacks, void* user);
// Ends every thread of the FSM; live instances are destructed. 1 when it existed.
int FSMClose(const char* name);

// Queues a message for the FSM addressed by msg->head.target, marked when
// the calling thread handles input from the network.
int FSMPostMsg(FsmMsgHead* msg, int copy);
// A timer whose expiries reach `instance` on `owner`, which must be the
// thread that holds the instance.
TimerId FSMTimerCreate(MsgThreadId owner, FsmInstId instance, uint32_t timerData);
// New timer data for such a timer, for the expiries of its next start. 1
// when set.
int FSMTimerSetData(TimerId id, FsmInstId instance, uint32_t timerData);
// The timer data of a timer message; 0xFFFFFFFF for null or any other id.
uint32_t FSMTimerGetData(const FsmMsgHead* msg);
// The id of the instance that owns the state area; 0 while it is free.
FsmInstId FSMGetInstId(const void* state);
const char* FSMGetErrorText(int code);

// A buffer for an FSM head and n more bytes (contents not set); null when
// out of memory.
FsmMsgHead* FSMGetMsgBuffer(uint32_t n);
// Frees such a buffer; null and other memory are ignored.
void FSMFreeMsg(void* msg);

#endif
