// Cost of the node's 100 ms heartbeat (Kademlia::CKademlia::Process) on a
// table offered 1,000 contacts (it keeps what its bins take): passes with
// nothing due, and passes on a clock that moves 100 ms each, so every step
// comes due at its own rate.
// The socket and the search manager only count.

#include "kademlia/FirewallCheckLookups.h"
#include "kademlia/KadNodeServices.h"
#include "kademlia/KadPreferences.h"
#include "kademlia/KadSearchService.h"
#include "kademlia/Kademlia.h"
#include "kademlia/Preferences.h"
#include "net/KadFirewallCheckPeers.h"
#include "net/KadPacketSender.h"
#include "platform/Clock.h"
#include "routing/RoutingZone.h"
#include "sockets/Packet.h"
#include "utils/IPBlockCheck.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace Kademlia;

namespace {

class CountingSocket : public CKadPacketSender {
public:
	void SendPacket(std::unique_ptr<CPacket>, uint32, uint16, const CUInt128*, uint32, KadSendPriority) override
	{
		++sent;
	}
	uint64 sent = 0;
};

class IdleSearches : public CKadSearchService, public CFirewallCheckLookups {
public:
	void SetSearchHost(CSearchHost*) override {}
	void StartOwnIdLookup(const CUInt128&) override {}
	void ServiceSearches() override {}
	void EndAllSearches() override {}
	void StartRoutingLookup(const CUInt128&) override {}
	void StartFirewallCheckLookup() override {}
	void EndFirewallCheckLookups() override {}
	bool IsFirewallCheckTarget(const CUInt128&) const override { return false; }
	void DeliverNodeResponse(const CUInt128&, uint32, uint16, LookupContactList) override {}
};

class NoPeers : public CKadFirewallCheckPeers {
public:
	void AddFirewallCheckRequest(uint32) override {}
	bool TakeFirewallCheckRequest(uint32) override { return false; }
	uint8 GetBuddyStatus() const override { return 0; }
};

class NoFilter : public CIPBlockCheck {
public:
	bool IsBlockedIP(uint32) const override { return false; }
};

// A running node without data files, its table filled with contacts in
// distinct /24 networks.
class BenchNode {
public:
	explicit BenchNode(unsigned contacts) : clocks(1000000, 100000)
	{
		thePrefs::Load(wxString());
		CKadNodeServices services;
		services.socket = &socket;
		services.ipFilter = &filter;
		services.peers = &peers;
		services.searches = &searches;
		services.firewallLookups = &searches;
		CKademlia::Start(std::unique_ptr<CKadPreferences>(new CKadPreferences), services);
		CRoutingZone& zone = *CKademlia::GetRoutingZone();
		for (unsigned n = 1; n <= contacts; ++n) {
			CUInt128 id;
			id.Set32BitChunk(0, n * 0x9E3779B9u);
			id.Set32BitChunk(1, n * 0x85EBCA6Bu);
			id.Set32BitChunk(3, n);
			bool verified = true;
			const uint32 ip = (11u << 24) | ((n >> 8) << 16) | ((n & 0xFF) << 8) | 1u;
			zone.AddUnfiltered(ip, id, 4672, 4672, 8, CKadUDPKey(), verified, false, false);
		}
	}
	~BenchNode() { CKademlia::Stop(); }

	platform::ScopedFakeClocks clocks;
	CountingSocket socket;
	IdleSearches searches;
	NoPeers peers;
	NoFilter filter;
};

void BM_ProcessNothingDue(benchmark::State& state)
{
	BenchNode node(1000);
	// Past the first pass, which runs the steps due at start.
	CKademlia::Process();
	for (auto _ : state) {
		CKademlia::Process();
	}
	state.counters["contacts"] = CKademlia::GetRoutingZone()->CountContacts();
}
BENCHMARK(BM_ProcessNothingDue);

void BM_ProcessHeartbeats(benchmark::State& state)
{
	BenchNode node(1000);
	uint64 ms = 1000000;
	for (auto _ : state) {
		ms += 100;
		node.clocks.SetMs(ms);
		node.clocks.SetSeconds(100000 + (ms - 1000000) / 1000);
		CKademlia::Process();
	}
	state.counters["sent"] = benchmark::Counter(double(node.socket.sent));
}
// One simulated hour: the contacts, which never answer, are still mostly there.
BENCHMARK(BM_ProcessHeartbeats)->Iterations(36000);

} // namespace
