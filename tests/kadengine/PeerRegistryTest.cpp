/*
 * Checks how CPeerRegistry tracks outstanding firewall check requests per IP address, with time
 * driven by fake clocks instead of real waiting. The tests add requests, move the clock, then
 * compare the peer query, the take that uses up a request, and the stored count. Expiry shows at
 * once in the query and the take, while the count still includes stale entries until a later add
 * drops them. The last test covers the ban and buddy answers.
 */
#include "kademlia/PeerRegistry.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The first octet sits in the lowest byte: 0x5D is 93, 0x0A is 10, 0x0B is 11 and 0x0C is 12.
constexpr uint32 kPeer = 0x0C0B0A5D;      // 93.10.11.12, network order
constexpr uint32 kOtherPeer = 0x0D0B0A5D; // 93.10.11.13
constexpr uint64 kStart = 5000000;        // ms

class PeerRegistryTest : public ::testing::Test {
protected:
	PeerRegistryTest() : m_clocks(kStart, 5000) {}

	void Advance(uint64 ms) { m_clocks.AdvanceMs(ms); }

	// Must stay declared before m_registry: members are built in declaration order, so the fake
	// clocks exist before the registry does and outlive it.
	platform::ScopedFakeClocks m_clocks;
	CPeerRegistry m_registry;
};

struct AgeRow {
	uint64 ageMs;
	bool accepted;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// AgeRow. A row prints as, for example, "179999msAccepted".
void PrintTo(const AgeRow& row, std::ostream* os)
{
	*os << row.ageMs << "ms" << (row.accepted ? "Accepted" : "Refused");
}

class FirewallCheckAge : public PeerRegistryTest, public ::testing::WithParamInterface<AgeRow> {};

// Only an answer within 180 s of its request counts.
const AgeRow kAges[] = {
	{0, true},
	{1000, true},
	{179000, true},
	{179999, true},
	{180000, false},
	{181000, false},
	{3600000, false},
};

} // namespace

