#ifndef TESTS_UPDATE_TESTFOLDER_H
#define TESTS_UPDATE_TESTFOLDER_H

// Files of the update tests: a fresh folder per test and small file helpers.

#include "ScopedEnv.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace updatetest {

// The common temporary folder; a test that cannot make it fails.
class TestFolder : public ::TempFolder {
public:
	TestFolder() : ::TempFolder("quill-update-test") { EXPECT_TRUE(IsOk()); }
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

// The names in a folder, sorted; none when it cannot be read.
inline std::vector<std::string> Entries(const std::string& folder)
{
	std::vector<std::string> names;
	if (DIR* dir = opendir(folder.c_str())) {
		while (const dirent* entry = readdir(dir)) {
			const std::string name = entry->d_name;
			if (name != "." && name != "..") {
				names.push_back(name);
			}
		}
		closedir(dir);
	}
	std::sort(names.begin(), names.end());
	return names;
}

inline mode_t ModeOf(const std::string& path)
{
	struct stat st {};
	return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Lines of the debug log that tell of a failure; the offscreen platform's
// missing tray and the main program's IP filter load summary are none.
inline int FailureLines(const std::string& log)
{
	int lines = 0;
	for (size_t begin = 0; begin < log.size();) {
		const size_t end = log.find('\n', begin);
		const std::string line = log.substr(begin, end - begin);
		const bool failure =
			line.find("tray icon") == std::string::npos && line.find("[ip filter] Loaded ") == std::string::npos;
		lines += failure ? 1 : 0;
		begin = end == std::string::npos ? log.size() : end + 1;
	}
	return lines;
}

} // namespace updatetest

#endif
