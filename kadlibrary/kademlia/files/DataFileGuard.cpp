/*
 * Loads and replaces one data file without losing an old one that could not be loaded. A failed
 * load sets a flag; the next write first renames that file to ".bad" and clears the flag. If the
 * rename fails, nothing is written and the flag stays set, so a later write tries again.
 */
#include "files/DataFileGuard.h"

#include "common/KadDebugLog.h"
#include "common/KadException.h"
#include "files/KadFile.h"
#include "files/KadMemFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

wxString ErrorText(int error)
{
	return wxString::FromUTF8(std::strerror(error));
}

} // namespace

bool CDataFileGuard::OpenForReading(CKadFile& file)
{
	if (m_path.empty()) {
		return false;
	}
	if (file.Open(m_path, CKadFile::modeRead)) {
		return true;
	}
	// Saved first, because lstat may change errno.
	const int error = errno;
	struct stat info;
	// lstat does not follow links, so a dangling link still counts as present and is kept.
	if (lstat(m_path.utf8_str(), &info) != 0) {
		return false; // no file: nothing to keep
	}
	NotLoaded(S_ISREG(info.st_mode) ? ErrorText(error) : wxString(wxT("not a regular file")));
	return false;
}

void CDataFileGuard::NotLoaded(const wxString& reason)
{
	m_notLoaded = true;
	CKadDebugLog::Write(KAD_LOG_DATA_FILE, [&] { return wxT("not loaded: ") + m_path + wxT(": ") + reason; });
}

bool CDataFileGuard::ReadyToWrite()
{
	if (!m_notLoaded) {
		return true;
	}
	const wxString kept = m_path + wxT(".bad");
	// ENOENT means the old file has gone in the meantime, which must not block writing.
	if (std::rename(m_path.utf8_str(), kept.utf8_str()) != 0 && errno != ENOENT) {
		NotWritten(wxT("cannot keep the file that was not loaded: ") + ErrorText(errno));
		return false;
	}
	CKadDebugLog::Write(KAD_LOG_DATA_FILE, [&] { return wxT("kept aside: ") + kept; });
	m_notLoaded = false;
	return true;
}

bool CDataFileGuard::Write(const CKadMemFile& data)
{
	if (m_path.empty() || !ReadyToWrite()) {
		return false;
	}
	try {
		CKadFile file;
		if (!file.Open(m_path, CKadFile::modeWriteSafe)) {
			NotWritten(ErrorText(errno));
			return false;
		}
		if (data.GetLength() > 0) {
			file.Write(data.GetBuffer(), size_t(data.GetLength()));
		}
		// Close can fail after every byte was accepted, so its result also decides success.
		if (!file.Close()) {
			NotWritten(wxT("cannot replace the old file: ") + ErrorText(errno));
			return false;
		}
	} catch (const CKadException& e) {
		NotWritten(e.what());
		return false;
	}
	return true;
}

void CDataFileGuard::NotWritten(const wxString& reason) const
{
	CKadDebugLog::Write(KAD_LOG_DATA_FILE, [&] { return wxT("not written: ") + m_path + wxT(": ") + reason; });
}
