#ifndef KAD_COMMON_KADPLAINTEXT_H
#define KAD_COMMON_KADPLAINTEXT_H

// The plain text that Kad packet handlers and tag constructors throw (usually
// built with CFormat). It is not part of the CKadException family, but every
// place that catches the family catches it too.

#include <wx/string.h>

class CKadPlainText {
public:
	explicit CKadPlainText(const wxString& text) : m_text(text) {}

	const wxString& what() const { return m_text; }

private:
	wxString m_text;
};

#endif
