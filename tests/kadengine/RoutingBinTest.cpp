/*
 * Tests the routing bin: which contacts it accepts, how it changes, reorders and collects them,
 * and how it keeps the counts per IP and per /24 that all bins share as static state. The fixture
 * makes contacts with rising IDs, offers them to numbered bins created on demand, and deletes at
 * the end those that no bin owns. An accepted contact belongs to its bin until it is dropped or
 * the bin is told to keep contacts; a test that takes one out must then put it in loose. Every
 * test has to leave the shared counts empty, since the next one starts from them.
 */
#include "routing/RoutingBin.h"

#include "RoutingTestSupport.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace routingtest;

namespace {

// Bins of one table, their contacts, and the check that the shared counts
// return to nothing once the bins are gone.
class RoutingBinTest : public ::testing::Test {
protected:
	RoutingBinTest() : clocks(0, 500000) {}

	void TearDown() override
	{
		// Destroying the bins gives back their share of the static counts, so it must come before
		// the checks below.
		bins.clear();
		for (CContact* contact : loose) {
			delete contact;
		}
		EXPECT_TRUE(CRoutingBin::GetTrackedIPs().empty());
		EXPECT_TRUE(CRoutingBin::GetTrackedSubnets().empty());
	}

	// Creates every bin up to n, so Bin(5) on an empty table makes six. The bins are held by
	// pointer, so a reference returned earlier stays valid when the vector grows.
	CRoutingBin& Bin(size_t n)
	{
		while (bins.size() <= n) {
			bins.emplace_back(new CRoutingBin);
		}
		return *bins[n];
	}

	// The caller owns the result. IDs count up from 1 in each test, so no two contacts made here
	// share one and the order of creation is also the order of IDs.
	CContact* Make(uint32 ip, bool verified = true)
	{
		return new CContact(CUInt128(++nextID), CUInt128(), ip, 4672, 4662, 8, CKadUDPKey(), verified);
	}

	// Adds to the bin; a refused contact is kept for deletion at the end.
	bool Add(size_t bin, uint32 ip, CContact** made = nullptr)
	{
		CContact* contact = Make(ip);
		// Filled in before the bin decides, so the caller gets the contact even when it is
		// refused.
		if (made) {
			*made = contact;
		}
		const bool taken = Bin(bin).AddContact(contact);
		if (!taken) {
			loose.push_back(contact);
		}
		return taken;
	}

	// Declared before bins, so the fake clocks are set up first and outlast the bins.
	platform::ScopedFakeClocks clocks;
	std::vector<std::unique_ptr<CRoutingBin>> bins;
	std::vector<CContact*> loose;
	uint32 nextID = 0;
};

} // namespace

