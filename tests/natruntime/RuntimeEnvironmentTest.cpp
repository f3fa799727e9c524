// Every test of this program stays away from the user's own settings and log
// folders (TestSandbox.h).

#include "TestSandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(RuntimeEnvironment, SettingsAndLogsStayOutOfTheUsersFolders)
{
	ASSERT_TRUE(rtest::kSandboxReady);
	const char* home = std::getenv("HOME");
	for (const char* name : {REG_ROOT_ENV, "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) {
		const char* value = std::getenv(name);
		ASSERT_NE(value, nullptr) << name;
		if (home && home[0]) {
			EXPECT_NE(std::string(value).rfind(home, 0), 0u) << name << " lies in the home folder";
		}
	}
}
