#include "net/Opcodes.h"
#include "net/KademliaUDPListener.h"
#include "net/PacketTracking.h"
#include "net/SenderFloodCounters.h"
#include "net/ReplyBudget.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <queue>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace Kademlia;

namespace {

class TestTracking : public CPacketTracking {
public:
	bool lanMode = false;

protected:
	bool IsLanMode() const override { return lanMode; }
};

constexpr uint32 kPeer = 0x5D0A0B0C;      // 93.10.11.12, host order
constexpr uint32 kOtherPeer = 0x5D0A0B0D;
constexpr uint32 kLanPeer = 0x0A000005;   // 10.0.0.5
constexpr uint64 kStart = 10000000;       // ms
constexpr uint64 kBeforeWrap = (uint64(1) << 32) - 5000;

class PacketTrackingTest : public ::testing::Test {
protected:
	PacketTrackingTest() : m_clocks(kStart, 1000) {}

	void Advance(uint64 ms) { m_clocks.AdvanceMs(ms); }

	// How many of n datagrams are admitted.
	int Admitted(uint32 ip, uint8 opcode, int n)
	{
		int admitted = 0;
		for (int i = 0; i < n; ++i) {
			admitted += m_tracking.AdmitIncoming(ip, opcode) ? 1 : 0;
		}
		return admitted;
	}

	platform::ScopedFakeClocks m_clocks;
	TestTracking m_tracking;
};

// An opcode's limit, and how long past its interval a datagram is held
// (one quantum of its counters).
struct LimitRow {
	uint8 opcode;
	int perMinute;
	uint64 quantum = 2000;
};

const LimitRow kLimits[] = {
	{KADEMLIA2_HELLO_REQUEST, 3},
	{KADEMLIA2_KEYWORD_SEARCH_REQUEST, 3},
	{KADEMLIA2_SOURCE_SEARCH_REQUEST, 3},
	{KADEMLIA2_NOTES_SEARCH_REQUEST, 3},
	{KADEMLIA2_KEYWORD_PUBLISH_REQUEST, 3},
	{KADEMLIA2_LOOKUP_REQUEST, 10, 500},
	{KADEMLIA_CALLBACK_REQUEST, 1},
	{KADEMLIA2_BOOTSTRAP_REQUEST, 2},
	{KADEMLIA2_SOURCE_PUBLISH_REQUEST, 2},
	{KADEMLIA2_NOTES_PUBLISH_REQUEST, 2},
	{KADEMLIA_FIREWALLED_REQUEST, 2},
	{KADEMLIA_FIND_BUDDY_REQUEST, 2},
	{KADEMLIA_FIREWALLED2_REQUEST, 2},
	{KADEMLIA2_PING, 2},
};

} // namespace

TEST_F(PacketTrackingTest, EachOpcodeHasItsPerMinuteLimit)
{
	for (const LimitRow& row : kLimits) {
		TestTracking tracking;
		const uint64 interval = 60000 / row.perMinute;
		const std::string name = "opcode " + std::to_string(row.opcode);
		EXPECT_EQ(tracking.AdmitIncoming(kPeer, row.opcode), true) << name;
		for (int i = 1; i < row.perMinute; ++i) {
			EXPECT_TRUE(tracking.AdmitIncoming(kPeer, row.opcode)) << name << " #" << i;
		}
		EXPECT_FALSE(tracking.AdmitIncoming(kPeer, row.opcode)) << name << ": one over the limit";
		// The refused one counts too: one interval takes one off, so one
		// more stays over; two more intervals make room (each datagram held
		// a quantum longer).
		Advance(interval + 1);
		EXPECT_FALSE(tracking.AdmitIncoming(kPeer, row.opcode)) << name;
		Advance(2 * interval + 3 * row.quantum);
		EXPECT_TRUE(tracking.AdmitIncoming(kPeer, row.opcode)) << name;
		EXPECT_TRUE(tracking.AdmitIncoming(kOtherPeer, row.opcode)) << name << ": counters are per IP";
	}
}

TEST_F(PacketTrackingTest, HelloBurstDecaysByWholeIntervals)
{
	EXPECT_EQ(Admitted(kPeer, KADEMLIA2_HELLO_REQUEST, 3), 3);
	Advance(900);
	EXPECT_FALSE(m_tracking.AdmitIncoming(kPeer, KADEMLIA2_HELLO_REQUEST)) << "fourth within 20 s";
	// Two intervals (and a quantum for each datagram) after the first take
	// the count from 4 to 2.
	Advance(40000 + 4 * 2000 - 900 + 1);
	EXPECT_TRUE(m_tracking.AdmitIncoming(kPeer, KADEMLIA2_HELLO_REQUEST));
	EXPECT_FALSE(m_tracking.AdmitIncoming(kPeer, KADEMLIA2_HELLO_REQUEST));
}

TEST_F(PacketTrackingTest, OpcodesCountSeparatelyExceptTheFirewallPair)
{
	EXPECT_EQ(Admitted(kPeer, KADEMLIA2_HELLO_REQUEST, 3), 3);
	EXPECT_EQ(Admitted(kPeer, KADEMLIA2_KEYWORD_SEARCH_REQUEST, 3), 3);

	EXPECT_TRUE(m_tracking.AdmitIncoming(kPeer, KADEMLIA_FIREWALLED_REQUEST));
	EXPECT_TRUE(m_tracking.AdmitIncoming(kPeer, KADEMLIA_FIREWALLED2_REQUEST));
	EXPECT_FALSE(m_tracking.AdmitIncoming(kPeer, KADEMLIA_FIREWALLED_REQUEST)) << "0x53 shares the 0x50 counter";
	EXPECT_FALSE(m_tracking.AdmitIncoming(kPeer, KADEMLIA_FIREWALLED2_REQUEST));
}

