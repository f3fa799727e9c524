#ifndef KAD_FILES_DATAFILEGUARD_H
#define KAD_FILES_DATAFILEGUARD_H

// CDataFileGuard: one of the node's data files. It keeps a file that exists
// but was not loaded (damaged, foreign, newer, unreadable or no regular file)
// from being overwritten: the loader reports why with NotLoaded, which logs
// it; before the name is written again, ReadyToWrite moves the old file
// aside to "<name>.bad" (an older ".bad" gives way, so one generation is
// kept). Write writes the file whole, so that a failure leaves the old one;
// every file not written leaves one line in the debug log.

#include <wx/string.h>

class CKadFile;
class CKadMemFile;

class CDataFileGuard {
public:
	explicit CDataFileGuard(const wxString& path = wxString()) : m_path(path) {}

	const wxString& GetPath() const { return m_path; }
	// Opens the file for reading. A file that exists but cannot be opened
	// (no regular file, no access) counts as not loaded.
	bool OpenForReading(CKadFile& file);
	void NotLoaded(const wxString& reason);
	bool WasNotLoaded() const { return m_notLoaded; }
	// True when the name may be written: the file was loaded, is gone, or
	// has been moved aside. False when it could not be moved.
	bool ReadyToWrite();
	// ReadyToWrite, then the bytes go to "<name>.new", which is flushed and
	// renamed over the name. False, the old file kept, when any step fails
	// or no path is set.
	bool Write(const CKadMemFile& data);
	// Logs why the file was not written (Write does so itself).
	void NotWritten(const wxString& reason) const;

private:
	wxString m_path;
	bool m_notLoaded = false;
};

#endif
