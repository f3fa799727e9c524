/*
 * Keeps one folder's path as the whole state: an empty path means nothing is owned, so a second
 * Delete() does nothing.
 */
#include "update/ScopedTempDir.h"

#include <cerrno>
#include <cstdlib>
#include <ftw.h>
#include <stdio.h>
#include <unistd.h>
#include <vector>

namespace update {
namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
	// An entry that has vanished meanwhile counts as removed; a nonzero result ends the walk.
	return remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

} // namespace

ScopedTempDir::~ScopedTempDir()
{
	Delete();
}

bool ScopedTempDir::CreateUnique()
{
	const char* tmp = getenv("TMPDIR");
	return CreateUniqueIn(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp", "update-");
}

bool ScopedTempDir::CreateUniqueIn(const std::string& folder, const std::string& prefix)
{
	Delete();
	std::string pattern = folder;
	if (pattern.empty() || pattern.back() != '/') {
		pattern += '/';
	}
	pattern += prefix + "XXXXXX";
	std::vector<char> name(pattern.begin(), pattern.end());
	// mkdtemp writes the unique letters over the X's in place, so it needs a writable, terminated
	// buffer.
	name.push_back('\0');
	if (mkdtemp(name.data()) == nullptr) {
		return false;
	}
	m_path = name.data();
	return true;
}

bool ScopedTempDir::Delete()
{
	if (m_path.empty()) {
		return true;
	}
	if (!RemoveRecursively(m_path)) {
		return false;
	}
	// Cleared only after success, so a failed removal is tried again by the destructor.
	m_path.clear();
	return true;
}

bool RemoveRecursively(const std::string& path)
{
	return nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) == 0 || errno == ENOENT;
}

} // namespace update
