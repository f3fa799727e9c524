#ifndef KAD_KADEMLIA_SEARCHLIST_H
#define KAD_KADEMLIA_SEARCHLIST_H

// CSearchList: the keyword searches as the host sees them. It starts a Kad
// keyword search from a request, keeps the distinct found files of every
// search id, folds files naming the same (hash, size) into the stored one
// and hands each new file once to the host. Ending a search discards its
// files together with the engine search. What the stored files take on the
// heap, names a parent takes from its copies included, is counted as the
// index counts its entries and held within budgets, so that no search
// starves another and no responder the others:
// - all searches together (the host keeps one list): a search whose engine
//   search has ended gets no more files, so its stored ones go first when
//   the others need room (its tab keeps what it was handed); then a search
//   above an equal part of the budget among the searches still running
//   gives way to one below it;
// - one search, within which a responder may fill the search's bytes and
//   files divided among the responders that answered (never more than
//   1/fewestResponders), the bytes the search shares among all (its lists
//   and index) set apart: when the search is full, the entries a responder
//   above its part made it keep, newest first, leave it for the entries of
//   one below. A responder's entries are its stored files and its copies
//   of others' files; a copy leaves its file to the others' copies, and a
//   responder is charged for its own entries only. At most half of a
//   search's responders hostile thus leave the honest ones at least half
//   of the search.
// An answer entry that does not fit, or whose tags take more than the index
// lets one entry hold, is dropped and counted. The host hears of every file
// that leaves a running search, and of every entry or file a budget leaves
// out: what the search's tab does not show, a file that left counting as
// one. Search ids are uint32; 0xFFFFFFFF stands for
// "none" (-1).
// Engine thread only.

#include "defines/Types.h"
#include "kademlia/KadSearchRequest.h"
#include "kademlia/SearchFile.h"
#include "kademlia/SearchResultIndex.h"
#include "tags/TagPtrList.h"

#include <wx/string.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class CKadMemFile;
class CPath;
class CSearchListHost;

namespace Kademlia {
class CKeywordResult;
class CUInt128;
}

class CSearchList {
public:
	// Distinct files kept per search; later new ones are dropped.
	static constexpr size_t MAX_RESULTS_PER_SEARCH = 5000;
	// Larger sizes are not believed.
	static constexpr uint64 MAX_FILE_SIZE = 274877906944ULL;

	struct Budget {
		// Heap bytes the files of one search, and of all searches, may take.
		size_t searchBytes = 16 * 1024 * 1024;
		size_t allBytes = 64 * 1024 * 1024;
		// A responder's part of a search's bytes and files is at most this
		// part, and smaller once more responders have answered: with eight
		// a part still holds more than a whole honest answer (300 entries).
		size_t fewestResponders = 8;
	};

	// host (not owned) must outlive the list. The first form has the
	// default budget.
	explicit CSearchList(CSearchListHost& host);
	CSearchList(CSearchListHost& host, const Budget& budget);
	// Ends the last search started here and discards every stored file.
	~CSearchList();

	CSearchList(const CSearchList&) = delete;
	CSearchList& operator=(const CSearchList&) = delete;

	// Empty on success, with searchID set to the new search's id; otherwise
	// the reason, and searchID unchanged. A searchID of 0xFFFFFFFF passed in
	// ends the engine search with that id first.
	wxString StartNewSearch(uint32& searchID, const KadSearchRequest& request);
	// The search-terms expression for the request's filters (empty without
	// any); used64 tells whether a size needed 64 bits.
	static std::unique_ptr<CKadMemFile> CreateSearchData(const KadSearchRequest& request, bool allow64Bit,
		bool& used64);
	void EndSearch(uint32 searchID);
	// The search manager let the engine search end by itself; the stored
	// files stay until EndSearch or until running searches need their room.
	void KeywordSearchEnded(uint32 searchID);

