/*
 * Holds published keyword, source and note entries and load records in memory, answers searches
 * from them, and keeps all but the notes on disk between runs. The constructor reads the files
 * back through the same Add methods that take publishes, so stored entries meet the same limits,
 * and the destructor writes them out. The entry counts and byte totals are shared state: the Add
 * methods adjust them and decide by them, and Clean recounts them. Keyword and source searches run
 * Clean after answering.
 */
#include "kademlia/Indexed.h"

#include "common/KadException.h"
#include "common/KadPlainText.h"
#include "files/KadFile.h"
#include "files/KadMemFile.h"
#include "kademlia/KadTagIds.h"
#include "kademlia/KeyEntry.h"
#include "net/KadAnswerSender.h"
#include "net/KadUDPKey.h"
#include "net/Opcodes.h"
#include "net/SearchAnswerBuilder.h"
#include "tags/Tag.h"
#include "utils/FileTime.h"
#include "utils/MemoryCost.h"
#include "utils/TickCount.h"

#include <wx/debug.h>

#include <algorithm>
#include <exception>
#include <vector>

namespace Kademlia {

namespace {

// Least time between two passes of Clean that do any work: half an hour.
const uint64 CLEAN_INTERVAL_SECONDS = 1800;
// How long after writing a file is still read: five hours for sources, and a day for keywords
// below. The expiry is stored in the file's header and checked by RefusedHeader.
const uint64 SOURCE_FILE_LIFETIME_SECONDS = 18000;
const uint64 KEY_FILE_LIFETIME_SECONDS = 86400;

// The version written to each file, and the newest one its reader accepts. A change of layout
// needs a higher number here and a branch in the reader for the older layout.
const uint32 LOAD_FILE_VERSION = 1;
const uint32 SOURCE_FILE_VERSION = 2;
const uint32 KEY_FILE_VERSION = 3;

// Smallest records of the index files: an ID and a count; an entry's
// lifetime and tag count (and the empty tracking block of a keyword entry).
const uint64 ID_AND_COUNT_BYTES = 20;
// A 16-byte ID and a 4-byte time.
const uint64 LOAD_RECORD_BYTES = 20;
const uint64 MIN_ENTRY_BYTES = 5;
const uint64 MIN_TRACKING_BYTES = 8;
// An index file takes fewer bytes than the entries it holds take in memory;
// a larger one is no file a full index wrote.
const uint64 FILE_BYTES_PER_BUDGET_BYTE = 2;
// Load records have no memory budget to derive a bound from, so this one is fixed. At 20 bytes a
// record it leaves room for about 838,000 records.
const uint64 MAX_LOAD_FILE_BYTES = 16ull * 1024 * 1024;

// A position at or past the end gives 0; plain subtraction of unsigned values would wrap to a huge
// number.
uint64 BytesLeft(const CFileDataIO& file)
{
	const uint64 position = file.GetPosition();
	return file.GetLength() > position ? file.GetLength() - position : 0;
}

// A count read from a file must fit in the bytes that remain.
uint32 ReadCount(CFileDataIO& file, uint64 recordBytes)
{
	const uint32 count = file.ReadUInt32();
	// With 100 bytes left and records of at least 20 bytes, a count of 5 passes and 6 throws. This
	// stops a damaged count before a loop starts on it.
	if (count > BytesLeft(file) / recordBytes) {
		throw CKadPlainText(wxT("Index file: count beyond the end of the file"));
	}
	return count;
}

// The source address and port tags set the entry's fields and stay.
void TakeAddressTag(CEntry& entry, const CTag& tag)
{
	// A tag of another type leaves the fields as they are; ReadEntryTags still adds it to the
	// list.
	if (!tag.IsInt()) {
		return;
	}
	if (tag.HasOneByteName(TAG_ID_SOURCE_IP)) {
		entry.m_uIP = uint32(tag.GetInt());
	} else if (tag.HasOneByteName(TAG_ID_SOURCE_TCP_PORT)) {
		entry.m_uTCPPort = uint16(tag.GetInt());
	} else if (tag.HasOneByteName(TAG_ID_SOURCE_UDP_PORT)) {
		entry.m_uUDPPort = uint16(tag.GetInt());
	}
}

// The version and the expiry that open both entry files: why the file is
// not read, or empty.
wxString RefusedHeader(CFileDataIO& file, uint32 version, uint32 newestVersion)
{
	// Returns before the expiry is read, since a newer layout may differ from here on.
	if (version > newestVersion) {
		return wxString::Format(wxT("version %u is newer than this program reads"), version);
	}
	// This read moves the file past the expiry, so the callers go on with the field after it. A
	// file that expires exactly now is refused too.
	if (FileTimeToKadTime(file.ReadUInt32()) <= GetKadTimeSeconds()) {
		return wxT("expired");
	}
	return wxString();
}

// The layout both entry files share: keys, each with its sources, each with
// its entries; readEntry(keyID, sourceID) reads one entry.
template <typename ReadEntry>
void ReadKeyedEntries(CFileDataIO& file, uint64 entryBytes, ReadEntry readEntry)
{
	// Each count is checked against the smallest size of its records before its loop runs. The
	// entries have no length field, so readEntry must consume exactly one entry; a byte too many
	// or too few would shift everything after it.
	const uint32 keys = ReadCount(file, ID_AND_COUNT_BYTES);
	for (uint32 k = 0; k < keys; ++k) {
		const CUInt128 keyID = file.ReadUInt128();
		const uint32 sources = ReadCount(file, ID_AND_COUNT_BYTES);
		for (uint32 s = 0; s < sources; ++s) {
			const CUInt128 sourceID = file.ReadUInt128();
			const uint32 entries = ReadCount(file, entryBytes);
			for (uint32 e = 0; e < entries; ++e) {
				readEntry(keyID, sourceID);
			}
		}
	}
}

// Fills in what the layout holds outside the tags. The lifetime is the first field of a stored
// entry, so this must run before anything else of the entry is read.
void ReadEntryHead(CFileDataIO& file, CEntry& entry, const CUInt128& keyID, const CUInt128& sourceID, bool source)
{
	entry.m_uKeyID = keyID;
	entry.m_uSourceID = sourceID;
	entry.m_bSource = source;
	entry.m_tLifetime = FileTimeToKadTime(file.ReadUInt32());
}

// An entry's stored tags. A keyword entry's first name and its last size
// are its own fields; every other tag joins the list.
void ReadEntryTags(CFileDataIO& file, CEntry& entry, bool nameAndSize)
{
	// The count is a single byte, which is why the Add methods refuse entries with more than 255
	// tags.
	const uint8 tags = file.ReadUInt8();
	for (uint8 t = 0; t < tags; ++t) {
		std::unique_ptr<CTag> tag = file.ReadTag(true);
		// Without nameAndSize neither Take method is called and every tag goes to the list. With
		// it, a tag that one of them takes is not added a second time.
		if (!nameAndSize || !(entry.TakeNameTag(*tag) || entry.TakeStoredSizeTag(*tag))) {
			TakeAddressTag(entry, *tag);
			entry.AddTag(std::move(tag));
		}
	}
}

// Writes a source's or a note's entry into a search answer when its size
// fits the one asked for (either unknown, or the same); true when written.
bool AnswerWithEntry(CSearchAnswerBuilder& answer, const CEntry& entry, uint64 fileSize)
{
	// Example: for a search with size 700, an entry of size 700 or 0 is written and one of size
	// 500 is not. A search with size 0 accepts every entry.
	if (fileSize != 0 && entry.m_uSize != 0 && entry.m_uSize != fileSize) {
		return false;
	}
	answer.Packet().WriteUInt128(entry.m_uSourceID);
	entry.WriteTagListInc(answer.Packet(), 0);
	answer.Added();
	return true;
}

// The load in percent reported to a publisher: 300 records of 1000 give 30, and 1100 are capped at
// 100. The product is formed in 64 bits, and a limit of 0 counts as full instead of dividing by
// zero.
uint8 LoadOf(size_t records, uint32 limit)
{
	return uint8(limit == 0 ? 100 : std::min<uint64>(uint64(records) * 100 / limit, 100));
}

} // namespace

// dataDir is joined to the file names as it stands, so it must end in a path separator. An empty
// one leaves the paths empty, and WriteFiles then skips the files.
CIndexed::CIndexed(const wxString& dataDir, const CUInt128& ownKadID, const CIndexLimits& limits)
	: m_limits(limits),
	  m_ownKadID(ownKadID),
	  m_keyFile(dataDir.empty() ? wxString() : dataDir + wxT("key_index.dat")),
	  m_sourceFile(dataDir.empty() ? wxString() : dataDir + wxT("src_index.dat")),
	  m_loadFile(dataDir.empty() ? wxString() : dataDir + wxT("load_index.dat")),
	  m_nextClean(GetKadTimeSeconds() + CLEAN_INTERVAL_SECONDS)
{
	// Runs last because reading uses the limits, the own ID and the file guards set above.
	ReadFiles();
}

CIndexed::~CIndexed()
{
	// Must come before the maps are cleared, or empty files would replace the stored index.
	WriteFiles();
	m_Keyword_map.clear();
	m_Sources_map.clear();
	m_Notes_map.clear();
	CKeyEntry::ResetGlobalPublishTracking();
}

// On true the index has taken the entry and the caller's pointer is empty; on false the entry
// stays with the caller. A publish refused for its content leaves load untouched, while one
// refused for lack of room sets it to 100.
bool CIndexed::AddKeyword(const CUInt128& keyID, std::unique_ptr<CKeyEntry>& entry, const CUInt128& sourceID,
	uint8& load)
{
	if (!entry) {
		return false;
	}
	// The byte budget is tested before the cost of the new entry is known, so the total can end
	// above it by the last entry let in.
	if (m_totalIndexKeyword > m_limits.maxKeywordEntries || m_keywordBytes >= m_limits.maxKeywordBytes) {
		load = 100;
		return false;
	}
	// The lifetime test also drops entries read from the key file that ran out while the node was
	// down.
	if (entry->m_uSize == 0 || entry->GetCommonFileName().empty() || entry->m_tLifetime < GetKadTimeSeconds()) {
		return false;
	}
	// Room for the publish-information tag, and no more than its share.
	entry->LimitFileNames(m_limits.maxNamesPerEntry, m_limits.maxEntryBytes);
	// The tag count is one byte, and the extra one is for the publish-information tag. An entry
	// may therefore bring 254 tags at most.
	if (entry->TagCount() + 1 > 0xFF || !m_limits.AdmitsEntryPayload(entry->PayloadBytes())) {
		return false;
	}

	const auto key = m_Keyword_map.find(keyID);
	if (key == m_Keyword_map.end()) {
		KeyHash& created = m_Keyword_map[keyID];
		created.keyID = keyID;
		KeyHashSrc& source = created.sources[sourceID];
		source.sourceID = sourceID;
		// The merge comes before the cost is taken because it can change what the entry holds, and
		// the cost before the move because the pointer is empty afterwards.
		entry->MergeIPsAndFilenames(nullptr);
		m_keywordBytes += KeywordCost(*entry);
		source.entries.push_front(std::move(entry));
		++m_totalIndexKeyword;
		load = 1;
		return true;
	}

	// The number of different source IDs under this keyword, taken before the new one is added.
	// The load values below are worked out from it.
	const size_t files = key->second.sources.size();
	if (files > m_limits.maxFilesPerKeyword) {
		load = 100;
		return false;
	}
	const auto source = key->second.sources.find(sourceID);
	if (source == key->second.sources.end()) {
		KeyHashSrc& created = key->second.sources[sourceID];
		created.sourceID = sourceID;
		entry->MergeIPsAndFilenames(nullptr);
		m_keywordBytes += KeywordCost(*entry);
		created.entries.push_front(std::move(entry));
		++m_totalIndexKeyword;
		load = LoadOf(files, m_limits.maxFilesPerKeyword);
		return true;
	}

	KeyEntryList& entries = source->second.entries;
	// Republishes stop earlier than new files. With the default limits and 46000 files under the
	// keyword, a new file is still accepted with load 92, but a republish is refused.
	if (!entries.empty() && files > m_limits.maxFilesPerKeywordRepublish) {
		load = 100;
		return false;
	}
	std::unique_ptr<CKeyEntry> previous;
	// Entries under one source ID are told apart by file size, so a publish replaces the one of
	// its own size and leaves the others. The break is needed because erase makes the iterator
	// invalid.
	for (auto it = entries.begin(); it != entries.end(); ++it) {
		if ((*it)->m_uSize == entry->m_uSize) {
			previous = std::move(*it);
			entries.erase(it);
			break;
		}
	}
	if (previous) {
		// The old cost is released before the merge, which may alter the previous entry. The min
		// keeps the unsigned total from wrapping below zero.
		m_keywordBytes -= std::min(m_keywordBytes, KeywordCost(*previous));
	} else {
		// Only an entry of a new size raises the count; a replacement leaves it as it was.
		++m_totalIndexKeyword;
	}
	entry->MergeIPsAndFilenames(previous.get());
	previous.reset();
	// Limited a second time because the merge can bring in names from the previous entry.
	entry->LimitFileNames(m_limits.maxNamesPerEntry, m_limits.maxEntryBytes);
	m_keywordBytes += KeywordCost(*entry);
	entries.push_front(std::move(entry));
	load = LoadOf(files, m_limits.maxFilesPerKeyword);
	return true;
}

// Ownership and load work as in AddKeyword. A source needs an address, both ports, at least one
// tag and a lifetime that has not run out; these are checked before the budget, so a malformed
// publish does not report a full index.
bool CIndexed::AddSources(const CUInt128& keyID, const CUInt128& sourceID, std::unique_ptr<CEntry>& entry,
	uint8& load)
{
	if (!entry) {
		return false;
	}
	if (entry->m_uIP == 0 || entry->m_uTCPPort == 0 || entry->m_uUDPPort == 0 || entry->TagCount() == 0
		|| entry->m_tLifetime < GetKadTimeSeconds()) {
		return false;
	}
	if (entry->TagCount() > 0xFF || !m_limits.AdmitsEntryPayload(entry->PayloadBytes())) {
		return false;
	}
	if (m_sourceBytes >= m_limits.maxSourceBytes) {
		load = 100;
		return false;
	}
	const auto file = m_Sources_map.find(keyID);
	if (file == m_Sources_map.end()) {
		return AddFirstSource(m_Sources_map, keyID, sourceID, entry, m_totalIndexSource,
			m_limits.maxSourceEntries, m_sourceBytes, load);
	}
	// The last argument selects the source limits, totals and matching rule; AddNotes passes true
	// for its own.
	return AddToSourceList(file->second, sourceID, entry, load, false);
}

// Unlike a source, a note needs no ports, and its lifetime is not checked because it is replaced
// below.
bool CIndexed::AddNotes(const CUInt128& keyID, const CUInt128& sourceID, std::unique_ptr<CEntry>& entry,
	uint8& load)
{
	if (!entry) {
		return false;
	}
	if (entry->m_uIP == 0 || entry->TagCount() == 0) {
		return false;
	}
	if (entry->TagCount() > 0xFF || !m_limits.AdmitsEntryPayload(entry->PayloadBytes())) {
		return false;
	}
	if (m_notesBytes >= m_limits.maxNotesBytes) {
		load = 100;
		return false;
	}
	// Notes are kept for a day, whatever the publish says.
	entry->m_tLifetime = GetKadTimeSeconds() + m_limits.notesLifetime;
	const auto file = m_Notes_map.find(keyID);
	if (file == m_Notes_map.end()) {
		return AddFirstSource(m_Notes_map, keyID, sourceID, entry, m_totalIndexNotes, m_limits.maxNotes,
			m_notesBytes, load);
	}
	return AddToSourceList(file->second, sourceID, entry, load, true);
}

// Estimates the heap use of an entry with its list node and two map nodes; the added pointers
// stand for the links of a node. The map nodes are charged in full to every entry even when
// entries share them, so the total leans high. Adding, releasing and cleaning must use this same
// sum, or the total drifts.
uint64 CIndexed::KeywordCost(const CKeyEntry& entry)
{
	return entry.MemoryBytes() + HeapBlockBytes(sizeof(KeyEntryList::value_type) + 2 * sizeof(void*))
		+ HeapBlockBytes(sizeof(std::map<CUInt128, KeyHashSrc>::value_type) + 4 * sizeof(void*))
		+ HeapBlockBytes(sizeof(std::map<CUInt128, KeyHash>::value_type) + 4 * sizeof(void*));
}

// The counterpart of KeywordCost for sources and notes, whose records sit in a list instead of a
// map.
uint64 CIndexed::SourceCost(const CEntry& entry)
{
	return entry.MemoryBytes() + HeapBlockBytes(sizeof(EntryList::value_type) + 2 * sizeof(void*))
		+ HeapBlockBytes(sizeof(Source) + 2 * sizeof(void*))
		+ HeapBlockBytes(sizeof(std::map<CUInt128, SrcHash>::value_type) + 4 * sizeof(void*));
}

// Opens the record of a file that has none yet, for either map; the caller passes the map with its
// matching count, cap and byte total. With a cap of 10000 the 10000th entry is accepted and the
// next refused with load 100.
bool CIndexed::AddFirstSource(std::map<CUInt128, SrcHash>& map, const CUInt128& keyID,
	const CUInt128& sourceID, std::unique_ptr<CEntry>& entry, uint32& total, uint32 cap, uint64& bytes,
	uint8& load)
{
	if (total >= cap) {
		load = 100;
		return false;
	}
	bytes += SourceCost(*entry);
	SrcHash& created = map[keyID];
	created.keyID = keyID;
	created.sources.push_front(Source{sourceID, EntryList()});
	created.sources.front().entries.push_front(std::move(entry));
	++total;
	load = 1;
	return true;
}

// Tries three ways in turn: replace the entry of the same publisher, add a record while the file
// has room, or reuse the record at the back. New records go to the front, while a refreshed one
// keeps its place in the list.
bool CIndexed::AddToSourceList(SrcHash& file, const CUInt128& sourceID, std::unique_ptr<CEntry>& entry,
	uint8& load, bool notes)
{
	const size_t records = file.sources.size();
	const uint32 perFile = notes ? m_limits.maxNotesPerFile : m_limits.maxSourcesPerFile;
	// References, so the code below changes the members of the chosen kind directly.
	uint32& total = notes ? m_totalIndexNotes : m_totalIndexSource;
	uint64& bytes = notes ? m_notesBytes : m_sourceBytes;
	const auto release = [&bytes](const CEntry& gone) { bytes -= std::min(bytes, SourceCost(gone)); };

	for (Source& record : file.sources) {
		if (record.entries.empty()) {
			bytes += SourceCost(*entry);
			record.entries.push_front(std::move(entry));
			if (notes) {
				++total;
			}
			load = LoadOf(records, perFile);
			return true;
		}
		const CEntry& first = *record.entries.front();
		// A note is the same publisher's if the address or the source ID matches. A source needs
		// the same address and at least one equal port, so two nodes behind one address with
		// different ports keep separate records.
		const bool same = notes
			? (first.m_uIP == entry->m_uIP || first.m_uSourceID == entry->m_uSourceID)
			: (first.m_uIP == entry->m_uIP
				&& (first.m_uTCPPort == entry->m_uTCPPort || first.m_uUDPPort == entry->m_uUDPPort));
		if (same) {
			// The cost is released before pop_front, which destroys the entry; the reference named
			// first must not be used after it.
			release(*record.entries.front());
			record.entries.pop_front();
			bytes += SourceCost(*entry);
			record.entries.push_front(std::move(entry));
			load = LoadOf(records, perFile);
			return true;
		}
	}

	if (records <= perFile) {
		const uint32 maxTotal = notes ? m_limits.maxNotes : m_limits.maxSourceEntries;
		// Room under this file is not enough: the total over all files must allow another entry as
		// well.
		if (total >= maxTotal) {
			load = 100;
			return false;
		}
		bytes += SourceCost(*entry);
		file.sources.push_front(Source{sourceID, EntryList()});
		file.sources.front().entries.push_front(std::move(entry));
		++total;
		load = LoadOf(records, perFile);
		return true;
	}

	// Full: the oldest record makes room.
	Source oldest = std::move(file.sources.back());
	file.sources.pop_back();
	// One entry leaves and one enters, so the total count stays the same and only the bytes are
	// adjusted.
	if (!oldest.entries.empty()) {
		release(*oldest.entries.back());
		oldest.entries.pop_back();
	}
	bytes += SourceCost(*entry);
	oldest.sourceID = sourceID;
	oldest.entries.push_front(std::move(entry));
	file.sources.push_front(std::move(oldest));
	// The publish is kept, yet the load of 100 tells the publisher that this file is full.
	load = 100;
	return true;
}

// Keeps one time per key. A time already past is refused, and a second record for a key is refused
// with a debug assertion, leaving the first time in place.
bool CIndexed::AddLoad(const CUInt128& keyID, uint32 time)
{
	if (time < uint32(GetKadTimeSeconds())) {
		return false;
	}
	if (m_Load_map.count(keyID) != 0) {
		wxFAIL_MSG(wxT("CIndexed::AddLoad: key already has a load record"));
		return false;
	}
	m_Load_map[keyID] = time;
	++m_totalIndexLoad;
	return true;
}

// Cheap to call often, as it returns at once until the interval is over. A full pass rebuilds the
// counts and byte totals from what is stored, so any drift in them ends here.
void CIndexed::Clean()
{
	const uint64 now = GetKadTimeSeconds();
	if (now < m_nextClean) {
		return;
	}
	uint32 counted = 0;
	uint32 removed = 0;
	CleanKeywords(now, counted, removed, m_keywordBytes);
	// The walk counts expired entries too: 10 counted and 3 removed leave 7.
	m_totalIndexKeyword = counted - removed;

	counted = removed = 0;
	CleanSources(m_Sources_map, now, counted, removed, m_sourceBytes);
	m_totalIndexSource = counted - removed;

	counted = removed = 0;
	CleanSources(m_Notes_map, now, counted, removed, m_notesBytes);
	m_totalIndexNotes = counted - removed;

	m_nextClean = now + CLEAN_INTERVAL_SECONDS;
}

// Works from the inside out: expired entries go first, then source IDs left without entries, then
// keywords left without source IDs. The loops have no increment of their own because erase already
// returns the next element.
void CIndexed::CleanKeywords(uint64 now, uint32& counted, uint32& removed, uint64& bytes)
{
	bytes = 0;
	for (auto key = m_Keyword_map.begin(); key != m_Keyword_map.end();) {
		auto& sources = key->second.sources;
		for (auto source = sources.begin(); source != sources.end();) {
			KeyEntryList& entries = source->second.entries;
			for (auto it = entries.begin(); it != entries.end();) {
				++counted;
				// An entry whose lifetime ends exactly now survives this pass.
				if ((*it)->m_tLifetime < now) {
					++removed;
					it = entries.erase(it);
				} else {
					(*it)->DropOldPublishers();
					// Taken after DropOldPublishers, so the total reflects what the entry still
					// holds.
					bytes += KeywordCost(**it);
					++it;
				}
			}
			source = entries.empty() ? sources.erase(source) : std::next(source);
		}
		key = sources.empty() ? m_Keyword_map.erase(key) : std::next(key);
	}
}

// The same walk as CleanKeywords for the source and the note map, without publishers to drop.
void CIndexed::CleanSources(std::map<CUInt128, SrcHash>& map, uint64 now, uint32& counted, uint32& removed,
	uint64& bytes)
{
	bytes = 0;
	for (auto file = map.begin(); file != map.end();) {
		auto& sources = file->second.sources;
		for (auto source = sources.begin(); source != sources.end();) {
			EntryList& entries = source->entries;
			for (auto it = entries.begin(); it != entries.end();) {
				++counted;
				if ((*it)->m_tLifetime < now) {
					++removed;
					it = entries.erase(it);
				} else {
					bytes += SourceCost(**it);
					++it;
				}
			}
			source = entries.empty() ? sources.erase(source) : std::next(source);
		}
		file = sources.empty() ? map.erase(file) : std::next(file);
	}
}

// Walks the entries twice, first those with a trust value of at least 1.0, then the rest, so the
// better ones come first when the answer fills up. A null tree matches every entry.
void CIndexed::SendValidKeywordResult(CKadAnswerSender& sender, const CUInt128& keyID, const CSearchTerm* tree,
	uint32 ip, uint16 port, uint16 startPosition, const CKadUDPKey& senderKey)
{
	const auto key = m_Keyword_map.find(keyID);
	if (key != m_Keyword_map.end()) {
		CSearchAnswerBuilder answer(sender, RESULTS_PER_PACKET, m_ownKadID, keyID, ip, port, senderKey);
		// Starts below zero to skip what an earlier answer covered. With startPosition 300 it runs
		// from -300 up to 0 over 300 matching entries, and the next match is the first one
		// written; from then on it counts the results.
		int position = -int(startPosition);
		bool full = answer.IsFull();
		for (int pass = 0; pass < 2 && !full; ++pass) {
			const bool trusted = pass == 0;
			for (auto& source : key->second.sources) {
				for (auto& entry : source.second.entries) {
					if (answer.IsFull()) {
						full = true;
						break;
					}
					if ((entry->CurrentTrustValue() >= 1.0) != trusted) {
						continue;
					}
					if (tree != nullptr && !entry->MatchesSearchTree(tree)) {
						continue;
					}
					// Comes after the trust and search tests, so skipped entries are counted in
					// the same order in which they would be written.
					if (position < 0) {
						++position;
						continue;
					}
					if (uint32(position) >= MAX_KEYWORD_RESULTS) {
						full = true;
						break;
					}
					++position;
					answer.Packet().WriteUInt128(entry->m_uSourceID);
					entry->WriteTagListWithPublishInfo(answer.Packet());
					answer.Added();
				}
				// The inner break leaves the entry loop alone; the flag carries the stop out
				// through the source and pass loops.
				if (full) {
					break;
				}
			}
		}
		answer.Finish();
	}
	// Comes after the answer because cleaning may erase the very keyword that the iterator points
	// to.
	Clean();
}

// Gives one result per source record, its front entry. The position works as in
// SendValidKeywordResult: negative while skipping, then the number of results written.
void CIndexed::AnswerSourceSearch(CKadAnswerSender& sender, const CUInt128& fileID, uint32 ip, uint16 port,
	uint16 startPosition, uint64 fileSize, const CKadUDPKey& senderKey)
{
	const auto file = m_Sources_map.find(fileID);
	if (file != m_Sources_map.end()) {
		CSearchAnswerBuilder answer(sender, RESULTS_PER_PACKET, m_ownKadID, fileID, ip, port, senderKey);
		int position = -int(startPosition);
		for (const Source& source : file->second.sources) {
			if (answer.IsFull()) {
				break;
			}
			if (source.entries.empty()) {
				continue;
			}
			if (position < 0) {
				++position;
				continue;
			}
			if (uint32(position) >= MAX_SOURCE_RESULTS) {
				break;
			}
			// A source whose size does not fit is passed over without using up a result.
			if (AnswerWithEntry(answer, *source.entries.front(), fileSize)) {
				++position;
			}
		}
		answer.Finish();
	}
	Clean();
}

// Has no start position, so every search begins at the front of the list, where new records are
// put. It does not run Clean.
void CIndexed::AnswerNotesSearch(CKadAnswerSender& sender, const CUInt128& fileID, uint32 ip, uint16 port,
	uint64 fileSize, const CKadUDPKey& senderKey)
{
	const auto file = m_Notes_map.find(fileID);
	if (file == m_Notes_map.end()) {
		return;
	}
	CSearchAnswerBuilder answer(sender, RESULTS_PER_PACKET, m_ownKadID, fileID, ip, port, senderKey);
	uint32 written = 0;
	for (const Source& source : file->second.sources) {
		if (written >= MAX_NOTES_RESULTS || answer.IsFull()) {
			break;
		}
		if (source.entries.empty()) {
			continue;
		}
		if (AnswerWithEntry(answer, *source.entries.front(), fileSize)) {
			++written;
		}
	}
	answer.Finish();
}

// Reads just the head of the key file, in the order WriteKeyFile writes it: version, expiry, node
// ID. Use ownKadID only when the result is true, as it may have been overwritten by then with an
// ID of zero.
bool CIndexed::ReadKeyFileOwner(const wxString& dataDir, CUInt128& ownKadID)
{
	CDataFileGuard guard(dataDir.empty() ? wxString() : dataDir + wxT("key_index.dat"));
	CKadFile file;
	if (!guard.OpenForReading(file)) {
		return false;
	}
	try {
		// The operands run from left to right, so the version is read before the expiry.
		if (file.ReadUInt32() > KEY_FILE_VERSION || FileTimeToKadTime(file.ReadUInt32()) <= GetKadTimeSeconds()) {
			return false;
		}
		ownKadID = file.ReadUInt128();
		return !ownKadID.IsZero();
	} catch (const CKadException&) {
		// The index says why when it loads the file.
		return false;
	}
}

void CIndexed::ReadFiles()
{
	const struct {
		CDataFileGuard& guard;
		wxString (CIndexed::*read)(CFileDataIO&);
		uint64 maxBytes;
	} files[] = {
		{m_loadFile, &CIndexed::ReadLoadFile, MAX_LOAD_FILE_BYTES},
		{m_keyFile, &CIndexed::ReadKeyFile, m_limits.maxKeywordBytes * FILE_BYTES_PER_BUDGET_BYTE},
		{m_sourceFile, &CIndexed::ReadSourceFile, m_limits.maxSourceBytes * FILE_BYTES_PER_BUDGET_BYTE},
	};
	for (const auto& file : files) {
		// Each file on its own: a damaged one keeps what it gave until
		// the damage and costs the others nothing.
		wxString problem;
		try {
			CKadFile in;
			if (!file.guard.OpenForReading(in)) {
				continue;
			}
			// Parsed from memory: one read instead of one per field.
			const uint64 length = in.GetLength();
			// Checked before the buffer is allocated. With the default limits a key file may take
			// 160 MiB, twice the keyword budget, which also fits the 32-bit length used below.
			if (length > file.maxBytes) {
				problem = wxString::Format(wxT("%llu bytes, more than a full index writes"),
					(unsigned long long)length);
			} else {
				// The extra byte keeps the buffer from being empty, so data() points to real
				// memory for a file of length 0 too.
				std::vector<byte> bytes(size_t(length) + 1);
				in.Read(bytes.data(), size_t(length));
				CKadMemFile data(bytes.data(), uint32(length));
				problem = (this->*file.read)(data);
			}
		} catch (const CKadException& e) {
			problem = wxT("damaged: ") + e.what();
		} catch (const std::exception& e) {
			problem = wxT("damaged: ") + wxString::FromUTF8(e.what());
		}
		if (!problem.empty()) {
			file.guard.NotLoaded(problem);
		}
	}
}

// This file does not expire as a whole: AddLoad drops the records whose time has passed, one by
// one.
wxString CIndexed::ReadLoadFile(CFileDataIO& file)
{
	const uint32 version = file.ReadUInt32();
	if (version > LOAD_FILE_VERSION) {
		return wxString::Format(wxT("version %u is newer than this program reads"), version);
	}
	file.ReadUInt32(); // save time
	const uint32 count = ReadCount(file, LOAD_RECORD_BYTES);
	for (uint32 i = 0; i < count; ++i) {
		const CUInt128 keyID = file.ReadUInt128();
		const uint64 time = FileTimeToKadTime(file.ReadUInt32());
		// A time beyond 32 bits is held at the largest value; a plain cast would wrap it, possibly
		// into the past.
		AddLoad(keyID, uint32(std::min<uint64>(time, 0xFFFFFFFFu)));
	}
	return wxString();
}

wxString CIndexed::ReadKeyFile(CFileDataIO& file)
{
	const uint32 version = file.ReadUInt32();
	const wxString refused = RefusedHeader(file, version, KEY_FILE_VERSION);
	if (!refused.empty()) {
		return refused;
	}
	// Entries stored under another node ID are not taken over, since the index now answers for a
	// different one.
	if (file.ReadUInt128() != m_ownKadID) {
		return wxT("written for another node ID");
	}
	// From version 3 on an entry takes at least 13 bytes, 5 plus 8 for the tracking block; before
	// that, 5. The larger minimum gives a tighter check of the counts.
	const uint64 entryBytes = MIN_ENTRY_BYTES + (version >= 3 ? MIN_TRACKING_BYTES : 0);
	ReadKeyedEntries(file, entryBytes, [&](const CUInt128& keyID, const CUInt128& sourceID) {
		std::unique_ptr<CKeyEntry> entry(new CKeyEntry());
		ReadEntryHead(file, *entry, keyID, sourceID, false);
		if (version >= 3) {
			entry->ReadPublishTrackingDataFromFile(file);
		}
		ReadEntryTags(file, *entry, true);
		uint8 load = 0;
		// The load is of no use here. An entry that AddKeyword refuses stays in the local pointer
		// and is freed with it.
		AddKeyword(keyID, entry, sourceID, load);
	});
	return wxString();
}

wxString CIndexed::ReadSourceFile(CFileDataIO& file)
{
	// The version is read as an argument, before the body of RefusedHeader reads the expiry, which
	// keeps the file order.
	const wxString refused = RefusedHeader(file, file.ReadUInt32(), SOURCE_FILE_VERSION);
	if (!refused.empty()) {
		return refused;
	}
	ReadKeyedEntries(file, MIN_ENTRY_BYTES, [&](const CUInt128& keyID, const CUInt128& sourceID) {
		std::unique_ptr<CEntry> entry(new CEntry());
		ReadEntryHead(file, *entry, keyID, sourceID, true);
		ReadEntryTags(file, *entry, false);
		uint8 load = 0;
		AddSources(keyID, sourceID, entry, load);
	});
	return wxString();
}

// Notes have no file, so they last no longer than the index object. Each file has its own try
// block, so a failure with one does not keep the others from being written.
void CIndexed::WriteFiles()
{
	const struct {
		CDataFileGuard& guard;
		void (CIndexed::*write)(CFileDataIO&) const;
	} files[] = {
		{m_loadFile, &CIndexed::WriteLoadFile},
		{m_sourceFile, &CIndexed::WriteSourceFile},
		{m_keyFile, &CIndexed::WriteKeyFile},
	};
	for (const auto& file : files) {
		if (file.guard.GetPath().empty()) {
			continue;
		}
		// Built whole before it is written: a failure leaves the previous file.
		try {
			CKadMemFile data(1024 * 1024);
			(this->*file.write)(data);
			file.guard.Write(data);
		} catch (const CKadException& e) {
			file.guard.NotWritten(e.what());
		} catch (const std::exception& e) {
			file.guard.NotWritten(wxString::FromUTF8(e.what()));
		}
	}
}

// The fields must match ReadLoadFile one for one. The second is the time of saving, not an expiry
// as in the entry files.
void CIndexed::WriteLoadFile(CFileDataIO& file) const
{
	file.WriteUInt32(LOAD_FILE_VERSION);
	file.WriteUInt32(KadTimeToFileTime(GetKadTimeSeconds()));
	file.WriteUInt32(uint32(m_Load_map.size()));
	for (const auto& record : m_Load_map) {
		file.WriteUInt128(record.first);
		file.WriteUInt32(KadTimeToFileTime(record.second));
	}
}

// Writes the nested layout ReadKeyedEntries expects, with a count ahead of each level. The expiry
// in the header is set from the time of writing.
void CIndexed::WriteSourceFile(CFileDataIO& file) const
{
	file.WriteUInt32(SOURCE_FILE_VERSION);
	file.WriteUInt32(KadTimeToFileTime(GetKadTimeSeconds() + SOURCE_FILE_LIFETIME_SECONDS));
	file.WriteUInt32(uint32(m_Sources_map.size()));
	for (const auto& key : m_Sources_map) {
		file.WriteUInt128(key.first);
		file.WriteUInt32(uint32(key.second.sources.size()));
		for (const Source& source : key.second.sources) {
			file.WriteUInt128(source.sourceID);
			file.WriteUInt32(uint32(source.entries.size()));
			for (const auto& entry : source.entries) {
				file.WriteUInt32(KadTimeToFileTime(entry->m_tLifetime));
				entry->WriteTagListInc(file, 0);
			}
		}
	}
}

void CIndexed::WriteKeyFile(CFileDataIO& file) const
{
	file.WriteUInt32(KEY_FILE_VERSION);
	file.WriteUInt32(KadTimeToFileTime(GetKadTimeSeconds() + KEY_FILE_LIFETIME_SECONDS));
	file.WriteUInt128(m_ownKadID);
	file.WriteUInt32(uint32(m_Keyword_map.size()));
	for (const auto& key : m_Keyword_map) {
		file.WriteUInt128(key.first);
		file.WriteUInt32(uint32(key.second.sources.size()));
		for (const auto& source : key.second.sources) {
			file.WriteUInt128(source.first);
			file.WriteUInt32(uint32(source.second.entries.size()));
			for (const auto& entry : source.second.entries) {
				file.WriteUInt32(KadTimeToFileTime(entry->m_tLifetime));
				// The tracking block stands between lifetime and tags, where ReadKeyFile looks for
				// it from version 3 on.
				entry->WritePublishTrackingDataToFile(file);
				entry->WriteTagListInc(file, 0);
			}
		}
	}
}

} // namespace Kademlia
