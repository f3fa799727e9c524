#include "net/Opcodes.h"
#include "net/PacketTracking.h"
#include "net/ReplyBudget.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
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

struct LimitRow {
	uint8 opcode;
	int perMinute;
};

const LimitRow kLimits[] = {
	{KADEMLIA2_HELLO_REQUEST, 3},
	{KADEMLIA2_KEYWORD_SEARCH_REQUEST, 3},
	{KADEMLIA2_SOURCE_SEARCH_REQUEST, 3},
	{KADEMLIA2_NOTES_SEARCH_REQUEST, 3},
	{KADEMLIA2_KEYWORD_PUBLISH_REQUEST, 3},
	{KADEMLIA2_LOOKUP_REQUEST, 10},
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
		// more stays over; two more intervals make room.
		Advance(interval + 1);
		EXPECT_FALSE(tracking.AdmitIncoming(kPeer, row.opcode)) << name;
		Advance(2 * interval);
		EXPECT_TRUE(tracking.AdmitIncoming(kPeer, row.opcode)) << name;
		EXPECT_TRUE(tracking.AdmitIncoming(kOtherPeer, row.opcode)) << name << ": counters are per IP";
	}
}

TEST_F(PacketTrackingTest, HelloBurstDecaysByWholeIntervals)
{
	EXPECT_EQ(Admitted(kPeer, KADEMLIA2_HELLO_REQUEST, 3), 3);
	Advance(900);
	EXPECT_FALSE(m_tracking.AdmitIncoming(kPeer, KADEMLIA2_HELLO_REQUEST)) << "fourth within 20 s";
	// 40 s after the first: two intervals take the count from 4 to 2.
	Advance(40000 - 900 + 1);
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
	EXPECT_EQ(m_tracking.GetIncomingRecordCount(), 0u);
}

