#ifndef KAD_COMMON_TEXTCONVERSION_H
#define KAD_COMMON_TEXTCONVERSION_H

// Wide text to the system's 8-bit code page, which is UTF-8 here, and its
// length in UTF-16 and in UTF-8.

#include <wx/string.h>

#include <cstddef>
#include <string>

// The whole text when every character can be encoded; otherwise character by
// character, with "?" for each that cannot (a surrogate or a value beyond
// U+10FFFF). c_str() of the result is the zero-terminated buffer; size()
// counts its bytes.
std::string WideToCharBuffer(const wxString& text);

// UTF-16 units of a character: 2 beyond U+FFFF, else 1 (a surrogate or a
// value beyond U+10FFFF, which UTF-16 cannot carry, stands as one U+FFFD).
size_t Utf16Units(wxChar c);
size_t Utf16Length(const wxString& text);

// UTF-8 bytes of a character by its value (4 for everything above U+FFFF).
// Inline: keyword splitting counts every character of a name.
inline size_t Utf8Units(wxChar c)
{
	const wxUint32 value = static_cast<wxUint32>(c);
	return value < 0x80 ? 1 : value < 0x800 ? 2 : value < 0x10000 ? 3 : 4;
}
size_t Utf8Length(const wxString& text);

// Lower case as every node computes it, whatever the process locale: each
// character that fits one UTF-16 unit (up to U+FFFF) goes through the C.UTF-8
// wide-character mapping, as the other nodes lower-case one UTF-16 unit at a
// time; characters beyond stay as they are. Keyword hashes, file-type codes
// and the index's name matching use it.
wxString KadLowerCase(const wxString& text);
// The character KadLowerCase makes of c.
wxChar KadLowerChar(wxChar c);

#endif
