/*
 * Checks the verdict of CUDPFirewallTester over fake time, together with its cycle, partner list
 * and lookup calls. MarkCycleStarted or ReCheckFirewallUDP starts a cycle, and IsFirewalledUDP
 * both answers and notices a time-out, so the number of calls matters as much as the clock.
 * Whether a cycle can time out depends on the TCP state in the node preferences, which are reached
 * through a process-wide pointer that the fixture sets and clears. LAN mode is a flag of the
 * fixture that the tester reads through a callback.
 */
#include "DataFolderFixture.h"

#include "common/KadAssert.h"
#include "kademlia/FirewallCheckLookups.h"
#include "kademlia/KadPreferences.h"
#include "kademlia/Preferences.h"
#include "kademlia/UDPFirewallTester.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <memory>

using Kademlia::CFirewallCheckLookups;
using Kademlia::CKadPreferences;
using Kademlia::CUDPFirewallTester;
using Kademlia::CUInt128;

namespace {

constexpr uint64 kSixMinutes = 360000; // ms
constexpr uint64 kHour = 3600000;
constexpr uint32 kPartnerIP = 0x5D0A0B0C; // host order

// Counts the calls instead of running searches, so a test can tell whether the tester asked for a
// lookup or ended the lookups.
class CountingLookups : public CFirewallCheckLookups {
public:
	void StartFirewallCheckLookup() override { ++starts; }
	void EndFirewallCheckLookups() override { ++ends; }

	int starts = 0;
	int ends = 0;
};

class UDPFirewallTesterTest : public DataFolderTest {
protected:
	// The callback reads m_lanMode when it is called, so a test can switch the mode while the
	// tester is running.
	UDPFirewallTesterTest()
		: m_clocks(7000000, 7000)
		, m_tester(m_lookups, [this] { return m_lanMode; })
	{
	}

	// The base fixture is set up first and torn down last, so the preferences exist only while its
	// data folder does.
	void SetUp() override
	{
		DataFolderTest::SetUp();
		AttachPreferences();
	}

	void TearDown() override
	{
		DetachPreferences();
		DataFolderTest::TearDown();
	}

	// A fresh node's preferences count as TCP-firewalled.
	void AttachPreferences()
	{
		m_prefs = std::make_unique<CKadPreferences>();
		thePrefs::SetKadPreferences(m_prefs.get());
	}

	void DetachPreferences()
	{
		// Cleared before the object is destroyed; otherwise the process-wide pointer would dangle.
		thePrefs::SetKadPreferences(nullptr);
		m_prefs.reset();
	}

	// Two open confirmations: no longer TCP-firewalled.
	void ConfirmTcpOpen()
	{
		m_prefs->IncOpenConfirmations();
		m_prefs->IncOpenConfirmations();
		// A failed ASSERT leaves only this helper; the calling test runs on.
		ASSERT_FALSE(CKadPreferences::IsTcpFirewalled());
	}

	void Advance(uint64 ms) { m_clocks.AdvanceMs(ms); }

	// Starts a cycle and lets it time out; the tester then answers firewalled.
	void TimeOutCycle()
	{
		m_tester.MarkCycleStarted();
		// Exactly six minutes is not yet a time-out; it takes one millisecond more.
		Advance(kSixMinutes + 1);
		// This call notices the time-out but still gives the old answer, so its result is dropped
		// and the next call is the one checked.
		m_tester.IsFirewalledUDP();
		ASSERT_TRUE(m_tester.IsFirewalledUDP());
	}

	// Ids and addresses start from the same values on every call, so a second call offers the
	// first partners again.
	void OfferPartners(int count)
	{
		for (int i = 0; i < count; ++i) {
			CUInt128 id(static_cast<uint32>(i + 1));
			m_tester.OfferTestContact(id, kPartnerIP + i, 4672, 4662, CUInt128(uint32(7)), 8);
		}
	}

