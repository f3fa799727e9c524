// Keeps every test of this program away from the user's own settings and log
// folders: the registry root and the log folder default point into a
// temporary folder made for this process, and local time is UTC.

#include "Registry.h"
#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <unistd.h>

namespace {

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
	rtest::TempDir folder;
	const pid_t owner = getpid();
};

Sandbox& TheSandbox()
{
	static Sandbox sandbox;
	return sandbox;
}

const bool kSandboxReady = (TheSandbox(), true);

} // namespace

TEST(RuntimeEnvironment, SettingsAndLogsStayOutOfTheUsersFolders)
{
	ASSERT_TRUE(kSandboxReady);
	const char* home = std::getenv("HOME");
	for (const char* name : {REG_ROOT_ENV, "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) {
		const char* value = std::getenv(name);
		ASSERT_NE(value, nullptr) << name;
		if (home && home[0]) {
			EXPECT_NE(std::string(value).rfind(home, 0), 0u) << name << " lies in the home folder";
		}
	}
}
