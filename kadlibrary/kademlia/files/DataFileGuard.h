#ifndef KAD_FILES_DATAFILEGUARD_H
#define KAD_FILES_DATAFILEGUARD_H

// CDataFileGuard: keeps a data file that exists but was not loaded (damaged,
// foreign, newer, unreadable or no regular file) from being overwritten.
// The loader reports why with NotLoaded, which logs it; before the writer
// writes the name again, ReadyToWrite moves the old file aside to
// "<name>.bad" (an older ".bad" gives way, so one generation is kept).

#include <wx/string.h>

class CKadFile;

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

private:
	wxString m_path;
	bool m_notLoaded = false;
};

#endif