TEST_F(PacketTrackingTest, FloodAboveFiveTimesTheLimitIsForgottenMinutesAfterItEnds)
{
	// Limit 1 per minute, hard refusal above 5: refused datagrams count up
	// to 6, so whatever the burst, six minutes take it back to nothing.
	struct Step {
		int burst;
		uint64 after; // ms since the burst
		bool admitted;
	};
	const Step steps[] = {
		{20, 5 * 60000 + 1, false},
		{20, 6 * 60000 + 1, true},
		{1440, 6 * 60000 + 1, true},
		{50000, 5 * 60000 + 1, false},
		{50000, 6 * 60000 + 1, true},
	};
	for (const Step& s : steps) {
		TestTracking tracking;
		m_clocks.SetMs(kStart);
		for (int i = 0; i < s.burst; ++i) {
			tracking.AdmitIncoming(kPeer, KADEMLIA_CALLBACK_REQUEST);
		}
		m_clocks.SetMs(kStart + s.after);
		EXPECT_EQ(tracking.GetIncomingRecordCount(), s.admitted ? 0u : 1u) << s.burst << " +" << s.after;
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
	// Past the wrap of the 32-bit clock: 40 s after the burst.
	Advance(40001);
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

TEST_F(PacketTrackingTest, RegularPurgeDropsExpiredRecords)
{
	for (uint32 i = 0; i < 100; ++i) {
		m_tracking.AdmitIncoming(kPeer + i, KADEMLIA2_PING);
	}
	EXPECT_EQ(m_tracking.GetIncomingRecordCount(), 100u);
	Advance(720001);
	m_tracking.AdmitIncoming(kOtherPeer + 1000, KADEMLIA2_PING);
	EXPECT_EQ(m_tracking.GetIncomingRecordCount(), 1u);
}

TEST_F(PacketTrackingTest, ManySpoofedSourcesArePurgedOnceExpired)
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
		EXPECT_EQ(tracking.GetIncomingRecordCount(), sources + 2) << start << ": live records are never evicted";

		// Long before the regular twelve-minute purge, the expired ones go.
		Advance(30000);
		tracking.AdmitIncoming(0x30000001, KADEMLIA2_PING);
		EXPECT_EQ(tracking.GetIncomingRecordCount(), 3u) << start;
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
// count decays by whole intervals, refused datagrams count up to one above
// five times the limit, and a count that has decayed to nothing starts
// again (as after a purge).
struct OwnCounter {
	uint32 count = 0;
	uint64 periodStart = 0;

	bool Admit(uint64 now, int limit)
	{
		const uint64 interval = 60 / limit * 1000;
		const uint64 age = now - periodStart;
		if (count == 0 || age > count * interval) {
			count = 0;
			periodStart = now;
		}
		if (count != 0 && age > interval) {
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
constexpr uint32 kNewPeer = 0x5E000001;
constexpr uint32 kFlooder = 0x5E0000F0;

} // namespace

TEST_F(PacketTrackingTest, FloodsLeaveANewPeerItsRequestsAndForgetTheFlood)
{
	// Each flood comes from fresh sources, or (sources non-zero) from that
	// many sources in turn; a flooder keeps asking at ten times its limit
	// in the middle of it. Then a new peer asks with its opcode.
	struct Flood {
		const char* what;
		uint8 opcode;
		uint32 perSecond;
		uint32 sources;
		uint32 seconds;
		uint8 peerOpcode;
		bool overflows; // beyond the exact counters (else a few at most)
	};
	const Flood floods[] = {
		{"spoofed callbacks", KADEMLIA_CALLBACK_REQUEST, 312, 0, 120, KADEMLIA2_HELLO_REQUEST, false},
		{"pings as fast as the upload answers", KADEMLIA2_PING, 1280, 0, 60, KADEMLIA2_PING, false},
		{"hellos from fresh sources", KADEMLIA2_HELLO_REQUEST, 200, 0, 60, KADEMLIA2_HELLO_REQUEST, false},
		{"lookups from a hundred sources", KADEMLIA2_LOOKUP_REQUEST, 2000, 100, 30, KADEMLIA2_LOOKUP_REQUEST, false},
		{"searches beyond the exact counters", KADEMLIA2_KEYWORD_SEARCH_REQUEST, 10000, 0, 30, KADEMLIA2_HELLO_REQUEST,
			true},
		{"callbacks beyond the exact counters", KADEMLIA_CALLBACK_REQUEST, 10000, 0, 30,
			KADEMLIA2_KEYWORD_SEARCH_REQUEST, true},
	};
	for (const Flood& f : floods) {
		SCOPED_TRACE(f.what);
		TestTracking tracking;
		m_clocks.SetMs(kStart);
		const int floodLimit = LimitOf(f.opcode);
		const int peerLimit = LimitOf(f.peerOpcode);
		const uint32 total = f.perSecond * f.seconds;
		int flooderAdmitted = 0;
		uint64 micros = 0;
		for (uint32 n = 0; n < total; ++n) {
			tracking.AdmitIncoming(kFlood + (f.sources ? n % f.sources : n), f.opcode);
			if (n % (f.perSecond * 6 / uint32(floodLimit)) == 0) {
				flooderAdmitted += tracking.AdmitIncoming(kFlooder, f.opcode) ? 1 : 0;
			}
			micros += 1000000 / f.perSecond;
			Advance(micros / 1000);
			micros %= 1000;
		}
		EXPECT_LE(flooderAdmitted, floodLimit + int(f.seconds) * floodLimit / 60) << "the flooder is limited";
		EXPECT_FALSE(tracking.AdmitIncoming(kFlooder, f.opcode)) << "the flooder is refused";
		if (f.sources) {
			EXPECT_FALSE(tracking.AdmitIncoming(kFlood, f.opcode)) << "a source of the flood is refused";
		}
		if (f.overflows) {
			EXPECT_GT(tracking.GetSharedCounterCount(), 0u);
		} else {
			EXPECT_LE(tracking.GetSharedCounterCount(), total / 1000);
		}
		EXPECT_LE(tracking.GetIncomingBytes(), CPacketTracking::MAX_INCOMING_BYTES);

		// The new peer's first request is admitted; of thirty in a second
		// its limit is.
		EXPECT_TRUE(tracking.AdmitIncoming(kNewPeer, f.peerOpcode)) << "a new peer's first request";
		int admitted = 0;
		for (int i = 0; i < 30; ++i) {
			admitted += tracking.AdmitIncoming(kNewPeer + 1, f.peerOpcode) ? 1 : 0;
		}
		EXPECT_EQ(admitted, peerLimit) << "a fresh IP gets its limit, not more";

		// Six minutes after the flood nothing of it is left.
		Advance(6 * 60001);
		EXPECT_EQ(tracking.GetIncomingRecordCount(), 0u);
		EXPECT_EQ(tracking.GetSharedCounterCount(), 0u);
		EXPECT_TRUE(tracking.AdmitIncoming(kFlooder, f.opcode)) << "the flooder is forgotten";
	}
}

TEST_F(PacketTrackingTest, TheFloodCountersAndReplyWindowsTakeAtMostThreeMiB)
{
	// Fixed at start, whatever comes.
	const CReplyBudget replies;
	EXPECT_LE(m_tracking.GetIncomingBytes(), CPacketTracking::MAX_INCOMING_BYTES);
	EXPECT_LE(replies.GetBytes(), CReplyBudget::MAX_ADDRESS_BYTES);
	EXPECT_LE(m_tracking.GetIncomingBytes() + replies.GetBytes(), size_t(3) << 20);
	EXPECT_GT(m_tracking.GetIncomingBytes() + replies.GetBytes(), (size_t(3) << 20) - (64 << 10))
		<< "the budget is used, not just touched";
}

TEST_F(PacketTrackingTest, SharedCountersNeverAdmitWhatTheOwnCounterRefuses)
{
	// Peers ask at random with three opcodes, each IP checked against its
	// own counter: alone in the table the two agree exactly; with every
	// exact counter held by a flood (each source six times, so that they
	// live six minutes), the peers count in shared counters, which may
	// refuse more but never admit more.
	const uint8 opcodes[] = {KADEMLIA2_HELLO_REQUEST, KADEMLIA2_LOOKUP_REQUEST, KADEMLIA2_PING};
	for (bool crowded : {false, true}) {
		SCOPED_TRACE(crowded ? "crowded" : "alone");
		TestTracking tracking;
		m_clocks.SetMs(kStart);
		if (crowded) {
			for (int round = 0; round < 6; ++round) {
				for (uint32 n = 0; n < 300000; ++n) {
					tracking.AdmitIncoming(kFlood + n, KADEMLIA_CALLBACK_REQUEST);
				}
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
			if (crowded) {
				ASSERT_TRUE(ownAdmits || !tableAdmits) << "event " << e << ": admitted beyond its own counter";
				refusedMore += ownAdmits && !tableAdmits ? 1 : 0;
			} else {
				ASSERT_EQ(tableAdmits, ownAdmits) << "event " << e;
			}
		}
		if (crowded) {
			EXPECT_GT(tracking.GetSharedCounterCount(), 0u) << "the peers counted in shared counters";
			RecordProperty("refused_beyond_own_counter", std::to_string(refusedMore));
			EXPECT_LT(refusedMore, 60000 / 20) << "sharing makes it only a little stricter";
		}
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