TEST_F(PacketTrackingTest, UnlimitedOpcodesLeaveNoTrace)
{
	const uint8 unlimited[] = {0x00, KADEMLIA2_BOOTSTRAP_ANSWER, KADEMLIA2_HELLO_ANSWER, KADEMLIA2_HELLO_ANSWER_ACK,
		KADEMLIA2_LOOKUP_ANSWER, KADEMLIA_KEYWORD_SEARCH_REQUEST, KADEMLIA_NOTES_SEARCH_REQUEST,
		KADEMLIA2_SEARCH_ANSWER, KADEMLIA_PUBLISH_REQUEST, KADEMLIA2_PUBLISH_ANSWER, KADEMLIA_FIREWALLED_ANSWER,
		KADEMLIA_FIREWALLED_ACK, KADEMLIA2_PING_ANSWER, KADEMLIA2_UDP_FIREWALL_TEST, 0xFF};
	for (uint8 opcode : unlimited) {
		EXPECT_EQ(Admitted(kPeer, opcode, 100), 100) << int(opcode);
	}
	EXPECT_EQ(m_tracking.GetLiveCounterCount(), 0u);
}

TEST_F(PacketTrackingTest, FloodAboveFiveTimesTheLimitIsForgottenMinutesAfterItEnds)
{
	// Limit 1 per minute, hard refusal above 5: refused datagrams count up
	// to 6, so whatever the burst, six minutes (and a quantum of 2 s for
	// each) take it back to nothing.
	struct Step {
		int burst;
		uint64 after; // ms since the burst
		bool admitted;
	};
	const Step steps[] = {
		{20, 5 * 60000 + 1, false},
		{20, 6 * 62000 + 1, true},
		{1440, 6 * 62000 + 1, true},
		{50000, 5 * 60000 + 1, false},
		{50000, 6 * 62000 + 1, true},
	};
	for (const Step& s : steps) {
		TestTracking tracking;
		m_clocks.SetMs(kStart);
		for (int i = 0; i < s.burst; ++i) {
			tracking.AdmitIncoming(kPeer, KADEMLIA_CALLBACK_REQUEST);
		}
		m_clocks.SetMs(kStart + s.after);
		EXPECT_EQ(tracking.GetLiveCounterCount(), s.admitted ? 0u : 1u) << s.burst << " +" << s.after;
		EXPECT_EQ(tracking.AdmitIncoming(kPeer, KADEMLIA_CALLBACK_REQUEST), s.admitted) << s.burst << " +" << s.after;
	}
}

TEST_F(PacketTrackingTest, AFloodGoingOnStaysRefused)
{
	// Two callbacks a minute against a limit of one, for an hour.
	EXPECT_EQ(Admitted(kPeer, KADEMLIA_CALLBACK_REQUEST, 10), 1);
	for (int i = 0; i < 120; ++i) {
		Advance(30000);
		EXPECT_FALSE(m_tracking.AdmitIncoming(kPeer, KADEMLIA_CALLBACK_REQUEST)) << i;
	}
}

TEST_F(PacketTrackingTest, LanModeStillLimitsPublicSenders)
{
	m_tracking.lanMode = true;
	EXPECT_EQ(Admitted(kPeer, KADEMLIA2_HELLO_REQUEST, 16), 3);
	EXPECT_FALSE(m_tracking.AdmitIncoming(kPeer, KADEMLIA2_HELLO_REQUEST));
}

TEST_F(PacketTrackingTest, LanSendersPassInLanModeButStillCount)
{
	m_tracking.lanMode = true;
	EXPECT_EQ(Admitted(kLanPeer, KADEMLIA2_HELLO_REQUEST, 20), 20);
	m_tracking.lanMode = false;
	EXPECT_FALSE(m_tracking.AdmitIncoming(kLanPeer, KADEMLIA2_HELLO_REQUEST)) << "the count went on";

	TestTracking outside;
	int admitted = 0;
	for (int i = 0; i < 5; ++i) {
		admitted += outside.AdmitIncoming(kLanPeer, KADEMLIA2_HELLO_REQUEST) ? 1 : 0;
	}
	EXPECT_EQ(admitted, 3) << "outside LAN mode a LAN sender is limited";
}

TEST_F(PacketTrackingTest, CountersSurviveTheClockWrap)
{
	m_clocks.SetMs(kBeforeWrap);
	EXPECT_EQ(Admitted(kPeer, KADEMLIA2_HELLO_REQUEST, 4), 3);
	// Past the wrap of the 32-bit clock: 40 s after the burst, and a quantum
	// for each datagram and the one started.
	Advance(40000 + 5 * 2000 + 1);
	EXPECT_TRUE(m_tracking.AdmitIncoming(kPeer, KADEMLIA2_HELLO_REQUEST));
	EXPECT_FALSE(m_tracking.AdmitIncoming(kPeer, KADEMLIA2_HELLO_REQUEST));
}

TEST_F(PacketTrackingTest, DecayAndPurgeAcrossTheWrap)
{
	m_clocks.SetMs(kBeforeWrap);
	EXPECT_EQ(Admitted(kPeer, KADEMLIA2_HELLO_REQUEST, 16), 3);
	// After the wrap, 720 s decay all of the count.
	Advance(720001);
	m_tracking.AdmitIncoming(kOtherPeer, KADEMLIA2_PING);
	Advance(1);
	EXPECT_TRUE(m_tracking.AdmitIncoming(kPeer, KADEMLIA2_HELLO_REQUEST));
}

TEST_F(PacketTrackingTest, CountsRunOutWithTheirHold)
{
	// A first ping makes a count of one, held for its interval and a
	// quantum.
	for (uint32 i = 0; i < 100; ++i) {
		m_tracking.AdmitIncoming(kPeer + i, KADEMLIA2_PING);
	}
	EXPECT_EQ(m_tracking.GetLiveCounterCount(), 100u);
	Advance(30000);
	EXPECT_EQ(m_tracking.GetLiveCounterCount(), 100u) << "still within the interval";
	Advance(500);
	m_tracking.AdmitIncoming(kOtherPeer + 1000, KADEMLIA2_PING);
	EXPECT_EQ(m_tracking.GetLiveCounterCount(), 1u);
}

