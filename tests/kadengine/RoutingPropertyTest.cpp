// Random sequences of adds, refreshes, expiries, search holds and merge
// passes against a model of which contacts the table holds. After every step
// the tree must be consistent: each contact in the leaf of its distance
// prefix, bins of at most 10 with at most two contacts of one public /24,
// the shared per-address and per-/24 counts equal to what is stored, and
// the node's timer map equal to the set of leaves.

#include "RoutingModel.h"
#include "RoutingTestSupport.h"
#include "platform/Clock.h"
#include "utils/TickCount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

using namespace routingtest;

namespace {

const CUInt128 OWN_ID = MakeID(0xC0FFEE00u, 0x11111111u, 0x22222222u, 0x33333333u);

void CheckZone(const CRoutingZone& zone, std::map<uint32, uint32>& ips, std::map<uint32, uint32>& subnets,
	std::set<CUInt128>& ids, std::set<const CRoutingZone*>& leaves)
{
	if (!zone.IsLeaf()) {
		ASSERT_EQ(zone.GetBin(), nullptr);
		for (unsigned side = 0; side < 2; ++side) {
			const CRoutingZone* sub = zone.GetSubZone(side);
			ASSERT_NE(sub, nullptr);
			ASSERT_EQ(sub->GetLevel(), zone.GetLevel() + 1);
			CUInt128 index(zone.GetZoneIndex());
			index.ShiftLeft(1);
			index.Add(CUInt128(side));
			ASSERT_EQ(sub->GetZoneIndex(), index);
			CheckZone(*sub, ips, subnets, ids, leaves);
		}
		return;
	}
	leaves.insert(&zone);
	const Kademlia::ContactArray& contacts = zone.GetBin()->GetContacts();
	ASSERT_LE(contacts.size(), 10u);
	std::map<uint32, unsigned> inBin24;
	for (const CContact* contact : contacts) {
		ASSERT_EQ(contact->GetDistance(), contact->GetClientID() ^ OWN_ID);
		ASSERT_TRUE(InZone(contact->GetDistance(), zone.GetLevel(), zone.GetZoneIndex()))
			<< "contact outside the leaf of its prefix at level " << zone.GetLevel();
		const uint32 ip = contact->GetIPAddress();
		++ips[ip];
		++subnets[ip & 0xFFFFFF00u];
		if (!IsLanHost(ip)) {
			ASSERT_LE(++inBin24[ip >> 8], 2u) << "three of one /24 in a bin";
		}
		ASSERT_TRUE(ids.insert(contact->GetClientID()).second) << "a contact listed twice";
	}
}

class RoutingSequence {
public:
	explicit RoutingSequence(uint32 seed) : m_random(seed), m_clocks(0, 3000000), m_harness(OWN_ID)
	{
		m_harness.Create();
	}

	void Run(unsigned steps)
	{
		for (unsigned step = 0; step < steps && !::testing::Test::HasFatalFailure(); ++step) {
			m_clocks.AdvanceSeconds(m_random() % 40);
			// Growing and shrinking phases, so that both splits and merges
			// happen.
			const bool growing = step / 150 % 2 == 0;
			const unsigned op = m_random() % 100;
			if (op < (growing ? 45u : 5u)) {
				Add();
			} else if (op < (growing ? 60u : 15u)) {
				Refresh();
			} else if (op < (growing ? 72u : 65u)) {
				Expire(growing ? 2 : 8, !growing);
			} else if (op < 80) {
				Hold();
			} else if (op < 87) {
				Release();
			} else {
				Merge();
			}
			Check();
		}
		while (!m_holds.empty()) {
			Release();
		}
		m_harness.Destroy();
		EXPECT_TRUE(CRoutingBin::GetTrackedIPs().empty());
		EXPECT_TRUE(CRoutingBin::GetTrackedSubnets().empty());
		EXPECT_TRUE(m_harness.timerMap.empty());
	}

	std::map<std::string, unsigned> counts;

private:
	CRoutingZone& Root() { return m_harness.Root(); }

	uint32 RandomIP()
	{
		switch (m_random() % 5) {
		case 0:
		case 1:
			return IP(30, 2, 0, 1 + m_random() % 60);  // a crowded network
		case 2:
			return IP(192, 168, m_random() % 2, 1 + m_random() % 200);              // LAN
		default:
			return PublicIP(m_random() % 50000);
		}
	}

	CUInt128 RandomDistance()
	{
		CUInt128 distance = MakeID(m_random(), m_random(), m_random(), m_random());
		// Mostly near the own ID, where the tree grows deep.
		const unsigned zeros = m_random() % 3 ? m_random() % 24 : 100 + m_random() % 20;
		for (unsigned bit = 0; bit < zeros; ++bit) {
			distance.SetBitNumber(bit, 0);
		}
		return distance;
	}

	void Add()
	{
		const CUInt128 id = m_random() % 10 == 0 && !m_model.empty() ? Pick() : RandomDistance() ^ OWN_ID;
		const uint32 ip = RandomIP();
		const Verdict expected = PredictAdd(Root(), OWN_ID, id, ip);
		bool verified = m_random() % 2;
		const bool added = Root().AddUnfiltered(ip, id, 1 + m_random() % 65535, 4662, 2 + m_random() % 8,
			CKadUDPKey(), verified, false, false);
		ASSERT_EQ(added, expected == Verdict::Accepted);
		if (added) {
			m_model.insert(id);
		}
		++counts[added ? "added" : "refused"];
	}

