#ifndef KAD_KADEMLIA_UDPFIREWALLTESTER_H
#define KAD_KADEMLIA_UDPFIREWALLTESTER_H

// Kademlia::CUDPFirewallTester: whether the node counts as UDP-firewalled.
//
// A test cycle starts on the first contact of a run (the listener starts the
// partner search and calls MarkCycleStarted) and again at every hourly
// recheck. This program sends no UDP firewall test, so a cycle never reaches
// a verdict by test: while the node also counts as TCP-firewalled, a cycle
// times out after 360 s and from then on the node counts as UDP-firewalled;
// until then it answers the previous cycle's verdict. In LAN mode the node is
// never UDP-firewalled.
//
// One exists while the node runs; Reset when the node stops. Times are
// GetTickCountMs. Engine thread only.

#include "net/KadFirewallTester.h"
#include "routing/Contact.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace Kademlia {

class CFirewallCheckLookups;

class CUDPFirewallTester : public CKadFirewallTester {
public:
	// How long a cycle waits for a verdict.
	static constexpr uint64 kCycleTimeoutMs = 360000;
	// Partners offered in one cycle beyond this are dropped: none is ever
	// tested, and lookup answers could otherwise grow the list for an hour.
	static constexpr size_t kMaxTestPartners = 128;

	// lookups must outlive the tester; an unset isLanMode means LAN mode off.
	CUDPFirewallTester(CFirewallCheckLookups& lookups, std::function<bool()> isLanMode);

	bool IsFirewalledUDP() override;
	// Fewer than 2 checks finished and LAN mode off.
	bool IsCheckPending() const;
	bool IsVerified() const override { return m_isFWVerifiedUDP; }
	bool IsCycleStarted() const override { return m_fwCheckStarted; }
	uint8 GetFinishedChecks() const override { return m_fwChecksFinishedUDP; }
	void MarkCycleStarted() override;

	// The hourly recheck: a new cycle that answers the last verdict until it
	// has its own, with a new partner search and a new external-port
	// detection.
	void ReCheckFirewallUDP();
	// Back to the state before the first contact; the partner searches end.
	void Reset();

	// ip in host byte order. Kept only while a check is pending.
	void OfferTestContact(const CUInt128& clientID, uint32 ip, uint16 udpPort, uint16 tcpPort,
		const CUInt128& distanceBase, uint8 version) override;
	size_t GetTestPartnerCount() const { return m_possibleTestClients.size(); }
	// Would send the next test; this program sends none.
	void QueryNextClient() override {}
	// Only a contact we tested may report, and we test none: ignored.
	void SetUDPFWCheckResult(uint32 ip, uint16 port, bool succeeded, bool cancelled) override;

private:
	bool IsLanMode() const { return m_isLanMode && m_isLanMode(); }

	CFirewallCheckLookups& m_lookups;
	std::function<bool()> m_isLanMode;

	bool m_firewalledUDP = false;
	bool m_firewalledLastStateUDP = false;
	bool m_isFWVerifiedUDP = false;
	bool m_fwCheckStarted = false;
	bool m_timedOut = false;
	uint8 m_fwChecksRunningUDP = 0;
	uint8 m_fwChecksFinishedUDP = 0;
	// 0: no cycle started.
	uint64 m_testStart = 0;
	std::vector<std::unique_ptr<CContact>> m_possibleTestClients;
};

} // namespace Kademlia

#endif
