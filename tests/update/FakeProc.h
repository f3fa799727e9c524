#ifndef TESTS_UPDATE_FAKEPROC_H
#define TESTS_UPDATE_FAKEPROC_H

// A /proc of the test's own making: processes with a name, a real user and a
// state, as ProcessTable reads them.

#include "update/ScopedTempDir.h"
#include "update/ProcessTable.h"

#include "TestFolder.h"

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace updatetest {

class FakeProc {
public:
	void Add(int pid, const std::string& name, uid_t uid, char state = 'S')
	{
		const std::string folder = m_root / std::to_string(pid);
		mkdir(folder.c_str(), 0755);
		WriteFile(folder + "/comm", name.substr(0, 15) + "\n");
		WriteFile(folder + "/status",
			"Name:\t" + name.substr(0, 15) + "\nUmask:\t0022\nState:\t" + std::string(1, state) + " (x)\nTgid:\t"
				+ std::to_string(pid) + "\nUid:\t" + std::to_string(uid) + "\t" + std::to_string(uid) + "\t"
				+ std::to_string(uid) + "\t" + std::to_string(uid) + "\n");
	}
	void Remove(int pid) { update::RemoveRecursively(m_root / std::to_string(pid)); }
	update::ProcessTable Table() const { return update::ProcessTable(m_root.Path()); }

private:
	TestFolder m_root;
};

} // namespace updatetest

#endif
