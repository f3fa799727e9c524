/*
 * Keeps firewall-check requests in sending order: adding trims the old end, looking up walks back
 * from the newest, and taking erases the oldest live match, so each request is used once.
 */
#include "kademlia/PeerRegistry.h"

#include "utils/TickCount.h"

bool CPeerRegistry::IsBanned(uint32) const
{
	// No operation of this program adds a ban.
	return false;
}

bool CPeerRegistry::IsLive(const CFirewallCheck& check, uint64 now)
{
	// Testing for a send time ahead of now first keeps the unsigned subtraction from wrapping.
	return now < check.sent || now - check.sent < kFirewallCheckLifetimeMs;
}

void CPeerRegistry::AddFirewallCheckRequest(uint32 ip)
{
	const uint64 now = GetTickCountMs();
	if (m_firewallChecks.size() >= kMaxFirewallCheckRequests) {
		m_firewallChecks.pop_front();
	}
	m_firewallChecks.push_back({ip, now});
	// The entry just added was sent at now, so the loop stops there at the latest and never
	// empties the list.
	while (now > m_firewallChecks.front().sent
		&& now - m_firewallChecks.front().sent > kFirewallCheckLifetimeMs) {
		m_firewallChecks.pop_front();
	}
}

bool CPeerRegistry::IsFirewallCheckPeer(uint32 ip) const
{
	const uint64 now = GetTickCountMs();
	// Newest first: past the first stale entry every older one is stale too.
	for (auto it = m_firewallChecks.rbegin(); it != m_firewallChecks.rend() && IsLive(*it, now); ++it) {
		if (it->ip == ip) {
			return true;
		}
	}
	return false;
}

bool CPeerRegistry::TakeFirewallCheckRequest(uint32 ip)
{
	const uint64 now = GetTickCountMs();
	for (auto it = m_firewallChecks.begin(); it != m_firewallChecks.end(); ++it) {
		if (it->ip == ip && IsLive(*it, now)) {
			m_firewallChecks.erase(it);
			return true;
		}
	}
	return false;
}