TEST_F(PacketTrackingTest, ManySpoofedSourcesAreForgottenOnceExpired)
{
	const uint32 sources = 9000;
	for (uint64 start : {kStart, kBeforeWrap}) {
		TestTracking tracking;
		// The flooder's record also holds an older, expired counter.
		m_clocks.SetMs(start - 100000);
		tracking.AdmitIncoming(kPeer, KADEMLIA2_PING);
		m_clocks.SetMs(start);
		int admitted = 0;
		for (int i = 0; i < 16; ++i) {
			admitted += tracking.AdmitIncoming(kPeer, KADEMLIA2_HELLO_REQUEST) ? 1 : 0;
		}
		EXPECT_EQ(admitted, 3) << start;
		for (uint32 i = 0; i < sources; ++i) {
			tracking.AdmitIncoming(0x20000000 + i, KADEMLIA2_PING);
		}

		Advance(1000);
		tracking.AdmitIncoming(0x30000000, KADEMLIA2_PING);
		EXPECT_GE(tracking.GetLiveCounterCount(), sources) << start;

		// Once their counts have run out, they go: the flooder's count and
		// the last ping's are left.
		Advance(45000);
		tracking.AdmitIncoming(0x30000001, KADEMLIA2_PING);
		EXPECT_EQ(tracking.GetLiveCounterCount(), 2u) << start;
		EXPECT_FALSE(tracking.AdmitIncoming(kPeer, KADEMLIA2_HELLO_REQUEST)) << start << ": its counter lives on";
	}
}

namespace {

// Per-minute limit of a counted opcode (the rows of kLimits).
int LimitOf(uint8 opcode)
{
	for (const LimitRow& row : kLimits) {
		if (row.opcode == opcode) {
			return row.perMinute;
		}
	}
	return 0;
}

// One IP's own counter as the limits define it, apart from any table: the
// count decays by whole intervals in its phase, refused datagrams count up
// to one above five times the limit, and a count that has decayed to
// nothing keeps its phase while the intervals passed do not exceed it.
struct OwnCounter {
	uint32 count = 0;
	uint64 periodStart = 0;

	bool Admit(uint64 now, int limit)
	{
		const uint64 interval = 60 / limit * 1000;
		const uint64 age = now - periodStart;
		if (count == 0) {
			periodStart = now;
		} else if (age > interval) {
			const uint64 intervals = age / interval;
			if (intervals > count) {
				count = 0;
				periodStart = now;
			} else {
				count -= uint32(intervals);
				periodStart += intervals * interval;
			}
		}
		count = std::min<uint32>(count + 1, 5 * limit + 1);
		return count <= uint32(limit);
	}
};

constexpr uint32 kFlood = 0x21000000;
constexpr uint32 kFlooder = 0x5E0000F0;

} // namespace

namespace {

// Every counted opcode, as a new peer or a known one may send it.
const uint8 kCountedOpcodes[] = {KADEMLIA2_HELLO_REQUEST, KADEMLIA2_KEYWORD_SEARCH_REQUEST,
	KADEMLIA2_SOURCE_SEARCH_REQUEST, KADEMLIA2_NOTES_SEARCH_REQUEST, KADEMLIA2_KEYWORD_PUBLISH_REQUEST,
	KADEMLIA2_LOOKUP_REQUEST, KADEMLIA_CALLBACK_REQUEST, KADEMLIA2_BOOTSTRAP_REQUEST,
	KADEMLIA2_SOURCE_PUBLISH_REQUEST, KADEMLIA2_NOTES_PUBLISH_REQUEST, KADEMLIA_FIREWALLED_REQUEST,
	KADEMLIA_FIND_BUDDY_REQUEST, KADEMLIA2_PING};
constexpr size_t kCountedOpcodeCount = sizeof(kCountedOpcodes) / sizeof(kCountedOpcodes[0]);

// Refusals out of tries.
struct Share {
	int refused = 0;
	int tries = 0;

	void Count(bool admitted)
	{
		refused += admitted ? 0 : 1;
		++tries;
	}
	double Percent() const { return tries ? 100.0 * refused / tries : 0; }
};

} // namespace

