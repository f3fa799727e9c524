#ifndef KAD_KADEMLIA_SEARCHLISTHOST_H
#define KAD_KADEMLIA_SEARCHLISTHOST_H

// CSearchListHost: what the search list uses of the host that owns it:
// whether the Kad node runs, where each new result goes and where a result
// that left its search to make room goes, who learns that a keyword search
// has ended and that a budget left entries out of it.
// Engine thread only.

#include "defines/Types.h"

class CSearchFile;

class CSearchListHost {
public:
	virtual ~CSearchListHost() = default;

	virtual bool IsKadRunning() const = 0;
	// Once per distinct (hash, size) of a search. The file stays the list's;
	// ending its search from inside the call frees it, so read it first.
	virtual void DeliverSearchResult(const CSearchFile& file) = 0;
	// A file once handed to DeliverSearchResult has left its running search
	// to make room for other responders' files; a later entry may bring it
	// back as a new result. The file is whole during the call only. Called
	// from inside the search list's merge, so it must not end searches.
	virtual void SearchResultRemoved(const CSearchFile& file) { (void)file; }
	// The engine search with that id is gone without the host ending it
	// (its lifetime ran out, or the node stopped): no result for it follows.
	// Called from inside the search manager, so it must not end searches.
	virtual void SearchEnded(uint32 searchID) = 0;
	// A budget left an answer entry out of the search, or a file out of it
	// that the host was handed, leftOut of them so far. Called from inside the search list's merge, so it must not end
	// searches; a host that shows nothing of it need not listen.
	virtual void EntriesLeftOut(uint32 searchID, uint64 leftOut)
	{
		(void)searchID;
		(void)leftOut;
	}
};

#endif
