#ifndef KAD_KADEMLIA_KADINDEXSERVICE_H
#define KAD_KADEMLIA_KADINDEXSERVICE_H

// Kademlia::CKadIndexService: the keyword and source index as the node's
// lifecycle uses it. The node creates it when it starts (it reads its files
// from the data folder then) and destroys it when it stops, which writes the
// files. Engine thread only.

#include "defines/Types.h"

namespace Kademlia {

class CKadIndexService {
public:
	// Writes the index files.
	virtual ~CKadIndexService() = default;

	// Called on every pass of the node's periodic processing; drops expired
	// entries when the index's own clean-up deadline has come.
	virtual void Clean() = 0;
	// Whether Clean would drop anything at `now` (seconds); an index that
	// keeps no deadline of its own is always due.
	virtual bool IsCleanDue(uint64 /*now*/) const { return true; }
};

} // namespace Kademlia

#endif
