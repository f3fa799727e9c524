#ifndef PLATFORM_WAKESEMAPHORE_H
#define PLATFORM_WAKESEMAPHORE_H

// A counting semaphore (initial count 0, no maximum) for a thread that sleeps
// with a time-out and is woken early by another thread. A wait that times
// out costs one system call: unlike a mutex and condition pair, nothing is
// locked again on the way out. Any thread may post; one thread waits.

#include <semaphore.h>

namespace platform {

class WakeSemaphore {
public:
	enum WaitResult { Posted, TimedOut, Failed };

	WakeSemaphore();
	~WakeSemaphore();
	WakeSemaphore(const WakeSemaphore&) = delete;
	WakeSemaphore& operator=(const WakeSemaphore&) = delete;

	void Post();
	// Takes one count, waiting at most `ms` milliseconds for it (0 only looks).
	WaitResult WaitMs(unsigned long ms);

private:
	sem_t m_sem;
	bool m_ok;
};

} // namespace platform

#endif
