/*
 * Reads whole files under a size cap and replaces whole files through a temporary sibling. A write
 * creates the sibling, sets its mode, fills it and hands the descriptor to CommitTemporaryFile,
 * which finishes the replacement. Failures come back as false plus an optional text built from
 * errno, so errno has to be picked up before another system call can overwrite it. The only state
 * shared between calls is the atomic counter behind the temporary names.
 */
#include "platform/DataFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace platform {
namespace {

constexpr int kTemporaryNameAttempts = 100;

void SetReason(std::string* reason, const std::string& text)
{
	if (reason != nullptr) {
		*reason = text;
	}
}

// "cannot <what> <path>: <the system's text for error>"
std::string SystemReason(const std::string& what, const std::string& path, int error)
{
	return "cannot " + what + " " + path + ": " + std::strerror(error);
}

bool WriteAll(int fd, const std::string& data)
{
	size_t done = 0;
	while (done < data.size()) {
		// write may take only part of the data, so each round continues at the first byte not yet
		// written.
		const ssize_t n = write(fd, data.data() + done, data.size() - done);
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n <= 0) {
			// A write of zero bytes sets no errno; without this the caller would report whatever
			// error was left from an earlier call.
			if (n == 0) {
				errno = ENOSPC;
			}
			return false;
		}
		done += size_t(n);
	}
	return true;
}

std::string FolderOf(const std::string& path)
{
	const size_t slash = path.rfind('/');
	if (slash == std::string::npos) {
		return ".";
	}
	// "/a/b" gives "/a" and "/a" gives "/", where a plain substr would give an empty name.
	return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a completed rename durable; a failure only weakens crash safety.
void SyncFolder(const std::string& folder)
{
	const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd >= 0) {
		fsync(fd);
		close(fd);
	}
}

// A new, exclusively created file beside path; its name goes to tempPath.
int CreateTemporaryBeside(const std::string& path, mode_t permissions, std::string& tempPath)
{
	// The process id keeps names of different processes apart, the counter those of threads and
	// repeated calls: in process 7 the first name for /a/b is /a/b.tmp-7-0.
	static std::atomic<unsigned> counter{0};
	for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
		tempPath = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
		const int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
		// Only a name already taken is worth another try; any other error would come again with
		// the next name.
		if (fd >= 0 || errno != EEXIST) {
			return fd;
		}
	}
	errno = EEXIST;
	return -1;
}

// The bits the new file gets, or nullopt to leave those it was created with.
std::optional<mode_t> ModeFor(const std::string& path, std::optional<mode_t> mode)
{
	if (mode) {
		return mode;
	}
	struct stat old {};
	if (stat(path.c_str(), &old) == 0) {
		// The mask drops the file type, which st_mode also holds.
		return old.st_mode & 07777;
	}
	return std::nullopt;
}

} // namespace

bool ReadDataFile(const std::string& path, size_t maxSize, std::string& contents, std::string* reason)
{
	contents.clear();
	// O_NONBLOCK: opening a FIFO must not wait for a writer.
	const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0) {
		SetReason(reason, SystemReason("open", path, errno));
		return false;
	}
	const std::string tooLarge = path + " is larger than " + std::to_string(maxSize) + " bytes";
	struct stat st {};
	bool ok = false;
	// The checks run on the open descriptor, so they describe the very file that is read below.
	if (fstat(fd, &st) != 0) {
		SetReason(reason, SystemReason("read", path, errno));
	} else if (!S_ISREG(st.st_mode)) {
		SetReason(reason, path + " is no regular file");
	} else if (uint64_t(st.st_size) > maxSize) {
		SetReason(reason, tooLarge);
	} else {
		ok = true;
	}
	char buffer[65536];
	while (ok) {
		const ssize_t n = read(fd, buffer, sizeof buffer);
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n < 0) {
			SetReason(reason, SystemReason("read", path, errno));
			ok = false;
		}
		if (n <= 0) {
			break;
		}
		// The file may grow while we read it.
		if (contents.size() + size_t(n) > maxSize) {
			SetReason(reason, tooLarge);
			ok = false;
			break;
		}
		contents.append(buffer, size_t(n));
	}
	close(fd);
	if (!ok) {
		contents.clear();
	}
	return ok;
}

bool WriteFileAtomically(const std::string& path, const std::string& data, std::optional<mode_t> mode,
	std::string* reason)
{
	std::string tempPath;
	// With a mode of its own the file stays private until it gets that mode.
	const int fd = CreateTemporaryBeside(path, mode ? 0600 : 0666, tempPath);
	if (fd < 0) {
		SetReason(reason, SystemReason("create a temporary file for", path, errno));
		return false;
	}
	// This has to run before the rename, while path still names the old file whose bits are taken
	// over.
	const std::optional<mode_t> bits = ModeFor(path, mode);
	bool ok = true;
	if (bits && fchmod(fd, *bits) != 0) {
		SetReason(reason, SystemReason("set the mode of", tempPath, errno));
		ok = false;
	} else if (!WriteAll(fd, data)) {
		SetReason(reason, SystemReason("write", tempPath, errno));
		ok = false;
	}
	// CommitTemporaryFile closes fd on every path, so it is closed here only when that call is not
	// going to happen.
	if (!ok) {
		close(fd);
	}
	ok = ok && CommitTemporaryFile(fd, tempPath, path, reason);
	if (!ok) {
		unlink(tempPath.c_str());
	}
	return ok;
}

bool CommitTemporaryFile(int fd, const std::string& temporaryPath, const std::string& target, std::string* reason)
{
	// The data must be on disk before the rename; otherwise a crash could leave the target's name
	// on an incomplete file.
	if (fsync(fd) != 0) {
		// close may change errno, so the error of fsync is kept first.
		const int error = errno;
		close(fd);
		SetReason(reason, SystemReason("flush", temporaryPath, error));
		return false;
	}
	if (close(fd) != 0) {
		SetReason(reason, SystemReason("close", temporaryPath, errno));
		return false;
	}
	if (rename(temporaryPath.c_str(), target.c_str()) != 0) {
		SetReason(reason, SystemReason("rename " + temporaryPath + " to", target, errno));
		return false;
	}
	SyncFolder(FolderOf(target));
	return true;
}

} // namespace platform