TEST_F(PacketTrackingTest, FloodsOfFreshSourcesLeaveNewAndKnownPeersTheirRequests)
{
	// Five minutes of fresh sources, one datagram each, of one kind or of
	// two in turn. Meanwhile: every 50 ms a new peer sends its first
	// datagram of every counted kind (counted in the flood's last two
	// minutes); known peers send each kind at 6/7 of its limit, from 90 s
	// before the flood; flooders send each kind of the flood at six to ten
	// times its limit, checked against their own counters. Then the flood
	// is forgotten.
	// Bounds in % refused: new peers 2 % up to 20,000/s and 5 % at
	// 40,000/s, known peers 2 %, their callbacks under a callback flood
	// too. New peers' callbacks under a callback flood are not bounded (a
	// limit of one: any trace of another source refuses; the figures are
	// printed).
	struct Flood {
		const char* what;
		uint8 first;
		uint8 second; // 0: one kind
		uint32 perSecond;
		double newPeersMax; // of every kind but a flooded callback
		double knownPeersMax;
	};
	struct Kind {
		const char* what;
		uint8 first;
		uint8 second;
	};
	const Kind kinds[] = {
		{"pings", KADEMLIA2_PING, 0},
		{"hellos", KADEMLIA2_HELLO_REQUEST, 0},
		{"lookups", KADEMLIA2_LOOKUP_REQUEST, 0},
		{"keyword searches", KADEMLIA2_KEYWORD_SEARCH_REQUEST, 0},
		{"callbacks", KADEMLIA_CALLBACK_REQUEST, 0},
		{"callbacks and hellos", KADEMLIA_CALLBACK_REQUEST, KADEMLIA2_HELLO_REQUEST},
		{"callbacks and lookups", KADEMLIA_CALLBACK_REQUEST, KADEMLIA2_LOOKUP_REQUEST},
	};
	std::vector<Flood> floods;
	for (const Kind& kind : kinds) {
		for (uint32 rate : {2000u, 12800u, 20000u, 40000u}) {
			floods.push_back({kind.what, kind.first, kind.second, rate, rate <= 20000 ? 2.0 : 5.0, 2.0});
		}
	}
	const uint64 kFloodMs = 5 * 60000;
	const uint64 kProbeMs = 50;
	const uint64 kKnownBeforeMs = 90000;
	for (const Flood& f : floods) {
		const std::string row = std::string(f.what) + " at " + std::to_string(f.perSecond) + "/s";
		SCOPED_TRACE(row);
		TestTracking tracking;
		m_clocks.SetMs(kStart);
		Share newPeers[kCountedOpcodeCount];
		Share knownPeers[kCountedOpcodeCount];
		std::map<std::pair<uint32, uint8>, OwnCounter> flooders;
		uint32 newPeer = 0x5E000000;
		uint64 nextProbe = kStart;
		uint64 nextKnown[kCountedOpcodeCount];
		std::fill(std::begin(nextKnown), std::end(nextKnown), kStart - kKnownBeforeMs);
		uint32 sent[kCountedOpcodeCount] = {};
		// A hundred known peers of each kind, one after the other.
		const auto knownPeersSend = [&](uint64 at, bool count) {
			for (size_t k = 0; k < kCountedOpcodeCount; ++k) {
				if (at < nextKnown[k]) {
					continue;
				}
				const int limit = LimitOf(kCountedOpcodes[k]);
				nextKnown[k] += 60000 * 7 / 6 / uint64(limit) / 100;
				const uint32 peer = 0x5C000000 + uint32(k) * 100 + sent[k]++ % 100;
				const bool admitted = tracking.AdmitIncoming(peer, kCountedOpcodes[k]);
				if (count) {
					knownPeers[k].Count(admitted);
				}
			}
		};
		// Known peers have sent before the flood: a peer that first comes
		// during it is a new one each time its count runs out.
		for (uint64 at = kStart - kKnownBeforeMs; at < kStart; ++at) {
			m_clocks.SetMs(at);
			knownPeersSend(at, false);
		}
		m_clocks.SetMs(kStart);
		uint64 nextFlooder = kStart;
		uint64 micros = 0;
		uint64 now = kStart;
		for (uint32 n = 0; now < kStart + kFloodMs; ++n) {
			const uint8 opcode = f.second != 0 && n % 2 ? f.second : f.first;
			tracking.AdmitIncoming(kFlood + n, opcode);
			micros += 1000000 / f.perSecond;
			if (micros < 1000) {
				continue;
			}
			Advance(micros / 1000);
			now += micros / 1000;
			micros %= 1000;
			if (now >= nextProbe) {
				nextProbe += kProbeMs;
				++newPeer;
				for (size_t k = 0; k < kCountedOpcodeCount; ++k) {
					const bool admitted = tracking.AdmitIncoming(newPeer, kCountedOpcodes[k]);
					if (now >= kStart + kFloodMs - 120000) {
						newPeers[k].Count(admitted);
					}
				}
			}
			knownPeersSend(now, true);
			if (now >= nextFlooder) {
				nextFlooder += 1000;
				for (uint8 flooded : {f.first, f.second}) {
					if (flooded == 0) {
						continue;
					}
					const int limit = LimitOf(flooded);
					for (uint32 ip : {kFlooder, kFlooder + 1}) {
						// Six to ten times the limit.
						if ((now / 1000) % uint64(std::max(1, 6 / limit)) != 0) {
							continue;
						}
						const bool own = flooders[{ip, flooded}].Admit(now, limit);
						const bool table = tracking.AdmitIncoming(ip, flooded);
						ASSERT_TRUE(own || !table)
							<< int(flooded) << " admitted beyond its own counter at " << now - kStart;
					}
				}
			}
		}
		EXPECT_EQ(tracking.GetIncomingBytes(), CPacketTracking::MAX_INCOMING_BYTES);

		std::string figures;
		for (size_t k = 0; k < kCountedOpcodeCount; ++k) {
			const uint8 opcode = kCountedOpcodes[k];
			const bool floodedCallback = opcode == KADEMLIA_CALLBACK_REQUEST && f.first == opcode;
			figures += " " + std::to_string(int(opcode)) + ":" + std::to_string(newPeers[k].Percent()).substr(0, 5)
				+ "/" + std::to_string(knownPeers[k].Percent()).substr(0, 5);
			EXPECT_LE(knownPeers[k].Percent(), f.knownPeersMax) << "known peers' " << int(opcode);
			if (floodedCallback) {
				continue; // printed, not bounded
			}
			EXPECT_LE(newPeers[k].Percent(), f.newPeersMax) << "new peers' first " << int(opcode);
		}
		// The new peers' and known peers' refused shares, in %, of each kind.
		::testing::Test::RecordProperty(row, figures);
		std::printf("%-34s%s\n", row.c_str(), figures.c_str());

		// A fresh IP gets its limit of thirty in a second, not more.
		int admitted = 0;
		for (int i = 0; i < 30; ++i) {
			admitted += tracking.AdmitIncoming(0x5D000000, KADEMLIA2_LOOKUP_REQUEST) ? 1 : 0;
		}
		EXPECT_LE(admitted, 10);

		EXPECT_GT(tracking.GetResidentIncomingBytes(), size_t(64) << 10);

		// Minutes after the flood nothing of it is left, and its pages are
		// given back at the next datagram (the page it writes and the three
		// it reads).
		Advance(7 * 60000);
		EXPECT_EQ(tracking.GetLiveCounterCount(), 0u);
		EXPECT_TRUE(tracking.AdmitIncoming(kFlooder, f.first)) << "the flooder is forgotten";
		EXPECT_LE(tracking.GetResidentIncomingBytes(), size_t(4) * 4096);
	}
}

