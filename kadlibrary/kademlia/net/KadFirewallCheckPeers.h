#ifndef KAD_NET_KADFIREWALLCHECKPEERS_H
#define KAD_NET_KADFIREWALLCHECKPEERS_H

// CKadFirewallCheckPeers: what the UDP listener uses of the peer registry:
// the peers asked to report our address, and the buddy status. Engine thread
// only. Addresses in network byte order.

#include "defines/Types.h"

namespace Kademlia {

class CKadFirewallCheckPeers {
public:
	virtual ~CKadFirewallCheckPeers() = default;

	// A firewall-check request (0x50/0x53) was sent to ip.
	virtual void AddFirewallCheckRequest(uint32 ip) = 0;
	// True consumes one live request entry of ip (younger than 180 s), so
	// each request admits one answer.
	virtual bool TakeFirewallCheckRequest(uint32 ip) = 0;
	// 2 means the find-buddy requests are not answered.
	virtual uint8 GetBuddyStatus() const = 0;
};

} // namespace Kademlia

#endif