	// Members are built in this order: the fake clocks come before the tester, and so do the
	// lookups and the flag it refers to.
	platform::ScopedFakeClocks m_clocks;
	CountingLookups m_lookups;
	bool m_lanMode = false;
	CUDPFirewallTester m_tester;
	std::unique_ptr<CKadPreferences> m_prefs;
};

// The answers of two IsFirewalledUDP calls made in a row after elapsedMs; true means firewalled.
struct CycleRow {
	uint64 elapsedMs;
	bool firstAnswer;
	bool secondAnswer;
};

void PrintTo(const CycleRow& row, std::ostream* os)
{
	*os << row.elapsedMs << "ms" << (row.firstAnswer ? "Open" : "Firewalled") << (row.secondAnswer ? "Open" : "Firewalled");
}

class CycleTimeout : public UDPFirewallTesterTest, public ::testing::WithParamInterface<CycleRow> {};

// The call that notices the time-out still answers the previous verdict; the
// next one answers firewalled.
const CycleRow kCycleRows[] = {
	{0, false, false},
	{1000, false, false},
	{kSixMinutes - 1, false, false},
	{kSixMinutes, false, false},
	{kSixMinutes + 1, false, true},
	{kHour - 1, false, true},
};

// The name becomes part of the test's name, so it may hold no spaces or punctuation. With attached
// false there are no preferences and openConfirmations is not used.
struct TcpRow {
	const char* name;
	int openConfirmations;
	bool attached;
	bool timesOut;
};

class TcpStateTimeout : public UDPFirewallTesterTest, public ::testing::WithParamInterface<TcpRow> {};

// Fewer than two confirmations leave the node TCP-firewalled, and so does having no preferences;
// only then may the cycle time out.
const TcpRow kTcpRows[] = {
	{"NoNodePreferences", 0, false, true},
	{"NoConfirmation", 0, true, true},
	{"OneConfirmation", 1, true, true},
	{"TwoConfirmations", 2, true, false},
	{"ThreeConfirmations", 3, true, false},
};

struct ResultRow {
	uint32 ip;
	uint16 port;
	bool succeeded;
	bool cancelled;
};

// Reports for an offered address, for ports and addresses at the ends of their ranges, and with
// contradictory flags such as succeeded and cancelled together.
const ResultRow kResults[] = {
	{kPartnerIP, 4672, true, false},
	{kPartnerIP, 0, false, true},
	{kPartnerIP + 1, 4672, true, true},
	{0, 0, false, false},
	{0xFFFFFFFF, 65535, true, false},
};

} // namespace

TEST_P(CycleTimeout, ATcpFirewalledNodeCountsAsUdpFirewalledAfterSixMinutes)
{
	m_tester.MarkCycleStarted();
	Advance(GetParam().elapsedMs);
	// The order matters, since the first call changes what the second one answers: after 360001 ms
	// they give false, then true.
	EXPECT_EQ(m_tester.IsFirewalledUDP(), GetParam().firstAnswer);
	EXPECT_EQ(m_tester.IsFirewalledUDP(), GetParam().secondAnswer);
}

INSTANTIATE_TEST_SUITE_P(Elapsed, CycleTimeout, ::testing::ValuesIn(kCycleRows));

TEST_P(TcpStateTimeout, OnlyATcpFirewalledNodeTimesOut)
{
	if (GetParam().attached) {
		for (int i = 0; i < GetParam().openConfirmations; ++i) {
			m_prefs->IncOpenConfirmations();
		}
	} else {
		DetachPreferences();
	}
	m_tester.MarkCycleStarted();
	bool everFirewalled = false;
	// Fifty steps of six minutes make five hours. The first step ends exactly on the limit, the
	// second passes it and notices the time-out, and the third is the first to answer firewalled.
	for (int step = 0; step < 50; ++step) {
		Advance(kHour / 10);
		// The call stands on the left so that it is made at every step; on the right it would be
		// skipped once the flag is set.
		everFirewalled = m_tester.IsFirewalledUDP() || everFirewalled;
	}
	EXPECT_EQ(everFirewalled, GetParam().timesOut);
}

INSTANTIATE_TEST_SUITE_P(States, TcpStateTimeout, ::testing::ValuesIn(kTcpRows),
	[](const ::testing::TestParamInfo<TcpRow>& info) { return std::string(info.param.name); });

// Without a cycle there is nothing to time out, so five hours change nothing, although a check
// counts as pending throughout.
TEST_F(UDPFirewallTesterTest, BeforeTheFirstContactTheNodeIsNotFirewalled)
{
	EXPECT_FALSE(m_tester.IsCycleStarted());
	for (int hour = 0; hour < 5; ++hour) {
		EXPECT_FALSE(m_tester.IsFirewalledUDP());
		Advance(kHour);
	}
	EXPECT_TRUE(m_tester.IsCheckPending());
	EXPECT_EQ(m_lookups.starts, 0);
}

