#include "files/DataFileGuard.h"

#include "common/KadDebugLog.h"
#include "files/KadFile.h"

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
	const int error = errno;
	struct stat info;
	if (lstat(m_path.utf8_str(), &info) != 0) {
		return false; // no file: nothing to keep
	}
	NotLoaded(S_ISREG(info.st_mode) ? ErrorText(error) : wxString(wxT("not a regular file")));
	return false;
}

void CDataFileGuard::NotLoaded(const wxString& reason)
{
	m_notLoaded = true;
	CKadDebugLog::Write(KAD_LOG_DATA_FILE, wxT("not loaded: ") + m_path + wxT(": ") + reason);
}

bool CDataFileGuard::ReadyToWrite()
{
	if (!m_notLoaded) {
		return true;
	}
	const wxString kept = m_path + wxT(".bad");
	if (std::rename(m_path.utf8_str(), kept.utf8_str()) != 0 && errno != ENOENT) {
		CKadDebugLog::Write(KAD_LOG_DATA_FILE, wxT("not written: ") + m_path + wxT(": cannot keep the file that was not loaded: ")
			+ ErrorText(errno));
		return false;
	}
	CKadDebugLog::Write(KAD_LOG_DATA_FILE, wxT("kept aside: ") + kept);
	m_notLoaded = false;
	return true;
}
