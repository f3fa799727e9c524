#ifndef KAD_COMMON_KADASSERT_H
#define KAD_COMMON_KADASSERT_H

// Consistency checks of the Kad code go through wxASSERT and friends. The
// handler installed here never aborts: it reports source file, line, function
// and condition, without a call stack, and carries on, so a failed check never
// changes what the code does next. Checks can fail on what peers send, so the
// report goes to the debug log (CKadDebugLog, rate-limited) while that is
// open, and to standard error only when it is not. Tests capture the reports
// with CKadAssertCapture.

#include <wx/string.h>

#include <vector>

struct KadAssertion {
	wxString file;
	int line;
	wxString func;
	wxString cond;
	wxString msg;
};

// Installs the handler; safe to call more than once and from any thread.
void InstallKadAssertHandler();

// While one exists, reports are recorded instead of printed.
class CKadAssertCapture {
public:
	CKadAssertCapture();
	~CKadAssertCapture();
	CKadAssertCapture(const CKadAssertCapture&) = delete;
	CKadAssertCapture& operator=(const CKadAssertCapture&) = delete;

	std::vector<KadAssertion> Seen() const;
	// True when some recorded condition or message contains the text.
	bool Saw(const wxString& text) const;
	void Clear();
};

#endif