TEST_F(PacketTrackingTest, TheCountersAreResidentOnlyWhereTrafficTouchedThem)
{
	EXPECT_EQ(m_tracking.GetResidentIncomingBytes(), 0u) << "idle";
	// Ten first sights write a page each at most and read a record line
	// each (the shared zero page).
	for (uint32 i = 0; i < 10; ++i) {
		m_tracking.AdmitIncoming(kPeer + i, KADEMLIA2_HELLO_REQUEST);
	}
	EXPECT_GE(m_tracking.GetResidentIncomingBytes(), size_t(4096));
	EXPECT_LE(m_tracking.GetResidentIncomingBytes(), size_t(40) * 4096);
	TestTracking other;
	EXPECT_EQ(other.GetResidentIncomingBytes(), 0u) << "a second table is idle too";
}

TEST_F(PacketTrackingTest, TheFloodCountersAndReplyWindowsTakeAtMostEightMiB)
{
	// Fixed at start, whatever comes: the strangers' counters, the trusted
	// senders' two tables and the reply windows.
	const CReplyBudget replies;
	const CSenderFloodCounters proved(CKademliaUDPListener::PROVED_COUNTER_BUCKETS);
	const CSenderFloodCounters known(CKademliaUDPListener::KNOWN_COUNTER_BUCKETS);
	EXPECT_LE(m_tracking.GetIncomingBytes(), CPacketTracking::MAX_INCOMING_BYTES);
	EXPECT_LE(replies.GetBytes(), CReplyBudget::MAX_ADDRESS_BYTES);
	const size_t all = m_tracking.GetIncomingBytes() + proved.GetBytes() + known.GetBytes() + replies.GetBytes();
	EXPECT_LE(all, size_t(8) << 20);
	EXPECT_GT(all, (size_t(8) << 20) - (64 << 10)) << "the budget is used, not just touched";
}

TEST_F(PacketTrackingTest, TheCountersNeverAdmitWhatTheOwnCounterRefuses)
{
	// Peers ask at random with three opcodes, each IP checked against its
	// own counter: the table never admits more, and refuses more only for
	// the quantum it holds each datagram longer; among a flood (a million
	// sources of pings, hellos and lookups at once) it may refuse more.
	const uint8 opcodes[] = {KADEMLIA2_HELLO_REQUEST, KADEMLIA2_LOOKUP_REQUEST, KADEMLIA2_PING};
	const uint8* opcodesOf = opcodes;
	for (bool crowded : {false, true}) {
		SCOPED_TRACE(crowded ? "crowded" : "alone");
		TestTracking tracking;
		m_clocks.SetMs(kStart);
		if (crowded) {
			for (uint32 n = 0; n < 1000000; ++n) {
				tracking.AdmitIncoming(kFlood + n, opcodesOf[n % 3]);
			}
		}
		std::mt19937 random(7);
		// Enough peers that some share a counter.
		const uint32 peers = 3000;
		std::map<std::pair<uint32, uint8>, OwnCounter> own;
		uint64 now = kStart;
		int refusedMore = 0;
		for (int e = 0; e < 60000; ++e) {
			const uint64 step = random() % 10;
			Advance(step);
			now += step;
			const uint32 ip = 0x5F000000 + random() % peers;
			const uint8 opcode = opcodes[random() % 3];
			const bool ownAdmits = own[{ip, opcode}].Admit(now, LimitOf(opcode));
			const bool tableAdmits = tracking.AdmitIncoming(ip, opcode);
			ASSERT_TRUE(ownAdmits || !tableAdmits) << "event " << e << ": admitted beyond its own counter";
			refusedMore += ownAdmits && !tableAdmits ? 1 : 0;
		}
		RecordProperty(crowded ? "refused_beyond_own_counter_crowded" : "refused_beyond_own_counter",
			std::to_string(refusedMore));
		// A repeat within a first sight's generation is held from the
		// generation's end: stricter by up to a generation.
		EXPECT_LT(refusedMore, 60000 / (crowded ? 10 : 25)) << "only a little stricter";
		std::printf("%s: %d of 60000 refused beyond the own counter\n", crowded ? "crowded" : "alone", refusedMore);
	}
}

TEST_F(PacketTrackingTest, EachTrackedRequestAdmitsOneAnswer)
{
	const uint8 tracked[] = {KADEMLIA2_BOOTSTRAP_REQUEST, KADEMLIA2_HELLO_REQUEST, KADEMLIA2_HELLO_ANSWER,
		KADEMLIA2_LOOKUP_REQUEST, KADEMLIA_NOTES_SEARCH_REQUEST, KADEMLIA2_NOTES_SEARCH_REQUEST,
		KADEMLIA_PUBLISH_REQUEST, KADEMLIA2_KEYWORD_PUBLISH_REQUEST, KADEMLIA2_SOURCE_PUBLISH_REQUEST,
		KADEMLIA2_NOTES_PUBLISH_REQUEST, KADEMLIA_FIND_BUDDY_REQUEST, KADEMLIA_CALLBACK_REQUEST, KADEMLIA2_PING};
	for (uint8 opcode : tracked) {
		m_tracking.TrackOutgoingRequest(kPeer, opcode);
		EXPECT_FALSE(m_tracking.TakeTrackedRequest(kOtherPeer, opcode)) << int(opcode) << ": other IP";
		EXPECT_TRUE(m_tracking.TakeTrackedRequest(kPeer, opcode)) << int(opcode);
		EXPECT_FALSE(m_tracking.TakeTrackedRequest(kPeer, opcode)) << int(opcode) << ": taken already";
	}
	const uint8 untracked[] = {KADEMLIA2_KEYWORD_SEARCH_REQUEST, KADEMLIA2_SEARCH_ANSWER, KADEMLIA2_LOOKUP_ANSWER,
		KADEMLIA_FIREWALLED_REQUEST, KADEMLIA_FIREWALLED2_REQUEST, KADEMLIA2_PING_ANSWER};
	for (uint8 opcode : untracked) {
		m_tracking.TrackOutgoingRequest(kPeer, opcode);
		EXPECT_FALSE(m_tracking.TakeTrackedRequest(kPeer, opcode)) << int(opcode);
	}
}

