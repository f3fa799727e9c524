#include "routing/RoutingZone.h"

#include "RoutingModel.h"
#include "RoutingTestSupport.h"
#include "platform/Clock.h"
#include "utils/TickCount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

using namespace routingtest;

namespace {

const uint64 START = 2000000;

const CUInt128 OWN_ID = MakeID(0x12345678u, 0x9ABCDEF0u, 0x0F1E2D3Cu, 0x4B5A6978u);

// A distance with the given leading bits (most significant first) and n in
// its low 32 bits.
CUInt128 WithPrefix(const std::vector<unsigned>& bits, uint32 n)
{
	CUInt128 distance(n);
	for (size_t i = 0; i < bits.size(); ++i) {
		distance.SetBitNumber(unsigned(i), bits[i]);
	}
	return distance;
}

class RoutingZoneTest : public ::testing::Test {
protected:
	RoutingZoneTest() : clocks(0, START), harness(OWN_ID) { harness.Create(); }

	void TearDown() override
	{
		harness.Destroy();
		EXPECT_TRUE(harness.timerMap.empty());
		EXPECT_TRUE(CRoutingBin::GetTrackedIPs().empty());
	}

	CRoutingZone& Root() { return harness.Root(); }

	bool AddAt(const CUInt128& distance, uint32 ip, uint8 version = 8)
	{
		return harness.AddPlain(AtDistance(OWN_ID, distance), ip, 4672, version);
	}

	CContact* At(const CUInt128& distance) { return Root().LookupContact(AtDistance(OWN_ID, distance)); }

	// Lets the contacts at these distances stop answering, then runs the
	// small timers of their leaves as the node would.
	void Expire(const std::vector<CUInt128>& distances)
	{
		clocks.AdvanceSeconds(10);
		for (const CUInt128& distance : distances) {
			CContact* contact = At(distance);
			ASSERT_NE(contact, nullptr);
			while (contact->GetType() < 4) {
				clocks.AdvanceSeconds(10);
				contact->CheckingType();
			}
		}
		clocks.AdvanceSeconds(121);
		std::set<CRoutingZone*> leaves;
		for (const CUInt128& distance : distances) {
			leaves.insert(TimerLeafFor(harness, distance));
		}
		for (CRoutingZone* leaf : leaves) {
			leaf->OnSmallTimer();
		}
	}

	bool SameLeaves() const
	{
		std::set<const CRoutingZone*> inMap;
		for (const auto& entry : harness.timerMap) {
			EXPECT_EQ(entry.first, entry.second);
			inMap.insert(entry.first);
		}
		const std::vector<const CRoutingZone*> leaves = Leaves(const_cast<RoutingHarness&>(harness).Root());
		return inMap == std::set<const CRoutingZone*>(leaves.begin(), leaves.end());
	}

	platform::ScopedFakeClocks clocks;
	RoutingHarness harness;
};

} // namespace

TEST_F(RoutingZoneTest, OwnIDIsNeverAdded)
{
	bool verified = true;
	EXPECT_FALSE(Root().AddUnfiltered(PublicIP(1), OWN_ID, 4672, 4662, 8, CKadUDPKey(), verified, false, false));
	EXPECT_FALSE(Root().AddUnfiltered(PublicIP(1), OWN_ID, 4672, 4662, 8, CKadUDPKey(), verified, true, false));
	EXPECT_EQ(Root().CountContacts(), 0u);
}

