#ifndef KAD_KADEMLIA_PEERREGISTRY_H
#define KAD_KADEMLIA_PEERREGISTRY_H

// CPeerRegistry: what the node remembers about other peers.
// - The peers it has just asked to report our address (0x50/0x53): only
//   their answers are accepted, each request admitting one answer within
//   180 s. The list is capped, so spoofed hellos cannot grow it without
//   bound; past the cap the oldest request is forgotten.
// - The ban check the socket makes for every datagram: nothing in this
//   program bans a peer, so nobody is banned.
// - The buddy status the find-buddy handler consults: this node never has a
//   buddy, so it stays 0.
//
// One instance, owned by the host. Addresses in network byte order; times
// are GetTickCountMs. Owning thread only.

#include "defines/Types.h"
#include "net/KadFirewallCheckPeers.h"
#include "sockets/KadPeerBans.h"

#include <cstddef>
#include <deque>

class CPeerRegistry : public CKadPeerBans, public Kademlia::CKadFirewallCheckPeers {
public:
	// How long a firewall-check request waits for its answer.
	static constexpr uint64 kFirewallCheckLifetimeMs = 180000;
	// More requests than a node sends in 180 s; the flood map's cap.
	static constexpr size_t kMaxFirewallCheckRequests = 8192;

	bool IsBanned(uint32 ip) const override;

	// Appends (ip, now), forgets the oldest request when the list is full,
	// then drops the requests at the front older than 180 s.
	void AddFirewallCheckRequest(uint32 ip) override;
	// A request to ip younger than 180 s is on the list.
	bool IsFirewallCheckPeer(uint32 ip) const;
	// Removes the oldest such request; false when there is none.
	bool TakeFirewallCheckRequest(uint32 ip) override;
	size_t GetFirewallCheckRequestCount() const { return m_firewallChecks.size(); }

	uint8 GetBuddyStatus() const override { return 0; }

private:
	struct CFirewallCheck {
		uint32 ip;
		uint64 sent;
	};

	static bool IsLive(const CFirewallCheck& check, uint64 now);

	// Oldest first.
	std::deque<CFirewallCheck> m_firewallChecks;
};

#endif
