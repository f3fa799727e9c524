/*
 * Checks that the running test program finds its own absolute path and folder with links resolved,
 * by comparing them with the build folder that QUILL_BINARY_DIR supplies at compile time.
 */
#include "platform/ExecutablePath.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdlib.h>
#include <sys/stat.h>

namespace {

// Returns an empty string when the path cannot be resolved, which cannot equal the non-empty paths
// compared below.
std::string RealPath(const std::string& path)
{
	char resolved[PATH_MAX];
	return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

} // namespace

TEST(ExecutablePath, NamesThisTestProgram)
{
	const std::string file = platform::ExecutableFile();
	ASSERT_FALSE(file.empty());
	EXPECT_EQ(file[0], '/');
	EXPECT_EQ(file, RealPath(file)) << "links are resolved";
	EXPECT_EQ(file, RealPath(QUILL_BINARY_DIR "/tests/platform_tests"));
	struct stat st {};
	ASSERT_EQ(stat(file.c_str(), &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(ExecutablePath, FolderHasNoTrailingSlash)
{
	const std::string dir = platform::ExecutableDir();
	ASSERT_FALSE(dir.empty());
	EXPECT_NE(dir.back(), '/');
	EXPECT_EQ(dir, RealPath(QUILL_BINARY_DIR "/tests"));
	EXPECT_EQ(platform::ExecutableFile(), dir + "/platform_tests");
}
