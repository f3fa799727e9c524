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
#include "utils/TickCount.h"

#include <wx/debug.h>

#include <algorithm>
#include <exception>
#include <vector>

namespace Kademlia {

namespace {

const uint64 CLEAN_INTERVAL_SECONDS = 1800;
const uint64 SOURCE_FILE_LIFETIME_SECONDS = 18000;
const uint64 KEY_FILE_LIFETIME_SECONDS = 86400;

const uint32 LOAD_FILE_VERSION = 1;
const uint32 SOURCE_FILE_VERSION = 2;
const uint32 KEY_FILE_VERSION = 3;

// Smallest records of the index files: an ID and a count; an entry's
// lifetime and tag count (and the empty tracking block of a keyword entry).
const uint64 ID_AND_COUNT_BYTES = 20;
const uint64 LOAD_RECORD_BYTES = 20;
const uint64 MIN_ENTRY_BYTES = 5;
const uint64 MIN_TRACKING_BYTES = 8;
// Larger files are not ours: a full index takes a few hundred MiB at most.
const uint64 MAX_FILE_BYTES = 1024ull * 1024 * 1024;

uint64 BytesLeft(const CFileDataIO& file)
{
	const uint64 position = file.GetPosition();
	return file.GetLength() > position ? file.GetLength() - position : 0;
}

// A count read from a file must fit in the bytes that remain.
uint32 ReadCount(CFileDataIO& file, uint64 recordBytes)
{
	const uint32 count = file.ReadUInt32();
	if (count > BytesLeft(file) / recordBytes) {
		throw CKadPlainText(wxT("Index file: count beyond the end of the file"));
	}
	return count;
}

bool HasName(const CTag& tag, uint8 nameId)
{
	return KadTagName(tag) == KadTagName(nameId);
}

// The source address and port tags set the entry's fields and stay.
void TakeAddressTag(CEntry& entry, const CTag& tag)
{
	if (!tag.IsInt()) {
		return;
	}
	if (HasName(tag, TAG_ID_SOURCE_IP)) {
		entry.m_uIP = uint32(tag.GetInt());
	} else if (HasName(tag, TAG_ID_SOURCE_TCP_PORT)) {
		entry.m_uTCPPort = uint16(tag.GetInt());
	} else if (HasName(tag, TAG_ID_SOURCE_UDP_PORT)) {
		entry.m_uUDPPort = uint16(tag.GetInt());
	}
}

uint64 SizeFromTag(const CTag& tag)
{
	if (tag.IsBsob() && tag.GetBsobSize() == 8) {
		const byte* b = tag.GetBsob();
		uint64 size = 0;
		for (int i = 7; i >= 0; --i) {
			size = (size << 8) | b[i];
		}
		return size;
	}
	return tag.GetInt();
}

uint8 LoadOf(size_t records, uint32 limit)
{
	return uint8(limit == 0 ? 100 : std::min<uint64>(uint64(records) * 100 / limit, 100));
}

} // namespace

CIndexed::CIndexed(const wxString& dataDir, const CUInt128& ownKadID, const CIndexLimits& limits)
	: m_limits(limits),
	  m_ownKadID(ownKadID),
	  m_keyFileName(dataDir.empty() ? wxString() : dataDir + wxT("key_index.dat")),
	  m_sourceFileName(dataDir.empty() ? wxString() : dataDir + wxT("src_index.dat")),
	  m_loadFileName(dataDir.empty() ? wxString() : dataDir + wxT("load_index.dat")),
	  m_nextClean(GetKadTimeSeconds() + CLEAN_INTERVAL_SECONDS)
{
	ReadFiles();
}

CIndexed::~CIndexed()
{
	WriteFiles();
	m_Keyword_map.clear();
	m_Sources_map.clear();
	m_Notes_map.clear();
	CKeyEntry::ResetGlobalPublishTracking();
}

bool CIndexed::AddKeyword(const CUInt128& keyID, std::unique_ptr<CKeyEntry>& entry, const CUInt128& sourceID,
	uint8& load)
{
	if (!entry) {
		return false;
	}
	if (m_totalIndexKeyword > m_limits.maxKeywordEntries) {
		load = 100;
		return false;
	}
	if (entry->m_uSize == 0 || entry->GetCommonFileName().empty() || entry->m_tLifetime < GetKadTimeSeconds()) {
		return false;
	}
	// Room for the publish-information tag, and no more than its share.
	entry->LimitFileNames(m_limits.maxNamesPerEntry, m_limits.maxEntryBytes);
	if (entry->TagCount() + 1 > 0xFF || entry->PayloadBytes() > m_limits.maxEntryBytes) {
		return false;
	}

	const auto key = m_Keyword_map.find(keyID);
	if (key == m_Keyword_map.end()) {
		KeyHash& created = m_Keyword_map[keyID];
		created.keyID = keyID;
		KeyHashSrc& source = created.sources[sourceID];
		source.sourceID = sourceID;
		entry->MergeIPsAndFilenames(nullptr);
		source.entries.push_front(std::move(entry));
		++m_totalIndexKeyword;
		load = 1;
		return true;
	}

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
		created.entries.push_front(std::move(entry));
		++m_totalIndexKeyword;
		load = LoadOf(files, m_limits.maxFilesPerKeyword);
		return true;
	}

