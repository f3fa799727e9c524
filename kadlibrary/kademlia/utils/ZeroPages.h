#ifndef KAD_UTILS_ZEROPAGES_H
#define KAD_UTILS_ZEROPAGES_H

// Kademlia::CZeroPages: a fixed block of anonymous pages that read as zeros.
// Nothing is written at start, so the block costs resident memory only where
// it was written; GiveBack returns pages to the kernel, which zeroes them.
// The block is owned and unmapped with the object. Throws std::bad_alloc when
// the kernel refuses the mapping.

#include "defines/Types.h"

#include <cstddef>

namespace Kademlia {

class CZeroPages {
public:
	// bytes are rounded up to whole pages.
	explicit CZeroPages(size_t bytes);
	~CZeroPages();

	CZeroPages(const CZeroPages&) = delete;
	CZeroPages& operator=(const CZeroPages&) = delete;

	byte* Data() const { return m_data; }
	size_t Size() const { return m_size; }

	// Zeroes [offset, offset + bytes), which must lie on page boundaries, and
	// frees its memory.
	void GiveBack(size_t offset, size_t bytes);
	// Bytes of pages mapped in (a read of an untouched page maps the shared
	// zero page, which counts here but costs no memory).
	size_t ResidentBytes() const;

	static size_t PageBytes();

private:
	byte* m_data;
	size_t m_size;
};

} // namespace Kademlia

#endif
