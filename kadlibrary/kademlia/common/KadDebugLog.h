#ifndef KAD_COMMON_KADDEBUGLOG_H
#define KAD_COMMON_KADDEBUGLOG_H

// The Kad library's debug log: one line for each file, packet or reply it
// drops, saying why. Lines go to standard error, prefixed "kad: "; while a
// CKadDebugLogCapture exists they are recorded instead. Any thread.

#include <wx/string.h>

#include <vector>

void KadDebugLog(const wxString& line);

class CKadDebugLogCapture {
public:
	CKadDebugLogCapture();
	~CKadDebugLogCapture();
	CKadDebugLogCapture(const CKadDebugLogCapture&) = delete;
	CKadDebugLogCapture& operator=(const CKadDebugLogCapture&) = delete;

	std::vector<wxString> Lines() const;
	// True when some recorded line contains the text.
	bool Saw(const wxString& text) const;
};

#endif
