#ifndef TESTS_NATRUNTIME_TESTSANDBOX_H
#define TESTS_NATRUNTIME_TESTSANDBOX_H

// Keeps every test of the program that includes this away from the user's
// own settings and log folders: before main runs, the registry root and the
// log folder default point into a temporary folder made for this process,
// and local time is UTC.

#include "Registry.h"
#include "RuntimeTestSupport.h"

#include <cstdlib>
#include <ctime>

#include <unistd.h>

namespace rtest {

struct Sandbox {
	Sandbox()
	{
		setenv(REG_ROOT_ENV, (folder / "registry").c_str(), 1);
		setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
		setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
		setenv("TZ", "UTC", 1);
		tzset();
	}
	~Sandbox()
	{
		// A forked child ending by exit() must not take its parent's folder.
		if (getpid() != owner) {
			folder.Release();
		}
	}
	TempDir folder;
	const pid_t owner = getpid();
};

inline Sandbox& TheSandbox()
{
	static Sandbox sandbox;
	return sandbox;
}

inline const bool kSandboxReady = (TheSandbox(), true);

} // namespace rtest

#endif
