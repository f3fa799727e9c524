#ifndef KAD_UTILS_MEMORYCOST_H
#define KAD_UTILS_MEMORYCOST_H

// What objects really cost on the C heap, for the index's byte budget: a
// block holds the request plus the allocator's 8-byte header, rounded up to
// 16 bytes, and is at least 32 bytes (glibc's malloc on 64-bit Linux). Over
// rather than under: the budget must hold whatever the network sends.

#include "common/TextConversion.h"

#include <wx/string.h>

#include <cstddef>

namespace Kademlia {

inline size_t HeapBlockBytes(size_t request)
{
	if (request == 0) {
		return 0;
	}
	const size_t block = (request + 8 + 15) & ~size_t(15);
	return block < 32 ? 32 : block;
}

// Characters a text holds inside the wxString object.
constexpr size_t kTextInsideChars = 16 / sizeof(wchar_t) - 1;

// What the wide characters of a text of that capacity take outside the
// wxString object.
inline size_t WideTextHeapBytes(size_t capacity)
{
	return capacity <= kTextInsideChars ? 0 : HeapBlockBytes((capacity + 1) * sizeof(wchar_t));
}

// What a text holds outside the wxString object: its characters (a short
// text lives inside the object) and the narrow copy that wxString keeps
// once the text has been converted (every text the node writes out, as
// UTF-8).
inline size_t StringHeapBytes(const wxString& text)
{
	return WideTextHeapBytes(text.capacity()) + HeapBlockBytes(Utf8Length(text) + 1);
}

} // namespace Kademlia

#endif
