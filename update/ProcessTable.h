#ifndef UPDATE_PROCESSTABLE_H
#define UPDATE_PROCESSTABLE_H

// ProcessTable: the running processes as /proc shows them. A process is
// known by its name (/proc/<pid>/comm, which the kernel cuts to 15 bytes)
// and its real user id; one that has ended but is not yet reaped (a zombie)
// counts as ended.

#include <string>
#include <sys/types.h>

namespace update {

class ProcessTable {
public:
	// `procRoot`: where the process folders are (tests use a folder of their
	// own).
	explicit ProcessTable(std::string procRoot = "/proc");

	// Whether process `pid` runs with that name as user `uid`.
	bool IsRunning(pid_t pid, const std::string& name, uid_t uid) const;
	// How many processes run with that name as user `uid`.
	int CountNamed(const std::string& name, uid_t uid) const;

private:
	bool Matches(const std::string& folder, const std::string& name, uid_t uid) const;

	std::string m_root;
};

} // namespace update

#endif
