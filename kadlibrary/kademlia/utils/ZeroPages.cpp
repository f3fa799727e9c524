/*
 * Maps, releases and measures a private anonymous memory block in whole pages.
 */
#include "utils/ZeroPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <vector>

namespace Kademlia {

size_t CZeroPages::PageBytes()
{
	static const size_t page = size_t(sysconf(_SC_PAGESIZE));
	return page;
}

// Rounds up by integer division: with 4096-byte pages, 5000 bytes become 2 pages, or 8192.
CZeroPages::CZeroPages(size_t bytes)
	: m_size((bytes + PageBytes() - 1) / PageBytes() * PageBytes())
{
	void* block = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (block == MAP_FAILED) {
		throw std::bad_alloc();
	}
	m_data = static_cast<byte*>(block);
}

CZeroPages::~CZeroPages()
{
	munmap(m_data, m_size);
}

void CZeroPages::GiveBack(size_t offset, size_t bytes)
{
	madvise(m_data + offset, bytes, MADV_DONTNEED);
}

size_t CZeroPages::ResidentBytes() const
{
	const size_t page = PageBytes();
	std::vector<unsigned char> resident(m_size / page);
	if (mincore(m_data, m_size, resident.data()) != 0) {
		// If the query fails, the whole block is reported, the highest possible answer.
		return m_size;
	}
	size_t bytes = 0;
	for (unsigned char in : resident) {
		// Only the lowest bit of each entry tells whether the page is resident.
		bytes += (in & 1) != 0 ? page : 0;
	}
	return bytes;
}

} // namespace Kademlia
