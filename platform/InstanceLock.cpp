#include "platform/InstanceLock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

bool IsSafeName(const std::string& name)
{
	return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
		&& name.find('\0') == std::string::npos;
}

} // namespace

InstanceLock::InstanceLock(const std::string& name)
	: m_path(LockFilePath(name))
{
}

InstanceLock::~InstanceLock()
{
	Release();
}

std::string InstanceLock::LockFilePath(const std::string& name)
{
	if (!IsSafeName(name)) {
		return std::string();
	}
	const char* runtime = getenv("XDG_RUNTIME_DIR");
	if (runtime != nullptr && runtime[0] == '/') {
		std::string folder = runtime;
		while (folder.size() > 1 && folder.back() == '/') {
			folder.pop_back();
		}
		return (folder == "/" ? std::string() : folder) + "/" + name + ".lock";
	}
	return "/tmp/" + name + "-" + std::to_string(getuid()) + ".lock";
}

bool InstanceLock::TryLock()
{
	if (m_fd >= 0) {
		return true;
	}
	if (m_path.empty()) {
		return false;
	}
	// No O_TRUNC: the file carries nothing, and a planted link must not make
	// us cut another file.
	int fd;
	do {
		fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
	} while (fd < 0 && errno == EINTR);
	if (fd < 0) {
		return false;
	}
	struct stat st {};
	bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
	if (ok) {
		int rc;
		do {
			rc = flock(fd, LOCK_EX | LOCK_NB);
		} while (rc != 0 && errno == EINTR);
		ok = rc == 0;
	}
	if (!ok) {
		close(fd);
		return false;
	}
	m_fd = fd;
	return true;
}

void InstanceLock::Release()
{
	if (m_fd >= 0) {
		// Closing the only descriptor of the open file drops the lock. The
		// file stays: removing it could race with a copy that just opened it.
		close(m_fd);
		m_fd = -1;
	}
}

} // namespace platform