TEST_F(RoutingZoneTest, FullLeavesSplitNearTheOwnIDAndInTheFirstLevelsOnly)
{
	struct Case {
		const char* name;
		std::vector<unsigned> prefix;
		unsigned spreadBits;
		unsigned offered;
		unsigned stored;
	};
	// Below its prefix each contact takes its own pattern of spread bits.
	const Case cases[] = {
		{"next to the own ID", std::vector<unsigned>(100, 0), 0, 30, 30},
		{"zone index 8 at level 4", {1, 0, 0, 0}, 0, 11, 10},
		{"zone index 15 at level 4", {1, 1, 1, 1}, 0, 11, 10},
		{"zone index 4 at level 4, spread over level 5", {0, 1, 0, 0}, 1, 25, 20},
		{"zone index 1 at level 4, spread over levels 5 and 6", {0, 0, 0, 1}, 2, 48, 40},
	};
	for (const Case& c : cases) {
		harness.Destroy();
		harness.Create();
		for (unsigned i = 0; i < c.offered; ++i) {
			std::vector<unsigned> bits = c.prefix;
			for (unsigned b = 0; b < c.spreadBits; ++b) {
				bits.push_back((i >> b) & 1);
			}
			AddAt(WithPrefix(bits, i + 1), PublicIP(i));
		}
		EXPECT_EQ(Root().CountContacts(), c.stored) << c.name;
		EXPECT_TRUE(SameLeaves()) << c.name;
	}
}

TEST_F(RoutingZoneTest, TheEleventhContactSplitsTheRoot)
{
	for (uint32 i = 0; i < 10; ++i) {
		ASSERT_TRUE(AddAt(WithPrefix({i % 2}, i + 1), PublicIP(i)));
	}
	ASSERT_TRUE(Root().IsLeaf());
	ASSERT_TRUE(AddAt(WithPrefix({1}, 99), PublicIP(99)));
	ASSERT_FALSE(Root().IsLeaf());
	EXPECT_EQ(Root().GetSubZone(0)->GetBin()->GetSize(), 5u);
	EXPECT_EQ(Root().GetSubZone(1)->GetBin()->GetSize(), 6u);
	EXPECT_EQ(Root().GetSubZone(1)->GetZoneIndex(), CUInt128(1u));
	EXPECT_EQ(Root().GetSubZone(1)->GetLevel(), 1u);
	EXPECT_TRUE(SameLeaves());
	// A new zone runs its small timer after as many seconds as its index.
	EXPECT_EQ(Root().GetSubZone(1)->GetNextSmallTimer(), START + 1);
	EXPECT_EQ(Root().GetSubZone(1)->GetNextLargeTimer(), START + 10);
}

TEST_F(RoutingZoneTest, AddIfAcceptableChecksTheAddress)
{
	harness.filter.blocked.insert(wxUINT32_SWAP_ALWAYS(IP(8, 8, 4, 4)));
	struct Case {
		const char* name;
		uint32 ip;
		uint16 port;
		uint8 version;
		bool added;
	};
	const Case cases[] = {
		{"public", IP(8, 8, 8, 8), 4672, 8, true},
		{"loopback", IP(127, 0, 0, 1), 4672, 8, false},
		{"LAN", IP(192, 168, 1, 1), 4672, 8, false},
		{"multicast", IP(224, 0, 0, 1), 4672, 8, false},
		{"blocked by the IP filter", IP(8, 8, 4, 4), 4672, 8, false},
		{"port 53 from version 5", IP(9, 9, 9, 9), 53, 5, false},
		{"port 53 from version 6", IP(9, 9, 9, 10), 53, 6, true},
	};
	uint32 n = 0;
	for (const Case& c : cases) {
		bool verified = false;
		const CUInt128 id = AtDistance(OWN_ID, CUInt128(++n));
		EXPECT_EQ(Root().AddIfAcceptable(c.ip, id, c.port, 4662, c.version, CKadUDPKey(), verified, false, false),
			c.added) << c.name;
		EXPECT_EQ(Root().LookupContact(id) != nullptr, c.added) << c.name;
	}
}

