// The exact flood counters of trusted senders: each sender's own count per
// limit, at any uptime, and a full bucket that neither lets anyone start
// again from nothing nor refuses a newcomer (it sends it elsewhere).

#include "net/Opcodes.h"
#include "net/SenderFloodCounters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Kademlia::CSenderFloodCounters;
using Verdict = CSenderFloodCounters::Verdict;

namespace {

const uint64 kSender = 0x5D000001;

TEST(SenderFloodCounters, EachSenderIsHeldToTheFloodLimitsAtAnyUptime)
{
	// Datagrams of one sender (ms after the start) and whether each is
	// within its limit.
	struct Step {
		uint8 opcode;
		uint64 at;
		Verdict verdict;
	};
	const Verdict in = Verdict::Within;
	const Verdict out = Verdict::Beyond;
	const uint8 ping = Kademlia::KADEMLIA2_PING;
	const uint8 hello = Kademlia::KADEMLIA2_HELLO_REQUEST;
	struct Case {
		const char* what;
		std::vector<Step> steps;
	} cases[] = {
		{"two pings a minute; the refused one counts, and a count drops every 30 s",
			{{ping, 0, in}, {ping, 1, in}, {ping, 2, out}, {ping, 60000, in}, {ping, 60001, out}}},
		{"each limit counts apart", {{ping, 0, in}, {ping, 1, in}, {hello, 2, in}, {hello, 3, in}, {hello, 4, in},
										{hello, 5, out}, {ping, 6, out}}},
		{"0x53 counts as 0x50", {{Kademlia::KADEMLIA_FIREWALLED_REQUEST, 0, in},
									{Kademlia::KADEMLIA_FIREWALLED2_REQUEST, 1, in},
									{Kademlia::KADEMLIA_FIREWALLED2_REQUEST, 2, out}}},
		{"opcodes without a limit are always within", {{Kademlia::KADEMLIA2_PING_ANSWER, 0, in},
														  {Kademlia::KADEMLIA2_PING_ANSWER, 1, in},
														  {Kademlia::KADEMLIA2_PING_ANSWER, 2, in}}},
		{"a callback a minute", {{Kademlia::KADEMLIA_CALLBACK_REQUEST, 0, in},
									{Kademlia::KADEMLIA_CALLBACK_REQUEST, 59999, out},
									{Kademlia::KADEMLIA_CALLBACK_REQUEST, 180000, in}}},
	};
	// A flood of a hundred pings counts up to eleven intervals: refused
	// until its count has dropped to one.
	Case flood{"a ping flood is forgotten eleven intervals after it ends", {}};
	for (uint64 n = 0; n < 100; ++n) {
		flood.steps.push_back({ping, n, n < 2 ? in : out});
	}
	flood.steps.push_back({ping, 99 + 300000 - 1000, out});
	flood.steps.push_back({ping, 99 + 300000 + 31000, in});
	const uint64 uptimes[] = {1000, (uint64(1) << 32) - 3, uint64(1) << 38, (uint64(1) << 39) - 50000,
		uint64(1) << 40};
	for (const uint64 start : uptimes) {
		for (const Case* c : {&cases[0], &cases[1], &cases[2], &cases[3], &cases[4], &flood}) {
			SCOPED_TRACE(std::string(c->what) + " from " + std::to_string(start) + " ms");
			CSenderFloodCounters counters(64);
			for (size_t s = 0; s < c->steps.size(); ++s) {
				const Step& step = c->steps[s];
				EXPECT_EQ(counters.Count(kSender, step.opcode, start + step.at), step.verdict) << "datagram " << s;
			}
		}
	}
}

TEST(SenderFloodCounters, AFullBucketSendsNewcomersElsewhereUntilWhatItSentThereHasRunOut)
{
	// One bucket: its places, then a newcomer.
	CSenderFloodCounters counters(1);
	const uint8 ping = Kademlia::KADEMLIA2_PING;
	const size_t ways = CSenderFloodCounters::WAYS;
	for (uint64 s = 0; s < ways; ++s) {
		ASSERT_EQ(counters.Count(kSender + s, ping, 0), Verdict::Within);
	}
	EXPECT_EQ(counters.Count(kSender + ways, ping, 1), Verdict::Full) << "no place for a newcomer";
	EXPECT_EQ(counters.Count(kSender, ping, 2), Verdict::Within) << "a sender keeps its place and its count";
	EXPECT_EQ(counters.Count(kSender, ping, 3), Verdict::Beyond);
	EXPECT_EQ(counters.GetLiveCount(3), ways);

	// The places run out, but the newcomer counted elsewhere meanwhile: no
	// one starts here from nothing until its count there has run out.
	const uint64 free = 90001;
	EXPECT_EQ(counters.GetLiveCount(free), 0u);
	EXPECT_EQ(counters.Count(kSender + ways, ping, free), Verdict::Full);
	const uint64 open = free + CSenderFloodCounters::LONGEST_COUNT_MS;
	EXPECT_EQ(counters.Count(kSender + ways + 1, ping, open - 1), Verdict::Full);
	EXPECT_EQ(counters.Count(kSender + ways + 1, ping, open + CSenderFloodCounters::LONGEST_COUNT_MS), Verdict::Within);
	EXPECT_EQ(counters.GetLiveCount(open + CSenderFloodCounters::LONGEST_COUNT_MS), 1u);
}

TEST(SenderFloodCounters, SendersAreTheirKeysWholeAddressAndPort)
{
	// The same IP from two ports is two senders.
	CSenderFloodCounters counters(64);
	const uint8 ping = Kademlia::KADEMLIA2_PING;
	const uint64 ip = 0x5D000001;
	for (uint64 now : {0, 1}) {
		EXPECT_EQ(counters.Count(uint64(4672) << 32 | ip, ping, now), Verdict::Within);
		EXPECT_EQ(counters.Count(uint64(4673) << 32 | ip, ping, now), Verdict::Within);
	}
	EXPECT_EQ(counters.Count(uint64(4672) << 32 | ip, ping, 2), Verdict::Beyond);
}

} // namespace