TEST_F(RoutingBinTest, DiversityRules)
{
	struct Placed {
		size_t bin;
		uint32 ip;
	};
	struct Case {
		const char* name;
		std::vector<Placed> before;
		uint32 newIP;
		bool accepted;
	};
	std::vector<Placed> publicSubnetOverTable;   // 10 of 1.2.3.x, two per bin in bins 1-5
	std::vector<Placed> lanSubnetOverTable;      // 10 of 192.168.7.x likewise
	std::vector<Placed> nineOfSubnet;
	std::vector<Placed> fullBin;
	// i / 2 puts two contacts in each of bins 1 to 5: i = 0 and 1 go to bin 1, i = 8 and 9 to bin
	// 5. That stays within the limit of two per bin and leaves bin 0 empty, so only the limit of
	// ten per table can refuse the new contact there.
	for (unsigned i = 0; i < 10; ++i) {
		publicSubnetOverTable.push_back({1 + i / 2, IP(1, 2, 3, 10 + i)});
		lanSubnetOverTable.push_back({1 + i / 2, IP(192, 168, 7, 10 + i)});
		if (i < 9) {
			nineOfSubnet.push_back({1 + i / 2, IP(1, 2, 3, 10 + i)});
		}
		fullBin.push_back({0, PublicIP(i)});
	}
	const std::vector<Case> cases = {
		{"second of a public /24 in a bin", {{0, IP(1, 2, 3, 4)}}, IP(1, 2, 3, 5), true},
		{"third of a public /24 in a bin", {{0, IP(1, 2, 3, 4)}, {0, IP(1, 2, 3, 5)}}, IP(1, 2, 3, 6), false},
		{"third of 192.168.1.x in a bin", {{0, IP(192, 168, 1, 4)}, {0, IP(192, 168, 1, 5)}}, IP(192, 168, 1, 6),
			true},
		{"third of 10.0.0.x in a bin", {{0, IP(10, 0, 0, 4)}, {0, IP(10, 0, 0, 5)}}, IP(10, 0, 0, 6), true},
		{"third of a /24 next to a LAN range", {{0, IP(172, 32, 0, 4)}, {0, IP(172, 32, 0, 5)}}, IP(172, 32, 0, 6),
			false},
		{"same public IP in another bin", {{1, IP(1, 2, 3, 4)}}, IP(1, 2, 3, 4), false},
		{"same LAN IP in another bin", {{1, IP(192, 168, 1, 4)}}, IP(192, 168, 1, 4), false},
		{"tenth of a public /24 in the table", nineOfSubnet, IP(1, 2, 3, 99), true},
		{"eleventh of a public /24 in the table", publicSubnetOverTable, IP(1, 2, 3, 99), false},
		{"eleventh of a LAN /24 in the table", lanSubnetOverTable, IP(192, 168, 7, 99), true},
		{"eleventh contact of a bin", fullBin, PublicIP(100), false},
	};
	for (const Case& c : cases) {
		for (const Placed& placed : c.before) {
			ASSERT_TRUE(Add(placed.bin, placed.ip)) << c.name;
		}
		EXPECT_EQ(Add(0, c.newIP), c.accepted) << c.name;
		// The cases reuse the same subnets, and the counts are shared, so contacts left over from
		// one case would change the verdict of the next.
		bins.clear();
		EXPECT_TRUE(CRoutingBin::GetTrackedIPs().empty()) << c.name;
	}
}

TEST_F(RoutingBinTest, SameClientIDIsRefused)
{
	CContact* first = nullptr;
	ASSERT_TRUE(Add(0, PublicIP(1), &first));
	// Built by hand because Make gives each contact a new ID. The IP differs from the first one's,
	// so only the equal ID can cause the refusal.
	CContact* twin = new CContact(first->GetClientID(), CUInt128(), PublicIP(2), 4672, 4662, 8, CKadUDPKey(), true);
	loose.push_back(twin);
	EXPECT_FALSE(Bin(0).AddContact(twin));
	EXPECT_EQ(Bin(0).GetSize(), 1u);
}

TEST_F(RoutingBinTest, TrackingCountsFollowContacts)
{
	CContact* a = nullptr;
	ASSERT_TRUE(Add(0, IP(1, 2, 3, 4), &a));
	ASSERT_TRUE(Add(1, IP(1, 2, 3, 5)));
	EXPECT_EQ(CRoutingBin::GetTrackedIPs().size(), 2u);
	// Subnets are keyed by the address with its last byte zero, and the count adds up contacts
	// from both bins.
	EXPECT_EQ(CRoutingBin::GetTrackedSubnets().at(IP(1, 2, 3, 0)), 2u);

	Bin(0).DropContact(a);
	// A dropped contact no longer belongs to the bin, so the test has to see to its deletion.
	loose.push_back(a);
	EXPECT_EQ(CRoutingBin::GetTrackedIPs().count(IP(1, 2, 3, 4)), 0u);
	EXPECT_EQ(CRoutingBin::GetTrackedSubnets().at(IP(1, 2, 3, 0)), 1u);
	EXPECT_TRUE(CRoutingBin::PassesGlobalLimits(IP(1, 2, 3, 4)));
	EXPECT_FALSE(CRoutingBin::PassesGlobalLimits(IP(1, 2, 3, 5)));
}

TEST_F(RoutingBinTest, DroppingWithoutTrackingKeepsTheCounts)
{
	CContact* a = nullptr;
	ASSERT_TRUE(Add(0, PublicIP(1), &a));
	// With true as second argument the contact leaves the bin but its IP stays counted.
	Bin(0).DropContact(a, true);
	EXPECT_EQ(Bin(0).GetSize(), 0u);
	EXPECT_EQ(CRoutingBin::GetTrackedIPs().count(PublicIP(1)), 1u);
	// Takes back by hand the count that the drop left behind; otherwise the check in TearDown
	// would fail.
	CRoutingBin::AdjustGlobalTracking(PublicIP(1), false);
	loose.push_back(a);
}