TEST_F(RoutingZoneTest, UpdatesOfKnownContacts)
{
	const uint32 publicIP = 0x01020304u;
	harness.settings.publicIP = publicIP;
	const CKadUDPKey validKey(777, publicIP);

	struct Known {
		uint8 version;
		CKadUDPKey key;
		bool hello;
		bool verified;
	};
	struct Offer {
		uint32 ip;
		uint16 udpPort;
		uint16 tcpPort;
		uint8 version;
		CKadUDPKey key;
		bool verified;
		bool update;
	};
	struct Case {
		const char* name;
		Known known;
		Offer offer;
		bool result;
		bool refreshed;        // stored contact took the offer's address and ports
		bool verifiedAfter;
	};
	const uint32 home = PublicIP(1);
	const uint32 away = PublicIP(2);
	const uint32 taken = PublicIP(3);  // another contact's address
	const Case cases[] = {
		{"known contact without update", {8, CKadUDPKey(), false, false}, {away, 5000, 5001, 8, CKadUDPKey(), false, false},
			false, false, false},
		{"moves to a new address", {8, CKadUDPKey(), false, false}, {away, 5000, 5001, 8, CKadUDPKey(), false, true},
			true, true, false},
		{"a verified offer verifies", {8, CKadUDPKey(), false, false}, {away, 5000, 5001, 9, CKadUDPKey(), true, true},
			true, true, true},
		{"moving drops the verification", {8, CKadUDPKey(), false, true}, {away, 5000, 5001, 8, CKadUDPKey(), false, true},
			true, true, false},
		{"staying keeps the verification", {8, CKadUDPKey(), false, true}, {home, 5000, 5001, 8, CKadUDPKey(), false, true},
			true, true, true},
		{"a lower version is refused", {8, CKadUDPKey(), false, false}, {away, 5000, 5001, 7, CKadUDPKey(), false, true},
			false, false, false},
		{"an address in use is refused", {8, CKadUDPKey(), false, false}, {taken, 5000, 5001, 8, CKadUDPKey(), false, true},
			false, false, false},
		{"the same valid key", {8, validKey, false, false}, {away, 5000, 5001, 8, validKey, false, true}, true, true, false},
		{"another key for our address", {8, validKey, false, false},
			{away, 5000, 5001, 8, CKadUDPKey(778, publicIP), false, true}, false, false, false},
		{"no key against a valid key", {8, validKey, false, false}, {home, 5000, 5001, 8, CKadUDPKey(), false, true},
			false, false, false},
		{"a key for an old address proves nothing", {8, CKadUDPKey(777, 0x09090909u), false, false},
			{away, 5000, 5001, 8, CKadUDPKey(5, publicIP), false, true}, true, true, false},
		{"version 5 after a hello, unchanged", {5, CKadUDPKey(), true, true},
			{home, 4672, 4662, 5, CKadUDPKey(), false, true}, true, false, true},
		{"version 5 after a hello, from another IP", {5, CKadUDPKey(), true, false},
			{away, 4672, 4662, 5, CKadUDPKey(), false, true}, false, false, false},
		{"version 5 after a hello, other port", {5, CKadUDPKey(), true, false},
			{home, 4673, 4662, 5, CKadUDPKey(), false, true}, false, false, false},
		{"version 5 without a hello may move", {5, CKadUDPKey(), false, false},
			{away, 5000, 5001, 6, CKadUDPKey(), false, true}, true, true, false},
	};
	const CUInt128 id = AtDistance(OWN_ID, CUInt128(42u));
	for (const Case& c : cases) {
		harness.Destroy();
		harness.Create();
		ASSERT_TRUE(AddAt(CUInt128(43u), taken));
		bool knownVerified = c.known.verified;
		ASSERT_TRUE(Root().AddUnfiltered(home, id, 4672, 4662, c.known.version, c.known.key, knownVerified, false,
			c.known.hello)) << c.name;

		bool verified = c.offer.verified;
		EXPECT_EQ(Root().AddUnfiltered(c.offer.ip, id, c.offer.udpPort, c.offer.tcpPort, c.offer.version, c.offer.key,
			verified, c.offer.update, false), c.result) << c.name;
		const CContact* stored = Root().LookupContact(id);
		ASSERT_NE(stored, nullptr) << c.name;
		const bool moved = stored->GetUDPPort() == c.offer.udpPort && stored->GetIPAddress() == c.offer.ip
			&& stored->GetTCPPort() == c.offer.tcpPort && stored->GetVersion() == c.offer.version;
		EXPECT_EQ(moved, c.refreshed || (c.offer.ip == home && c.offer.udpPort == 4672 && c.offer.tcpPort == 4662
			&& c.offer.version == c.known.version)) << c.name;
		if (!c.refreshed) {
			EXPECT_EQ(stored->GetUDPKey(), c.known.key) << c.name;
		}
		EXPECT_EQ(stored->IsIPVerified(), c.result ? c.verifiedAfter : c.known.verified) << c.name;
		if (c.result) {
			EXPECT_EQ(verified, c.verifiedAfter) << c.name << ": the caller learns the stored flag";
			EXPECT_EQ(stored->GetType(), 2) << c.name << ": a refresh confirms the contact";
		} else {
			EXPECT_EQ(stored->GetType(), 3) << c.name;
		}
		EXPECT_EQ(Root().CountContacts(), 2u) << c.name;
	}
}