TEST_P(FirewallCheckAge, AnswerIsAcceptedOnlyWhileTheRequestIsYoung)
{
	m_registry.AddFirewallCheckRequest(kPeer);
	Advance(GetParam().ageMs);
	// The query comes before the take because a successful take uses up the request.
	EXPECT_EQ(m_registry.IsFirewallCheckPeer(kPeer), GetParam().accepted);
	EXPECT_FALSE(m_registry.IsFirewallCheckPeer(kOtherPeer));
	EXPECT_EQ(m_registry.TakeFirewallCheckRequest(kPeer), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Ages, FirewallCheckAge, ::testing::ValuesIn(kAges));

TEST_F(PeerRegistryTest, NothingIsAskedAtFirst)
{
	EXPECT_FALSE(m_registry.IsFirewallCheckPeer(kPeer));
	EXPECT_FALSE(m_registry.TakeFirewallCheckRequest(kPeer));
	EXPECT_EQ(m_registry.GetFirewallCheckRequestCount(), 0u);
}

TEST_F(PeerRegistryTest, AStaleRequestIsDroppedAtTheNextAdd)
{
	m_registry.AddFirewallCheckRequest(kPeer);
	Advance(100000);
	m_registry.AddFirewallCheckRequest(kOtherPeer);
	Advance(81000); // first 181 s old, second 81 s
	EXPECT_FALSE(m_registry.IsFirewallCheckPeer(kPeer));
	EXPECT_EQ(m_registry.GetFirewallCheckRequestCount(), 2u);

	// This add drops the 181 s old entry and appends a second one for kOtherPeer, so the count
	// goes 2 - 1 + 1 = 2.
	m_registry.AddFirewallCheckRequest(kOtherPeer);
	EXPECT_EQ(m_registry.GetFirewallCheckRequestCount(), 2u);
	EXPECT_TRUE(m_registry.IsFirewallCheckPeer(kOtherPeer));
}

TEST_F(PeerRegistryTest, ARequestOneSecondUnderItsLifetimeSurvivesTheNextAdd)
{
	m_registry.AddFirewallCheckRequest(kPeer);
	Advance(179000);
	m_registry.AddFirewallCheckRequest(kOtherPeer);
	EXPECT_EQ(m_registry.GetFirewallCheckRequestCount(), 2u);
	EXPECT_TRUE(m_registry.IsFirewallCheckPeer(kPeer));
}

TEST_F(PeerRegistryTest, EachRequestAdmitsOneAnswer)
{
	m_registry.AddFirewallCheckRequest(kPeer);
	m_registry.AddFirewallCheckRequest(kOtherPeer);
	// A repeated request is stored separately, not merged, which is why kPeer can be taken twice
	// below.
	m_registry.AddFirewallCheckRequest(kPeer);

	EXPECT_TRUE(m_registry.TakeFirewallCheckRequest(kPeer));
	EXPECT_TRUE(m_registry.IsFirewallCheckPeer(kPeer));
	EXPECT_TRUE(m_registry.TakeFirewallCheckRequest(kPeer));
	EXPECT_FALSE(m_registry.IsFirewallCheckPeer(kPeer));
	EXPECT_FALSE(m_registry.TakeFirewallCheckRequest(kPeer));

	EXPECT_TRUE(m_registry.TakeFirewallCheckRequest(kOtherPeer));
	EXPECT_EQ(m_registry.GetFirewallCheckRequestCount(), 0u);
}

TEST_F(PeerRegistryTest, TakingSkipsAStaleRequestOfTheSamePeer)
{
	m_registry.AddFirewallCheckRequest(kPeer);
	Advance(170000);
	m_registry.AddFirewallCheckRequest(kPeer);
	Advance(20000); // the first is 190 s old and still listed

	EXPECT_EQ(m_registry.GetFirewallCheckRequestCount(), 2u);
	// Has to pass over the 190 s old entry and use up the 20 s old one, leaving nothing valid for
	// the second take.
	EXPECT_TRUE(m_registry.TakeFirewallCheckRequest(kPeer));
	EXPECT_FALSE(m_registry.TakeFirewallCheckRequest(kPeer));
}

TEST_F(PeerRegistryTest, SpoofedRequestsCannotGrowTheListPastItsCap)
{
	const size_t cap = CPeerRegistry::kMaxFirewallCheckRequests;
	// The clock stands still here, so only the cap can evict entries: indexes 0 to 499 go, 500 to
	// cap + 499 stay.
	for (uint32 i = 0; i < cap + 500; ++i) {
		m_registry.AddFirewallCheckRequest(0x01000000 + i);
	}
	EXPECT_EQ(m_registry.GetFirewallCheckRequestCount(), cap);
	// The oldest were forgotten, the newest kept.
	EXPECT_FALSE(m_registry.IsFirewallCheckPeer(0x01000000));
	EXPECT_FALSE(m_registry.IsFirewallCheckPeer(0x01000000 + 499));
	EXPECT_TRUE(m_registry.IsFirewallCheckPeer(0x01000000 + 500));
	EXPECT_TRUE(m_registry.IsFirewallCheckPeer(0x01000000 + cap + 499));
}

TEST_F(PeerRegistryTest, RequestAgesSurviveThe32BitMillisecondWrap)
{
	// Starts 1000 ms before 2^32, so after 179000 ms the low 32 bits read just 178000, although
	// the request is 179 s old.
	m_clocks.SetMs((uint64(1) << 32) - 1000);
	m_registry.AddFirewallCheckRequest(kPeer);
	Advance(179000);
	EXPECT_TRUE(m_registry.IsFirewallCheckPeer(kPeer));
	Advance(2000);
	EXPECT_FALSE(m_registry.IsFirewallCheckPeer(kPeer));
}

TEST_F(PeerRegistryTest, NobodyIsBannedAndTheBuddyStatusIsNone)
{
	// Asks through the CKadPeerBans base, the view a caller that knows only that interface gets.
	const CKadPeerBans& bans = m_registry;
	for (uint32 ip : {0u, kPeer, 0x0100007Fu, 0xFFFFFFFFu}) {
		EXPECT_FALSE(bans.IsBanned(ip)) << std::hex << ip;
	}
	m_registry.AddFirewallCheckRequest(kPeer);
	EXPECT_FALSE(bans.IsBanned(kPeer));
	EXPECT_EQ(m_registry.GetBuddyStatus(), 0);
}
