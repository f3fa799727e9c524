/*
 * Gives Kad data files access through a POSIX descriptor, turning system errors into exceptions
 * that carry the system's text. Open settles the path, the safe-write state and the descriptor;
 * the read, write, seek and length calls then need that descriptor and share the position the
 * kernel keeps with it. During a safe write m_filePath names the temporary file, and Close derives
 * the target from it before the commit.
 */
#include "files/KadFile.h"

#include "common/KadDebugLog.h"
#include "common/KadException.h"
#include "files/IOCheck.h"
#include "platform/DataFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

wxString SystemErrorText(int error)
{
	return wxString::FromUTF8(std::strerror(error));
}

int OpenFlags(CKadFile::EOpenMode mode, const wxString& path)
{
	switch (mode) {
	case CKadFile::modeRead:
		return O_RDONLY;
	case CKadFile::modeReadWrite:
		return O_RDWR;
	case CKadFile::modeAppend:
		if (access(path.utf8_str(), F_OK) == 0) {
			return O_WRONLY | O_APPEND;
		}
		return O_WRONLY | O_CREAT | O_TRUNC;
	// O_EXCL with O_CREAT makes the existence test and the creation one step, so an existing file
	// is left untouched.
	case CKadFile::modeWriteExcl:
		return O_WRONLY | O_CREAT | O_EXCL;
	// A safe write truncates only the ".new" file, whose path Open passes in; an unlisted mode
	// acts like modeWrite.
	case CKadFile::modeWrite:
	case CKadFile::modeWriteSafe:
	default:
		return O_WRONLY | O_CREAT | O_TRUNC;
	}
}

} // namespace

CKadFile::~CKadFile()
{
	if (IsOpened()) {
		// Not closed explicitly: leave the temporary file, keep the target.
		m_safeWrite = false;
		close(m_fd);
		m_fd = -1;
	}
}

bool CKadFile::Open(const wxString& fileName, EOpenMode mode)
{
	KAD_CHECK_THROW(fileName.Length(), CInvalidParamsEx, wxT("CKadFile: Cannot open, empty path."));
	return Open(CPath(fileName), mode);
}

bool CKadFile::Open(const CPath& fileName, EOpenMode mode)
{
	KAD_CHECK_THROW(fileName.IsOk(), CInvalidParamsEx, wxT("CKadFile: Cannot open, empty path."));
	// A pending safe write of the same object goes through its commit before the path is replaced.
	if (IsOpened()) {
		Close();
	}
	m_safeWrite = false;
	m_filePath = fileName;
	if (mode == modeWriteSafe) {
		m_filePath = fileName.AppendExt(wxT(".new"));
		m_safeWrite = true;
	}
	const wxString& path = m_filePath.GetRaw();
	// Without blocking: a FIFO or device in place of a data file must
	// neither hang the open nor be read.
	const int flags = OpenFlags(mode, path) | O_CLOEXEC;
	m_fd = open(path.utf8_str(), flags | O_NONBLOCK, 0666);
	if (m_fd != -1) {
		struct stat status;
		// F_SETFL replaces the status flags: leaving out O_NONBLOCK restores blocking transfers,
		// while O_APPEND stays in force.
		if (fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode) || fcntl(m_fd, F_SETFL, flags & ~O_ACCMODE) != 0) {
			close(m_fd);
			m_fd = -1;
			// Set last, because close may change errno itself.
			errno = EINVAL;
		}
	}
	return IsOpened();
}

bool CKadFile::Close()
{
	KAD_CHECK_THROW(IsOpened(), CInvalidStateEx, wxT("CKadFile: Cannot close closed file."));
	const int fd = m_fd;
	// Cleared before anything can fail, so the destructor cannot close the same descriptor number
	// a second time.
	m_fd = -1;
	if (!m_safeWrite) {
		return close(fd) == 0;
	}
	m_safeWrite = false;
	const CPath temporary = m_filePath;
	// Drops only the last extension: "nodes.dat.new" becomes "nodes.dat" again.
	m_filePath = m_filePath.RemoveExt();
	// The new data must be on disk before they replace the old file.
	std::string why;
	if (!platform::CommitTemporaryFile(fd, std::string(temporary.GetRaw().utf8_str()),
			std::string(m_filePath.GetRaw().utf8_str()), &why)) {
		CKadDebugLog::Write(KAD_LOG_DATA_FILE, [&] { return wxT("not written: ") + wxString::FromUTF8(why.c_str()); });
		return false;
	}
	return true;
}

