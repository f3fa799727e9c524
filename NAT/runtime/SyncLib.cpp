/*
 * Wraps pthread threads and mutexes, and builds counting semaphores from a standard mutex and
 * condition variable. A thread record is shared by the creator and the new thread: creation
 * returns once ThreadMain has published the thread id, the stop flag carries the request to end,
 * and destruction joins before it frees the record. Stopping is cooperative, so a routine that
 * does not poll the flag holds up the join.
 */
#include "SyncLib.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <new>

struct SyncThread {
	std::atomic<uint8_t> stop{0};
	void* arg = nullptr;
	pthread_t handle{};
	std::atomic<uint32_t> threadId{0};
	SyncThreadProc proc = nullptr;
	// Creation waits until the new thread has published its id.
	std::mutex startLock;
	std::condition_variable started;
};

struct SyncMutex {
	pthread_mutex_t mutex;
};

// `count` stays between 0 and `maximum` and changes only under `lock`.
struct SyncSemaphore {
	std::mutex lock;
	std::condition_variable available;
	int32_t count = 0;
	int32_t maximum = 1;
};

namespace {

void* ThreadMain(void* raw)
{
	SyncThread* thread = static_cast<SyncThread*>(raw);
	{
		// Publishing under the lock keeps the creator from missing the wake-up between its test of
		// the id and its wait.
		std::lock_guard<std::mutex> guard(thread->startLock);
		thread->threadId.store(SYNC_GetCurrentThreadId());
	}
	thread->started.notify_all();
	const uint32_t code = thread->proc(thread);
	// The exit code travels through the pointer result of the pthread routine, and
	// SYNC_DestroyThread converts it back.
	return reinterpret_cast<void*>(static_cast<uintptr_t>(code));
}

// Nice values for the four priority steps, from time-critical to lowest.
constexpr int kNiceForPriority[] = {-15, -5, 0, 5};

} // namespace

SyncThread* SYNC_CreateThread(SyncThreadProc proc, void* arg)
{
	if (!proc) {
		return nullptr;
	}
	SyncThread* thread = new (std::nothrow) SyncThread;
	if (!thread) {
		return nullptr;
	}
	thread->arg = arg;
	thread->proc = proc;
	if (pthread_create(&thread->handle, nullptr, ThreadMain, thread) != 0) {
		delete thread;
		return nullptr;
	}
	std::unique_lock<std::mutex> guard(thread->startLock);
	// The wait ends at once if the id is already there. Callers can thus use the id straight away;
	// setpriority would take an id of 0 as the calling thread.
	thread->started.wait(guard, [thread] { return thread->threadId.load() != 0; });
	return thread;
}

bool SYNC_IsThreadStop(SyncThread* thread)
{
	return !thread || thread->stop.load(std::memory_order_acquire) != 0;
}

void SYNC_SetThreadStop(SyncThread* thread)
{
	if (thread) {
		// The release pairs with the acquire in SYNC_IsThreadStop, so a thread that sees the flag
		// also sees what was written before it was set.
		thread->stop.store(1, std::memory_order_release);
	}
}

uint32_t SYNC_DestroyThread(SyncThread* thread, uint8_t stop)
{
	if (!thread) {
		return 0xFFFFFFFFu;
	}
	thread->stop.store(stop, std::memory_order_release);
	void* result = nullptr;
	// The routine uses the record until it returns, so the record may be freed only after the
	// join.
	pthread_join(thread->handle, &result);
	delete thread;
	return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(result));
}

void* SYNC_GetThreadArg(SyncThread* thread)
{
	return thread ? thread->arg : nullptr;
}

void SYNC_SetThreadPriority(SyncThread* thread, uint32_t priority)
{
	if (!thread || priority >= sizeof(kNiceForPriority) / sizeof(kNiceForPriority[0])) {
		return;
	}
	// On Linux the nice value of a thread id is per thread.
	setpriority(PRIO_PROCESS, static_cast<id_t>(thread->threadId.load()), kNiceForPriority[priority]);
}