	KeyEntryList& entries = source->second.entries;
	if (!entries.empty() && files > m_limits.maxFilesPerKeywordRepublish) {
		load = 100;
		return false;
	}
	std::unique_ptr<CKeyEntry> previous;
	for (auto it = entries.begin(); it != entries.end(); ++it) {
		if ((*it)->m_uSize == entry->m_uSize) {
			previous = std::move(*it);
			entries.erase(it);
			break;
		}
	}
	if (!previous) {
		++m_totalIndexKeyword;
	}
	entry->MergeIPsAndFilenames(previous.get());
	previous.reset();
	entry->LimitFileNames(m_limits.maxNamesPerEntry, m_limits.maxEntryBytes);
	entries.push_front(std::move(entry));
	load = LoadOf(files, m_limits.maxFilesPerKeyword);
	return true;
}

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
	if (entry->TagCount() > 0xFF || entry->PayloadBytes() > m_limits.maxEntryBytes) {
		return false;
	}
	const auto file = m_Sources_map.find(keyID);
	if (file == m_Sources_map.end()) {
		return AddFirstSource(m_Sources_map, keyID, sourceID, entry, m_totalIndexSource,
			m_limits.maxSourceEntries, load);
	}
	return AddToSourceList(file->second, sourceID, entry, load, false);
}

bool CIndexed::AddNotes(const CUInt128& keyID, const CUInt128& sourceID, std::unique_ptr<CEntry>& entry,
	uint8& load)
{
	if (!entry) {
		return false;
	}
	if (entry->m_uIP == 0 || entry->TagCount() == 0) {
		return false;
	}
	if (entry->TagCount() > 0xFF || entry->PayloadBytes() > m_limits.maxEntryBytes) {
		return false;
	}
	// Notes are kept for a day, whatever the publish says.
	entry->m_tLifetime = GetKadTimeSeconds() + m_limits.notesLifetime;
	const auto file = m_Notes_map.find(keyID);
	if (file == m_Notes_map.end()) {
		return AddFirstSource(m_Notes_map, keyID, sourceID, entry, m_totalIndexNotes, m_limits.maxNotes, load);
	}
	return AddToSourceList(file->second, sourceID, entry, load, true);
}

bool CIndexed::AddFirstSource(std::map<CUInt128, SrcHash>& map, const CUInt128& keyID,
	const CUInt128& sourceID, std::unique_ptr<CEntry>& entry, uint32& total, uint32 cap, uint8& load)
{
	if (total >= cap) {
		load = 100;
		return false;
	}
	SrcHash& created = map[keyID];
	created.keyID = keyID;
	created.sources.push_front(Source{sourceID, EntryList()});
	created.sources.front().entries.push_front(std::move(entry));
	++total;
	load = 1;
	return true;
}