	void Refresh()
	{
		if (m_model.empty()) {
			return;
		}
		const CUInt128 id = Pick();
		const CContact* known = Root().LookupContact(id);
		ASSERT_NE(known, nullptr);
		const uint32 ip = m_random() % 2 ? known->GetIPAddress() : RandomIP();
		const uint8 version = uint8(known->GetVersion() + m_random() % 2);
		bool verified = false;
		const bool refreshed = Root().AddUnfiltered(ip, id, 4672, 4662, version, CKadUDPKey(), verified, true, false);
		const CContact* after = Root().LookupContact(id);
		ASSERT_EQ(after, known) << "a refresh never replaces the contact object";
		if (refreshed) {
			ASSERT_EQ(after->GetIPAddress(), ip);
			ASSERT_EQ(after->GetUDPPort(), 4672);
		}
		++counts[refreshed ? "refreshed" : "refresh refused"];
	}

	// Sparing the crowded network leaves sparse leaves whose contacts share
	// a /24, the case where a merge must not go ahead.
	void Expire(unsigned most, bool spareCrowd)
	{
		if (m_model.empty()) {
			return;
		}
		std::set<CRoutingZone*> leaves;
		for (unsigned n = 1 + m_random() % most; n > 0 && !m_model.empty(); --n) {
			CUInt128 id = Pick();
			for (int tries = 0; spareCrowd && tries < 20 && (Root().LookupContact(id)->GetIPAddress() >> 8) == IP(0, 30, 2, 0);
				 ++tries) {
				id = Pick();
			}
			CContact* contact = Root().LookupContact(id);
			while (contact->GetType() < 4) {
				m_clocks.AdvanceSeconds(10);
				contact->CheckingType();
			}
			leaves.insert(TimerLeafFor(m_harness, id ^ OWN_ID));
		}
		m_clocks.AdvanceSeconds(121);
		const uint64 now = GetKadTimeSeconds();
		for (CRoutingZone* leaf : leaves) {
			ASSERT_NE(leaf, nullptr);
			std::set<CUInt128> gone;
			for (const CContact* contact : leaf->GetBin()->GetContacts()) {
				if (contact->GetType() == 4 && contact->GetExpireTime() && contact->GetExpireTime() <= now
					&& !contact->InUse()) {
					gone.insert(contact->GetClientID());
				}
			}
			leaf->OnSmallTimer();
			for (const CUInt128& id : gone) {
				m_model.erase(id);
			}
			counts["expired"] += unsigned(gone.size());
		}
	}

	void Hold()
	{
		const CUInt128 target = RandomDistance() ^ OWN_ID;
		m_holds.emplace_back();
		Root().CollectClosest(3, target, target ^ OWN_ID, 1 + m_random() % 20, m_holds.back(), true, true);
		++counts["holds"];
	}

	void Release()
	{
		if (m_holds.empty()) {
			return;
		}
		const size_t n = m_random() % m_holds.size();
		for (auto& entry : m_holds[n]) {
			entry.second->DecUse();
		}
		m_holds.erase(m_holds.begin() + long(n));
	}

	void Merge()
	{
		counts["merges"] += Root().MergeSparseZones();
	}

	CUInt128 Pick()
	{
		auto it = m_model.begin();
		std::advance(it, long(m_random() % m_model.size()));
		return *it;
	}

	void Check()
	{
		std::map<uint32, uint32> ips;
		std::map<uint32, uint32> subnets;
		std::set<CUInt128> ids;
		std::set<const CRoutingZone*> leaves;
		CheckZone(Root(), ips, subnets, ids, leaves);
		ASSERT_EQ(ips, CRoutingBin::GetTrackedIPs());
		ASSERT_EQ(subnets, CRoutingBin::GetTrackedSubnets());
		std::set<const CRoutingZone*> timed;
		for (const auto& entry : m_harness.timerMap) {
			ASSERT_EQ(entry.first, entry.second);
			timed.insert(entry.first);
		}
		ASSERT_EQ(timed, leaves) << "the timer map must hold exactly the leaves";
		ASSERT_EQ(ids, m_model);
		ASSERT_EQ(Root().CountContacts(), m_model.size());
		// Every contact a search holds is still in the table.
		for (const Kademlia::ContactMap& hold : m_holds) {
			for (const auto& entry : hold) {
				ASSERT_EQ(Root().LookupContact(entry.second->GetClientID()), entry.second);
				ASSERT_TRUE(entry.second->InUse());
			}
		}
	}

	std::mt19937 m_random;
	platform::ScopedFakeClocks m_clocks;
	RoutingHarness m_harness;
	std::set<CUInt128> m_model;
	std::vector<Kademlia::ContactMap> m_holds;
};

} // namespace

TEST(RoutingPropertyTest, RandomSequencesKeepTheTreeConsistent)
{
	std::map<std::string, unsigned> totals;
	for (uint32 seed = 1; seed <= 8; ++seed) {
		RoutingSequence sequence(seed);
		sequence.Run(600);
		ASSERT_FALSE(::testing::Test::HasFailure()) << "seed " << seed;
		for (const auto& count : sequence.counts) {
			totals[count.first] += count.second;
		}
	}
	// The sequences must have reached every kind of step.
	for (const char* kind : {"added", "refused", "refreshed", "refresh refused", "expired", "holds", "merges"}) {
		EXPECT_GT(totals[kind], 0u) << kind;
	}
}