uint32_t SYNC_GetThreadId(SyncThread* thread)
{
	return thread ? thread->threadId.load() : 0;
}

uint32_t SYNC_GetCurrentThreadId()
{
	return static_cast<uint32_t>(syscall(SYS_gettid));
}

bool SYNC_IsCurrentThread(SyncThread* thread)
{
	return thread && pthread_equal(thread->handle, pthread_self());
}

SyncMutex* SYNC_CreateMutex()
{
	SyncMutex* mutex = new (std::nothrow) SyncMutex;
	if (!mutex) {
		return nullptr;
	}
	pthread_mutexattr_t attr;
	pthread_mutexattr_init(&attr);
	// The timer thread needs this: RunOnClock calls Tick with the timer lock held, and Tick locks
	// it again. A plain mutex would deadlock there.
	pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
	const int rc = pthread_mutex_init(&mutex->mutex, &attr);
	pthread_mutexattr_destroy(&attr);
	if (rc != 0) {
		delete mutex;
		return nullptr;
	}
	return mutex;
}

void SYNC_LockMutex(SyncMutex* mutex)
{
	if (mutex) {
		pthread_mutex_lock(&mutex->mutex);
	}
}

void SYNC_UnlockMutex(SyncMutex* mutex)
{
	if (mutex) {
		pthread_mutex_unlock(&mutex->mutex);
	}
}

void SYNC_DeleteMutex(SyncMutex* mutex)
{
	if (mutex) {
		pthread_mutex_destroy(&mutex->mutex);
		delete mutex;
	}
}

SyncSemaphore* SYNC_CreateSemaphore(int32_t initial, int32_t maximum, const char* /*name*/)
{
	if (initial < 0 || maximum < 1 || initial > maximum) {
		return nullptr;
	}
	SyncSemaphore* sem = new (std::nothrow) SyncSemaphore;
	if (!sem) {
		return nullptr;
	}
	sem->count = initial;
	sem->maximum = maximum;
	return sem;
}

bool SYNC_ReleaseSemaphore(SyncSemaphore* sem, int32_t n)
{
	if (!sem || n < 0) {
		return false;
	}
	if (n == 0) {
		n = 1;
	}
	{
		std::lock_guard<std::mutex> guard(sem->lock);
		// Comparing with the room left avoids the overflow that count + n could have near
		// INT32_MAX. With maximum 5 and count 3, a release of 3 exceeds the room of 2 and adds
		// nothing.
		if (n > sem->maximum - sem->count) {
			return false;
		}
		sem->count += n;
	}
	if (n == 1) {
		sem->available.notify_one();
	} else {
		// Several units can satisfy several waiters; those that find the count back at 0 go on
		// waiting.
		sem->available.notify_all();
	}
	return true;
}

int SYNC_WaitSemaphore(SyncSemaphore* sem, uint32_t timeoutMs)
{
	if (!sem) {
		return -1;
	}
	std::unique_lock<std::mutex> guard(sem->lock);
	// Tested again after every wake-up, so a spurious one takes no unit. A time-out of 0 just
	// tests the count without sleeping.
	const auto ready = [sem] { return sem->count > 0; };
	if (timeoutMs == SYNC_INFINITE) {
		sem->available.wait(guard, ready);
	} else if (!sem->available.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready)) {
		return -1;
	}
	// The wait returns with the lock held, so no other waiter can take this unit first.
	--sem->count;
	return 0;
}

void SYNC_DeleteSemaphore(SyncSemaphore* sem)
{
	delete sem;
}

uint32_t SYNC_InterlockedExchange(std::atomic<uint32_t>* target, uint32_t value)
{
	return target ? target->exchange(value) : 0;
}

void SYNC_Sleep(uint32_t ms)
{
	timespec request{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
	// nanosleep writes the unslept time back into `request`, so a sleep interrupted by a signal
	// goes on with the remainder instead of starting over.
	while (nanosleep(&request, &request) != 0 && errno == EINTR) {
	}
}
