#ifndef TESTS_UPDATE_PROGRAM_ISOLATEDRUN_H
#define TESTS_UPDATE_PROGRAM_ISOLATEDRUN_H

// Programs of the whole-program update tests run in a process namespace of
// their own (unshare, with reaper.py as its first process): the update
// program's wait for the main program looks at every process of its user,
// and other tests of this user may run a Quillmoor of theirs meanwhile.

#include <string>
#include <sys/types.h>
#include <vector>

namespace updatetest {

// Whether process namespaces can be made here; `why` says why not.
bool CanIsolate(std::string& why);

// The command wrapped for a namespace of its own; empty when none can be
// made here.
std::vector<std::string> Isolated(const std::vector<std::string>& command);

// The processes below `ancestor` whose argv[0] is `program`, with their
// arguments (argv[1] on).
struct ProcessInfo {
	pid_t pid = 0;
	pid_t parent = 0;
	std::vector<std::string> arguments;
};
std::vector<ProcessInfo> DescendantsRunning(pid_t ancestor, const std::string& program);

// The parent of a process; 0 when it is gone.
pid_t ParentOf(pid_t pid);

} // namespace updatetest

#endif
