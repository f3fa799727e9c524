#ifndef KAD_ENCRYPTION_BASE64_H
#define KAD_ENCRYPTION_BASE64_H

// Base64 (standard alphabet with '+', '/' and '=' padding) in the armoured
// layout the HTTP proxy's authorisation uses: a line feed after every 72
// characters of a line, and always one after a final padded group.

#include "defines/Types.h"

#include <wx/string.h>

wxString Base64EncodeArmoured(uint32 length, const byte* data);

#endif