TEST_F(RoutingZoneTest, HelloFlagOfAnUpdateIsKept)
{
	const CUInt128 id = AtDistance(OWN_ID, CUInt128(42u));
	bool verified = false;
	ASSERT_TRUE(Root().AddUnfiltered(PublicIP(1), id, 4672, 4662, 8, CKadUDPKey(), verified, false, false));
	EXPECT_TRUE(Root().AddUnfiltered(PublicIP(1), id, 4672, 4662, 8, CKadUDPKey(), verified, true, true));
	EXPECT_TRUE(Root().LookupContact(id)->GetReceivedHelloPacket());
}

TEST_F(RoutingZoneTest, SiblingLeavesWithFewContactsMerge)
{
	struct Case {
		const char* name;
		std::vector<uint32> left;    // addresses that stay in the left leaf
		std::vector<uint32> right;
		unsigned merges;
	};
	const Case cases[] = {
		{"two and two", {PublicIP(1), PublicIP(2)}, {PublicIP(3), PublicIP(4)}, 1},
		{"four and none", {PublicIP(1), PublicIP(2), PublicIP(3), PublicIP(4)}, {}, 1},
		{"two and three", {PublicIP(1), PublicIP(2)}, {PublicIP(3), PublicIP(4), PublicIP(5)}, 0},
		{"two of one /24 on each side", {IP(1, 2, 3, 1), IP(1, 2, 3, 2)}, {IP(1, 2, 3, 3), IP(1, 2, 3, 4)}, 0},
		{"one and two of one /24", {IP(1, 2, 3, 1)}, {IP(1, 2, 3, 3), IP(1, 2, 3, 4)}, 0},
		{"two and one of one /24", {IP(1, 2, 3, 1), PublicIP(9)}, {IP(1, 2, 3, 3)}, 1},
		{"two of one LAN /24 on each side", {IP(192, 168, 3, 1), IP(192, 168, 3, 2)},
			{IP(192, 168, 3, 3), IP(192, 168, 3, 4)}, 1},
	};
	for (const Case& c : cases) {
		harness.Destroy();
		harness.Create();
		// Eleven fillers split the root; the listed contacts join them and
		// the fillers expire.
		std::vector<CUInt128> keep;
		std::vector<CUInt128> expire;
		uint32 n = 0;
		for (unsigned i = 0; i < 11; ++i) {
			expire.push_back(WithPrefix({i % 2}, ++n));
			ASSERT_TRUE(AddAt(expire.back(), PublicIP(100 + n))) << c.name;
		}
		for (unsigned side = 0; side < 2; ++side) {
			for (uint32 ip : side == 0 ? c.left : c.right) {
				keep.push_back(WithPrefix({side}, ++n));
				ASSERT_TRUE(AddAt(keep.back(), ip)) << c.name;
			}
		}
		ASSERT_FALSE(Root().IsLeaf()) << c.name;
		Expire(expire);
		ASSERT_EQ(Root().CountContacts(), c.left.size() + c.right.size()) << c.name;

		// A running search holds every contact while the merge pass runs.
		Kademlia::ContactMap held;
		Root().CollectClosest(4, OWN_ID, CUInt128(), 50, held, true, true);
		ASSERT_EQ(held.size(), keep.size()) << c.name;

		const uint64 now = GetKadTimeSeconds();
		EXPECT_EQ(Root().MergeSparseZones(), c.merges) << c.name;
		EXPECT_EQ(Root().IsLeaf(), c.merges == 1) << c.name;
		EXPECT_TRUE(SameLeaves()) << c.name;
		if (c.merges == 1) {
			EXPECT_EQ(Root().GetNextLargeTimer(), now + 10) << c.name;
		}
		for (const CUInt128& distance : keep) {
			CContact* contact = At(distance);
			ASSERT_NE(contact, nullptr) << c.name;
			EXPECT_EQ(contact->GetInUse(), 1u) << c.name;
		}
		EXPECT_EQ(CRoutingBin::GetTrackedIPs().size(), keep.size()) << c.name;
		for (auto& entry : held) {
			entry.second->DecUse();
		}
	}
}

