// Cost of the reply budget that every answered Kad datagram passes: a
// steady set of verified peers, and a flood of spoofed sources that each ask
// for one small reply (most of them beyond the pings' upload share).

#include "net/Opcodes.h"
#include "net/ReplyBudget.h"

#include <benchmark/benchmark.h>

namespace {

// One ping from ip and its reply of that many bytes.
bool Answer(Kademlia::CReplyBudget& budget, uint32 ip, bool verified, uint32 bytes, uint32 now)
{
	using Trust = Kademlia::CReplyBudget::Trust;
	budget.BeginRequest(ip, Kademlia::KADEMLIA2_PING, verified ? Trust::Proved : Trust::Stranger, now);
	const bool sent = budget.Room(ip, now) >= bytes;
	if (sent) {
		budget.Charge(ip, bytes, now);
	}
	budget.EndRequest();
	return sent;
}

// Peers that keep asking: range(0) of them, one request a millisecond.
void ReplySteadyPeers(benchmark::State& state)
{
	Kademlia::CReplyBudget budget;
	const uint32 peers = static_cast<uint32>(state.range(0));
	uint32 i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(Answer(budget, 0x50000000 + i % peers, true, 60, 10000000 + i));
		++i;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ReplySteadyPeers)->Arg(100)->Arg(1000)->Arg(8000);

// Every request from a new address, range(0) a second, each answered with a
// ping answer's 4 bytes.
void ReplySpoofedFlood(benchmark::State& state)
{
	Kademlia::CReplyBudget budget;
	const uint64 perSecond = static_cast<uint64>(state.range(0));
	uint64 sent = 0;
	for (auto _ : state) {
		const uint32 now = 10000000 + static_cast<uint32>(sent * 1000 / perSecond);
		benchmark::DoNotOptimize(Answer(budget, 0x20000000 + static_cast<uint32>(sent), false, 4, now));
		++sent;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ReplySpoofedFlood)->Arg(1000)->Arg(100000);

} // namespace
