#ifndef TESTS_NATRUNTIME_THREADTESTSUPPORT_H
#define TESTS_NATRUNTIME_THREADTESTSUPPORT_H

// Helpers for the tests of message threads, timers, state machines and the
// socket tool: a private settings and log folder, log capture at a chosen
// module level, bounded waiting, and a driver for the timer thread's ticks.

#include "DbgTool.h"
#include "MsgThread.h"
#include "Registry.h"
#include "SyncLib.h"
#include "TimingWheel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

// Settings and log files of the logging library go to a temporary folder,
// never to the user's own. The program's sandbox normally has set this up
// already; this only covers a program without it.
inline void UsePrivateLogFolders()
{
	static const bool done = [] {
		if (std::getenv(REG_ROOT_ENV)) return true;
		char folder[] = "/tmp/quill-natrt-XXXXXX";
		if (!mkdtemp(folder)) return false;
		const std::string root(folder);
		setenv(REG_ROOT_ENV, (root + "/registry").c_str(), 1);
		setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
		return true;
	}();
	(void)done;
}

// Polls `done` until it holds or `limit` passes.
inline bool WaitFor(const std::function<bool()>& done,
	std::chrono::milliseconds limit = std::chrono::seconds(10))
{
	const auto end = std::chrono::steady_clock::now() + limit;
	while (!done()) {
		if (std::chrono::steady_clock::now() > end) return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

// Sets a module's level (in the settings too, so that the writer's next
// reading keeps it) while it lives.
class ScopedLogLevel {
public:
	ScopedLogLevel(const char* module, uint8_t level)
		: m_key(std::string("Log\\Module\\") + module)
	{
		UsePrivateLogFolders();
		REG_SetDword(m_key.c_str(), "Log Level", level);
		m_module = DBGTOOL_Init(module);
		if (m_module) {
			m_old = m_module->level.load();
			m_module->level.store(level);
		}
	}
	~ScopedLogLevel()
	{
		REG_SetDword(m_key.c_str(), "Log Level", m_old);
		if (m_module) {
			m_module->level.store(m_old);
			DBGTOOL_Release(m_module);
		}
	}
	ScopedLogLevel(const ScopedLogLevel&) = delete;
	ScopedLogLevel& operator=(const ScopedLogLevel&) = delete;

private:
	std::string m_key;
	DbgModule* m_module = nullptr;
	uint8_t m_old = 4;
};

// Raises a module's level and captures standard output while it lives.
class LogCapture {
public:
	explicit LogCapture(const char* module, uint8_t level = 9)
		: m_level(module, level)
	{
		testing::internal::CaptureStdout();
	}
	~LogCapture()
	{
		if (!m_taken) testing::internal::GetCapturedStdout();
	}
	LogCapture(const LogCapture&) = delete;
	LogCapture& operator=(const LogCapture&) = delete;

	// Everything printed so far; ends the capture.
	std::string Text()
	{
		m_taken = true;
		return testing::internal::GetCapturedStdout();
	}

private:
	ScopedLogLevel m_level;
	bool m_taken = false;
};

// Runs `body` on a helper thread and fails the process when it does not end
// in time: a deadlock must fail the test, not hang it.
inline void WithDeadline(const std::function<void()>& body,
	std::chrono::seconds limit = std::chrono::seconds(20))
{
	std::mutex lock;
	std::condition_variable cv;
	bool finished = false;
	std::thread worker([&] {
		body();
		std::lock_guard<std::mutex> g(lock);
		finished = true;
		cv.notify_all();
	});
	std::unique_lock<std::mutex> g(lock);
	if (!cv.wait_for(g, limit, [&] { return finished; })) {
		std::fprintf(stderr, "deadline passed: the operation did not return (deadlock)\n");
		std::_Exit(1);
	}
	g.unlock();
	worker.join();
}

// Drives the timer thread one tick at a time. Install before TIMER_Init.
class TickDriver {
public:
	TickDriver()
	{
		Instance() = this;
		TIMER_SetTickWait(&TickDriver::Wait);
	}
	~TickDriver()
	{
		TIMER_SetTickWait(nullptr);
		Instance() = nullptr;
	}
	TickDriver(const TickDriver&) = delete;
	TickDriver& operator=(const TickDriver&) = delete;

	// Lets the timer thread run `n` ticks and returns once they are done
	// (every expiry of them has been posted).
	void Step(uint32_t n = 1)
	{
		for (uint32_t i = 0; i < n; ++i) {
			std::unique_lock<std::mutex> g(m_lock);
			const uint64_t target = m_done + 1;
			++m_pending;
			m_cv.notify_all();
			m_cv.wait(g, [&] { return m_done >= target; });
		}
	}
	uint64_t Ticks()
	{
		std::lock_guard<std::mutex> g(m_lock);
		return m_done;
	}

private:
	static TickDriver*& Instance()
	{
		static TickDriver* driver = nullptr;
		return driver;
	}
	static bool Wait()
	{
		TickDriver* self = Instance();
		if (!self) {
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
			return false;
		}
		std::unique_lock<std::mutex> g(self->m_lock);
		// Back here after a tick: that tick is complete.
		if (self->m_inTick) {
			self->m_inTick = false;
			++self->m_done;
			self->m_cv.notify_all();
		}
		if (!self->m_cv.wait_for(g, std::chrono::milliseconds(10), [&] { return self->m_pending > 0; })) {
			return false;
		}
		--self->m_pending;
		self->m_inTick = true;
		return true;
	}

	std::mutex m_lock;
	std::condition_variable m_cv;
	uint64_t m_pending = 0;
	uint64_t m_done = 0;
	bool m_inTick = false;
};

} // namespace testsupport

#endif
