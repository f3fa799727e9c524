#ifndef KAD_ENCRYPTION_BASE64PLAIN_H
#define KAD_ENCRYPTION_BASE64PLAIN_H

// Base64 (standard alphabet with '+', '/' and '=' padding) as one unbroken
// text: no line feeds anywhere. This is the form an HTTP header value needs;
// Base64EncodeArmoured keeps its own layout for its own users.

#include "defines/Types.h"

#include <wx/string.h>

wxString Base64EncodePlain(uint32 length, const byte* data);

#endif