TEST_F(RoutingZoneTest, MergingFoldsWholeSparseSubtrees)
{
	// Splits down to level 3 along the own ID, then everything but one
	// contact expires: three merges fold the tree back into the root.
	std::vector<CUInt128> all;
	for (uint32 i = 0; i < 13; ++i) {
		all.push_back(WithPrefix({0, 0, i % 2}, i + 1));
		ASSERT_TRUE(AddAt(all.back(), PublicIP(i)));
	}
	for (uint32 i = 0; i < 5; ++i) {
		all.push_back(WithPrefix({1}, 100 + i));
		ASSERT_TRUE(AddAt(all.back(), PublicIP(100 + i)));
	}
	ASSERT_GE(Leaves(Root()).size(), 4u);
	Expire(std::vector<CUInt128>(all.begin() + 1, all.end()));
	ASSERT_EQ(Root().CountContacts(), 1u);
	// Every leaf but one folds away: counted before the merge changes them.
	const size_t leaves = Leaves(Root()).size();
	EXPECT_EQ(Root().MergeSparseZones(), leaves - 1);
	EXPECT_TRUE(Root().IsLeaf());
	EXPECT_NE(At(all[0]), nullptr);
	EXPECT_TRUE(SameLeaves());
}

TEST_F(RoutingZoneTest, SmallTimerDeletesExpiredContactsNoSearchHolds)
{
	const CUInt128 held = CUInt128(1u);
	const CUInt128 free = CUInt128(2u);
	ASSERT_TRUE(AddAt(held, PublicIP(1)));
	ASSERT_TRUE(AddAt(free, PublicIP(2)));
	At(held)->IncUse();

	Expire({held, free});
	EXPECT_EQ(At(free), nullptr);
	ASSERT_NE(At(held), nullptr) << "a contact a search holds stays";
	EXPECT_EQ(CRoutingBin::GetTrackedIPs().count(PublicIP(2)), 0u);

	At(held)->DecUse();
	clocks.AdvanceSeconds(60);
	Root().OnSmallTimer();
	EXPECT_EQ(At(held), nullptr) << "released, it goes at the next pass";
	EXPECT_EQ(Root().CountContacts(), 0u);
}

TEST_F(RoutingZoneTest, SmallTimerChecksTheLeastRecentlyConfirmedContact)
{
	const uint32 publicIP = 0x05060708u;
	struct Case {
		const char* name;
		uint8 version;
		CKadUDPKey key;
		bool sent;
		bool withKeyAndTarget;
	};
	const Case cases[] = {
		{"version 8", 8, CKadUDPKey(99, publicIP), true, true},
		{"version 6", 6, CKadUDPKey(), true, true},
		{"version 5", 5, CKadUDPKey(), true, false},
		{"version 2", 2, CKadUDPKey(), true, false},
		{"version 1", 1, CKadUDPKey(), false, false},
	};
	for (const Case& c : cases) {
		harness.Destroy();
		harness.hellos.sent.clear();
		clocks.SetSeconds(START);
		harness.Create();
		const CUInt128 id = AtDistance(OWN_ID, CUInt128(7u));
		bool verified = false;
		ASSERT_TRUE(Root().AddUnfiltered(PublicIP(1), id, 4672, 4662, c.version, c.key, verified, false, false));
		CContact* contact = Root().LookupContact(id);

		// First pass: a contact without expiry gets one and goes to the end.
		Root().OnSmallTimer();
		EXPECT_EQ(contact->GetExpireTime(), START) << c.name;
		EXPECT_TRUE(harness.hellos.sent.empty()) << c.name;

		// Later: it is overdue, so its type rises and it is asked.
		clocks.SetSeconds(START + 20);
		Root().OnSmallTimer();
		EXPECT_EQ(contact->GetType(), 4) << c.name;
		EXPECT_EQ(contact->GetExpireTime(), START + 140) << c.name;
		ASSERT_EQ(harness.hellos.sent.size(), c.sent ? 1u : 0u) << c.name;
		if (c.sent) {
			const SentHello& hello = harness.hellos.sent[0];
			EXPECT_EQ(hello.opcode, 0x11) << c.name;
			EXPECT_EQ(hello.ip, PublicIP(1)) << c.name;
			EXPECT_EQ(hello.port, 4672) << c.name;
			EXPECT_EQ(hello.version, c.version) << c.name;
			EXPECT_FALSE(hello.requestAck) << c.name;
			EXPECT_EQ(hello.hasTarget, c.withKeyAndTarget) << c.name;
			EXPECT_EQ(hello.key, c.withKeyAndTarget ? c.key : CKadUDPKey()) << c.name;
			if (c.withKeyAndTarget) {
				EXPECT_EQ(hello.target, id) << c.name;
			}
		}
	}
}