bool CIndexed::AddToSourceList(SrcHash& file, const CUInt128& sourceID, std::unique_ptr<CEntry>& entry,
	uint8& load, bool notes)
{
	const size_t records = file.sources.size();
	const uint32 perFile = notes ? m_limits.maxNotesPerFile : m_limits.maxSourcesPerFile;
	uint32& total = notes ? m_totalIndexNotes : m_totalIndexSource;

	for (Source& record : file.sources) {
		if (record.entries.empty()) {
			record.entries.push_front(std::move(entry));
			if (notes) {
				++total;
			}
			load = LoadOf(records, perFile);
			return true;
		}
		const CEntry& first = *record.entries.front();
		const bool same = notes
			? (first.m_uIP == entry->m_uIP || first.m_uSourceID == entry->m_uSourceID)
			: (first.m_uIP == entry->m_uIP
				&& (first.m_uTCPPort == entry->m_uTCPPort || first.m_uUDPPort == entry->m_uUDPPort));
		if (same) {
			record.entries.pop_front();
			record.entries.push_front(std::move(entry));
			load = LoadOf(records, perFile);
			return true;
		}
	}

	if (records <= perFile) {
		const uint32 maxTotal = notes ? m_limits.maxNotes : m_limits.maxSourceEntries;
		if (total >= maxTotal) {
			load = 100;
			return false;
		}
		file.sources.push_front(Source{sourceID, EntryList()});
		file.sources.front().entries.push_front(std::move(entry));
		++total;
		load = LoadOf(records, perFile);
		return true;
	}

	// Full: the oldest record makes room.
	Source oldest = std::move(file.sources.back());
	file.sources.pop_back();
	if (!oldest.entries.empty()) {
		oldest.entries.pop_back();
	}
	oldest.sourceID = sourceID;
	oldest.entries.push_front(std::move(entry));
	file.sources.push_front(std::move(oldest));
	load = 100;
	return true;
}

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

void CIndexed::Clean()
{
	const uint64 now = GetKadTimeSeconds();
	if (now < m_nextClean) {
		return;
	}
	uint32 counted = 0;
	uint32 removed = 0;
	CleanKeywords(now, counted, removed);
	m_totalIndexKeyword = counted - removed;

	counted = removed = 0;
	CleanSources(m_Sources_map, now, counted, removed);
	m_totalIndexSource = counted - removed;

	counted = removed = 0;
	CleanSources(m_Notes_map, now, counted, removed);
	m_totalIndexNotes = counted - removed;

	m_nextClean = now + CLEAN_INTERVAL_SECONDS;
}

void CIndexed::CleanKeywords(uint64 now, uint32& counted, uint32& removed)
{
	for (auto key = m_Keyword_map.begin(); key != m_Keyword_map.end();) {
		auto& sources = key->second.sources;
		for (auto source = sources.begin(); source != sources.end();) {
			KeyEntryList& entries = source->second.entries;
			for (auto it = entries.begin(); it != entries.end();) {
				++counted;
				if ((*it)->m_tLifetime < now) {
					++removed;
					it = entries.erase(it);
				} else {
					(*it)->DropOldPublishers();
					++it;
				}
			}
			source = entries.empty() ? sources.erase(source) : std::next(source);
		}
		key = sources.empty() ? m_Keyword_map.erase(key) : std::next(key);
	}
}

void CIndexed::CleanSources(std::map<CUInt128, SrcHash>& map, uint64 now, uint32& counted, uint32& removed)
{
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
					++it;
				}
			}
			source = entries.empty() ? sources.erase(source) : std::next(source);
		}
		file = sources.empty() ? map.erase(file) : std::next(file);
	}
}

