#ifndef NAT_RUNTIME_SYNCLIB_H
#define NAT_RUNTIME_SYNCLIB_H

// Threads, recursive mutexes, counting semaphores, atomic exchange and sleep.
// Every thread and lock of the runtime library and the NAT client comes from
// here. Failures are reported by a null handle or a false/-1 result; a null
// handle given to a lock, unlock, delete or query operation is ignored.
// Nothing here logs.

#include <atomic>
#include <cstdint>

struct SyncThread;
struct SyncMutex;
struct SyncSemaphore;

// The thread routine receives its own record (read the argument with
// SYNC_GetThreadArg) and returns the exit code.
typedef uint32_t (*SyncThreadProc)(SyncThread* thread);

// Starts a thread at once with the default stack size. The record belongs to
// the caller until SYNC_DestroyThread. Null when the thread cannot be made.
SyncThread* SYNC_CreateThread(SyncThreadProc proc, void* arg);
// The stop flag; true for null. Loops poll it once per pass.
bool SYNC_IsThreadStop(SyncThread* thread);
// Asks the thread to end; null is ignored.
void SYNC_SetThreadStop(SyncThread* thread);
// Writes `stop` into the stop flag, waits without limit for the thread, frees
// the record and returns the exit code; 0xFFFFFFFF for null. Never call it on
// the calling thread's own record.
uint32_t SYNC_DestroyThread(SyncThread* thread, uint8_t stop);
void* SYNC_GetThreadArg(SyncThread* thread);
// 0 time-critical, 1 highest, 2 normal, 3 lowest; other values change nothing.
// Raising a priority may need privileges; a refusal is silent.
void SYNC_SetThreadPriority(SyncThread* thread, uint32_t priority);
// The system thread id; 0 for null.
uint32_t SYNC_GetThreadId(SyncThread* thread);
uint32_t SYNC_GetCurrentThreadId();
bool SYNC_IsCurrentThread(SyncThread* thread);

// Recursive: the holder may lock again and must unlock as many times.
SyncMutex* SYNC_CreateMutex();
void SYNC_LockMutex(SyncMutex* mutex);
void SYNC_UnlockMutex(SyncMutex* mutex);
void SYNC_DeleteMutex(SyncMutex* mutex);

// Counting semaphore; `name` is accepted and ignored (no caller shares one).
// Null when the counts are invalid (initial < 0, maximum < 1, initial > max).
SyncSemaphore* SYNC_CreateSemaphore(int32_t initial, int32_t maximum, const char* name = nullptr);
// Adds n (0 counts as 1). False when the count would pass the maximum (the
// count is then unchanged), for n < 0 and for a null handle.
bool SYNC_ReleaseSemaphore(SyncSemaphore* sem, int32_t n);
constexpr uint32_t SYNC_INFINITE = 0xFFFFFFFFu;
// 0 when one unit was taken, -1 on time-out or failure.
int SYNC_WaitSemaphore(SyncSemaphore* sem, uint32_t timeoutMs);
void SYNC_DeleteSemaphore(SyncSemaphore* sem);

// Stores `value` and returns the previous word.
uint32_t SYNC_InterlockedExchange(std::atomic<uint32_t>* target, uint32_t value);
void SYNC_Sleep(uint32_t ms);

#endif
