/*
 * Answers whether the node counts as UDP-firewalled from a few flags, LAN mode and the start time
 * of the current cycle. MarkCycleStarted and ReCheckFirewallUDP set that time. No timer runs:
 * IsFirewalledUDP notices the timeout itself when it is asked. Contacts offered during a cycle are
 * collected until the next recheck or Reset drops them.
 */
#include "kademlia/UDPFirewallTester.h"

#include "kademlia/FirewallCheckLookups.h"
#include "kademlia/KadPreferences.h"
#include "kademlia/Preferences.h"
#include "net/KadUDPKey.h"
#include "utils/TickCount.h"

#include <wx/debug.h>

#include <utility>

namespace Kademlia {

CUDPFirewallTester::CUDPFirewallTester(CFirewallCheckLookups& lookups, std::function<bool()> isLanMode)
	: m_lookups(lookups)
	, m_isLanMode(std::move(isLanMode))
{
}

bool CUDPFirewallTester::IsFirewalledUDP()
{
	if (IsLanMode()) {
		return false;
	}
	if (m_timedOut) {
		return m_fwChecksFinishedUDP < CHECKS_FOR_VERDICT || m_firewalledUDP;
	}
	if (m_fwChecksFinishedUDP >= CHECKS_FOR_VERDICT) {
		return m_firewalledUDP;
	}
	// A TCP-firewalled node that got no verdict in time is taken to be UDP
	// firewalled too, from the next question on.
	if (!m_firewalledUDP && m_testStart != 0 && !m_isFWVerifiedUDP && CKadPreferences::IsTcpFirewalled()) {
		const uint64 now = GetTickCountMs();
		// The first comparison keeps the unsigned difference from wrapping. With a start at 1000,
		// a question at 361000 is still in time and one at 361001 sets the flag.
		if (now > m_testStart && now - m_testStart > kCycleTimeoutMs) {
			m_timedOut = true;
		}
	}
	return m_firewalledLastStateUDP;
}

bool CUDPFirewallTester::IsCheckPending() const
{
	return m_fwChecksFinishedUDP < CHECKS_FOR_VERDICT && !IsLanMode();
}

// Only starts the clock and clears the timeout. Unlike ReCheckFirewallUDP, it keeps the check
// counts, the last verdict and the partners, and starts no lookup.
void CUDPFirewallTester::MarkCycleStarted()
{
	m_fwCheckStarted = true;
	m_testStart = GetTickCountMs();
	m_timedOut = false;
}

void CUDPFirewallTester::ReCheckFirewallUDP()
{
	wxASSERT(m_fwChecksRunningUDP == 0);
	m_fwChecksRunningUDP = 0;
	m_fwChecksFinishedUDP = 0;
	m_testStart = GetTickCountMs();
	m_timedOut = false;
	m_firewalledLastStateUDP = m_firewalledUDP;
	// The last cycle's partners are an hour old and were never used.
	m_possibleTestClients.clear();
	m_lookups.StartFirewallCheckLookup();
	m_fwCheckStarted = true;
	if (CKadPreferences* prefs = thePrefs::GetKadPreferences()) {
		prefs->ResetExternPortAnswers();
	}
}

void CUDPFirewallTester::Reset()
{
	m_firewalledUDP = false;
	m_firewalledLastStateUDP = false;
	m_isFWVerifiedUDP = false;
	m_fwCheckStarted = false;
	m_timedOut = false;
	m_fwChecksRunningUDP = 0;
	m_fwChecksFinishedUDP = 0;
	// Also switches the timeout off, as IsFirewalledUDP tests it only for a start time other than
	// 0.
	m_testStart = 0;
	m_lookups.EndFirewallCheckLookups();
	m_possibleTestClients.clear();
	if (CKadPreferences* prefs = thePrefs::GetKadPreferences()) {
		prefs->SetUseExternKadPort(true);
	}
}

void CUDPFirewallTester::OfferTestContact(const CUInt128& clientID, uint32 ip, uint16 udpPort, uint16 tcpPort,
	const CUInt128& distanceBase, uint8 version)
{
	if (!IsCheckPending()) {
		return;
	}
	if (m_possibleTestClients.size() < kMaxTestPartners) {
		m_possibleTestClients.push_back(
			std::make_unique<CContact>(clientID, distanceBase, ip, udpPort, tcpPort, version, CKadUDPKey(), false));
	}
	QueryNextClient();
}

void CUDPFirewallTester::SetUDPFWCheckResult(uint32, uint16, bool, bool)
{
}

} // namespace Kademlia
