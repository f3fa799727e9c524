/*
 * Finds files and their copies through two open-addressing tables with linear probing. A lookup
 * starts at the slot given by the low bits of the mixed hash and walks on, wrapping round at the
 * end, until it meets its key or a free slot. This needs a free slot in every table in use and no
 * gap inside a run. Add and AddCopy see to the first by growing before they store, the removals to
 * the second by moving later entries back. Copies are found through their own fields, so one must
 * be taken out before it is deleted or renamed.
 */
#include "kademlia/SearchResultIndex.h"

#include "kademlia/SearchFile.h"
#include "utils/MemoryCost.h"
#include "utils/RandomPool.h"

#include <wx/debug.h>

#include <cstring>
#include <functional>
#include <string_view>

namespace {

const size_t FIRST_SLOTS = 16;

bool IsFull(size_t used, size_t slots)
{
	// Full means more than three quarters: of 16 slots, 12 may be used and 13 may not. With no
	// slots, one key already counts as full, which makes the first insertion allocate the table.
	return used * 4 > slots * 3;
}

// The slots a table of that many slots has once it holds used keys.
size_t SlotsFor(size_t slots, size_t used)
{
	// Follows the doubling of Grow and GrowCopies without allocating: 16 slots that are to hold 25
	// keys become 32, which is still too few, and then 64.
	while (IsFull(used, slots)) {
		slots = slots == 0 ? FIRST_SLOTS : slots * 2;
	}
	return slots;
}

uint64 ProcessHashSeed()
{
	// Drawn once and then fixed. Stored fingerprints and the positions of stored keys depend on
	// it, so a changed seed would make them unfindable.
	static const uint64 seed = [] {
		uint64 value;
		CRandomPool::GenerateBlock(reinterpret_cast<byte*>(&value), sizeof(value));
		return value;
	}();
	return seed;
}

// The tables use only the low bits of a hash, so the shifts bring the high bits down into them.
// Each step can be undone, so two different inputs never give the same result.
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

uint64 FingerprintOf(const byte* hash, uint64 size, const wxString& name)
{
	return Mix(HashOf(hash, size) ^ std::hash<std::wstring_view>()(std::wstring_view(name.wc_str(), name.length())));
}

bool IsCopyOf(const CSearchFile& copy, const byte* hash, uint64 size, const wxString& name)
{
	return copy.IsNamedAsAnswer(name) && copy.GetFileSize() == size
		&& std::memcmp(copy.GetFileHash().GetHash(), hash, 16) == 0;
}

// Computed anew from the copy's fields. RemoveCopy relies on getting the value that AddCopy
// stored, hence hash, size and name must not change in between.
uint64 FingerprintOf(const CSearchFile& copy)
{
	return FingerprintOf(copy.GetFileHash().GetHash(), copy.GetFileSize(), copy.GetFileName().GetRaw());
}

// Whether a key whose run starts at home may sit in slot from once slot
// to is free: to must lie between home and from in the run's order.
bool CanMoveTo(size_t home, size_t to, size_t from, size_t mask)
{
	// With mask 15, a free slot 2 and a key in slot 4: home 1 gives 3 >= 2, so it may move; home 3
	// gives 1 >= 2, so it stays, as a lookup starting at 3 would miss it in slot 2. Masking the
	// differences makes this hold across the table's end too: home 15, from 1, to 0 gives 2 >= 1.
	return ((from - home) & mask) >= ((from - to) & mask);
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
	// Room is made first, since growing changes the slots and a place chosen before would be
	// wrong.
	if (IsFull(m_used + 1, m_slots.size())) {
		Grow();
	}
	Slot& slot = m_slots[SlotOf(hash, size)];
	std::memcpy(slot.hash, hash, sizeof(slot.hash));
	slot.size = size;
	slot.file = file;
	++m_used;
}

void CSearchResultIndex::Remove(const CSearchFile& file)
{
	const byte* const hash = file.GetFileHash().GetHash();
	// A file with children is represented among the copies by those children, one without by
	// itself.
	if (file.HasChildren()) {
		for (const std::unique_ptr<CSearchFile>& child : file.GetChildren()) {
			RemoveCopy(child.get());
		}
	} else {
		RemoveCopy(&file);
	}
	if (m_slots.empty()) {
		return;
	}
	const size_t i = SlotOf(hash, file.GetFileSize());
	// The slot may be free or, after Replace, hold another file under the same key. Only the
	// file's own entry is taken out.
	if (m_slots[i].file == &file) {
		FreeSlot(i);
		--m_used;
	}
}

void CSearchResultIndex::Replace(const CSearchFile& stored, CSearchFile* file)
{
	if (m_slots.empty()) {
		return;
	}
	Slot& slot = m_slots[SlotOf(stored.GetFileHash().GetHash(), stored.GetFileSize())];
	if (slot.file == &stored) {
		slot.file = file;
	}
}

void CSearchResultIndex::FreeSlot(size_t i)
{
	const size_t mask = m_slots.size() - 1;
	// Say slots 5, 6 and 7 hold keys with homes 5, 6 and 5, and slot 5 is freed. The key in 6
	// stays, the one in 7 moves to 5, and slot 7 becomes the gap that is cleared at the end.
	for (size_t j = (i + 1) & mask; m_slots[j].file != nullptr; j = (j + 1) & mask) {
		const size_t home = size_t(HashOf(m_slots[j].hash, m_slots[j].size)) & mask;
		if (CanMoveTo(home, i, j, mask)) {
			m_slots[i] = m_slots[j];
			i = j;
		}
	}
	m_slots[i].file = nullptr;
}

void CSearchResultIndex::RemoveCopy(const CSearchFile* copy)
{
	if (m_copySlots.empty()) {
		return;
	}
	const size_t mask = m_copySlots.size() - 1;
	size_t i = size_t(FingerprintOf(*copy)) & mask;
	// Compares pointers, so another copy with an equal fingerprint is not taken out by mistake. A
	// free slot means that the copy was not noted.
	while (m_copySlots[i].copy != copy) {
		if (m_copySlots[i].copy == nullptr) {
			return;
		}
		i = (i + 1) & mask;
	}
	for (size_t j = (i + 1) & mask; m_copySlots[j].copy != nullptr; j = (j + 1) & mask) {
		if (CanMoveTo(size_t(m_copySlots[j].fingerprint) & mask, i, j, mask)) {
			m_copySlots[i] = m_copySlots[j];
			i = j;
		}
	}
	m_copySlots[i].copy = nullptr;
	--m_copiesUsed;
}

size_t CSearchResultIndex::SlotOf(const byte* hash, uint64 size) const
{
	const size_t mask = m_slots.size() - 1;
	// Has no end condition of its own: it stops because at least a quarter of the slots is free.
	// The table must not be empty, which callers check or ensure first.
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
	// Every key is placed anew, because the larger mask changes homes: a hash ending in 21 has
	// home 5 among 16 slots and home 21 among 32.
	for (const Slot& slot : previous) {
		if (slot.file != nullptr) {
			m_slots[SlotOf(slot.hash, slot.size)] = slot;
		}
	}
}

CSearchFile* CSearchResultIndex::FindCopy(const byte* hash, uint64 size, const wxString& name) const
{
	if (m_copySlots.empty()) {
		return nullptr;
	}
	// Equal fingerprints of other keys are passed over.
	const uint64 fingerprint = FingerprintOf(hash, size, name);
	const size_t mask = m_copySlots.size() - 1;
	for (size_t i = size_t(fingerprint) & mask; m_copySlots[i].copy != nullptr; i = (i + 1) & mask) {
		const CopySlot& slot = m_copySlots[i];
		if (slot.fingerprint == fingerprint && IsCopyOf(*slot.copy, hash, size, name)) {
			return slot.copy;
		}
	}
	return nullptr;
}

void CSearchResultIndex::AddCopy(CSearchFile* copy)
{
	if (IsFull(m_copiesUsed + 1, m_copySlots.size())) {
		GrowCopies();
	}
	const uint64 fingerprint = FingerprintOf(*copy);
	m_copySlots[FreeCopySlot(fingerprint)] = CopySlot{fingerprint, copy};
	++m_copiesUsed;
}

void CSearchResultIndex::ReplaceCopy(const CSearchFile* replaced, CSearchFile* copy)
{
	const size_t mask = m_copySlots.size() - 1;
	// Starts from the new copy's fingerprint, so the fields of the replaced one are not read. The
	// stored fingerprint fits both and stays. There is no test for an empty table here, so a copy
	// must have been noted before.
	for (size_t i = size_t(FingerprintOf(*copy)) & mask; m_copySlots[i].copy != nullptr; i = (i + 1) & mask) {
		if (m_copySlots[i].copy == replaced) {
			m_copySlots[i].copy = copy;
			return;
		}
	}
	wxFAIL_MSG(wxT("Replaced copy not noted"));
}

size_t CSearchResultIndex::FreeCopySlot(uint64 fingerprint) const
{
	const size_t mask = m_copySlots.size() - 1;
	size_t i = size_t(fingerprint) & mask;
	while (m_copySlots[i].copy != nullptr) {
		i = (i + 1) & mask;
	}
	return i;
}

void CSearchResultIndex::GrowCopies()
{
	std::vector<CopySlot> previous(m_copySlots.empty() ? FIRST_SLOTS : m_copySlots.size() * 2, CopySlot{0, nullptr});
	// previous now holds the noted copies, m_copySlots the free slots.
	previous.swap(m_copySlots);
	// The stored fingerprints are reused, so growing does not read the copies themselves.
	for (const CopySlot& slot : previous) {
		if (slot.copy != nullptr) {
			m_copySlots[FreeCopySlot(slot.fingerprint)] = slot;
		}
	}
}

size_t CSearchResultIndex::MemoryBytesWith(size_t moreKeys, size_t moreCopies) const
{
	// Counts the tables as they are after growing. While one grows, its old and new blocks exist
	// side by side for a moment.
	return Kademlia::HeapBlockBytes(SlotsFor(m_slots.size(), m_used + moreKeys) * sizeof(Slot))
		+ Kademlia::HeapBlockBytes(SlotsFor(m_copySlots.size(), m_copiesUsed + moreCopies) * sizeof(CopySlot));
}