	// One accepted keyword answer entry of a search, sent from responderIP.
	// Throws CInvalidPacket when the file has no usable name; nothing is
	// stored then.
	void ProcessKadKeywordResult(uint32 searchID, const Kademlia::CUInt128& answerID, const wxString& name, uint64 size,
		const wxString& type, uint32 publishInfo, const TagPtrList& tags, uint32 responderIP = 0);
	// False, dropping and counting the entry, when its tags take more than
	// the index lets one entry hold: such an entry is neither folded nor
	// kept, whatever its name.
	bool AdmitsKadKeywordResult(uint32 searchID, const Kademlia::CKeywordResult& result);
	// Folds an accepted entry read by the keyword search into the stored
	// copy read from an entry of its name, without reading a file from it,
	// or drops it when the name its file may take does not fit a budget;
	// false, changing nothing, when there is no such copy. Tells the host
	// nothing but a drop.
	bool FoldKadKeywordResult(uint32 searchID, const Kademlia::CUInt128& answerID,
		const Kademlia::CKeywordResult& result, uint32 responderIP = 0);
	// The same as the first form for an accepted entry read by the keyword
	// search, its file made without writing its record.
	void ProcessKadKeywordResult(uint32 searchID, const Kademlia::CUInt128& answerID,
		const Kademlia::CKeywordResult& result, uint32 responderIP = 0);
	// Stores a new file and delivers it, or folds it into the stored file
	// with its hash and size, or drops it (size 0 or too big, filtered type,
	// search, copies or a budget full).
	void MergeResult(std::unique_ptr<CSearchFile> file, uint32 responderIP = 0);

	// The stored files of a search (null when none).
	const std::vector<std::unique_ptr<CSearchFile>>* GetResults(uint32 searchID) const;
	uint32 GetCurrentSearchID() const { return m_currentSearchID; }
	// Heap bytes the files of a search take (0 when none), of all searches.
	size_t GetKeptBytes(uint32 searchID) const;
	size_t GetKeptBytes() const { return m_keptBytes; }
	// Answer entries a search dropped for a limit, and all searches did.
	uint64 GetDroppedEntries(uint32 searchID) const;
	uint64 GetDroppedEntries() const { return m_droppedEntries; }
	// The entries a budget left out of the search (its tab never got them)
	// and the stored files that left it to make room, together; the files
	// that left, alone.
	uint64 GetLeftOutEntries(uint32 searchID) const;
	uint64 GetRemovedFiles(uint32 searchID) const;

private:
	// What one responder made a search keep.
	struct ResponderShare {
		size_t bytes = 0;
		size_t files = 0;
	};
	// One answer entry a search keeps as its own: a stored file while it has
	// no children, else one of its children; null once taken out.
	struct KeptEntry {
		CSearchFile* copy;
		uint32 responder;
	};
	struct SearchResults {
		// In arrival order, and beside each the responder holding it among
		// its files: the one whose entry its first child is.
		std::vector<std::unique_ptr<CSearchFile>> files;
		std::vector<uint32> keptFor;
		// The entries kept, in arrival order, each at the place its copy's
		// GetKeeping() gives; gone ones are passed over until the list is
		// packed again.
		std::vector<KeptEntry> entries;
		size_t entriesGone = 0;
		// Each stored file (owned by files) by its hash and size, and the
		// copies entries fold into: the file while it has no children, else
		// each child.
		CSearchResultIndex byKey;
		// Everything above, this record and the responders' shares; of it,
		// what no responder is charged for: the record, the shares, the
		// lists and the index.
		size_t bytes = 0;
		size_t sharedBytes = 0;
		std::map<uint32, ResponderShare> responders;
		// The share of the last entry's responder (in responders), which the
		// next entries of its answer have too; null when none.
		uint32 lastResponder = 0;
		ResponderShare* lastShare = nullptr;
		uint64 dropped = 0;
		uint64 leftOut = 0;
		uint64 removed = 0;
		// Set when the engine search ended: the order of the ends, from 1.
		uint64 endedAs = 0;
	};
	typedef std::map<uint32, SearchResults> ResultMap;