TEST_F(UDPFirewallTesterTest, FirstContactStartsTheCycle)
{
	m_tester.MarkCycleStarted();
	EXPECT_TRUE(m_tester.IsCycleStarted());
	EXPECT_FALSE(m_tester.IsVerified());
	EXPECT_EQ(m_tester.GetFinishedChecks(), 0);
	EXPECT_TRUE(m_tester.IsCheckPending());
}

TEST_F(UDPFirewallTesterTest, ATimedOutCycleStaysFirewalledUntilTheRecheck)
{
	TimeOutCycle();
	for (int i = 0; i < 5; ++i) {
		Advance(kHour / 6);
		EXPECT_TRUE(m_tester.IsFirewalledUDP());
	}
}

// The recheck begins a fresh six minutes of its own. At exactly 360000 ms two calls still answer
// not firewalled; one millisecond later the first call notices and the second reports it.
TEST_F(UDPFirewallTesterTest, TheRecheckAnswersNotFirewalledForSixMoreMinutes)
{
	TimeOutCycle();
	m_tester.ReCheckFirewallUDP();
	EXPECT_FALSE(m_tester.IsFirewalledUDP());
	Advance(kSixMinutes);
	EXPECT_FALSE(m_tester.IsFirewalledUDP());
	EXPECT_FALSE(m_tester.IsFirewalledUDP());
	Advance(1);
	m_tester.IsFirewalledUDP();
	EXPECT_TRUE(m_tester.IsFirewalledUDP());
}

TEST_F(UDPFirewallTesterTest, TheRecheckStartsANewPartnerSearchAndPortDetection)
{
	// Two different addresses answered, so two sources are counted; the recheck has to forget
	// both.
	m_prefs->AddExternPortAnswer(4672, 0x01020304);
	m_prefs->AddExternPortAnswer(4673, 0x01020305);
	ASSERT_EQ(m_prefs->GetExternPortAnswerSources(), 2u);

	m_tester.ReCheckFirewallUDP();
	EXPECT_EQ(m_lookups.starts, 1);
	EXPECT_EQ(m_lookups.ends, 0);
	// MarkCycleStarted was not called here, so the recheck itself started the cycle.
	EXPECT_TRUE(m_tester.IsCycleStarted());
	EXPECT_EQ(m_prefs->GetExternPortAnswerSources(), 0u);
}

TEST_F(UDPFirewallTesterTest, TheRecheckWorksWithoutNodePreferences)
{
	DetachPreferences();
	m_tester.ReCheckFirewallUDP();
	EXPECT_EQ(m_lookups.starts, 1);
	EXPECT_TRUE(m_tester.IsCycleStarted());
}

TEST_F(UDPFirewallTesterTest, TheRecheckRaisesNoConsistencyReport)
{
	CKadAssertCapture capture;
	m_tester.ReCheckFirewallUDP();
	// The second recheck comes while the cycle of the first is still running, and that must not
	// raise a report either.
	m_tester.ReCheckFirewallUDP();
	EXPECT_TRUE(capture.Seen().empty());
}

TEST_F(UDPFirewallTesterTest, ANewCycleStartClearsTheTimeOut)
{
	TimeOutCycle();
	m_tester.MarkCycleStarted();
	EXPECT_FALSE(m_tester.IsFirewalledUDP());
}

TEST_F(UDPFirewallTesterTest, AnOpenTcpNodeNeverTimesOut)
{
	ConfirmTcpOpen();
	m_tester.MarkCycleStarted();
	for (int hour = 0; hour < 4; ++hour) {
		Advance(kHour);
		EXPECT_FALSE(m_tester.IsFirewalledUDP());
		EXPECT_FALSE(m_tester.IsFirewalledUDP());
		m_tester.ReCheckFirewallUDP();
		// Two more confirmations after each recheck keep the node TCP-open for the next hour,
		// whether or not the recheck kept the earlier ones.
		m_prefs->IncOpenConfirmations();
		m_prefs->IncOpenConfirmations();
	}
}

// LAN mode hides the verdict without clearing it: once the mode is off, the time-out from before
// shows again. Partners offered meanwhile are dropped, not stored for later.
TEST_F(UDPFirewallTesterTest, InLanModeTheNodeIsNeverFirewalledAndNoCheckIsPending)
{
	TimeOutCycle();
	m_lanMode = true;
	EXPECT_FALSE(m_tester.IsFirewalledUDP());
	EXPECT_FALSE(m_tester.IsCheckPending());
	OfferPartners(3);
	EXPECT_EQ(m_tester.GetTestPartnerCount(), 0u);
	m_lanMode = false;
	EXPECT_TRUE(m_tester.IsFirewalledUDP());
}

