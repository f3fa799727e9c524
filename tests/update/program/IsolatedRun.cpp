/*
 * Wraps a command so that it runs under unshare, and searches /proc for processes below such a
 * run. Isolated asks CanIsolate first, which tries the same unshare prefix on /bin/true, so a
 * wrapped command comes back only where that trial worked. DescendantsRunning filters by argv[0],
 * then climbs from each match with ParentOf, which reads /proc afresh at each step.
 */
#include "IsolatedRun.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace updatetest {
namespace {

const char kUnshare[] = "/usr/bin/unshare";

std::vector<std::string> UnsharePrefix()
{
	std::vector<std::string> prefix{kUnshare, "--pid", "--fork", "--mount-proc", "--kill-child"};
	// Without root a user namespace grants the rest.
	if (geteuid() != 0) {
		// These go right after the program's path, ahead of "--pid".
		prefix.insert(prefix.begin() + 1, {"--user", "--map-root-user"});
	}
	return prefix;
}

} // namespace

bool CanIsolate(std::string& why)
{
	// The probe runs on the first call only; later calls reuse its answer.
	static const bool usable = [] {
		std::string probe;
		for (const std::string& part : UnsharePrefix()) {
			probe += part + " ";
		}
		return system((probe + "/bin/true >/dev/null 2>&1").c_str()) == 0;
	}();
	if (!usable) {
		why = "no process namespace can be made here (unshare --pid)";
	}
	return usable;
}

std::vector<std::string> Isolated(const std::vector<std::string>& command)
{
	std::string why;
	if (!CanIsolate(why)) {
		return {};
	}
	std::vector<std::string> wrapped = UnsharePrefix();
	wrapped.push_back("/usr/bin/python3");
	wrapped.push_back(QUILL_SOURCE_DIR "/tests/update/reaper.py");
	wrapped.insert(wrapped.end(), command.begin(), command.end());
	return wrapped;
}

pid_t ParentOf(pid_t pid)
{
	std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
	std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
	// "pid (comm) state ppid ...": comm may hold blanks and parentheses.
	const size_t close = text.rfind(')');
	if (close == std::string::npos) {
		return 0;
	}
	// Reading starts after the last ')': "7 (a) b) S 3" leaves " S 3", so the parent is 3.
	std::istringstream fields(text.substr(close + 1));
	std::string state;
	pid_t parent = 0;
	fields >> state >> parent;
	return parent;
}

std::vector<ProcessInfo> DescendantsRunning(pid_t ancestor, const std::string& program)
{
	std::vector<ProcessInfo> found;
	DIR* proc = opendir("/proc");
	if (proc == nullptr) {
		return found;
	}
	while (const dirent* entry = readdir(proc)) {
		// atoi gives 0 for names such as "meminfo", which the next test drops.
		const pid_t pid = pid_t(atoi(entry->d_name));
		if (pid <= 0) {
			continue;
		}
		std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
		std::vector<std::string> argv;
		for (std::string part; std::getline(cmdline, part, '\0');) {
			argv.push_back(part);
		}
		if (argv.empty() || argv[0] != program) {
			continue;
		}
		const pid_t parent = ParentOf(pid);
		// The climb ends at process 1, or at 0 when a process vanished on the way.
		for (pid_t up = parent; up > 1; up = ParentOf(up)) {
			if (up == ancestor) {
				found.push_back({pid, parent, std::vector<std::string>(argv.begin() + 1, argv.end())});
				break;
			}
		}
	}
	closedir(proc);
	return found;
}

} // namespace updatetest
