#ifndef KAD_KADEMLIA_SEARCHLISTHOST_H
#define KAD_KADEMLIA_SEARCHLISTHOST_H

// CSearchListHost: what the search list uses of the host that owns it:
// whether the Kad node runs, and where each new result goes. Engine thread
// only.

class CSearchFile;

class CSearchListHost {
public:
	virtual ~CSearchListHost() = default;

	virtual bool IsKadRunning() const = 0;
	// Once per distinct (hash, size) of a search. The file stays the list's;
	// ending its search from inside the call frees it, so read it first.
	virtual void DeliverSearchResult(const CSearchFile& file) = 0;
};

#endif