TEST_F(UDPFirewallTesterTest, WithoutALanModeCheckLanModeIsOff)
{
	CUDPFirewallTester tester(m_lookups, nullptr);
	EXPECT_TRUE(tester.IsCheckPending());
	tester.OfferTestContact(CUInt128(uint32(1)), kPartnerIP, 4672, 4662, CUInt128(uint32(0)), 8);
	EXPECT_EQ(tester.GetTestPartnerCount(), 1u);
}

TEST_F(UDPFirewallTesterTest, OfferedPartnersAreKeptUpToTheCapAndNoTestIsSent)
{
	OfferPartners(5);
	EXPECT_EQ(m_tester.GetTestPartnerCount(), 5u);
	// Offers beyond the cap are ignored, so the count stops exactly at the limit.
	OfferPartners(static_cast<int>(CUDPFirewallTester::kMaxTestPartners) + 50);
	EXPECT_EQ(m_tester.GetTestPartnerCount(), CUDPFirewallTester::kMaxTestPartners);
	// Even with a full list this starts no lookup and finishes no check.
	m_tester.QueryNextClient();
	EXPECT_EQ(m_lookups.starts, 0);
	EXPECT_EQ(m_tester.GetFinishedChecks(), 0);
	EXPECT_FALSE(m_tester.IsVerified());
}

TEST_F(UDPFirewallTesterTest, EveryRecheckEmptiesThePartnerList)
{
	m_tester.MarkCycleStarted();
	for (int hour = 0; hour < 3; ++hour) {
		// Filling up to the cap again in each round shows that the recheck really freed the
		// places.
		OfferPartners(static_cast<int>(CUDPFirewallTester::kMaxTestPartners));
		EXPECT_EQ(m_tester.GetTestPartnerCount(), CUDPFirewallTester::kMaxTestPartners);
		Advance(kHour);
		m_tester.ReCheckFirewallUDP();
		EXPECT_EQ(m_tester.GetTestPartnerCount(), 0u);
	}
}

TEST_F(UDPFirewallTesterTest, ResetReturnsToTheStateBeforeTheFirstContact)
{
	TimeOutCycle();
	OfferPartners(4);
	// Set away from the value expected after Reset, so the check below shows that Reset turned it
	// back on.
	m_prefs->SetUseExternKadPort(false);

	m_tester.Reset();
	EXPECT_FALSE(m_tester.IsFirewalledUDP());
	EXPECT_FALSE(m_tester.IsCycleStarted());
	EXPECT_FALSE(m_tester.IsVerified());
	EXPECT_EQ(m_tester.GetFinishedChecks(), 0);
	EXPECT_EQ(m_tester.GetTestPartnerCount(), 0u);
	EXPECT_EQ(m_lookups.ends, 1);
	EXPECT_TRUE(m_prefs->GetUseExternKadPort());

	// No cycle runs, so no time-out either.
	Advance(10 * kHour);
	EXPECT_FALSE(m_tester.IsFirewalledUDP());
	// Asked twice because a time-out would only show in the second answer.
	EXPECT_FALSE(m_tester.IsFirewalledUDP());
}

TEST_F(UDPFirewallTesterTest, ResetWithoutNodePreferencesOnlyEndsTheSearches)
{
	DetachPreferences();
	m_tester.Reset();
	EXPECT_EQ(m_lookups.ends, 1);
	EXPECT_FALSE(m_tester.IsFirewalledUDP());
}

// Reports change neither the verdict nor the counters, first with no cycle running and then after
// a time-out. The two partners offered at the start also survive the new cycle, as starting one
// does not empty the list.
TEST_F(UDPFirewallTesterTest, ReportedTestResultsChangeNothing)
{
	OfferPartners(2);
	for (bool timedOut : {false, true}) {
		if (timedOut) {
			TimeOutCycle();
		}
		for (const ResultRow& row : kResults) {
			m_tester.SetUDPFWCheckResult(row.ip, row.port, row.succeeded, row.cancelled);
			EXPECT_EQ(m_tester.IsFirewalledUDP(), timedOut) << std::hex << row.ip;
			EXPECT_FALSE(m_tester.IsVerified());
			EXPECT_EQ(m_tester.GetFinishedChecks(), 0);
			EXPECT_TRUE(m_tester.IsCheckPending());
			EXPECT_EQ(m_tester.GetTestPartnerCount(), 2u);
		}
	}
}
