// Cost of the flood limit and request matching that every Kad datagram
// passes: a steady set of peers, floods of spoofed sources sending one or two
// datagrams each (beyond the exact counters at the higher rate), and answers
// matched against outstanding requests. Each flood workload runs alone on
// the current counters and on the baseline (the counters the node used
// before), and as a ratio: batches
// of the same datagrams interleaved on both in one loop, so that both see
// the same CPU frequency and caches; ratio is current / baseline ns a
// datagram.

#include "BaselineFloodCounter.h"
#include "net/Opcodes.h"
#include "net/PacketTracking.h"
#include "platform/Clock.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace {

constexpr uint64 kStartMs = 10000000;
// Datagrams a side takes before the other has its turn.
constexpr int64_t kBatch = 1024;

template <typename Counter>
class BenchCounter : public Counter {
protected:
	bool IsLanMode() const override { return false; }
};

using Current = Kademlia::CPacketTracking;
using Baseline = benchflood::BaselineFloodCounter;

// Peers that keep talking, range(0) of them, a lookup every millisecond.
class SteadyPeers {
public:
	explicit SteadyPeers(int64_t peers) : m_peers(static_cast<uint32>(peers)) {}

	template <typename Counter>
	void Admit(Counter& counter, platform::ScopedFakeClocks& clocks)
	{
		clocks.AdvanceMs(1);
		benchmark::DoNotOptimize(counter.AdmitIncoming(0x50000000 + m_sent % m_peers, Kademlia::KADEMLIA2_LOOKUP_REQUEST));
		++m_sent;
	}

private:
	const uint32 m_peers;
	uint32 m_sent = 0;
};

// Spoofed addresses, range(0) datagrams a second: each address sends
// PerSource pings one after the other, then is never seen again.
template <uint32 PerSource>
class SpoofedFloodOf {
public:
	explicit SpoofedFloodOf(int64_t perSecond)
		: m_perSecond(static_cast<uint64>(perSecond))
	{}

	template <typename Counter>
	void Admit(Counter& counter, platform::ScopedFakeClocks& clocks)
	{
		m_nanos += 1000000000 / m_perSecond;
		clocks.AdvanceMs(m_nanos / 1000000);
		m_nanos %= 1000000;
		const uint32 source = 0x20000000 + static_cast<uint32>(m_sent / PerSource);
		benchmark::DoNotOptimize(counter.AdmitIncoming(source, Kademlia::KADEMLIA2_PING));
		++m_sent;
	}

private:
	const uint64 m_perSecond;
	uint64 m_sent = 0;
	uint64 m_nanos = 0;
};
// Every datagram from a new address.
using SpoofedFlood = SpoofedFloodOf<1>;
// Two pings from each address.
using SpoofedPairs = SpoofedFloodOf<2>;

void SteadyArgs(benchmark::internal::Benchmark* bench)
{
	bench->Arg(100)->Arg(1000)->Arg(8000);
}

void FloodArgs(benchmark::internal::Benchmark* bench)
{
	bench->Arg(1000)->Arg(100000);
}

// The workload on one counter alone.
template <typename Workload, typename Counter>
void Admit(benchmark::State& state)
{
	platform::ScopedFakeClocks clocks(kStartMs, 1000);
	BenchCounter<Counter> counter;
	Workload workload(state.range(0));
	for (auto _ : state) {
		workload.Admit(counter, clocks);
	}
	state.counters["places"] = static_cast<double>(counter.GetLiveCounterCount());
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE2(Admit, SteadyPeers, Current)->Apply(SteadyArgs);
BENCHMARK_TEMPLATE2(Admit, SteadyPeers, Baseline)->Apply(SteadyArgs);
BENCHMARK_TEMPLATE2(Admit, SpoofedFlood, Current)->Apply(FloodArgs);
BENCHMARK_TEMPLATE2(Admit, SpoofedFlood, Baseline)->Apply(FloodArgs);
BENCHMARK_TEMPLATE2(Admit, SpoofedPairs, Current)->Apply(FloodArgs);
BENCHMARK_TEMPLATE2(Admit, SpoofedPairs, Baseline)->Apply(FloodArgs);

// One side of a ratio: its counter, its run of the workload, and its own
// time, which the shared fake clock is set to for each of its batches.
template <typename Workload, typename Counter>
class TimedSide {
public:
	explicit TimedSide(int64_t arg) : m_workload(arg) {}

	void RunBatch(platform::ScopedFakeClocks& clocks)
	{
		clocks.SetMs(m_ms);
		const auto start = std::chrono::steady_clock::now();
		for (int64_t i = 0; i < kBatch; ++i) {
			m_workload.Admit(m_counter, clocks);
		}
		m_elapsed += std::chrono::steady_clock::now() - start;
		m_ms = platform::BootTimeMs();
		++m_batches;
	}

	double NsPerDatagram() const
	{
		return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(m_elapsed).count())
			/ static_cast<double>(m_batches * kBatch);
	}

private:
	BenchCounter<Counter> m_counter;
	Workload m_workload;
	uint64 m_ms = kStartMs;
	int64_t m_batches = 0;
	std::chrono::steady_clock::duration m_elapsed{0};
};

// The workload on both counters, a batch each in turn (which goes first
// alternates); an iteration is a batch on each.
template <typename Workload>
void Ratio(benchmark::State& state)
{
	platform::ScopedFakeClocks clocks(kStartMs, 1000);
	TimedSide<Workload, Current> current(state.range(0));
	TimedSide<Workload, Baseline> baseline(state.range(0));
	bool currentFirst = true;
	for (auto _ : state) {
		if (currentFirst) {
			current.RunBatch(clocks);
			baseline.RunBatch(clocks);
		} else {
			baseline.RunBatch(clocks);
			current.RunBatch(clocks);
		}
		currentFirst = !currentFirst;
	}
	state.counters["current_ns"] = current.NsPerDatagram();
	state.counters["baseline_ns"] = baseline.NsPerDatagram();
	state.counters["ratio"] = current.NsPerDatagram() / baseline.NsPerDatagram();
	state.SetItemsProcessed(2 * kBatch * state.iterations());
}
BENCHMARK_TEMPLATE(Ratio, SteadyPeers)->Apply(SteadyArgs);
BENCHMARK_TEMPLATE(Ratio, SpoofedFlood)->Apply(FloodArgs);
BENCHMARK_TEMPLATE(Ratio, SpoofedPairs)->Apply(FloodArgs);

// An answer matched against range(0) outstanding requests, then re-tracked.
void MatchAnswer(benchmark::State& state)
{
	platform::ScopedFakeClocks clocks(kStartMs, 1000);
	BenchCounter<Current> tracking;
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