TEST_F(RoutingBinTest, KeptContactsOutliveTheirBin)
{
	CContact* a = nullptr;
	ASSERT_TRUE(Add(0, PublicIP(1), &a));
	Bin(0).SetKeepContacts(true);
	// The bin goes and its counts with it, but the contact object stays alive and readable, and
	// the test now owns it.
	bins.clear();
	EXPECT_TRUE(CRoutingBin::GetTrackedIPs().empty());
	EXPECT_EQ(a->GetIPAddress(), PublicIP(1));
	loose.push_back(a);
}

TEST_F(RoutingBinTest, ChangeContactIPAddress)
{
	struct Case {
		const char* name;
		std::vector<uint32> sameBin;    // other contacts of the moving contact's bin
		std::vector<uint32> otherBins;  // contacts elsewhere in the table, two per bin
		uint32 from;
		uint32 to;
		bool moved;
	};
	std::vector<uint32> tenOfNewSubnet;
	for (unsigned i = 0; i < 10; ++i) {
		tenOfNewSubnet.push_back(IP(5, 6, 7, 10 + i));
	}
	const std::vector<Case> cases = {
		{"to the same IP", {}, {}, IP(1, 2, 3, 4), IP(1, 2, 3, 4), true},
		{"to a free IP", {}, {}, IP(1, 2, 3, 4), IP(5, 6, 7, 8), true},
		{"to an IP in use elsewhere", {}, {IP(5, 6, 7, 8)}, IP(1, 2, 3, 4), IP(5, 6, 7, 8), false},
		{"to an IP in use in the bin", {IP(5, 6, 7, 8)}, {}, IP(1, 2, 3, 4), IP(5, 6, 7, 8), false},
		{"into a /24 the bin holds twice", {IP(5, 6, 7, 1), IP(5, 6, 7, 2)}, {}, IP(1, 2, 3, 4), IP(5, 6, 7, 8),
			false},
		{"into a /24 the bin holds once", {IP(5, 6, 7, 1)}, {}, IP(1, 2, 3, 4), IP(5, 6, 7, 8), true},
		{"within its own full /24", {IP(1, 2, 3, 1)}, {}, IP(1, 2, 3, 4), IP(1, 2, 3, 9), true},
		{"into a /24 the table holds ten times", {}, tenOfNewSubnet, IP(1, 2, 3, 4), IP(5, 6, 7, 99), false},
		{"into a LAN /24 the bin holds twice", {IP(192, 168, 0, 1), IP(192, 168, 0, 2)}, {}, IP(1, 2, 3, 4),
			IP(192, 168, 0, 3), true},
	};
	for (const Case& c : cases) {
		CContact* moving = nullptr;
		ASSERT_TRUE(Add(0, c.from, &moving)) << c.name;
		for (uint32 ip : c.sameBin) {
			ASSERT_TRUE(Add(0, ip)) << c.name;
		}
		for (size_t i = 0; i < c.otherBins.size(); ++i) {
			// Fills from bin 1 upwards, two per bin, so that ten contacts of one /24 fit and none
			// of them counts against bin 0.
			ASSERT_TRUE(Add(1 + i / 2, c.otherBins[i])) << c.name;
		}
		EXPECT_EQ(Bin(0).ChangeContactIPAddress(moving, c.to), c.moved) << c.name;
		// A move to the same IP reports success but changes nothing, so the contact also stays
		// verified.
		const bool changed = c.moved && c.from != c.to;
		EXPECT_EQ(moving->GetIPAddress(), changed ? c.to : c.from) << c.name;
		EXPECT_EQ(moving->IsIPVerified(), !changed) << c.name << ": a moved contact must prove its address again";
		EXPECT_EQ(CRoutingBin::GetTrackedIPs().count(c.from), changed ? 0u : 1u) << c.name;
		const bool toInUse = c.to == c.from || std::count(c.sameBin.begin(), c.sameBin.end(), c.to) > 0
			|| std::count(c.otherBins.begin(), c.otherBins.end(), c.to) > 0;
		EXPECT_EQ(CRoutingBin::GetTrackedIPs().count(c.to), changed || toInUse ? 1u : 0u) << c.name;
		bins.clear();
	}
}

