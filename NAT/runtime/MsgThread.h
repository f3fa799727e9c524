#ifndef NAT_RUNTIME_MSGTHREAD_H
#define NAT_RUNTIME_MSGTHREAD_H

// Message threads: worker threads that each own a FIFO of messages and call
// a handler for every message, one at a time, on that thread.
//
// A thread is addressed by a small id (1 to the table size, reused after the
// thread is destroyed) and may carry a unique name. On its own thread it runs
// the start hook first, then the handler for each message in queue order, and
// the exit hook last, exactly once.
//
// Ownership: a post with copy leaves the caller's message alone. A post
// without copy takes an MSGM buffer (MsgQueue.h) that belongs to the receiver
// once the post succeeds and stays the caller's when it fails. A handler that
// returns nonzero lets the library free the buffer; one that returns 0 has
// taken it over.
//
// Any thread may post to any thread. A post holds a reference to its target,
// so a concurrent destroy either refuses it or frees what it queued. Destroy
// and Uninit wait for a thread without holding the table lock, so a dying
// thread's handlers may still call every operation here.

#include <cstdint>

typedef uint32_t MsgThreadId; // 0 = none

// The head that starts every message; `length` counts the body after it.
struct MsgHead {
	uint32_t source;
	MsgThreadId target;
	uint32_t length;
	uint32_t msgId;
};
static_assert(sizeof(MsgHead) == 16, "the message head is four words");

constexpr uint32_t MSG_ID_START = 1; // posted by this library only
constexpr uint32_t MSG_ID_EXIT = 2;  // posted by this library only
constexpr uint32_t MSG_ID_TIMER = 3; // posted by the timing wheels only
constexpr uint32_t MSG_ID_USER = 100; // first id of every other poster

constexpr uint32_t MSGTHREAD_MAX_THREADS = 1000;
constexpr uint32_t MSGTHREAD_MAX_BODY = 8192; // longest body a copying post takes
constexpr uint32_t MSGTHREAD_NAME_SIZE = 32;  // names have at most 31 characters

// Nonzero: the library frees the buffer after the call.
typedef int (*MsgThreadHandler)(void* user, MsgHead* msg);
typedef void (*MsgThreadStartHook)(void* user);
typedef void (*MsgThreadExitHook)(void* user, uint32_t exitCode);

// Why a post was refused; the index of the logged reason text.
enum MsgPostResult {
	MSG_POST_OK = 0,
	MSG_POST_NOT_STARTED = 1,
	MSG_POST_NULL_MESSAGE = 2,
	MSG_POST_BAD_MESSAGE_ID = 3,
	MSG_POST_BAD_THREAD_ID = 4,
	MSG_POST_NO_THREAD = 5,
	MSG_POST_TOO_LONG = 6,
	MSG_POST_NO_MEMORY = 7,
	MSG_POST_NOT_A_BUFFER = 8,
};

// Starts the library with room for `max` threads (0 or above 1000: 1000), or
// grows a started table; ids stay valid. 1 when ready.
int MSGTHREAD_Init(uint32_t max);
// Destroys every thread still there (exit code 0, slot order) and stops.
void MSGTHREAD_Uninit();

// A new thread whose start hook runs before any message posted after this
// returns. `name` may be null or empty; names are unique and shorter than 32
// characters. 0 on failure; `*out` (when given) gets the same value.
MsgThreadId MSGTHREAD_Create(const char* name, MsgThreadHandler handler,
	MsgThreadStartHook startHook, MsgThreadExitHook exitHook, void* user, MsgThreadId* out);
// Stops a thread: its exit hook gets `exitCode`; messages still queued are
// freed unhandled. From another thread it waits for the thread to end; on the
// thread itself it returns at once and the thread ends after the current
// message (its slot stays taken until Uninit). 1 when a live thread was found.
int MSGTHREAD_Destroy(MsgThreadId id, uint32_t exitCode);
MsgThreadId MSGTHREAD_FindByName(const char* name, MsgThreadId* out);
void* MSGTHREAD_GetUserData(MsgThreadId id);
// The message thread the caller runs on; 0 for any other thread. Never blocks.
MsgThreadId MSGTHREAD_GetCurrentId();

// The public post: ids 3 and 100 and above only. Nonzero when queued.
int PostMessage(MsgHead* msg, int copy);
// The post without the message-id check.
int MSGTHREAD_PostMsg(MsgHead* msg, int copy);
// Both posts, giving the reason of a refusal (logged at level 5).
MsgPostResult MSGTHREAD_Post(MsgHead* msg, int copy, bool checkMsgId);

#endif