TEST_F(PacketTrackingTest, TwoRequestsAdmitTwoAnswers)
{
	m_tracking.TrackOutgoingRequest(kPeer, KADEMLIA2_HELLO_REQUEST);
	m_tracking.TrackOutgoingRequest(kPeer, KADEMLIA2_HELLO_REQUEST);
	EXPECT_TRUE(m_tracking.TakeTrackedRequest(kPeer, KADEMLIA2_HELLO_REQUEST));
	EXPECT_TRUE(m_tracking.TakeTrackedRequest(kPeer, KADEMLIA2_HELLO_REQUEST));
	EXPECT_FALSE(m_tracking.TakeTrackedRequest(kPeer, KADEMLIA2_HELLO_REQUEST));
}

TEST_F(PacketTrackingTest, PublishAnswerTakesTheRequestAskedForFirst)
{
	m_tracking.TrackOutgoingRequest(kPeer, KADEMLIA2_KEYWORD_PUBLISH_REQUEST);
	m_tracking.TrackOutgoingRequest(kPeer, KADEMLIA2_SOURCE_PUBLISH_REQUEST);
	EXPECT_TRUE(m_tracking.TakeTrackedRequest(kPeer, KADEMLIA2_KEYWORD_PUBLISH_REQUEST));
	EXPECT_FALSE(m_tracking.TakeTrackedRequest(kPeer, KADEMLIA2_KEYWORD_PUBLISH_REQUEST));
	EXPECT_TRUE(m_tracking.TakeTrackedRequest(kPeer, KADEMLIA2_SOURCE_PUBLISH_REQUEST));
}

TEST_F(PacketTrackingTest, RequestsLiveJustUnderThreeMinutes)
{
	struct Case {
		uint64 startMs;
		uint64 age;
		bool taken;
	};
	const Case cases[] = {
		{kStart, 0, true},
		{kStart, 179999, true},
		{kStart, 180000, false},
		{kStart, 500000, false},
		{kBeforeWrap, 179999, true},
		{kBeforeWrap, 180000, false},
	};
	for (const Case& c : cases) {
		TestTracking tracking;
		m_clocks.SetMs(c.startMs);
		tracking.TrackOutgoingRequest(kPeer, KADEMLIA2_HELLO_REQUEST);
		Advance(c.age);
		EXPECT_EQ(tracking.TakeTrackedRequest(kPeer, KADEMLIA2_HELLO_REQUEST), c.taken) << c.startMs << "+" << c.age;
	}
}

TEST_F(PacketTrackingTest, ExpiredRequestIsSkippedForALiveOne)
{
	m_tracking.TrackOutgoingRequest(kPeer, KADEMLIA2_HELLO_REQUEST);
	Advance(170000);
	m_tracking.TrackOutgoingRequest(kPeer, KADEMLIA2_HELLO_REQUEST);
	Advance(20000);
	EXPECT_TRUE(m_tracking.TakeTrackedRequest(kPeer, KADEMLIA2_HELLO_REQUEST));
	EXPECT_FALSE(m_tracking.TakeTrackedRequest(kPeer, KADEMLIA2_HELLO_REQUEST));
}

namespace {

CUInt128 Id(uint32 low)
{
	CUInt128 id;
	id.Set32BitChunk(0, 0xA5A5A5A5);
	id.Set32BitChunk(3, low);
	return id;
}

} // namespace

TEST_F(PacketTrackingTest, LegacyChallengeMatchesOnceWithItsTarget)
{
	m_tracking.RememberLegacyChallenge(Id(1), Id(100), kPeer);
	EXPECT_TRUE(m_tracking.IsChallengePending(kPeer));
	EXPECT_FALSE(m_tracking.IsChallengePending(kOtherPeer));

	CUInt128 contact;
	struct Query {
		const char* name;
		CUInt128 challenge;
		uint32 ip;
		uint8 opcode;
		bool matches;
	};
	const Query queries[] = {
		{"wrong target", Id(2), kPeer, KADEMLIA2_LOOKUP_REQUEST, false},
		{"other IP", Id(1), kOtherPeer, KADEMLIA2_LOOKUP_REQUEST, false},
		{"ping answer", CUInt128(), kPeer, KADEMLIA2_PING, false},
		{"right target", Id(1), kPeer, KADEMLIA2_LOOKUP_REQUEST, true},
		{"answered already", Id(1), kPeer, KADEMLIA2_LOOKUP_REQUEST, false},
	};
	for (const Query& q : queries) {
		EXPECT_EQ(m_tracking.IsLegacyChallenge(q.challenge, q.ip, q.opcode, contact), q.matches) << q.name;
	}
	EXPECT_EQ(contact, Id(100));
	EXPECT_FALSE(m_tracking.IsChallengePending(kPeer));
}

TEST_F(PacketTrackingTest, ZeroLookupChallengeDoesNotMatchEveryAnswer)
{
	m_tracking.RememberLegacyChallenge(CUInt128(), Id(100), kPeer);
	CUInt128 contact;
	EXPECT_FALSE(m_tracking.IsLegacyChallenge(Id(7), kPeer, KADEMLIA2_LOOKUP_REQUEST, contact));
}