TEST_F(RoutingBinTest, SetAliveConfirmsAndMovesToTheEnd)
{
	CContact* first = nullptr;
	CContact* second = nullptr;
	ASSERT_TRUE(Add(0, PublicIP(1), &first));
	ASSERT_TRUE(Add(0, PublicIP(2), &second));
	ASSERT_EQ(Bin(0).GetOldest(), first);

	// Looked up by client ID: another object with the same ID will do.
	CContact probe(first->GetClientID(), CUInt128(), PublicIP(9), 1, 1, 8, CKadUDPKey(), false);
	Bin(0).SetAlive(&probe);
	EXPECT_EQ(Bin(0).GetOldest(), second);
	EXPECT_EQ(Bin(0).GetContacts().back(), first);
	// Both contacts start at type 3, as the untouched probe still shows; only the one stored in
	// the bin is confirmed.
	EXPECT_EQ(first->GetType(), 2);
	EXPECT_EQ(probe.GetType(), 3);
}

TEST_F(RoutingBinTest, CollectClosest)
{
	// IDs 1..6 against target 0: the distance is the ID itself.
	for (uint32 i = 1; i <= 6; ++i) {
		CContact* contact = nullptr;
		ASSERT_TRUE(Add(0, PublicIP(i), &contact));
		// ID 2 is the one unverified contact and must be missing from every result below.
		if (i == 2) {
			contact->SetIPVerified(false);
		}
		if (i >= 4) {
			contact->RefreshType();  // type 2
		}
	}
	struct Case {
		const char* name;
		uint8 maxType;
		unsigned maxCount;
		std::vector<uint32> ids;
	};
	// IDs 1 to 3 keep type 3 and IDs 4 to 6 have type 2. A maximum of 4 therefore admits all but
	// the unverified 2, and cutting that to three gives 1, 3, 4; a maximum of 2 leaves 4, 5, 6.
	const Case cases[] = {
		{"verified contacts of any type", 4, 10, {1, 3, 4, 5, 6}},
		{"the closest three", 4, 3, {1, 3, 4}},
		{"only answered contacts", 2, 10, {4, 5, 6}},
		{"only answered, closest two", 2, 2, {4, 5}},
		{"none of type 0", 0, 10, {}},
	};
	for (const Case& c : cases) {
		Kademlia::ContactMap result;
		// The first flag empties the result before collecting, the second puts a hold on each
		// returned contact.
		Bin(0).CollectClosest(c.maxType, CUInt128(), c.maxCount, result, true, true);
		std::vector<uint32> ids;
		for (const auto& entry : result) {
			ids.push_back(entry.second->GetClientID().Get32BitChunk(3));
			EXPECT_EQ(entry.first, entry.second->GetClientID()) << c.name;
		}
		EXPECT_EQ(ids, c.ids) << c.name;
		// Exactly the returned contacts carry a hold.
		for (CContact* contact : Bin(0).GetContacts()) {
			const bool returned = result.count(contact->GetClientID()) > 0;
			EXPECT_EQ(contact->GetInUse(), returned ? 1u : 0u) << c.name;
			if (returned) {
				// Releases the hold, so the next case again starts from a use count of 0.
				contact->DecUse();
			}
		}
	}
}

TEST_F(RoutingBinTest, CollectClosestOfUnverifiedContactsIsEmpty)
{
	for (uint32 i = 0; i < 3; ++i) {
		Bin(0).AddContact(Make(PublicIP(i), false));
	}
	Kademlia::ContactMap result;
	// Type and count would let all three through, so only the missing verification keeps them out.
	Bin(0).CollectClosest(4, CUInt128(), 3, result, true, false);
	EXPECT_TRUE(result.empty());
}

TEST_F(RoutingBinTest, CollectClosestCanExtendAnEarlierResult)
{
	ASSERT_TRUE(Add(0, PublicIP(1)));
	ASSERT_TRUE(Add(1, PublicIP(2)));
	Kademlia::ContactMap result;
	Bin(0).CollectClosest(4, CUInt128(), 5, result, true, false);
	// With false the contact of bin 1 joins the one from bin 0, giving two. The same call with
	// true then starts afresh and leaves one. No holds are taken, so none need releasing.
	Bin(1).CollectClosest(4, CUInt128(), 5, result, false, false);
	EXPECT_EQ(result.size(), 2u);
	Bin(1).CollectClosest(4, CUInt128(), 5, result, true, false);
	EXPECT_EQ(result.size(), 1u);
}
