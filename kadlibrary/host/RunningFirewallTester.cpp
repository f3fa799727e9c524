/*
 * Passes firewall-test calls to the tester of whichever node is running. The tester is looked up
 * on each call and never stored, because a restart can replace the node while this object stays in
 * use. Without a tester, questions answer false or 0 and the other calls do nothing.
 */
#include "RunningFirewallTester.h"

#include "kademlia/Kademlia.h"
#include "kademlia/UDPFirewallTester.h"

using Kademlia::CKademlia;
using Kademlia::CUDPFirewallTester;

bool CRunningFirewallTester::IsFirewalledUDP()
{
	CUDPFirewallTester* tester = CKademlia::GetUDPFirewallTester();
	// False also when no tester exists, so it proves an open port only together with IsVerified.
	return tester != nullptr && tester->IsFirewalledUDP();
}

bool CRunningFirewallTester::IsVerified() const
{
	const CUDPFirewallTester* tester = CKademlia::GetUDPFirewallTester();
	return tester != nullptr && tester->IsVerified();
}

bool CRunningFirewallTester::IsCycleStarted() const
{
	const CUDPFirewallTester* tester = CKademlia::GetUDPFirewallTester();
	return tester != nullptr && tester->IsCycleStarted();
}

uint8 CRunningFirewallTester::GetFinishedChecks() const
{
	const CUDPFirewallTester* tester = CKademlia::GetUDPFirewallTester();
	return tester != nullptr ? tester->GetFinishedChecks() : 0;
}

void CRunningFirewallTester::MarkCycleStarted()
{
	if (CUDPFirewallTester* tester = CKademlia::GetUDPFirewallTester()) {
		tester->MarkCycleStarted();
	}
}

void CRunningFirewallTester::OfferTestContact(const Kademlia::CUInt128& clientID, uint32 ip, uint16 udpPort,
	uint16 tcpPort, const Kademlia::CUInt128& distanceBase, uint8 version)
{
	// A contact offered while no tester exists is dropped, not saved for the next node.
	if (CUDPFirewallTester* tester = CKademlia::GetUDPFirewallTester()) {
		tester->OfferTestContact(clientID, ip, udpPort, tcpPort, distanceBase, version);
	}
}

void CRunningFirewallTester::QueryNextClient()
{
	if (CUDPFirewallTester* tester = CKademlia::GetUDPFirewallTester()) {
		tester->QueryNextClient();
	}
}

void CRunningFirewallTester::SetUDPFWCheckResult(uint32 ip, uint16 port, bool succeeded, bool cancelled)
{
	// Likewise, a result that arrives after the node stopped is discarded.
	if (CUDPFirewallTester* tester = CKademlia::GetUDPFirewallTester()) {
		tester->SetUDPFWCheckResult(ip, port, succeeded, cancelled);
	}
}
