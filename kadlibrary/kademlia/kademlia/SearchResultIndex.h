#ifndef KAD_KADEMLIA_SEARCHRESULTINDEX_H
#define KAD_KADEMLIA_SEARCHRESULTINDEX_H

// CSearchResultIndex: the stored files of one keyword search by what makes
// two found files one, hash and size, and the copies of them that answer
// entries fold into by hash, size and name. Each key and its file sit side
// by side in one open table, so a lookup reads a run of neighbouring slots
// and no node of its own; a copy's slot holds only a fingerprint of its key,
// so that finding one reads a small slot and then the copy, which is checked
// against its own fields. Keys are spread by a hash seeded per process, so
// that answers cannot be made to collide. The search list's caps on files
// per search and children per file bound the tables, which never shrink:
// a file taken out frees its slots for the next.
// It points to the files, owning none. Engine thread only.

#include "defines/Types.h"

#include <wx/string.h>

#include <cstddef>
#include <vector>

class CSearchFile;

class CSearchResultIndex {
public:
	// The file stored under hash (16 bytes) and size; null when none.
	CSearchFile* Find(const byte* hash, uint64 size) const;
	// Stores file (not null) under a key not stored yet.
	void Add(const byte* hash, uint64 size, CSearchFile* file);
	// Takes out the stored file of hash and size and its noted copies.
	void Remove(const CSearchFile& file);
	// file (not null, of stored's hash and size, noted as a copy already)
	// is stored in stored's place.
	void Replace(const CSearchFile& stored, CSearchFile* file);

	// The copy of hash and size noted to be named as an answer entry named
	// name (CSearchFile::IsNamedAsAnswer); null when none.
	CSearchFile* FindCopy(const byte* hash, uint64 size, const wxString& name) const;
	// Notes copy (not null) under its own hash, size and name.
	void AddCopy(CSearchFile* copy);
	// copy takes the place of the noted copy replaced, which had copy's
	// hash, size and name when it was noted.
	void ReplaceCopy(const CSearchFile* replaced, CSearchFile* copy);
	// Takes out the noted copy (none when it is not noted).
	void RemoveCopy(const CSearchFile* copy);

	// What the tables take on the heap now, and once they hold moreKeys
	// further files and moreCopies further copies.
	size_t MemoryBytes() const { return MemoryBytesWith(0, 0); }
	size_t MemoryBytesWith(size_t moreKeys, size_t moreCopies) const;

private:
	struct Slot {
		byte hash[16];
		uint64 size;
		CSearchFile* file; // null while the slot is free
	};
	struct CopySlot {
		uint64 fingerprint;
		CSearchFile* copy; // null while the slot is free
	};

	// The slot holding the key, or the free one it would take.
	size_t SlotOf(const byte* hash, uint64 size) const;
	// Frees a used slot; the slots after it in its run move up, so that
	// every lookup still finds its key before a free slot.
	void FreeSlot(size_t i);
	void Grow();
	// The first free slot of the run a copy's fingerprint starts.
	size_t FreeCopySlot(uint64 fingerprint) const;
	void GrowCopies();

	// Powers of two in size, at most three quarters used.
	std::vector<Slot> m_slots;
	size_t m_used = 0;
	std::vector<CopySlot> m_copySlots;
	size_t m_copiesUsed = 0;
};

#endif
