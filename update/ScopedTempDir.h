#ifndef UPDATE_SCOPEDTEMPDIR_H
#define UPDATE_SCOPEDTEMPDIR_H

// ScopedTempDir: a new folder with a unique name (mode 0700) that is removed
// with everything in it when the object goes. Symbolic links inside are
// removed, never followed.

#include <string>

namespace update {

class ScopedTempDir {
public:
	ScopedTempDir() = default;
	~ScopedTempDir();
	ScopedTempDir(const ScopedTempDir&) = delete;
	ScopedTempDir& operator=(const ScopedTempDir&) = delete;

	// In the user's temporary folder ($TMPDIR when it is an absolute path,
	// else /tmp). False, and Path() stays empty, when it cannot be made.
	bool CreateUnique();
	// In `folder`, the name starting with `prefix`.
	bool CreateUniqueIn(const std::string& folder, const std::string& prefix);

	const std::string& Path() const { return m_path; }
	// Removes the folder now; true when it is gone.
	bool Delete();

private:
	std::string m_path;
};

// Removes `path` and, for a folder, everything below it without following
// links; true when nothing is left of it.
bool RemoveRecursively(const std::string& path);

} // namespace update

#endif
