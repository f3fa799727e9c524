// Cost of the flood limit and request matching that every Kad datagram
// passes: a steady set of peers, a flood of spoofed sources (beyond the exact
// counters at the higher rate), and answers matched against outstanding
// requests.

#include "net/Opcodes.h"
#include "net/PacketTracking.h"
#include "platform/Clock.h"

#include <benchmark/benchmark.h>

namespace {

class BenchTracking : public Kademlia::CPacketTracking {
protected:
	bool IsLanMode() const override { return false; }
};

// Peers that keep talking: range(0) of them.
void AdmitSteadyPeers(benchmark::State& state)
{
	platform::ScopedFakeClocks clocks(10000000, 1000);
	BenchTracking tracking;
	const uint32 peers = static_cast<uint32>(state.range(0));
	uint32 i = 0;
	for (auto _ : state) {
		clocks.AdvanceMs(1);
		benchmark::DoNotOptimize(tracking.AdmitIncoming(0x50000000 + i % peers, Kademlia::KADEMLIA2_LOOKUP_REQUEST));
		++i;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(AdmitSteadyPeers)->Arg(100)->Arg(1000)->Arg(8000);

// Every datagram from a new address, range(0) datagrams a second.
void AdmitSpoofedFlood(benchmark::State& state)
{
	platform::ScopedFakeClocks clocks(10000000, 1000);
	BenchTracking tracking;
	const uint64 perSecond = static_cast<uint64>(state.range(0));
	uint64 sent = 0;
	uint64 nanos = 0;
	for (auto _ : state) {
		nanos += 1000000000 / perSecond;
		clocks.AdvanceMs(nanos / 1000000);
		nanos %= 1000000;
		benchmark::DoNotOptimize(tracking.AdmitIncoming(0x20000000 + static_cast<uint32>(sent), Kademlia::KADEMLIA2_PING));
		++sent;
	}
	state.counters["places"] = static_cast<double>(tracking.GetLiveCounterCount());
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(AdmitSpoofedFlood)->Arg(1000)->Arg(100000);

// An answer matched against range(0) outstanding requests, then re-tracked.
void MatchAnswer(benchmark::State& state)
{
	platform::ScopedFakeClocks clocks(10000000, 1000);
	BenchTracking tracking;
	const uint32 outstanding = static_cast<uint32>(state.range(0));
	for (uint32 i = 0; i < outstanding; ++i) {
		tracking.TrackOutgoingRequest(0x50000000 + i, Kademlia::KADEMLIA2_LOOKUP_REQUEST);
	}
	uint32 i = 0;
	for (auto _ : state) {
		const uint32 ip = 0x50000000 + i % outstanding;
		benchmark::DoNotOptimize(tracking.TakeTrackedRequest(ip, Kademlia::KADEMLIA2_LOOKUP_REQUEST));
		tracking.TrackOutgoingRequest(ip, Kademlia::KADEMLIA2_LOOKUP_REQUEST);
		++i;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MatchAnswer)->Arg(50)->Arg(500);

} // namespace
