#ifndef KAD_KADEMLIA_ROUTINGLOOKUPSTARTER_H
#define KAD_KADEMLIA_ROUTINGLOOKUPSTARTER_H

// CRoutingLookupStarter: how the routing table asks the search manager for a
// lookup that fills a sparse part of the table. Engine thread only.

namespace Kademlia {

class CUInt128;

class CRoutingLookupStarter {
public:
	virtual ~CRoutingLookupStarter() = default;

	// Starts a routing lookup (search kind 0) towards target; the search
	// manager drops it when a search for that target already runs.
	virtual void StartRoutingLookup(const CUInt128& target) = 0;
};

} // namespace Kademlia

#endif