uint64 CKadFile::GetPosition() const
{
	KAD_CHECK_THROW(IsOpened(), CInvalidStateEx, wxT("Cannot get position in closed file."));
	const off_t position = lseek(m_fd, 0, SEEK_CUR);
	if (position == -1) {
		throw CSeekFailureException(wxT("Failed to retrieve position in file: ") + SystemErrorText(errno));
	}
	return uint64(position);
}

uint64 CKadFile::GetLength() const
{
	KAD_CHECK_THROW(IsOpened(), CInvalidStateEx, wxT("CKadFile: Cannot get length of closed file."));
	struct stat status;
	if (fstat(m_fd, &status) != 0) {
		throw CIOFailureException(wxT("Failed to retrieve length of file: ") + SystemErrorText(errno));
	}
	return uint64(status.st_size);
}

uint64 CKadFile::GetAvailable() const
{
	const uint64 length = GetLength();
	const uint64 position = GetPosition();
	// Compared first because the unsigned difference would wrap: length 10 and position 12 give 0.
	return position < length ? length - position : 0;
}

size_t CKadFile::doRead(void* buffer, size_t count)
{
	KAD_CHECK_THROW(buffer != nullptr, CInvalidParamsEx, wxT("CKadFile: Invalid buffer in read operation."));
	KAD_CHECK_THROW(IsOpened(), CInvalidStateEx, wxT("CKadFile: Cannot read from closed file."));
	size_t done = 0;
	// One read may deliver less than asked, so this repeats until count or the end: with 40 bytes
	// left, a request for 100 returns 40.
	while (done < count) {
		const ssize_t n = read(m_fd, static_cast<char*>(buffer) + done, count - done);
		if (n == -1) {
			if (errno == EINTR) {
				continue;
			}
			throw CIOFailureException(wxT("Error reading from file: ") + SystemErrorText(errno));
		}
		if (n == 0) {
			break;
		}
		done += size_t(n);
	}
	return done;
}

size_t CKadFile::doWrite(const void* buffer, size_t count)
{
	KAD_CHECK_THROW(buffer != nullptr, CInvalidParamsEx, wxT("CKadFile: Invalid buffer in write operation."));
	KAD_CHECK_THROW(IsOpened(), CInvalidStateEx, wxT("CKadFile: Cannot write to closed file."));
	ssize_t n;
	do {
		n = write(m_fd, buffer, count);
	} while (n == -1 && errno == EINTR);
	if (n != ssize_t(count)) {
		// A short write sets no errno, so it is reported as a full disk; the bytes already written
		// stay in the file.
		const int error = (n == -1) ? errno : ENOSPC;
		throw CIOFailureException(wxT("Error writing to file: ") + SystemErrorText(error));
	}
	return count;
}

sint64 CKadFile::doSeek(sint64 offset)
{
	KAD_CHECK_THROW(IsOpened(), CInvalidStateEx, wxT("Cannot seek on closed file."));
	KAD_CHECK_THROW(offset >= 0, CInvalidParamsEx, wxT("Invalid position, must be positive."));
	const off_t result = lseek(m_fd, off_t(offset), SEEK_SET);
	if (result == -1) {
		throw CSeekFailureException(wxT("Seeking failed: ") + SystemErrorText(errno));
	}
	// Catches an off_t narrower than sint64, where the cast would alter a large offset.
	if (sint64(result) != offset) {
		throw CSeekFailureException(wxT("Seeking returned incorrect position"));
	}
	return result;
}
