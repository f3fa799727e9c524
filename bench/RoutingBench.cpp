// Routing table speed: closest-contact collection on a table of about 5,000
// contacts (what every search start and lookup answer does), filling a table
// and dropping expired contacts through the small timers.

#include "RoutingTestSupport.h"

#include "platform/Clock.h"
#include "routing/RoutingBin.h"
#include "routing/RoutingZone.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

using Kademlia::CContact;
using Kademlia::CRoutingZone;
using Kademlia::CUInt128;

namespace {

// Builds one fixed list of contact offers around a random own ID and times the routing zone tree
// on it. Table owns the fake clock, the harness and the offers; Fill creates a root zone and feeds
// it the list, after which a benchmark queries the tree or runs its leaf timers. Benchmarks that
// fill repeatedly destroy the tree between fills with the timer paused. The random seeds are
// fixed, so runs can be compared.
struct Offer {
	CUInt128 id;
	uint32 ip;
};

CUInt128 RandomOwnID()
{
	std::mt19937 random(99);
	CUInt128 id;
	id.Set32BitChunk(0, random());
	id.Set32BitChunk(3, random());
	return id;
}

class Table {
public:
	Table() : harness(RandomOwnID())
	{
		const CUInt128& ownID = harness.settings.ownID;
		std::mt19937 random(99);
		// RandomOwnID drew two numbers from the same seed; skipping them keeps the distances from
		// repeating the own ID's chunks.
		random.discard(2);
		// Spread over the first 118 levels next to the own ID, where the
		// tree keeps splitting: about 50 contacts fit beside each level.
		for (uint32 i = 0; i < 6500; ++i) {
			CUInt128 distance;
			for (unsigned chunk = 0; chunk < 4; ++chunk) {
				distance.Set32BitChunk(chunk, random());
			}
			// Clears the first bits of the distance and sets the next, so an ID shares exactly
			// that many leading bits with the own ID. For i = 120 zeros is 2: bits 0 and 1 are
			// cleared, bit 2 is set. Each level gets 55 or 56 offers.
			const unsigned zeros = i % 118;
			for (unsigned bit = 0; bit < zeros; ++bit) {
				distance.SetBitNumber(bit, 0);
			}
			distance.SetBitNumber(zeros, 1);
			// XOR with the own ID turns the distance back into an ID. The index fills the middle
			// 16 bits, so no two offers share an address: i = 258 gives 0x0B010201.
			offers.push_back({ownID ^ distance, (11u << 24) | ((i & 0xFFFF) << 8) | 1});
		}
	}

	CRoutingZone& Fill()
	{
		CRoutingZone& root = harness.Create();
		for (const Offer& offer : offers) {
			// Set anew for each offer, so nothing the call does to it can reach the next one.
			bool verified = true;
			root.AddUnfiltered(offer.ip, offer.id, 4672, 4662, 8, CKadUDPKey(), verified, false, false);
		}
		return root;
	}

	// Declared before the harness, so the fake clock is in place when the harness is built and
	// outlives it.
	platform::ScopedFakeClocks clocks{0, 1000000};
	routingtest::RoutingHarness harness;
	std::vector<Offer> offers;
};

void BM_CollectClosest(benchmark::State& state)
{
	Table table;
	CRoutingZone& root = table.Fill();
	const unsigned wanted = unsigned(state.range(0));
	const bool inUse = state.range(1) != 0;
	std::mt19937 random(3);
	// Drawn before the loop to keep random number generation out of the timing; the index wraps
	// after 1024 lookups.
	std::vector<CUInt128> targets(1024);
	for (CUInt128& target : targets) {
		for (unsigned chunk = 0; chunk < 4; ++chunk) {
			target.Set32BitChunk(chunk, random());
		}
	}
	size_t next = 0;
	Kademlia::ContactMap result;
	for (auto _ : state) {
		const CUInt128& target = targets[next++ % targets.size()];
		root.CollectClosest(3, target, target ^ table.harness.settings.ownID, wanted, result, true, inUse);
		// Gives back one use per collected contact, so that counts don't grow with the iterations.
		// This release is part of the timed work.
		if (inUse) {
			for (auto& entry : result) {
				entry.second->DecUse();
			}
		}
		benchmark::DoNotOptimize(result.size());
	}
	state.counters["contacts"] = root.CountContacts();
	state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CollectClosest)->Args({11, 0})->Args({50, 0})->Args({50, 1});

void BM_FillTable(benchmark::State& state)
{
	Table table;
	unsigned stored = 0;
	for (auto _ : state) {
		stored = table.Fill().CountContacts();
		state.PauseTiming();
		table.harness.Destroy();
		state.ResumeTiming();
	}
	state.counters["contacts"] = stored;
	// Counts offers, 6500 per fill, including those the table did not keep.
	state.SetItemsProcessed(int64_t(state.iterations() * table.offers.size()));
}
BENCHMARK(BM_FillTable)->Unit(benchmark::kMillisecond);

void BM_RemoveExpired(benchmark::State& state)
{
	Table table;
	unsigned removed = 0;
	for (auto _ : state) {
		state.PauseTiming();
		CRoutingZone& root = table.Fill();
		const unsigned before = root.CountContacts();
		// Every contact stops answering and its last chance runs out.
		for (int step = 0; step < 4; ++step) {
			table.clocks.AdvanceSeconds(10);
			for (auto& entry : table.harness.timerMap) {
				for (CContact* contact : entry.second->GetBin()->GetContacts()) {
					contact->CheckingType();
				}
			}
		}
		table.clocks.AdvanceSeconds(121);
		// The leaves are copied out untimed, so the timed loop does not walk timerMap while the
		// timers work on the tree.
		const std::vector<CRoutingZone*> leaves = [&table] {
			std::vector<CRoutingZone*> all;
			for (auto& entry : table.harness.timerMap) {
				all.push_back(entry.second);
			}
			return all;
		}();
		state.ResumeTiming();
		for (CRoutingZone* leaf : leaves) {
			leaf->OnSmallTimer();
		}
		state.PauseTiming();
		removed = before - root.CountContacts();
		table.harness.Destroy();
		// Empties the harness's record of hellos, which would otherwise carry over into the next
		// iteration.
		table.harness.hellos.sent.clear();
		// The timer must be running when the loop condition is reached, because the library stops
		// it itself after the last iteration.
		state.ResumeTiming();
	}
	state.counters["removed"] = removed;
	state.SetItemsProcessed(int64_t(state.iterations() * removed));
}
BENCHMARK(BM_RemoveExpired)->Unit(benchmark::kMillisecond);

} // namespace