TEST_F(PacketTrackingTest, TwoChallengesToOneIPAreToldApart)
{
	m_tracking.RememberLegacyChallenge(Id(1), Id(100), kPeer);
	m_tracking.RememberLegacyChallenge(Id(2), Id(200), kPeer);
	CUInt128 contact;
	EXPECT_TRUE(m_tracking.IsLegacyChallenge(Id(2), kPeer, KADEMLIA2_LOOKUP_REQUEST, contact));
	EXPECT_EQ(contact, Id(200));
	EXPECT_TRUE(m_tracking.IsChallengePending(kPeer));
	EXPECT_TRUE(m_tracking.IsLegacyChallenge(Id(1), kPeer, KADEMLIA2_LOOKUP_REQUEST, contact));
	EXPECT_EQ(contact, Id(100));
}

TEST_F(PacketTrackingTest, ChallengesExpireAfterThreeMinutes)
{
	struct Case {
		uint64 startMs;
		uint64 age;
		bool pending;
		bool matches;
	};
	const Case cases[] = {
		{kStart, 179999, true, true},
		{kStart, 180000, true, false},
		{kStart, 180001, false, false},
		{kBeforeWrap, 179999, true, true},
		{kBeforeWrap, 180001, false, false},
	};
	for (const Case& c : cases) {
		TestTracking tracking;
		m_clocks.SetMs(c.startMs);
		tracking.RememberLegacyChallenge(Id(1), Id(100), kPeer);
		Advance(c.age);
		EXPECT_EQ(tracking.IsChallengePending(kPeer), c.pending) << c.startMs << "+" << c.age;
		CUInt128 contact;
		EXPECT_EQ(tracking.IsLegacyChallenge(Id(1), kPeer, KADEMLIA2_LOOKUP_REQUEST, contact), c.matches)
			<< c.startMs << "+" << c.age;
	}
}

namespace {

// A flood of spoofed sources that each send a few datagrams of one kind
// (a mix: the sources take the kinds in turn).
struct FloodKind {
	const char* what;
	std::vector<uint8> opcodes;
};

void KnownAndNewPeersAreAdmittedWhateverTheShape(const FloodKind& kind)
{
	// Every row: 3,000 known peers each send one kind at 6/7 of its limit
	// from a minute before the flood; a new peer sends one request of a
	// random kind every 40 ms; the flood lasts two minutes. Refusals are
	// counted from 40 s into the flood to its end, and from 20 s to 80 s
	// after it; every flooding source is checked against its own counter.
	const uint64 kWarmMs = 60000;
	const uint64 kFloodMs = 120000;
	const uint64 kAfterMs = 80000;
	const uint32 kKnownPeers = 3000;
	struct Row {
		uint32 perSource;
		bool halfHoldApart;
		uint32 perSecond;
	};
	std::vector<Row> rows;
	for (const uint32 perSource : {2u, 3u, 5u, 10u}) {
		for (const bool halfHold : {false, true}) {
			for (const uint32 rate : {8000u, 20000u, 40000u}) {
				rows.push_back({perSource, halfHold, rate});
			}
		}
	}
	std::vector<OwnCounter> own;
	for (const Row& r : rows) {
		const std::string row = std::string(kind.what) + " " + std::to_string(r.perSource) + " per source "
			+ (r.halfHoldApart ? "half a hold" : "1 ms") + " apart at " + std::to_string(r.perSecond) + "/s";
		SCOPED_TRACE(row);
		const double bound = r.perSecond >= 40000 ? 5.0 : 2.0;
		platform::ScopedFakeClocks clocks(kStart, 1000);
		TestTracking tracking;
		std::mt19937 random(11);

		// Known peers: the time each sends next.
		using Next = std::pair<uint64, uint32>;
		std::priority_queue<Next, std::vector<Next>, std::greater<Next>> known;
		for (uint32 p = 0; p < kKnownPeers; ++p) {
			known.push({kStart + random() % 60000, p});
		}
		const uint64 floodStart = kStart + kWarmMs;
		const uint64 floodEnd = floodStart + kFloodMs;
		// Sources started each ms of the flood, from the first source
		// number of each.
		std::vector<uint32> started(kFloodMs + 1, 0);
		uint32 sources = 0;
		uint64 sourceMicros = 0;
		own.assign(size_t(uint64(r.perSecond) * (kFloodMs / 1000) / r.perSource) + 2, OwnCounter());

		Share during[2]; // known, new
		Share after[2];
		uint32 newPeer = 0x5E000000;
		for (uint64 now = kStart; now < floodEnd + kAfterMs; ++now) {
			clocks.SetMs(now);
			const bool inDuring = now >= floodStart + 40000 && now < floodEnd;
			const bool inAfter = now >= floodEnd + 20000;
			Share* counted = inDuring ? during : inAfter ? after : nullptr;
			if (now >= floodStart && now < floodEnd) {
				const uint64 at = now - floodStart;
				sourceMicros += uint64(r.perSecond) * 1000 / r.perSource;
				started[at] = sources;
				sources += uint32(sourceMicros / 1000000);
				sourceMicros %= 1000000;
				started[at + 1] = sources;
			}
			// Each source's j-th datagram, j gaps after it started.
			for (uint32 j = 0; j < r.perSource; ++j) {
				// The gap depends on the kind; sources of a mix take the
				// kinds in turn, so each kind's sources are found by their
				// number.
				for (size_t k = 0; k < kind.opcodes.size(); ++k) {
					const uint8 opcode = kind.opcodes[k];
					const int limit = LimitOf(opcode);
					const uint64 gap = r.halfHoldApart ? 30000 / uint64(limit) : 1;
					if (now < floodStart + j * gap) {
						continue;
					}
					const uint64 at = now - floodStart - j * gap;
					if (at >= kFloodMs) {
						continue;
					}
					for (uint32 s = started[at]; s < started[at + 1]; ++s) {
						if (s % kind.opcodes.size() != k) {
							continue;
						}
						const bool table = tracking.AdmitIncoming(kFlood + s, opcode);
						const bool exact = own[s].Admit(now, limit);
						ASSERT_TRUE(exact || !table)
							<< "source " << s << " admitted beyond its own counter at " << now - floodStart;
					}
				}
			}
			while (known.top().first <= now) {
				const uint32 p = known.top().second;
				known.pop();
				const uint8 opcode = kCountedOpcodes[p % kCountedOpcodeCount];
				const bool admitted = tracking.AdmitIncoming(0x5C000000 + p, opcode);
				if (counted != nullptr) {
					counted[0].Count(admitted);
				}
				known.push({now + 60000 * 7 / 6 / uint64(LimitOf(opcode)), p});
			}
			if ((now - kStart) % 40 == 0) {
				const uint8 opcode = kCountedOpcodes[random() % kCountedOpcodeCount];
				const bool admitted = tracking.AdmitIncoming(++newPeer, opcode);
				if (counted != nullptr) {
					counted[1].Count(admitted);
				}
			}
		}
		char figures[160];
		std::snprintf(figures, sizeof(figures),
			"known %.2f %% / %.2f %%, new %.2f %% / %.2f %% refused (during / after)", during[0].Percent(),
			after[0].Percent(), during[1].Percent(), after[1].Percent());
		::testing::Test::RecordProperty(row, figures);
		std::printf("%-56s %s\n", row.c_str(), figures);
		EXPECT_LE(during[0].Percent(), bound) << "known peers during the flood";
		EXPECT_LE(after[0].Percent(), bound) << "known peers after it";
		EXPECT_LE(during[1].Percent(), bound) << "new peers during the flood";
		EXPECT_LE(after[1].Percent(), bound) << "new peers after it";
	}
}

} // namespace

