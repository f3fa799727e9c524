/*
 * Tests CRandomPool by statistics instead of fixed values: blocks drawn by several threads at once
 * must all differ, draws must respect closed ranges, and bytes and 16-bit values must spread over
 * their width. The limits leave enough room that an evenly distributed generator practically never
 * fails them.
 */
#include "utils/RandomPool.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

TEST(RandomPool, ManyThreadsDrawingAtOnceGetDistinctBlocks)
{
	const int kThreads = 8;
	const int kDraws = 250;
	typedef std::array<byte, 16> Block;
	std::vector<std::vector<Block>> drawn(kThreads);
	std::atomic<int> ready{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t) {
		threads.emplace_back([&, t] {
			++ready;
			// Holds each thread until all eight have started, so that their draws overlap.
			while (ready.load() < kThreads) {
				std::this_thread::yield();
			}
			for (int i = 0; i < kDraws; ++i) {
				Block block{};
				CRandomPool::GenerateBlock(block.data(), block.size());
				// No lock is needed: the outer vector has its full size beforehand, and each
				// thread appends only to its own element.
				drawn[t].push_back(block);
				CRandomPool::GetUInt32();
				CRandomPool::GetUInt16();
				CRandomPool::GetByte();
			}
		});
	}
	for (std::thread& thread : threads) {
		thread.join();
	}
	std::set<Block> distinct;
	for (const std::vector<Block>& blocks : drawn) {
		distinct.insert(blocks.begin(), blocks.end());
	}
	// A repeated block would collapse in the set and leave fewer than 8 * 250 = 2000 entries.
	EXPECT_EQ(distinct.size(), size_t(kThreads * kDraws));
}

TEST(RandomPool, DrawsStayInsideTheirRanges)
{
	struct Case {
		uint32 min;
		uint32 max;
	} cases[] = {
		{0, 65535},
		{4096, 4096 + 60999},
		{7, 7},
		{0xFFFFFFF0u, 0xFFFFFFFFu},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.min);
		std::set<uint32> seen;
		for (int i = 0; i < 2000; ++i) {
			const uint32 value = CRandomPool::GetUInt32(c.min, c.max);
			ASSERT_GE(value, c.min);
			ASSERT_LE(value, c.max);
			seen.insert(value);
		}
		// Every value of a range of 16 or fewer turns up in 2000 draws.
		if (c.max - c.min < 16) {
			// Both ends belong to the range, hence the added one: 0xFFFFFFF0 to 0xFFFFFFFF differ
			// by 15 but hold 16 values.
			EXPECT_EQ(seen.size(), size_t(c.max - c.min) + 1);
		} else {
			EXPECT_GT(seen.size(), 1500u);
		}
	}
}

TEST(RandomPool, BytesAndShortsCoverTheirWholeWidth)
{
	std::set<byte> bytes;
	for (int i = 0; i < 8192; ++i) {
		bytes.insert(CRandomPool::GetByte());
	}
	// 8192 draws give each byte value 32 hits on average, so a missing one is very unlikely.
	EXPECT_EQ(bytes.size(), 256u);

	bool highByteSeen = false;
	std::set<uint16> shorts;
	for (int i = 0; i < 2000; ++i) {
		const uint16 value = CRandomPool::GetUInt16();
		highByteSeen = highByteSeen || value > 0xFF;
		shorts.insert(value);
	}
	EXPECT_TRUE(highByteSeen);
	// Around 30 repeats are expected among 2000 draws from 65536 values, well within the 100
	// allowed.
	EXPECT_GT(shorts.size(), 1900u);
}