void CIndexed::SendValidKeywordResult(CKadAnswerSender& sender, const CUInt128& keyID, const CSearchTerm* tree,
	uint32 ip, uint16 port, uint16 startPosition, const CKadUDPKey& senderKey)
{
	const auto key = m_Keyword_map.find(keyID);
	if (key != m_Keyword_map.end()) {
		CSearchAnswerBuilder answer(sender, RESULTS_PER_PACKET, m_ownKadID, keyID, ip, port, senderKey);
		int position = -int(startPosition);
		bool full = false;
		for (int pass = 0; pass < 2 && !full; ++pass) {
			const bool trusted = pass == 0;
			for (auto& source : key->second.sources) {
				for (auto& entry : source.second.entries) {
					if ((entry->CurrentTrustValue() >= 1.0) != trusted) {
						continue;
					}
					if (tree != nullptr && !entry->MatchesSearchTree(tree)) {
						continue;
					}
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
				if (full) {
					break;
				}
			}
		}
		answer.Finish();
	}
	Clean();
}

void CIndexed::AnswerSourceSearch(CKadAnswerSender& sender, const CUInt128& fileID, uint32 ip, uint16 port,
	uint16 startPosition, uint64 fileSize, const CKadUDPKey& senderKey)
{
	const auto file = m_Sources_map.find(fileID);
	if (file != m_Sources_map.end()) {
		CSearchAnswerBuilder answer(sender, RESULTS_PER_PACKET, m_ownKadID, fileID, ip, port, senderKey);
		int position = -int(startPosition);
		for (const Source& source : file->second.sources) {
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
			const CEntry& entry = *source.entries.front();
			if (fileSize == 0 || entry.m_uSize == 0 || entry.m_uSize == fileSize) {
				++position;
				answer.Packet().WriteUInt128(entry.m_uSourceID);
				entry.WriteTagListInc(answer.Packet(), 0);
				answer.Added();
			}
		}
		answer.Finish();
	}
	Clean();
}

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
		if (written >= MAX_NOTES_RESULTS) {
			break;
		}
		if (source.entries.empty()) {
			continue;
		}
		const CEntry& entry = *source.entries.front();
		if (fileSize == 0 || entry.m_uSize == 0 || entry.m_uSize == fileSize) {
			++written;
			answer.Packet().WriteUInt128(entry.m_uSourceID);
			entry.WriteTagListInc(answer.Packet(), 0);
			answer.Added();
		}
	}
	answer.Finish();
}

void CIndexed::ReadFiles()
{
	const struct {
		const wxString& name;
		void (CIndexed::*read)(CFileDataIO&);
	} files[] = {
		{m_loadFileName, &CIndexed::ReadLoadFile},
		{m_keyFileName, &CIndexed::ReadKeyFile},
		{m_sourceFileName, &CIndexed::ReadSourceFile},
	};
	for (const auto& file : files) {
		if (file.name.empty()) {
			continue;
		}
		// Each file on its own: a damaged one keeps what it gave until
		// the damage and costs the others nothing.
		try {
			CKadFile in;
			if (!in.Open(file.name, CKadFile::modeRead)) {
				continue;
			}
			// Parsed from memory: one read instead of one per field.
			const uint64 length = in.GetLength();
			if (length > MAX_FILE_BYTES) {
				continue;
			}
			std::vector<byte> bytes(size_t(length) + 1);
			in.Read(bytes.data(), size_t(length));
			CKadMemFile data(bytes.data(), uint32(length));
			(this->*file.read)(data);
		} catch (const CKadException&) {
		} catch (const CKadPlainText&) {
		} catch (const std::exception&) {
		}
	}
}

void CIndexed::ReadLoadFile(CFileDataIO& file)
{
	if (file.ReadUInt32() > LOAD_FILE_VERSION) {
		return;
	}
	file.ReadUInt32(); // save time
	const uint32 count = ReadCount(file, LOAD_RECORD_BYTES);
	for (uint32 i = 0; i < count; ++i) {
		const CUInt128 keyID = file.ReadUInt128();
		const uint64 time = FileTimeToKadTime(file.ReadUInt32());
		AddLoad(keyID, uint32(std::min<uint64>(time, 0xFFFFFFFFu)));
	}
}

