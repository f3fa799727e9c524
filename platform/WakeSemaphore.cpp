#include "platform/WakeSemaphore.h"

#include <cerrno>
#include <ctime>

namespace platform {

WakeSemaphore::WakeSemaphore()
	: m_ok(sem_init(&m_sem, 0, 0) == 0)
{}

WakeSemaphore::~WakeSemaphore()
{
	if (m_ok) {
		sem_destroy(&m_sem);
	}
}

void WakeSemaphore::Post()
{
	if (m_ok) {
		sem_post(&m_sem);
	}
}

WakeSemaphore::WaitResult WakeSemaphore::WaitMs(unsigned long ms)
{
	if (!m_ok) {
		return Failed;
	}
	if (ms == 0) {
		// An expired deadline would still arm a timer in the kernel.
		while (sem_trywait(&m_sem) != 0) {
			if (errno == EAGAIN) {
				return TimedOut;
			}
			if (errno != EINTR) {
				return Failed;
			}
		}
		return Posted;
	}
	// The deadline is on the monotonic clock: a wall-clock step neither
	// shortens nor stretches the wait.
	timespec deadline{};
	clock_gettime(CLOCK_MONOTONIC, &deadline);
	deadline.tv_sec += time_t(ms / 1000);
	deadline.tv_nsec += long(ms % 1000) * 1000000L;
	if (deadline.tv_nsec >= 1000000000L) {
		deadline.tv_nsec -= 1000000000L;
		++deadline.tv_sec;
	}
	for (;;) {
		if (sem_clockwait(&m_sem, CLOCK_MONOTONIC, &deadline) == 0) {
			return Posted;
		}
		if (errno == ETIMEDOUT) {
			return TimedOut;
		}
		if (errno != EINTR) {
			return Failed;
		}
	}
}

} // namespace platform