// One test a kind, so that they may run side by side.
TEST(ShapedFloodTest, PingFloodsLeaveKnownAndNewPeersTheirRequests)
{
	KnownAndNewPeersAreAdmittedWhateverTheShape({"pings", {KADEMLIA2_PING}});
}

TEST(ShapedFloodTest, HelloFloodsLeaveKnownAndNewPeersTheirRequests)
{
	KnownAndNewPeersAreAdmittedWhateverTheShape({"hellos", {KADEMLIA2_HELLO_REQUEST}});
}

TEST(ShapedFloodTest, LookupFloodsLeaveKnownAndNewPeersTheirRequests)
{
	KnownAndNewPeersAreAdmittedWhateverTheShape({"lookups", {KADEMLIA2_LOOKUP_REQUEST}});
}

TEST(ShapedFloodTest, KeywordSearchFloodsLeaveKnownAndNewPeersTheirRequests)
{
	KnownAndNewPeersAreAdmittedWhateverTheShape({"keyword searches", {KADEMLIA2_KEYWORD_SEARCH_REQUEST}});
}

TEST(ShapedFloodTest, MixedFloodsLeaveKnownAndNewPeersTheirRequests)
{
	KnownAndNewPeersAreAdmittedWhateverTheShape({"a mix",
		{KADEMLIA2_PING, KADEMLIA2_HELLO_REQUEST, KADEMLIA2_LOOKUP_REQUEST, KADEMLIA2_KEYWORD_SEARCH_REQUEST}});
}

TEST_F(PacketTrackingTest, CountersHoldAtAnyUptime)
{
	// Around uptimes where 32 bits of ms, or of 128-ms quanta, wrap or turn
	// negative, and across a jump of the clock: a peer's 100 pings 2 s apart,
	// and peers asking at random with three kinds, each checked against its
	// own counter; with a flood of fresh sources going on, so that the peers
	// count on the sketch too, and without.
	struct Case {
		const char* what;
		uint64 start;
		uint64 jumpAt; // ms after the start; 0: none
		uint64 jumpBy;
	};
	const Case cases[] = {
		{"2^32 ms", (uint64(1) << 32) - 100000, 0, 0},
		{"2^38 ms", (uint64(1) << 38) - 100000, 0, 0},
		{"2^39 ms", (uint64(1) << 39) - 100000, 0, 0},
		{"2^40 ms", (uint64(1) << 40) - 100000, 0, 0},
		{"a jump of 2^38 ms", kStart, 100000, uint64(1) << 38},
		{"a jump of 90 s", kStart, 100000, 90000},
	};
	const uint8 opcodes[] = {KADEMLIA2_HELLO_REQUEST, KADEMLIA2_LOOKUP_REQUEST, KADEMLIA2_PING};
	for (const Case& c : cases) {
		for (const bool crowded : {false, true}) {
			SCOPED_TRACE(std::string(c.what) + (crowded ? ", crowded" : ""));
			TestTracking tracking;
			std::mt19937 random(5);
			std::map<std::pair<uint32, uint8>, OwnCounter> own;
			uint64 now = c.start;
			uint32 fresh = 0;
			int pingsAdmitted = 0;
			for (uint64 ms = 0; ms < 300000; ++ms) {
				now += c.jumpAt != 0 && ms == c.jumpAt ? c.jumpBy : 1;
				m_clocks.SetMs(now);
				for (int i = 0; crowded && i < 5; ++i) {
					tracking.AdmitIncoming(kFlood + fresh++, KADEMLIA2_PING);
				}
				if (ms % 2000 == 0 && ms < 200000) {
					const bool exact = own[{kPeer, KADEMLIA2_PING}].Admit(now, 2);
					const bool table = tracking.AdmitIncoming(kPeer, KADEMLIA2_PING);
					ASSERT_TRUE(exact || !table) << "the pinging peer at " << ms;
					pingsAdmitted += table ? 1 : 0;
				}
				if (random() % 4 == 0) {
					const uint32 ip = 0x5F000000 + random() % 50;
					const uint8 opcode = opcodes[random() % 3];
					const bool exact = own[{ip, opcode}].Admit(now, LimitOf(opcode));
					const bool table = tracking.AdmitIncoming(ip, opcode);
					ASSERT_TRUE(exact || !table) << "peer " << ip << " kind " << int(opcode) << " at " << ms;
				}
			}
			EXPECT_GE(pingsAdmitted, 2) << "the pinging peer's first two";
		}
	}
}
