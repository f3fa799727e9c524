#ifndef KAD_KADEMLIA_SEARCHRESULTINDEX_H
#define KAD_KADEMLIA_SEARCHRESULTINDEX_H

// CSearchResultIndex: the stored files of one keyword search by what makes
// two found files one, hash and size. Each key and its file sit side by side
// in one open table, so a lookup reads a run of neighbouring slots and no
// node of its own. Keys are spread by a hash seeded per process, so that
// answers cannot be made to collide. Files are never taken out; the search
// list's cap on files per search bounds the table. It points to the files,
// owning none. Engine thread only.

#include "defines/Types.h"

#include <cstddef>
#include <vector>

class CSearchFile;

class CSearchResultIndex {
public:
	// The file stored under hash (16 bytes) and size; null when none.
	CSearchFile* Find(const byte* hash, uint64 size) const;
	// Stores file (not null) under a key not stored yet.
	void Add(const byte* hash, uint64 size, CSearchFile* file);

private:
	struct Slot {
		byte hash[16];
		uint64 size;
		CSearchFile* file; // null while the slot is free
	};

	// The slot holding the key, or the free one it would take.
	size_t SlotOf(const byte* hash, uint64 size) const;
	void Grow();

	// A power of two in size, at most three quarters used.
	std::vector<Slot> m_slots;
	size_t m_used = 0;
};

#endif
