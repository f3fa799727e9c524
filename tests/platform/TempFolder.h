/*
 * Ties a scratch folder to the lifetime of an object: tests build paths in it with File, pass them
 * to WriteText and ReadText, and look at what is left with Names. Nothing here reports a failure,
 * so a test that depends on a step has to check its result.
 */
#ifndef TESTS_PLATFORM_TEMPFOLDER_H
#define TESTS_PLATFORM_TEMPFOLDER_H

// A fresh folder below /tmp, removed with everything in it (also after a
// test took its write permission away), and small whole-file helpers.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

class TempFolder {
public:
	TempFolder()
	{
		char pattern[] = "/tmp/quill-platform-XXXXXX";
		// If this fails the path stays empty, which the destructor takes as nothing to remove.
		if (mkdtemp(pattern) != nullptr) {
			m_path = pattern;
		}
	}
	~TempFolder()
	{
		if (!m_path.empty()) {
			// Entries can be deleted only from a folder that is writable, so its permissions are
			// restored first.
			chmod(m_path.c_str(), 0700);
			// The overload with an error code keeps remove_all from throwing out of the
			// destructor.
			std::error_code ignored;
			std::filesystem::remove_all(m_path, ignored);
		}
	}
	// A copy would delete the same folder a second time, perhaps while the original is still in
	// use.
	TempFolder(const TempFolder&) = delete;
	TempFolder& operator=(const TempFolder&) = delete;

	const std::string& Path() const { return m_path; }
	std::string File(const std::string& name) const { return m_path + "/" + name; }

	// The names in the folder, sorted.
	std::vector<std::string> Names() const
	{
		std::vector<std::string> names;
		if (DIR* dir = opendir(m_path.c_str())) {
			while (dirent* entry = readdir(dir)) {
				const std::string name = entry->d_name;
				if (name != "." && name != "..") {
					names.push_back(name);
				}
			}
			closedir(dir);
		}
		// readdir returns names in no fixed order; sorting lets tests compare against a literal
		// list.
		std::sort(names.begin(), names.end());
		return names;
	}

private:
	std::string m_path;
};

inline void WriteText(const std::string& path, const std::string& text)
{
	// The file is closed when the statement ends, so the text can be read back right after the
	// call.
	std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string ReadText(const std::string& path)
{
	// A file that can't be opened reads as an empty string, just like an empty file.
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

#endif
