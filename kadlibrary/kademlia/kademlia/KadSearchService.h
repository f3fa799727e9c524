#ifndef KAD_KADEMLIA_KADSEARCHSERVICE_H
#define KAD_KADEMLIA_KADSEARCHSERVICE_H

// Kademlia::CKadSearchService: the search manager as the running node and
// its parts drive it. The node hands it its search host when it starts and
// takes it back when it stops; the routing table starts its lookups through
// it and the UDP listener delivers lookup answers to it. Engine thread only.

#include "kademlia/RoutingLookupStarter.h"
#include "net/KadLookupResults.h"

namespace Kademlia {

class CSearchHost;
class CUInt128;

class CKadSearchService : public CRoutingLookupStarter, public CKadLookupResults {
public:
	// What the searches use of the node; null once the node has stopped.
	virtual void SetSearchHost(CSearchHost* host) = 0;
	// Registers a lookup of the own ID (search kind 1); dropped when a
	// search for that target already runs.
	virtual void StartOwnIdLookup(const CUInt128& ownID) = 0;
	// Once a second: advances every search, ends and deletes those whose
	// time is up.
	virtual void ServiceSearches() = 0;
	// Node stop: ends and deletes every search.
	virtual void EndAllSearches() = 0;
};

} // namespace Kademlia

#endif