TEST_F(RoutingZoneTest, SmallTimerMovesAConfirmedContactToTheEnd)
{
	ASSERT_TRUE(AddAt(CUInt128(1u), PublicIP(1)));
	ASSERT_TRUE(AddAt(CUInt128(2u), PublicIP(2)));
	At(CUInt128(1u))->RefreshType();
	Root().OnSmallTimer();
	EXPECT_EQ(Root().GetBin()->GetOldest(), At(CUInt128(2u)));
	EXPECT_TRUE(harness.hellos.sent.empty());
}

TEST_F(RoutingZoneTest, LargeTimerLooksUpInsideSparseOrNearZones)
{
	// Ten contacts under prefix 1000 fill a level-4 leaf with index 8.
	for (uint32 i = 0; i < 10; ++i) {
		ASSERT_TRUE(AddAt(WithPrefix({1, 0, 0, 0}, i + 1), PublicIP(i)));
	}
	ASSERT_TRUE(AddAt(WithPrefix({1, 0, 0, 1}, 50), PublicIP(50)));
	ASSERT_TRUE(AddAt(WithPrefix({1, 0, 0, 1}, 51), PublicIP(51)));
	ASSERT_TRUE(AddAt(WithPrefix({1, 0, 0, 1}, 52), PublicIP(52)));
	ASSERT_TRUE(AddAt(WithPrefix({1, 0, 0, 1, 1}, 53), PublicIP(53)));
	// Leaves: index 0 at level 1, 3 at level 2, 5 at level 3, 8 and 9 at
	// level 4; only the last two are deep, far and not sparse.
	ASSERT_EQ(Leaves(Root()).size(), 5u);
	const CUInt128 index8(8u);
	const CUInt128 index9(9u);
	unsigned started = 0;
	for (auto& entry : harness.timerMap) {
		CRoutingZone* leaf = entry.second;
		const bool full = leaf->GetZoneIndex() == index8 || leaf->GetZoneIndex() == index9;
		const size_t before = harness.lookups.targets.size();
		const bool result = leaf->OnLargeTimer();
		EXPECT_EQ(result, !full) << "zone " << leaf->GetZoneIndex().Get32BitChunk(3);
		ASSERT_EQ(harness.lookups.targets.size(), before + (result ? 1 : 0));
		if (result) {
			++started;
			EXPECT_TRUE(InZone(harness.lookups.targets.back() ^ OWN_ID, leaf->GetLevel(), leaf->GetZoneIndex()))
				<< "lookup target outside zone " << leaf->GetZoneIndex().Get32BitChunk(3);
		}
	}
	EXPECT_EQ(started, 3u);
}

