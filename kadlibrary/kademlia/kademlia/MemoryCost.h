#ifndef KAD_KADEMLIA_MEMORYCOST_H
#define KAD_KADEMLIA_MEMORYCOST_H

// What objects really cost on the C heap, for the index's byte budget: a
// block holds the request plus the allocator's 8-byte header, rounded up to
// 16 bytes, and is at least 32 bytes (glibc's malloc on 64-bit Linux). Over
// rather than under: the budget must hold whatever the network sends.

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

// The characters of a text held outside the wxString object; a short text
// lives inside it.
inline size_t StringHeapBytes(const wxString& text)
{
	const size_t inside = 16 / sizeof(wchar_t) - 1;
	return text.capacity() <= inside ? 0 : HeapBlockBytes((text.capacity() + 1) * sizeof(wchar_t));
}

} // namespace Kademlia

#endif
