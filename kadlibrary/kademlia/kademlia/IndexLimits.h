#ifndef KAD_KADEMLIA_INDEXLIMITS_H
#define KAD_KADEMLIA_INDEXLIMITS_H

// Kademlia::CIndexLimits: how much other nodes can make the index hold. The
// defaults are the running node's; a count "per keyword" or "per file" is
// the point from which publishes are refused or reuse the oldest record.

#include "defines/Types.h"

#include <cstddef>

namespace Kademlia {

struct CIndexLimits {
	// Keyword entries in all; beyond it every keyword publish is refused.
	uint32 maxKeywordEntries = 60000;
	// Files under one keyword beyond which a new file is refused.
	uint32 maxFilesPerKeyword = 50000;
	// Files under one keyword beyond which a republish is refused.
	uint32 maxFilesPerKeywordRepublish = 45000;
	// Source records per file before the oldest is reused.
	uint32 maxSourcesPerFile = 1000;
	// Note records per file before the oldest is reused.
	uint32 maxNotesPerFile = 150;
	// Source entries and notes in all.
	uint32 maxSourceEntries = 100000;
	uint32 maxNotes = 10000;
	// Seconds a note is kept.
	uint64 notesLifetime = 86400;
	// Names kept per keyword entry (the least popular go first).
	size_t maxNamesPerEntry = 512;
	// Bytes of tags and names one entry may hold.
	uint32 maxEntryBytes = 4096;
	// Whether an entry whose tags and names take payloadBytes as written
	// (CEntry::PayloadBytes) may be kept; one refused is dropped whole.
	bool AdmitsEntryPayload(uint64 payloadBytes) const { return payloadBytes <= maxEntryBytes; }
	// Heap bytes the entries of each kind may take (the entries with their
	// names, tags and publishers, and the index's records holding them).
	// A kind that is full refuses every publish, as at its count limit.
	uint64 maxKeywordBytes = 80ull * 1024 * 1024;
	uint64 maxSourceBytes = 48ull * 1024 * 1024;
	uint64 maxNotesBytes = 8ull * 1024 * 1024;
};

} // namespace Kademlia

#endif