void CIndexed::ReadKeyFile(CFileDataIO& file)
{
	const uint32 version = file.ReadUInt32();
	if (version > KEY_FILE_VERSION) {
		return;
	}
	if (FileTimeToKadTime(file.ReadUInt32()) <= GetKadTimeSeconds()) {
		return;
	}
	if (file.ReadUInt128() != m_ownKadID) {
		return;
	}
	const uint64 entryBytes = MIN_ENTRY_BYTES + (version >= 3 ? MIN_TRACKING_BYTES : 0);
	const uint32 keys = ReadCount(file, ID_AND_COUNT_BYTES);
	for (uint32 k = 0; k < keys; ++k) {
		const CUInt128 keyID = file.ReadUInt128();
		const uint32 sources = ReadCount(file, ID_AND_COUNT_BYTES);
		for (uint32 s = 0; s < sources; ++s) {
			const CUInt128 sourceID = file.ReadUInt128();
			const uint32 entries = ReadCount(file, entryBytes);
			for (uint32 e = 0; e < entries; ++e) {
				std::unique_ptr<CKeyEntry> entry(new CKeyEntry());
				entry->m_uKeyID = keyID;
				entry->m_uSourceID = sourceID;
				entry->m_bSource = false;
				entry->m_tLifetime = FileTimeToKadTime(file.ReadUInt32());
				if (version >= 3) {
					entry->ReadPublishTrackingDataFromFile(file);
				}
				const uint8 tags = file.ReadUInt8();
				for (uint8 t = 0; t < tags; ++t) {
					std::unique_ptr<CTag> tag = file.ReadTag(true);
					if (HasName(*tag, TAG_ID_FILE_NAME)) {
						if (entry->GetFileNames().empty()) {
							entry->SetFileName(tag->GetStr());
						}
					} else if (HasName(*tag, TAG_ID_FILE_SIZE)) {
						entry->m_uSize = SizeFromTag(*tag);
					} else {
						TakeAddressTag(*entry, *tag);
						entry->AddTag(std::move(tag));
					}
				}
				uint8 load = 0;
				AddKeyword(keyID, entry, sourceID, load);
			}
		}
	}
}

void CIndexed::ReadSourceFile(CFileDataIO& file)
{
	if (file.ReadUInt32() > SOURCE_FILE_VERSION) {
		return;
	}
	if (FileTimeToKadTime(file.ReadUInt32()) <= GetKadTimeSeconds()) {
		return;
	}
	const uint32 keys = ReadCount(file, ID_AND_COUNT_BYTES);
	for (uint32 k = 0; k < keys; ++k) {
		const CUInt128 keyID = file.ReadUInt128();
		const uint32 sources = ReadCount(file, ID_AND_COUNT_BYTES);
		for (uint32 s = 0; s < sources; ++s) {
			const CUInt128 sourceID = file.ReadUInt128();
			const uint32 entries = ReadCount(file, MIN_ENTRY_BYTES);
			for (uint32 e = 0; e < entries; ++e) {
				std::unique_ptr<CEntry> entry(new CEntry());
				entry->m_uKeyID = keyID;
				entry->m_uSourceID = sourceID;
				entry->m_bSource = true;
				entry->m_tLifetime = FileTimeToKadTime(file.ReadUInt32());
				const uint8 tags = file.ReadUInt8();
				for (uint8 t = 0; t < tags; ++t) {
					std::unique_ptr<CTag> tag = file.ReadTag(true);
					TakeAddressTag(*entry, *tag);
					entry->AddTag(std::move(tag));
				}
				uint8 load = 0;
				AddSources(keyID, sourceID, entry, load);
			}
		}
	}
}

void CIndexed::WriteFiles()
{
	const struct {
		const wxString& name;
		void (CIndexed::*write)(CFileDataIO&) const;
	} files[] = {
		{m_loadFileName, &CIndexed::WriteLoadFile},
		{m_sourceFileName, &CIndexed::WriteSourceFile},
		{m_keyFileName, &CIndexed::WriteKeyFile},
	};
	for (const auto& file : files) {
		if (file.name.empty()) {
			continue;
		}
		// Written beside the target and renamed over it once complete: a
		// failure leaves the previous file.
		try {
			CKadMemFile data(1024 * 1024);
			(this->*file.write)(data);
			CKadFile out;
			if (out.Open(file.name, CKadFile::modeWriteSafe)) {
				out.Write(data.GetBuffer(), size_t(data.GetLength()));
				out.Close();
			}
		} catch (const CKadException&) {
		} catch (const CKadPlainText&) {
		} catch (const std::exception&) {
		}
	}
}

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
				entry->WritePublishTrackingDataToFile(file);
				entry->WriteTagListInc(file, 0);
			}
		}
	}
}

} // namespace Kademlia
