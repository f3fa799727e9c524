#ifndef KAD_NET_KADFIREWALLTESTER_H
#define KAD_NET_KADFIREWALLTESTER_H

// CKadFirewallTester: what the UDP listener uses of the UDP firewall tester:
// its verdict, the start of a test cycle on the first contact, the partners
// offered by lookup answers and the results other nodes report. Engine
// thread only.

#include "defines/Types.h"

namespace Kademlia {

class CUInt128;

class CKadFirewallTester {
public:
	// Finished checks that make a verdict.
	static constexpr uint8 CHECKS_FOR_VERDICT = 2;

	virtual ~CKadFirewallTester() = default;

	virtual bool IsFirewalledUDP() = 0;
	// A verdict has been reached at least once.
	virtual bool IsVerified() const = 0;
	// The partner search of the current cycle has been started.
	virtual bool IsCycleStarted() const = 0;
	// CHECKS_FOR_VERDICT means the cycle has a verdict.
	virtual uint8 GetFinishedChecks() const = 0;
	// The partner search was just started: flag the cycle started, its
	// start time now, not timed out.
	virtual void MarkCycleStarted() = 0;

	// ip in host byte order. distanceBase is the lookup target.
	virtual void OfferTestContact(const CUInt128& clientID, uint32 ip, uint16 udpPort, uint16 tcpPort,
		const CUInt128& distanceBase, uint8 version) = 0;
	virtual void QueryNextClient() = 0;
	// ip in host byte order.
	virtual void SetUDPFWCheckResult(uint32 ip, uint16 port, bool succeeded, bool cancelled) = 0;
};

} // namespace Kademlia

#endif
