#include "kademlia/SearchResultIndex.h"

#include "utils/RandomPool.h"

#include <cstring>

namespace {

const size_t FIRST_SLOTS = 16;

uint64 ProcessHashSeed()
{
	static const uint64 seed = [] {
		uint64 value;
		CRandomPool::GenerateBlock(reinterpret_cast<byte*>(&value), sizeof(value));
		return value;
	}();
	return seed;
}

uint64 Mix(uint64 h)
{
	h ^= h >> 33;
	h *= 0xFF51AFD7ED558CCDull;
	h ^= h >> 33;
	h *= 0xC4CEB9FE1A85EC53ull;
	h ^= h >> 33;
	return h;
}

uint64 HashOf(const byte* hash, uint64 size)
{
	uint64 low;
	uint64 high;
	std::memcpy(&low, hash, 8);
	std::memcpy(&high, hash + 8, 8);
	return Mix(Mix(Mix(ProcessHashSeed() ^ low) ^ high) ^ size);
}

} // namespace

CSearchFile* CSearchResultIndex::Find(const byte* hash, uint64 size) const
{
	if (m_slots.empty()) {
		return nullptr;
	}
	return m_slots[SlotOf(hash, size)].file;
}

void CSearchResultIndex::Add(const byte* hash, uint64 size, CSearchFile* file)
{
	if ((m_used + 1) * 4 > m_slots.size() * 3) {
		Grow();
	}
	Slot& slot = m_slots[SlotOf(hash, size)];
	std::memcpy(slot.hash, hash, sizeof(slot.hash));
	slot.size = size;
	slot.file = file;
	++m_used;
}

size_t CSearchResultIndex::SlotOf(const byte* hash, uint64 size) const
{
	const size_t mask = m_slots.size() - 1;
	for (size_t i = size_t(HashOf(hash, size)) & mask;; i = (i + 1) & mask) {
		const Slot& slot = m_slots[i];
		if (slot.file == nullptr || (slot.size == size && std::memcmp(slot.hash, hash, sizeof(slot.hash)) == 0)) {
			return i;
		}
	}
}

void CSearchResultIndex::Grow()
{
	std::vector<Slot> previous(m_slots.empty() ? FIRST_SLOTS : m_slots.size() * 2, Slot{{}, 0, nullptr});
	// previous now holds the stored slots, m_slots the free ones.
	previous.swap(m_slots);
	for (const Slot& slot : previous) {
		if (slot.file != nullptr) {
			m_slots[SlotOf(slot.hash, slot.size)] = slot;
		}
	}
}
