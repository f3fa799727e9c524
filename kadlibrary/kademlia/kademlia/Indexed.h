#ifndef KAD_KADEMLIA_INDEXED_H
#define KAD_KADEMLIA_INDEXED_H

// Kademlia::CIndexed: what other nodes publish to this node: keyword
// entries, source entries, notes and load records. It enforces the limits
// (CIndexLimits), answers keyword, source and notes searches from what it
// holds (0x3B answers of at most 50 results each) and drops expired entries
// at most every 30 minutes, when a search arrives or the node's periodic
// processing asks.
//
// Memory is bounded in bytes as well as in entries (CIndexLimits): what an
// entry really costs on the heap, names, tags and publishers included.
//
// Construction reads key_index.dat, src_index.dat and load_index.dat from
// the data folder, each on its own: a damaged, outdated or foreign file
// loses only what it held. Destruction writes all three, each atomically; a
// file that was there but not completely loaded is first kept aside as
// "<name>.bad" (CDataFileGuard).
// In memory all times run on the Kad seconds clock; the files hold them as
// wall-clock seconds, so a file outlives a reboot with its times intact.
//
// The Add operations take the entry on success (the pointer is emptied);
// a refused entry stays with the caller. The load byte (0 to 100) tells the
// publisher how full this node is for that key; only limit refusals set it.
//
// Engine thread only.

#include "files/DataFileGuard.h"
#include "kademlia/IndexLimits.h"
#include "kademlia/KadIndexService.h"
#include "utils/UInt128.h"

#include <wx/string.h>

#include <list>
#include <map>
#include <memory>

class CFileDataIO;
class CKadUDPKey;

namespace Kademlia {

class CEntry;
class CKadAnswerSender;
class CKeyEntry;
struct CSearchTerm;

class CIndexed : public CKadIndexService {
public:
	// dataDir ends in "/" (or is empty: no files); ownKadID is the node's ID
	// that key_index.dat must carry.
	CIndexed(const wxString& dataDir, const CUInt128& ownKadID, const CIndexLimits& limits = CIndexLimits());
	~CIndexed() override;

	CIndexed(const CIndexed&) = delete;
	CIndexed& operator=(const CIndexed&) = delete;

	bool AddKeyword(const CUInt128& keyID, std::unique_ptr<CKeyEntry>& entry, const CUInt128& sourceID, uint8& load);
	bool AddSources(const CUInt128& keyID, const CUInt128& sourceID, std::unique_ptr<CEntry>& entry, uint8& load);
	bool AddNotes(const CUInt128& keyID, const CUInt128& sourceID, std::unique_ptr<CEntry>& entry, uint8& load);
	// time: seconds (low 32 bits) until which the record stays.
	bool AddLoad(const CUInt128& keyID, uint32 time);

	// Drops expired keyword entries, sources and notes when due.
	void Clean() override;
	bool IsCleanDue(uint64 now) const override { return now >= m_nextClean; }

	// The answers go to ip (host byte order) and port with the searcher's
	// key, and no further than the sender's room for the searcher: entries
	// are read only while the answer takes them. startPosition: matches to
	// skip. tree: none matches everything.
	void SendValidKeywordResult(CKadAnswerSender& sender, const CUInt128& keyID, const CSearchTerm* tree,
		uint32 ip, uint16 port, uint16 startPosition, const CKadUDPKey& senderKey);
	// fileSize 0 matches every size.
	void AnswerSourceSearch(CKadAnswerSender& sender, const CUInt128& fileID, uint32 ip, uint16 port,
		uint16 startPosition, uint64 fileSize, const CKadUDPKey& senderKey);
	void AnswerNotesSearch(CKadAnswerSender& sender, const CUInt128& fileID, uint32 ip, uint16 port,
		uint64 fileSize, const CKadUDPKey& senderKey);

