#ifndef KAD_KADEMLIA_SEARCHLIST_H
#define KAD_KADEMLIA_SEARCHLIST_H

// CSearchList: the keyword searches as the host sees them. It starts a Kad
// keyword search from a request, keeps the distinct found files of every
// search id, folds files naming the same (hash, size) into the stored one
// and hands each new file once to the host. Ending a search discards its
// files together with the engine search. Search ids are uint32; 0xFFFFFFFF
// stands for "none" (-1). Engine thread only.

#include "defines/Types.h"
#include "kademlia/KadSearchRequest.h"
#include "kademlia/SearchFile.h"
#include "kademlia/SearchResultIndex.h"
#include "tags/TagPtrList.h"

#include <wx/string.h>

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

	// host (not owned) must outlive the list.
	explicit CSearchList(CSearchListHost& host);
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
	// files stay until EndSearch.
	void KeywordSearchEnded(uint32 searchID);

	// One accepted keyword answer entry of a search. Throws CInvalidPacket
	// when the file has no usable name; nothing is stored then.
	void ProcessKadKeywordResult(uint32 searchID, const Kademlia::CUInt128& answerID, const wxString& name,
		uint64 size, const wxString& type, uint32 publishInfo, const TagPtrList& tags);
	// Folds an accepted entry read by the keyword search into the stored
	// copy read from an entry of its name, without reading a file from it;
	// false, changing nothing, when there is none. Tells the host nothing.
	bool FoldKadKeywordResult(uint32 searchID, const Kademlia::CUInt128& answerID,
		const Kademlia::CKeywordResult& result);
	// The same as the first form for an accepted entry read by the keyword
	// search, its file made without writing its record.
	void ProcessKadKeywordResult(uint32 searchID, const Kademlia::CUInt128& answerID,
		const Kademlia::CKeywordResult& result);
	// Stores a new file and delivers it, or folds it into the stored file
	// with its hash and size, or drops it (size 0 or too big, filtered type,
	// search full).
	void MergeResult(std::unique_ptr<CSearchFile> file);

	// The stored files of a search (null when none).
	const std::vector<std::unique_ptr<CSearchFile>>* GetResults(uint32 searchID) const;
	uint32 GetCurrentSearchID() const { return m_currentSearchID; }

private:
	struct SearchResults {
		// In arrival order.
		std::vector<std::unique_ptr<CSearchFile>> files;
		// Each stored file (owned by files) by its hash and size, and the
		// copies entries fold into: the file while it has no children, else
		// each child.
		CSearchResultIndex byKey;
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
	// Notes in index the copies stored gained past its first childrenBefore
	// children.
	static void NoteNewCopies(CSearchResultIndex& index, CSearchFile& stored, size_t childrenBefore);

	CSearchListHost& m_host;
	bool m_kadSearchStarted = false;
	uint32 m_currentSearchID = 0xFFFFFFFF;
	ResultMap m_results;
	wxString m_resultTypeFilter;
};

#endif
