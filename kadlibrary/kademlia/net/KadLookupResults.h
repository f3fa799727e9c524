#ifndef KAD_NET_KADLOOKUPRESULTS_H
#define KAD_NET_KADLOOKUPRESULTS_H

// CKadLookupResults: what the UDP listener uses of the search manager: the
// firewall-check lookup, and delivery of node-lookup answers to the search
// with their target. Engine thread only.

#include "defines/Types.h"
#include "routing/Contact.h"

#include <memory>
#include <vector>

namespace Kademlia {

class CUInt128;

// Contacts of one lookup answer; whoever holds the list owns them.
typedef std::vector<std::unique_ptr<CContact>> LookupContactList;

class CKadLookupResults {
public:
	virtual ~CKadLookupResults() = default;

	// Starts the UDP firewall-check lookup, ending a running one.
	virtual void StartFirewallCheckLookup() = 0;
	// The search with this target is a firewall-check lookup.
	virtual bool IsFirewallCheckTarget(const CUInt128& target) const = 0;
	// ip in host byte order. The list goes to the search with this target,
	// or is freed when there is none.
	virtual void DeliverNodeResponse(const CUInt128& target, uint32 ip, uint16 port,
		LookupContactList results) = 0;
};

} // namespace Kademlia

#endif
