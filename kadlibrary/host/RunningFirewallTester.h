#ifndef KADLIBRARY_HOST_RUNNINGFIREWALLTESTER_H
#define KADLIBRARY_HOST_RUNNINGFIREWALLTESTER_H

// CRunningFirewallTester: the running node's UDP firewall tester for the
// search and publish handlers, which outlive every run of the node. While no
// node runs it answers "not firewalled, nothing started" and ignores the
// rest. Engine thread only.

#include "net/KadFirewallTester.h"

class CRunningFirewallTester : public Kademlia::CKadFirewallTester {
public:
	bool IsFirewalledUDP() override;
	bool IsVerified() const override;
	bool IsCycleStarted() const override;
	uint8 GetFinishedChecks() const override;
	void MarkCycleStarted() override;
	void OfferTestContact(const Kademlia::CUInt128& clientID, uint32 ip, uint16 udpPort, uint16 tcpPort,
		const Kademlia::CUInt128& distanceBase, uint8 version) override;
	void QueryNextClient() override;
	void SetUDPFWCheckResult(uint32 ip, uint16 port, bool succeeded, bool cancelled) override;
};

#endif
