#ifndef TESTS_NATRUNTIME_RUNTIMETESTSUPPORT_H
#define TESTS_NATRUNTIME_RUNTIMETESTSUPPORT_H

// Helpers for the runtime library's tests: temporary folders, file reading,
// environment variables (ScopedEnv.h), a settable clock for the runtime's
// TIME_ functions and bounded waiting.

#include "TimeUtil.h"

#include "ScopedEnv.h"
#include "TempFolder.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <dirent.h>
#include <unistd.h>

namespace rtest {

// The common temporary folder, named for these tests.
class TempDir : public ::TempFolder {
public:
	TempDir() : ::TempFolder("natruntime") {}
};

inline bool FileExists(const std::string& path)
{
	return access(path.c_str(), F_OK) == 0;
}

inline std::string ReadFile(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream content;
	content << in.rdbuf();
	return content.str();
}

inline void WriteFile(const std::string& path, const std::string& content)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << content;
}

// True when this process has `path` open.
inline bool ProcessHasOpen(const std::string& path)
{
	DIR* fds = opendir("/proc/self/fd");
	if (!fds) {
		return false;
	}
	bool open = false;
	char target[4096];
	while (dirent* entry = readdir(fds)) {
		const std::string link = std::string("/proc/self/fd/") + entry->d_name;
		const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
		if (n > 0 && std::string(target, size_t(n)) == path) {
			open = true;
		}
	}
	closedir(fds);
	return open;
}

// Polls `done` until it holds or `limit` has passed.
inline bool WaitFor(const std::function<bool()>& done,
	std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
	const auto end = std::chrono::steady_clock::now() + limit;
	while (!done()) {
		if (std::chrono::steady_clock::now() > end) {
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return true;
}

// While one exists, TIME_GetTimeOfDay reads the time it holds.
class FakeTime {
public:
	FakeTime(int64_t seconds, uint32_t microseconds = 0)
	{
		Set(seconds, microseconds);
		TIME_SetSource(Read);
	}
	~FakeTime() { TIME_SetSource(nullptr); }
	FakeTime(const FakeTime&) = delete;
	FakeTime& operator=(const FakeTime&) = delete;

	void Set(int64_t seconds, uint32_t microseconds = 0)
	{
		Micros().store(seconds * 1000000 + microseconds);
	}
	void Advance(int64_t seconds) { Micros().fetch_add(seconds * 1000000); }

private:
	static std::atomic<int64_t>& Micros()
	{
		static std::atomic<int64_t> micros{0};
		return micros;
	}
	static void Read(TimeOfDay* now)
	{
		const int64_t micros = Micros().load();
		now->seconds = micros / 1000000;
		now->microseconds = uint32_t(micros % 1000000);
	}
};

// 2014-05-13 14:03:07 UTC; the tests run with TZ=UTC.
constexpr int64_t kMay13At140307 = 1399989787;
constexpr int64_t kDay = 86400;

} // namespace rtest

#endif
