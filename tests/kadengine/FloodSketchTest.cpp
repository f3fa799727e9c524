#include "net/FloodSketch.h"

#include "utils/ZeroPages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

using Kademlia::CFloodSketch;
using Kademlia::CZeroPages;

namespace {

constexpr uint64 kQuantum = CFloodSketch::QUANTUM_MS;

class FloodSketchTest : public ::testing::Test {
protected:
	// A small sketch, so that keys share places.
	static constexpr size_t kBlocks = 16;

	FloodSketchTest()
		: m_pages(kBlocks * CFloodSketch::BLOCK_BYTES)
		, m_sketch(m_pages.Data(), kBlocks)
	{}

	CZeroPages m_pages;
	CFloodSketch m_sketch;
};

} // namespace

TEST_F(FloodSketchTest, NoKeyReadsBelowWhatWasRaisedForIt)
{
	// Many more keys than places, raised at random times over minutes and
	// at uptimes beyond 32 bits of ms and of quanta: each key's estimate is
	// never before its own latest decay (rounded up to a quantum), and a
	// raise never lowers what another key reads.
	for (const uint64 start : {uint64(10000000), uint64(1) << 32, uint64(1) << 40, uint64(1) << 45}) {
		CZeroPages pages(kBlocks * CFloodSketch::BLOCK_BYTES);
		CFloodSketch sketch(pages.Data(), kBlocks);
		std::mt19937_64 random(3);
		std::map<uint64, uint64> latest;
		uint64 now = start;
		for (int e = 0; e < 20000; ++e) {
			now += random() % 100;
			const uint64 key = random() % 3000;
			const uint64 decay = now + 1 + random() % 300000;
			const uint64 before = sketch.Estimate(sketch.PlacesOf(key ^ 1), now);
			sketch.Raise(sketch.PlacesOf(key), decay, now);
			latest[key] = std::max(latest[key], decay);
			ASSERT_GE(sketch.Estimate(sketch.PlacesOf(key), now), decay) << start << " event " << e;
			ASSERT_GE(sketch.Estimate(sketch.PlacesOf(key ^ 1), now), std::min(before, now + 1))
				<< "lowered another key";
			if (e % 97 == 0) {
				for (const auto& [k, d] : latest) {
					if (d > now) {
						ASSERT_GE(sketch.Estimate(sketch.PlacesOf(k), now), d) << start << " key " << k;
					}
				}
			}
		}
	}
}

TEST_F(FloodSketchTest, EstimatesDecayWithTheClockAndRoundUpToAQuantum)
{
	const uint64 now = 5 * kQuantum + 300;
	m_sketch.Raise(m_sketch.PlacesOf(42), now + 10000, now);
	const uint64 decay = m_sketch.Estimate(m_sketch.PlacesOf(42), now);
	EXPECT_GE(decay, now + 10000);
	EXPECT_LT(decay, now + 10000 + kQuantum);
	EXPECT_EQ(m_sketch.Estimate(m_sketch.PlacesOf(42), decay - 1), decay) << "the same time, read later";
	EXPECT_LE(m_sketch.Estimate(m_sketch.PlacesOf(42), decay), decay) << "decayed";
	EXPECT_EQ(m_sketch.LiveCount(decay), 0u);
	EXPECT_EQ(m_sketch.LiveCount(now), CFloodSketch::ROWS);
}

TEST_F(FloodSketchTest, AnUntouchedSketchReadsEmptyAndStaysUnwritten)
{
	CZeroPages pages(size_t(64) << 10);
	const CFloodSketch sketch(pages.Data(), (size_t(64) << 10) / CFloodSketch::BLOCK_BYTES);
	for (uint64 key = 0; key < 100; ++key) {
		EXPECT_LT(sketch.Estimate(sketch.PlacesOf(key), uint64(1) << 40), uint64(1) << 40);
	}
	EXPECT_EQ(sketch.LiveCount(uint64(1) << 40), 0u);
}
