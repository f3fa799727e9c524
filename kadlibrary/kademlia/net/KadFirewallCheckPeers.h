#ifndef KAD_NET_KADFIREWALLCHECKPEERS_H
#define KAD_NET_KADFIREWALLCHECKPEERS_H

// CKadFirewallCheckPeers: what the UDP listener uses of the peer registry:
// the peers asked to report our address, and the buddy status. Engine thread
// only. Addresses in network byte order.

#include "defines/Types.h"

namespace Kademlia {

class CKadFirewallCheckPeers {
public:
	// The buddy status under which no find-buddy request is answered.
	static constexpr uint8 BUDDY_CONNECTED = 2;

	virtual ~CKadFirewallCheckPeers() = default;

	// A firewall-check request (0x50/0x53) was sent to ip.
	virtual void AddFirewallCheckRequest(uint32 ip) = 0;
	// True consumes one live request entry of ip (younger than 180 s), so
	// each request admits one answer.
	virtual bool TakeFirewallCheckRequest(uint32 ip) = 0;
	virtual uint8 GetBuddyStatus() const = 0;
};

} // namespace Kademlia

#endif
