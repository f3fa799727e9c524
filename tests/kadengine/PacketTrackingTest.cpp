#include "net/Opcodes.h"
#include "net/PacketTracking.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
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

TEST_F(PacketTrackingTest, FloodAboveFiveTimesTheLimitStaysRefusedUntilItDecays)
{
	// Limit 1 per minute, hard refusal above 5.
	EXPECT_EQ(Admitted(kPeer, KADEMLIA_CALLBACK_REQUEST, 20), 1);
	struct Step {
		uint64 after; // ms since the burst
		bool admitted;
	};
	// With no datagram between, the count is 20 - whole minutes + 1.
	const Step steps[] = {
		{19 * 60000 + 1, false},
		{20 * 60000 + 1, true},
	};
	for (const Step& s : steps) {
		TestTracking tracking;
		m_clocks.SetMs(kStart);
		for (int i = 0; i < 20; ++i) {
			tracking.AdmitIncoming(kPeer, KADEMLIA_CALLBACK_REQUEST);
		}
		m_clocks.SetMs(kStart + s.after);
		EXPECT_EQ(tracking.AdmitIncoming(kPeer, KADEMLIA_CALLBACK_REQUEST), s.admitted) << s.after;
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
	// A purge after the wrap; 720 s decay all 36 intervals of the count.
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

TEST_F(PacketTrackingTest, SpoofedSourcesStayWithinTheByteBudget)
{
	// The flooder is counted before the spoofed crowd fills the records.
	EXPECT_EQ(Admitted(kPeer, KADEMLIA2_HELLO_REQUEST, 3), 3);
	const size_t oneRecord = m_tracking.GetIncomingBytes();
	EXPECT_GE(oneRecord, 64u) << "a map node and a counter cost at least that";

	// Fresh sources within one interval: none of their records expires.
	const uint32 sources = 200000;
	size_t largest = 0;
	for (uint32 i = 0; i < sources; ++i) {
		EXPECT_TRUE(m_tracking.AdmitIncoming(0x20000000 + i, KADEMLIA2_HELLO_REQUEST)) << "a first hello";
		largest = std::max(largest, m_tracking.GetIncomingBytes());
		if (i % 1000 == 999) {
			Advance(50);
		}
	}
	EXPECT_LE(largest, CPacketTracking::MAX_INCOMING_BYTES);
	const size_t full = m_tracking.GetIncomingRecordCount();
	EXPECT_LT(full, sources);
	EXPECT_GT(full * oneRecord, CPacketTracking::MAX_INCOMING_BYTES / 2) << "the budget is used, not just touched";
	// A live record is never evicted: the flooder stays refused.
	EXPECT_FALSE(m_tracking.AdmitIncoming(kPeer, KADEMLIA2_HELLO_REQUEST));

	// Once the crowd's records have run out they are purged and their bytes
	// given back: new sources are tracked again.
	Advance(21000);
	EXPECT_TRUE(m_tracking.AdmitIncoming(0x30000000, KADEMLIA2_HELLO_REQUEST));
	EXPECT_LT(m_tracking.GetIncomingRecordCount(), 10u);
	EXPECT_LT(m_tracking.GetIncomingBytes(), 10 * oneRecord);
	EXPECT_EQ(Admitted(0x30000000, KADEMLIA2_HELLO_REQUEST, 3), 2) << "the new source is limited again";
}

TEST_F(PacketTrackingTest, HugeCountStillReadsAsLive)
{
	// 50000 x 60 s does not fit the 32-bit clock; the record must not look
	// expired to the purge.
	EXPECT_EQ(Admitted(kPeer, KADEMLIA_CALLBACK_REQUEST, 50000), 1);
	Advance(720001);
	m_tracking.AdmitIncoming(kOtherPeer, KADEMLIA2_PING);
	EXPECT_EQ(m_tracking.GetIncomingRecordCount(), 2u);
	EXPECT_FALSE(m_tracking.AdmitIncoming(kPeer, KADEMLIA_CALLBACK_REQUEST));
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