	// The tags of an entry's result record: name, size, type when given,
	// then furtherTags. name, type and furtherTags must outlive the result.
	static CSearchFile::RecordTags RecordTagsOf(const wxString& name, uint64 size, const wxString& type,
		const CSearchFile::RecordTags& furtherTags);
	// The file as the search keeps it, read from the result record of the
	// entry holding tags; throws as ProcessKadKeywordResult.
	static std::unique_ptr<CSearchFile> ReadFile(uint32 searchID, const Kademlia::CUInt128& answerID,
		uint32 publishInfo, const CSearchFile::RecordTags& tags);
	bool IsWantedType(const CPath& name) const;
	// Notes the copies stored gained past its first childrenBefore children;
	// a file's first child, its own copy, takes over the file's entry.
	static void NoteNewCopies(SearchResults& results, CSearchFile& stored, size_t childrenBefore);
	// What the list of entries grows by when the next is added.
	static size_t EntryListGrowth(const SearchResults& results);
	// Keeps copy (kept by its stored file) as an entry of responderIP, its
	// bytes not charged yet.
	static void AddEntry(SearchResults& results, CSearchFile& copy, uint32 responderIP);
	// The share of the responder whose entry copy is.
	static ResponderShare& OwnerOf(SearchResults& results, const CSearchFile& copy);
	// The search's record, counted into its bytes when new.
	SearchResults& ResultsOf(uint32 searchID);
	// The share of responderIP, counted into the search's bytes when new;
	// null, dropping the entry, when there is no room for it.
	ResponderShare* ShareOf(uint32 searchID, SearchResults& results, uint32 responderIP);
	// Whether bytes more for the responder, and shared more for the search,
	// fit every budget, once entries of others that stand above their parts
	// have made room; drops the entry when not.
	bool Fits(uint32 searchID, SearchResults& results, const ResponderShare& share, size_t bytes,
		size_t shared = 0);
	// Whether a file more fits the search's and the responder's parts of
	// the files, once another's file has made room; drops the entry when not.
	bool FitsFile(uint32 searchID, SearchResults& results, const ResponderShare& share);
	// A responder's part of the search's bytes (of those the search does
	// not share among all) and of its files.
	size_t ShareBytes(const SearchResults& results) const;
	size_t ShareFiles(const SearchResults& results) const;
	// Takes out the newest entry (by bytes) or file (by files) of a
	// responder holding more than allowed, the largest such first that has
	// one to give; false when there is none.
	bool RemoveFileOfLargest(uint32 searchID, SearchResults& results, size_t allowed, bool byFiles);
	bool RemoveNewestOf(uint32 searchID, SearchResults& results, uint32 responderIP, bool byFiles);
	// The stored file goes, with its copies: each entry's responder gets
	// back what its entry was charged.
	void RemoveFile(uint32 searchID, SearchResults& results, size_t at);
	// The entry's copy goes from its stored file, which stays with the
	// others' copies.
	void RemoveCopy(uint32 searchID, SearchResults& results, CSearchFile& copy);
	// The place of a stored file among the files.
	static size_t FileAt(const SearchResults& results, const CSearchFile& stored);
	// The entry goes from the list of entries, and its responder gets back
	// what it was charged.
	static void ForgetEntry(SearchResults& results, const CSearchFile& copy);
	// Room in the budget for all searches, for a search that would keep
	// bytes more: an ended search's files go first, then a file of a running
	// one above an equal part; false when none may give way.
	bool MakeRoomAmongSearches(const SearchResults& taker, size_t bytes);
	// The ended search's files and their records go; it keeps its counts.
	void ReleaseFiles(SearchResults& results);
	// bytes more (or fewer) kept for the search and the responder.
	void Charge(SearchResults& results, ResponderShare& share, ptrdiff_t bytes);
	// bytes more kept for the search and no responder.
	void ChargeShared(SearchResults& results, size_t bytes);
	// bytes more (or fewer) kept for the entry copy, charged to its
	// responder; Shift moves them onto it without the search keeping more.
	void Book(SearchResults& results, CSearchFile& copy, ptrdiff_t bytes);
	// The same with the share of copy's responder at hand.
	void Book(SearchResults& results, ResponderShare& owner, CSearchFile& copy, ptrdiff_t bytes);
	static void Shift(SearchResults& results, CSearchFile& copy, ptrdiff_t bytes);
	// The search's file took another name from its copies: counted for the
	// copy it took it from.
	void ChargeName(SearchResults& results, CSearchFile& copy, const CSearchFile& stored, size_t nameBytesBefore);
	// Whether the name a folded or merged entry may give its stored file
	// from copy fits the budgets.
	bool NameFits(uint32 searchID, SearchResults& results, const CSearchFile& stored, const CSearchFile& copy);
	// Counts a dropped entry and says why in the debug log; a budget's drop
	// leaves the entry out of the search, which the host hears of.
	void Drop(uint32 searchID, SearchResults& results, const wxChar* why, bool byBudget = true);
	// False, dropping the entry, when its tags take more than the index lets
	// one entry hold.
	bool IsEntryKept(uint32 searchID, const CSearchFile::RecordTags& tags);

	const Budget m_budget;
	CSearchListHost& m_host;
	bool m_kadSearchStarted = false;
	uint32 m_currentSearchID = 0xFFFFFFFF;
	ResultMap m_results;
	wxString m_resultTypeFilter;
	size_t m_keptBytes = 0;
	uint64 m_droppedEntries = 0;
	uint64 m_searchesEnded = 0;
	// The stored file an entry is being merged into, which no other's
	// entry may take out meanwhile; null between entries.
	const CSearchFile* m_merging = nullptr;
};

#endif
