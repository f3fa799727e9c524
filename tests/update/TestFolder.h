#ifndef TESTS_UPDATE_TESTFOLDER_H
#define TESTS_UPDATE_TESTFOLDER_H

// Files of the update tests: a fresh folder per test and small file helpers.

#include "update/ScopedTempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace updatetest {

class TestFolder {
public:
	TestFolder() { EXPECT_TRUE(m_dir.CreateUniqueIn("/tmp", "quill-update-test-")); }
	const std::string& Path() const { return m_dir.Path(); }
	std::string operator/(const std::string& below) const { return m_dir.Path() + "/" + below; }

private:
	update::ScopedTempDir m_dir;
};

inline void WriteFile(const std::string& path, const std::string& contents, mode_t mode = 0644)
{
	std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
	chmod(path.c_str(), mode);
}

inline std::string ReadFile(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path)
{
	struct stat st {};
	return lstat(path.c_str(), &st) == 0;
}

inline mode_t ModeOf(const std::string& path)
{
	struct stat st {};
	return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace updatetest

#endif
