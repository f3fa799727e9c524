#ifndef BENCH_BARESLEEPER_H
#define BENCH_BARESLEEPER_H

// The reference the idle benches report beside a program's figures: a thread
// of the bench that only sleeps 100 ms at a time, so its CPU is what one
// wake-up every 100 ms costs on this machine at that moment. With it, the
// readers of a process's CPU time and wake-ups (the voluntary context
// switches), summed over its threads from /proc.

#include <sys/types.h>

#include <chrono>
#include <thread>

namespace benchidle {

class BareSleeper {
public:
	// Sleeps until `end` on a thread of its own and keeps what that cost.
	explicit BareSleeper(std::chrono::steady_clock::time_point end);
	// Waits for the end; then the figures below hold.
	void join() { m_thread.join(); }
	double cpuPercent() const { return 100.0 * double(m_cpuNs) / 1e9 / m_seconds; }
	double wakeupsPerSecond() const { return double(m_switches) / m_seconds; }

private:
	double m_seconds = 1;
	long long m_cpuNs = 0;
	long long m_switches = 0;
	std::thread m_thread;
};

// Time on a CPU, in nanoseconds, of all the process's threads; -1 when the
// process is gone.
long long ProcessCpuNanoseconds(pid_t pid);
// Times any thread of the process went to sleep and was woken.
long long ProcessWakeups(pid_t pid);

} // namespace benchidle

#endif
