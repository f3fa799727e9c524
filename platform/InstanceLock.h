#ifndef PLATFORM_INSTANCELOCK_H
#define PLATFORM_INSTANCELOCK_H

// One running copy per user: an exclusive flock on a lock file of the given
// name in $XDG_RUNTIME_DIR ("<name>.lock"), or "/tmp/<name>-<uid>.lock" when
// that variable is unset or no absolute path. The kernel drops the lock when
// the holding process ends, however it ends, so no stale lock survives a
// crash; the file itself may stay and means nothing.
//
// The descriptor is closed on exec: a program we start does not inherit the
// lock. A lock file that is no regular file of our own user (a symbolic link,
// another user's file in /tmp) is refused.

#include <string>

namespace platform {

class InstanceLock {
public:
	// Names that would leave the folder ("", ".", "..", anything with '/')
	// give an object that never locks.
	explicit InstanceLock(const std::string& name);
	~InstanceLock();
	InstanceLock(const InstanceLock&) = delete;
	InstanceLock& operator=(const InstanceLock&) = delete;

	// Takes the lock without waiting; true when this object holds it (also
	// when it held it already). Makes only system calls, so a forked child
	// may call it.
	bool TryLock();
	bool IsHeld() const { return m_fd >= 0; }
	// Gives the lock up; nothing when not held.
	void Release();

	// Where the lock of that name lives; empty for a refused name.
	static std::string LockFilePath(const std::string& name);
	const std::string& Path() const { return m_path; }

private:
	std::string m_path;
	int m_fd = -1;
};

} // namespace platform

#endif