TEST_F(RoutingZoneTest, InnerZonesHaveNoTimers)
{
	for (uint32 i = 0; i < 11; ++i) {
		ASSERT_TRUE(AddAt(WithPrefix({i % 2}, i + 1), PublicIP(i)));
	}
	EXPECT_FALSE(Root().OnLargeTimer());
	Root().OnSmallTimer();
	EXPECT_TRUE(harness.lookups.targets.empty());
	EXPECT_TRUE(harness.hellos.sent.empty());
}

TEST_F(RoutingZoneTest, PickRandomContactHonoursTypeAndVersion)
{
	struct Made {
		uint8 version;
		bool confirmed;  // type 2 instead of 3
	};
	const Made made[] = {{8, true}, {5, true}, {8, false}, {9, true}, {6, true}, {7, false}, {8, true}};
	for (uint32 i = 0; i < 7; ++i) {
		ASSERT_TRUE(AddAt(CUInt128(i + 1), PublicIP(i), made[i].version));
		if (made[i].confirmed) {
			At(CUInt128(i + 1))->RefreshType();
		}
	}
	struct Case {
		uint8 maxType;
		uint8 minVersion;
		std::set<uint32> expected;
	};
	const Case cases[] = {
		{3, 6, {1, 3, 4, 5, 6, 7}},
		{2, 6, {1, 4, 5, 7}},
		{2, 9, {4}},
		{2, 10, {}},
		{1, 0, {}},
	};
	for (const Case& c : cases) {
		std::set<uint32> seen;
		for (int draw = 0; draw < 400; ++draw) {
			const CContact* contact = Root().PickRandomContact(c.maxType, c.minVersion);
			if (contact) {
				seen.insert((contact->GetClientID() ^ OWN_ID).Get32BitChunk(3));
			}
		}
		EXPECT_EQ(seen, c.expected) << "type " << int(c.maxType) << " version " << int(c.minVersion);
	}
}

TEST_F(RoutingZoneTest, CollectClosestMatchesAFullSearch)
{
	std::mt19937 random(7);
	for (uint32 i = 0; i < 400; ++i) {
		const unsigned zeros = random() % 12;
		CUInt128 distance(random());
		distance.Set32BitChunk(0, uint32(random()) >> zeros);
		distance.Set32BitChunk(1, random());
		AddAt(distance, PublicIP(i));
	}
	unsigned verified = 0;
	for (const CContact* contact : AllContacts(Root())) {
		if (verified++ % 3 == 0) {
			const_cast<CContact*>(contact)->SetIPVerified(false);
		}
	}
	for (int round = 0; round < 40; ++round) {
		const CUInt128 target = MakeID(random(), random(), random(), random()) ^ (round % 2 ? OWN_ID : CUInt128());
		const unsigned maxCount = 1 + random() % 50;
		Kademlia::ContactMap result;
		Root().CollectClosest(3, target, target ^ OWN_ID, maxCount, result, true, true);

		std::vector<CUInt128> expected;
		for (const CContact* contact : AllContacts(Root())) {
			if (contact->IsIPVerified()) {
				expected.push_back(contact->GetClientID() ^ target);
			}
		}
		std::sort(expected.begin(), expected.end());
		expected.resize(std::min<size_t>(expected.size(), maxCount));
		std::vector<CUInt128> got;
		for (const auto& entry : result) {
			got.push_back(entry.first);
			EXPECT_EQ(entry.second->GetInUse(), 1u);
			entry.second->DecUse();
		}
		EXPECT_EQ(got, expected) << "round " << round;
	}
	for (const CContact* contact : AllContacts(Root())) {
		EXPECT_FALSE(contact->InUse());
	}
}

TEST_F(RoutingZoneTest, BootstrapContactsComeLeftLeafFirst)
{
	for (uint32 i = 0; i < 15; ++i) {
		ASSERT_TRUE(AddAt(WithPrefix({i < 7 ? 0u : 1u}, i + 1), PublicIP(i)));
	}
	Kademlia::ContactArray result;
	EXPECT_EQ(Root().GetBootstrapContacts(result, 20), 15u);
	ASSERT_EQ(result.size(), 15u);
	for (uint32 i = 0; i < 15; ++i) {
		EXPECT_EQ((result[i]->GetDistance()).GetBitNumber(0), i < 7 ? 0u : 1u) << i;
	}
	EXPECT_EQ(Root().GetBootstrapContacts(result, 9), 9u);
	EXPECT_EQ(result.size(), 9u);
}

