/*
 * Reads CPU time and voluntary context switches from /proc and the thread clock, for a whole
 * process or for the sleeping reference thread. The process readers add up one file per thread;
 * the sleeper takes its own figures before and after its loop and keeps the differences, which may
 * be read only after join().
 */
#include "BareSleeper.h"

#include <dirent.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace benchidle {
namespace {

const char* const kWakeups = "voluntary_ctxt_switches:";

// The sum over the lines of a /proc file of "name: value" lines that start
// with `key`, or, with no key, of space-separated fields: field `field` of
// each line.
long long SumInFile(const std::string& path, const std::string& key, int field)
{
	long long sum = 0;
	std::ifstream in(path);
	std::string line;
	while (std::getline(in, line)) {
		// Matching at position 0 keeps "nonvoluntary_ctxt_switches:" lines out of the sum.
		if (!key.empty() && line.rfind(key, 0) != 0) {
			continue;
		}
		std::istringstream fields(key.empty() ? line : line.substr(key.size()));
		long long value = 0;
		// Each turn overwrites value, so field 0 takes the first number and field 2 the third.
		for (int i = 0; i <= field && fields >> value; ++i) {
		}
		sum += value;
	}
	return sum;
}

// SumInFile over /proc/<pid>/task/<tid>/<file> of every thread.
long long SumOverThreads(pid_t pid, const std::string& file, const std::string& key, int field)
{
	long long sum = 0;
	const std::string folder = "/proc/" + std::to_string(pid) + "/task";
	DIR* tasks = opendir(folder.c_str());
	if (!tasks) {
		return -1;
	}
	while (const dirent* task = readdir(tasks)) {
		if (task->d_name[0] != '.') {
			// A thread that ended since the listing has no file to open and adds 0.
			sum += SumInFile(folder + "/" + task->d_name + "/" + file, key, field);
		}
	}
	closedir(tasks);
	return sum;
}

long long ThreadCpuNanoseconds()
{
	timespec t{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

long long ThreadWakeups()
{
	// thread-self is the calling thread, so this must run on the thread being measured.
	return SumInFile("/proc/thread-self/status", kWakeups, 0);
}

} // namespace

BareSleeper::BareSleeper(std::chrono::steady_clock::time_point end)
	: m_thread([this, end] {
		const long long cpu = ThreadCpuNanoseconds();
		const long long switches = ThreadWakeups();
		const auto start = std::chrono::steady_clock::now();
		while (std::chrono::steady_clock::now() < end) {
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
		}
		// The last sleep can run past end, so the rates divide by the time really spent.
		m_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		m_cpuNs = ThreadCpuNanoseconds() - cpu;
		m_switches = ThreadWakeups() - switches;
	})
{}

long long ProcessCpuNanoseconds(pid_t pid)
{
	return SumOverThreads(pid, "schedstat", std::string(), 0);
}

long long ProcessWakeups(pid_t pid)
{
	return SumOverThreads(pid, "status", kWakeups, 0);
}

} // namespace benchidle
