#ifndef KADLIBRARY_SEARCHRESULTRECORD_H
#define KADLIBRARY_SEARCHRESULTRECORD_H

// How a found file becomes the _SEARCHRESULT handed to the result callback:
// everything zeroed first, then the printable name, the ed2k link, the hash
// as 32 upper-case hex digits, the source count and the 64-bit size. Texts
// are stored as UTF-16 in at most 1023 units. A found file's name and link
// are shortened to fit (the name keeps its extension, the link its size and
// hash); any other text is cut, and a character that would not fit whole (a
// surrogate pair at the cut) is dropped, so the text stays valid.

#include "KadLibrary.h"

#include <wx/string.h>

#include <cstddef>

class CSearchFile;

// Writes text into out[0, capacity): at most capacity - 1 units, then NUL,
// zeros to the end. Code points that UTF-16 cannot carry become U+FFFD.
// capacity 0 writes nothing.
void CopyUtf16Text(const wxString& text, char16_t* out, size_t capacity);

void FillSearchResult(const wxString& name, const wxString& ed2kLink, const wxString& hashHex,
	uint32_t sourceCount, uint64_t fileSize, _SEARCHRESULT& record);
void FillSearchResult(const CSearchFile& file, _SEARCHRESULT& record);

#endif