TEST_F(RoutingZoneTest, AcceptsAnswerContact)
{
	const CUInt128 knownID = AtDistance(OWN_ID, CUInt128(5u));
	const CUInt128 verifiedID = AtDistance(OWN_ID, CUInt128(6u));
	ASSERT_TRUE(harness.AddPlain(knownID, PublicIP(1), 4672));
	ASSERT_TRUE(harness.AddPlain(verifiedID, PublicIP(2), 4672));
	Root().LookupContact(knownID)->SetIPVerified(false);
	struct Case {
		const char* name;
		CUInt128 id;
		uint32 ip;
		uint16 port;
		uint8 version;
		bool accepted;
	};
	const CUInt128 newID = AtDistance(OWN_ID, CUInt128(99u));
	const Case cases[] = {
		{"version 1", newID, PublicIP(50), 4672, 1, false},
		{"new contact", newID, PublicIP(50), 4672, 8, true},
		{"new contact at a known address", newID, PublicIP(1), 4672, 8, false},
		{"unverified known contact elsewhere", knownID, PublicIP(50), 4672, 8, true},
		{"unverified known contact, other port", knownID, PublicIP(1), 4673, 8, false},
		{"verified known contact elsewhere", verifiedID, PublicIP(50), 4672, 8, false},
		{"verified known contact at home", verifiedID, PublicIP(2), 4672, 8, true},
	};
	for (const Case& c : cases) {
		const CContact answer(c.id, CUInt128(3u), c.ip, c.port, 0, c.version, CKadUDPKey(), false);
		EXPECT_EQ(Root().AcceptsAnswerContact(answer), c.accepted) << c.name;
	}
}

TEST_F(RoutingZoneTest, LanAndVerificationOverTheWholeTable)
{
	EXPECT_TRUE(Root().IsAllLan()) << "an empty table";
	for (uint32 i = 0; i < 12; ++i) {
		bool verified = false;
		ASSERT_TRUE(Root().AddUnfiltered(IP(192, 168, 0, i + 1), AtDistance(OWN_ID, WithPrefix({i % 2}, i + 1)), 4672,
			4662, 8, CKadUDPKey(), verified, false, false));
	}
	ASSERT_FALSE(Root().IsLeaf());
	EXPECT_TRUE(Root().IsAllLan());
	ASSERT_TRUE(AddAt(WithPrefix({1}, 99), PublicIP(1)));
	EXPECT_FALSE(Root().IsAllLan());
	EXPECT_TRUE(Root().GetSubZone(0)->IsAllLan());

	Root().FlagAllVerified();
	for (const CContact* contact : AllContacts(Root())) {
		EXPECT_TRUE(contact->IsIPVerified());
	}
}

TEST_F(RoutingZoneTest, RandomAddsAgreeWithTheModel)
{
	std::mt19937 random(11);
	std::map<Verdict, unsigned> verdicts;
	for (uint32 i = 0; i < 3000; ++i) {
		CUInt128 distance = MakeID(random(), random(), random(), random());
		distance.Set32BitChunk(0, distance.Get32BitChunk(0) >> (random() % 32));
		// Crowded networks meet the diversity rules; the rest fill bins.
		const uint32 ip = random() % 3 ? IP(20 + random() % 2, 1, random() % 8, 1 + random() % 40)
									   : PublicIP(random() % 60000);
		const CUInt128 id = AtDistance(OWN_ID, distance);
		const Verdict verdict = PredictAdd(Root(), OWN_ID, id, ip);
		++verdicts[verdict];
		EXPECT_EQ(harness.AddPlain(id, ip), verdict == Verdict::Accepted) << verdict << " at " << i;
	}
	for (Verdict verdict : {Verdict::Accepted, Verdict::SameIP, Verdict::Subnet24Table, Verdict::Subnet24Bin,
			 Verdict::BinFull}) {
		EXPECT_GT(verdicts[verdict], 0u) << verdict << " never happened";
	}
}
