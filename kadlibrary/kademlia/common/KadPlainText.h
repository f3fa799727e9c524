#ifndef KAD_COMMON_KADPLAINTEXT_H
#define KAD_COMMON_KADPLAINTEXT_H

// The plain text that Kad packet handlers and tag constructors throw (usually
// built with CFormat): what() is the text alone, without a type prefix. It
// stands beside the typed exceptions of common/KadException.h under their
// root, so a handler for CKadException takes it too; one that wants the text
// apart catches CKadPlainText first.

#include "common/KadException.h"

class CKadPlainText : public CKadException {
public:
	explicit CKadPlainText(const wxString& text) : CKadException(text) {}
};

#endif
