#ifndef TESTS_NATCLIENT_NATTESTCLOCK_H
#define TESTS_NATCLIENT_NATTESTCLOCK_H

// The test clock of the NAT client's tests: the runtime's timer thread ticks
// every 10 ms instead of every 100 ms, so the protocol's 10 to 180 second
// timers run ten times faster, and the ticks are counted: test time is
// ticks / 10 seconds, the clock the timers themselves go by. Installed before
// NS_Init starts the timer thread. A test may hold the clock to do much while
// the protocol's timers stand.

#include "TimingWheel.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace nattest {

class TestClock {
public:
	TestClock() { TIMER_SetTickWait(&TestClock::Tick); }
	~TestClock()
	{
		Hold(false);
		TIMER_SetTickWait(nullptr);
	}
	TestClock(const TestClock&) = delete;
	TestClock& operator=(const TestClock&) = delete;

	static constexpr uint32_t kTickMs = 10;

	// Seconds of test time since the program started.
	static double Seconds() { return double(Ticks().load()) / 10.0; }

	// Sleeps until `seconds` of test time have passed, or four times as long
	// in real time when the clock stands (no timer thread runs).
	static void Sleep(double seconds)
	{
		const double until = Seconds() + seconds;
		const auto limit =
			std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 10 * kTickMs * 4));
		while (Seconds() < until && std::chrono::steady_clock::now() < limit) {
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}

	// While held, no tick passes and no timer fires.
	static void Hold(bool held) { Held().store(held); }

private:
	static std::atomic<bool>& Held()
	{
		static std::atomic<bool> held{false};
		return held;
	}
	static std::atomic<uint64_t>& Ticks()
	{
		static std::atomic<uint64_t> ticks{0};
		return ticks;
	}
	static bool Tick()
	{
		do {
			std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
		} while (Held().load());
		Ticks().fetch_add(1);
		return true;
	}
};

} // namespace nattest

#endif