	uint32 GetKeywordEntryCount() const { return m_totalIndexKeyword; }
	uint32 GetSourceEntryCount() const { return m_totalIndexSource; }
	uint32 GetNotesCount() const { return m_totalIndexNotes; }
	uint32 GetLoadCount() const { return m_totalIndexLoad; }
	uint64 GetNextClean() const { return m_nextClean; }
	// Heap bytes charged to each kind's budget.
	uint64 GetKeywordBytes() const { return m_keywordBytes; }
	uint64 GetSourceBytes() const { return m_sourceBytes; }
	uint64 GetNotesBytes() const { return m_notesBytes; }

	// The node ID key_index.dat in dataDir was written for, when the file
	// is of a version we read and has not expired.
	static bool ReadKeyFileOwner(const wxString& dataDir, CUInt128& ownKadID);

	// Results per answer datagram and per search.
	static const uint32 RESULTS_PER_PACKET = 50;
	static const uint32 MAX_KEYWORD_RESULTS = 300;
	static const uint32 MAX_SOURCE_RESULTS = 300;
	static const uint32 MAX_NOTES_RESULTS = 150;

private:
	typedef std::list<std::unique_ptr<CKeyEntry>> KeyEntryList;
	typedef std::list<std::unique_ptr<CEntry>> EntryList;

	struct KeyHashSrc {
		CUInt128 sourceID;
		KeyEntryList entries; // newest first
	};
	struct KeyHash {
		CUInt128 keyID;
		std::map<CUInt128, KeyHashSrc> sources;
	};
	struct Source {
		CUInt128 sourceID;
		EntryList entries; // newest first
	};
	struct SrcHash {
		CUInt128 keyID;
		std::list<Source> sources; // newest first
	};

	// What an entry costs the index: itself, its list node and, as if it
	// were alone, the records above it.
	static uint64 KeywordCost(const CKeyEntry& entry);
	static uint64 SourceCost(const CEntry& entry);

	// The first entry of a key not yet held, within the cap on such entries.
	static bool AddFirstSource(std::map<CUInt128, SrcHash>& map, const CUInt128& keyID, const CUInt128& sourceID,
		std::unique_ptr<CEntry>& entry, uint32& total, uint32 cap, uint64& bytes, uint8& load);
	bool AddToSourceList(SrcHash& file, const CUInt128& sourceID, std::unique_ptr<CEntry>& entry, uint8& load,
		bool notes);
	void CleanKeywords(uint64 now, uint32& counted, uint32& removed, uint64& bytes);
	static void CleanSources(std::map<CUInt128, SrcHash>& map, uint64 now, uint32& counted, uint32& removed,
		uint64& bytes);

	// Each reader returns why the file was not completely loaded, or
	// nothing.
	void ReadFiles();
	wxString ReadLoadFile(CFileDataIO& file);
	wxString ReadKeyFile(CFileDataIO& file);
	wxString ReadSourceFile(CFileDataIO& file);
	void WriteFiles();
	void WriteLoadFile(CFileDataIO& file) const;
	void WriteSourceFile(CFileDataIO& file) const;
	void WriteKeyFile(CFileDataIO& file) const;

	const CIndexLimits m_limits;
	const CUInt128 m_ownKadID;
	CDataFileGuard m_keyFile;
	CDataFileGuard m_sourceFile;
	CDataFileGuard m_loadFile;

	uint32 m_totalIndexSource = 0;
	uint32 m_totalIndexKeyword = 0;
	uint32 m_totalIndexNotes = 0;
	uint32 m_totalIndexLoad = 0;
	uint64 m_keywordBytes = 0;
	uint64 m_sourceBytes = 0;
	uint64 m_notesBytes = 0;
	uint64 m_nextClean; // seconds

	std::map<CUInt128, KeyHash> m_Keyword_map;
	std::map<CUInt128, SrcHash> m_Sources_map;
	std::map<CUInt128, SrcHash> m_Notes_map;
	std::map<CUInt128, uint32> m_Load_map;
};

} // namespace Kademlia

#endif
