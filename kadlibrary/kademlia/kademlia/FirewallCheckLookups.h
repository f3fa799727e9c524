#ifndef KAD_KADEMLIA_FIREWALLCHECKLOOKUPS_H
#define KAD_KADEMLIA_FIREWALLCHECKLOOKUPS_H

// CFirewallCheckLookups: the search manager's node searches that look for
// UDP firewall test partners, as the UDP firewall tester starts and ends
// them. Engine thread only.

namespace Kademlia {

class CFirewallCheckLookups {
public:
	virtual ~CFirewallCheckLookups() = default;

	// Ends any running firewall-check lookup, then starts a new one.
	virtual void StartFirewallCheckLookup() = 0;
	// Lets every running firewall-check lookup end.
	virtual void EndFirewallCheckLookups() = 0;
};

} // namespace Kademlia

#endif
