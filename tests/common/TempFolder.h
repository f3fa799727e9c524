#ifndef TESTS_COMMON_TEMPFOLDER_H
#define TESTS_COMMON_TEMPFOLDER_H

// A fresh folder below $TMPDIR (or /tmp), removed with everything in it when
// the object goes (also after a test took its write permission away). Path()
// is empty when the folder could not be made. No GoogleTest here: the
// benchmarks use it too.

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
	explicit TempFolder(const std::string& prefix = "quill-test")
	{
		const char* base = std::getenv("TMPDIR");
		std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/" + prefix + "-XXXXXX";
		if (mkdtemp(&pattern[0]) != nullptr) {
			m_path = pattern;
		}
	}
	~TempFolder() { RemoveNow(); }
	TempFolder(const TempFolder&) = delete;
	TempFolder& operator=(const TempFolder&) = delete;

	bool IsOk() const { return !m_path.empty(); }
	const std::string& Path() const { return m_path; }
	std::string PathOf(const std::string& name) const { return m_path + "/" + name; }
	std::string operator/(const std::string& name) const { return PathOf(name); }

	// Removes the folder at once (a child process that ends by exit() would
	// otherwise leave it behind).
	void RemoveNow()
	{
		if (!m_path.empty()) {
			chmod(m_path.c_str(), 0700);
			std::error_code ignored;
			std::filesystem::remove_all(m_path, ignored);
		}
	}
	// Forgets the folder without removing it.
	void Release() { m_path.clear(); }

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
		std::sort(names.begin(), names.end());
		return names;
	}

private:
	std::string m_path;
};

inline void WriteText(const std::string& path, const std::string& text)
{
	std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string ReadText(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

#endif
