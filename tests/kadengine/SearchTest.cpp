/*
 * Drives CSearch against a routing table on fake clocks and compares the packets recorded in
 * host.sent with the expected ones. A test places contacts at chosen distances from TARGET and
 * registers a search, which sends its first requests at once. After that the search moves on
 * through ProcessResponse, which brings in an answer, and Advance, which does the timed work once
 * the clock has moved. Clearing host.sent between steps leaves only the packets of the step under
 * test. Searches hold routing contacts, so tests that rebuild the table end the searches first.
 */
#include "kademlia/Search.h"

#include "KadDebugLogCapture.h"
#include "SearchTestSupport.h"
#include "net/Opcodes.h"

#include <gtest/gtest.h>

using namespace searchtest;

namespace {

const CUInt128 TARGET = MakeID(0x00800000u, 0x11111111u, 0x22222222u, 0x33333333u);
// Not empty, so an empty key in a recorded packet shows that the search left the key out, not that
// the contact had none.
const CKadUDPKey KEY(0xCAFEF00Du, 0x01020304u);

// The helpers work in distances. An id is TARGET XOR distance, so XOR with TARGET gives the
// distance back. The maps a search exposes (candidates, asked, answered, nearest) are keyed by
// that distance, not by the id, which is why the tests look entries up with D(n).
class SearchTest : public SearchFixture {
protected:
	// A verified routing contact at distance from TARGET, with KEY.
	CContact* Add(const CUInt128& distance, uint32 ip, uint8 version = 8, uint16 port = 4672)
	{
		bool verified = true;
		const CUInt128 id = TARGET ^ distance;
		EXPECT_TRUE(routing.Root().AddUnfiltered(ip, id, port, port, version, KEY, verified, false, false));
		// EXPECT_TRUE does not stop the test when the insert is refused, so callers whose address
		// or distance varies assert on this pointer before using it.
		return routing.Root().LookupContact(id);
	}

	// Registers a search for TARGET and returns it with its first requests already recorded in
	// host.sent. The manager owns the search, so the pointer must not be used after
	// EndAllSearches.
	CSearch* Start(Kademlia::SearchKind kind)
	{
		std::unique_ptr<CSearch> search(new CSearch(host, TARGET));
		search->SetSearchKind(kind);
		// Taken before the move, which leaves the unique_ptr empty.
		CSearch* started = search.get();
		EXPECT_TRUE(CSearchManager::RegisterSearch(std::move(search)));
		return started;
	}

	// Delivers an answer as if it came from the sender's own address and UDP port, which is how
	// the search recognises whom it asked. Without the last argument it is an answer that names no
	// contacts.
	void Answer(CSearch* search, const CContact* sender, LookupContactList contacts = {})
	{
		search->ProcessResponse(sender->GetIPAddress(), sender->GetUDPPort(), std::move(contacts));
	}

	// Takes plain pairs because the contacts are held by unique_ptr, which cannot be copied out of
	// an initializer list.
	LookupContactList Contacts(std::initializer_list<std::pair<CUInt128, uint32>> distanceAndIP)
	{
		LookupContactList list;
		for (const auto& entry : distanceAndIP) {
			list.push_back(AnswerContact(TARGET, entry.first, entry.second));
		}
		return list;
	}

	// A lookup request is 33 bytes: one byte for how many contacts are wanted, 16 for the target
	// and 16 for the id of the contact being asked.
	static std::vector<byte> LookupPayload(uint8 count, const CUInt128& contactID)
	{
		return Concat({{count}, StreamBytes(TARGET), StreamBytes(contactID)});
	}
};

// Distances from TARGET, closest first.
CUInt128 D(uint32 n)
{
	// Only the lowest chunk is filled, so distances order as their numbers do: D(1) is closer than
	// D(2).
	return MakeID(0, 0, 0, n);
}

TEST_F(SearchTest, GoAsksTheThreeClosestWithKeyAndTargetByVersion)
{
	struct Case {
		uint8 version;
		bool keyed;
	};
	// Entry i belongs to the contact at D(i + 1). Only the first three are asked, so the packets
	// compared below are for versions 8, 6 and 5; the last two entries are there to be passed
	// over.
	const Case cases[] = {{8, true}, {6, true}, {5, false}, {3, false}, {2, false}};
	std::vector<CContact*> contacts;
	for (unsigned i = 0; i < 5; ++i) {
		contacts.push_back(Add(D(i + 1), PublicIP(i + 1), cases[i].version));
	}
	const CContact* farther = Add(D(100), PublicIP(50));
	(void)farther;

	// Keyword searches ask for 2 contacts, the lookups for 11.
	for (Kademlia::SearchKind kind : {Kademlia::KEYWORD_SEARCH, Kademlia::OWN_ID_LOOKUP}) {
		host.sent.clear();
		CSearchManager::EndAllSearches();
		Start(kind);
		const uint8 count = kind == Kademlia::KEYWORD_SEARCH ? 2 : 11;
		ASSERT_EQ(host.sent.size(), 3u);
		for (unsigned i = 0; i < 3; ++i) {
			const SentPacket& packet = host.sent[i];
			EXPECT_EQ(packet.opcode, Kademlia::KADEMLIA2_LOOKUP_REQUEST);
			EXPECT_EQ(packet.ip, contacts[i]->GetIPAddress());
			EXPECT_EQ(packet.port, contacts[i]->GetUDPPort());
			EXPECT_EQ(packet.payload, LookupPayload(count, contacts[i]->GetClientID()));
			EXPECT_EQ(packet.hasTarget, cases[i].keyed) << "version " << int(cases[i].version);
			if (cases[i].keyed) {
				// A keyed packet carries the receiver's id and the key stored with the contact;
				// from version 5 down both are left out.
				EXPECT_EQ(packet.target, contacts[i]->GetClientID());
				EXPECT_EQ(packet.key, KEY);
			} else {
				EXPECT_TRUE(packet.key.IsEmpty());
			}
		}
	}
}

TEST_F(SearchTest, ARequestThatCannotBeSentIsLoggedAndTheOthersGoOut)
{
	for (unsigned i = 0; i < 3; ++i) {
		Add(D(i + 1), PublicIP(i + 1));
	}
	// The closest contact is the one that fails, so the two packets counted below prove that the
	// search went on after the exception.
	host.failSendsTo = PublicIP(1);
	// Must exist before Start, because the requests are sent, and the failure logged, during
	// registration.
	CKadDebugLogCapture log;
	Start(Kademlia::KEYWORD_SEARCH);
	EXPECT_EQ(host.SentWith(Kademlia::KADEMLIA2_LOOKUP_REQUEST).size(), 2u);
	EXPECT_TRUE(log.Saw(wxT("node lookup request to 11.0.1.1:4672 not sent: SafeIO::IOFailure: the send path failed")));
}

TEST_F(SearchTest, GoVersionTwoToFiveIsSentPlain)
{
	for (uint8 version : {uint8(2), uint8(5)}) {
		host.sent.clear();
		CSearchManager::EndAllSearches();
		// The old root goes with the table, so host.zone has to be pointed at the new one before
		// the next search starts.
		routing.Destroy();
		routing.Create();
		host.zone = &routing.Root();
		Add(D(1), PublicIP(1), version);
		Start(Kademlia::OWN_ID_LOOKUP);
		ASSERT_EQ(host.sent.size(), 1u);
		EXPECT_FALSE(host.sent[0].hasTarget);
		EXPECT_TRUE(host.sent[0].key.IsEmpty());
	}
}

TEST_F(SearchTest, RoutingLookupAsksOnlyTheClosest)
{
	for (unsigned i = 0; i < 4; ++i) {
		Add(D(i + 1), PublicIP(i + 1));
	}
	Start(Kademlia::ROUTING_LOOKUP);
	ASSERT_EQ(host.sent.size(), 1u);
	EXPECT_EQ(host.sent[0].ip, PublicIP(1));
	// The first payload byte is the number of contacts wanted.
	EXPECT_EQ(host.sent[0].payload[0], 11);
}

// With no candidate to ask, the search does not end on the spot: 2 seconds after the start it is
// still running, and the step at 3 seconds ends it.
TEST_F(SearchTest, EmptyTableSendsNothingAndEndsAfterThreeSeconds)
{
	CSearch* search = Start(Kademlia::KEYWORD_SEARCH);
	EXPECT_TRUE(host.sent.empty());
	AdvanceSeconds(2);
	search->Advance();
	EXPECT_FALSE(search->IsEnding());
	AdvanceSeconds(1);
	search->Advance();
	EXPECT_TRUE(search->IsEnding());
	EXPECT_TRUE(host.sent.empty());
}

// Three requests go out at second 0, nothing at second 2, and the fourth at second 3. The answer
// arrives at second 3 too, so second 5 is still quiet and the fifth request goes out at second 6.
// That answer names no contacts, so the next candidate is simply D(5).
TEST_F(SearchTest, AdvanceAsksTheNextCandidateAfterThreeQuietSeconds)
{
	for (unsigned i = 0; i < 5; ++i) {
		Add(D(i + 1), PublicIP(i + 1));
	}
	CSearch* search = Start(Kademlia::OWN_ID_LOOKUP);
	ASSERT_EQ(host.sent.size(), 3u);
	AdvanceSeconds(2);
	search->Advance();
	EXPECT_EQ(host.sent.size(), 3u);
	AdvanceSeconds(1);
	search->Advance();
	ASSERT_EQ(host.sent.size(), 4u);
	EXPECT_EQ(host.sent[3].ip, PublicIP(4));
	// An answer restarts the pause.
	Answer(search, routing.Root().LookupContact(TARGET ^ D(1)));
	AdvanceSeconds(2);
	search->Advance();
	EXPECT_EQ(host.sent.size(), 4u);
	AdvanceSeconds(1);
	search->Advance();
	ASSERT_EQ(host.sent.size(), 5u);
	EXPECT_EQ(host.sent[4].ip, PublicIP(5));
}

// One contact and the keyword request it should get. topChunk is the highest 32 bits of its
// distance, keyed says whether target id and key go along, and tail is what follows TARGET in the
// payload.
struct StoreCase {
	const char* name;
	uint8 version;
	uint32 topChunk;
	bool lan;
	// 0: no keyword request.
	uint8 opcode;
	bool keyed;
	std::vector<byte> tail;
};

// The single contact is asked at the start, answers, and is due for a keyword request at the next
// quiet step. The limit looks at the top chunk alone: 0x01000000 passes although the lowest chunk
// adds 5, while 0x01000001 gets nothing. A LAN address is exempt, even at 0x7F000000.
TEST_F(SearchTest, StorePacketOpcodeKeyAndDistanceRule)
{
	const StoreCase cases[] = {
		{"version 8", 8, 0, false, Kademlia::KADEMLIA2_KEYWORD_SEARCH_REQUEST, true, {0x00, 0x00}},
		{"version 6", 6, 0, false, Kademlia::KADEMLIA2_KEYWORD_SEARCH_REQUEST, true, {0x00, 0x00}},
		{"version 5", 5, 0, false, Kademlia::KADEMLIA2_KEYWORD_SEARCH_REQUEST, false, {0x00, 0x00}},
		{"version 3", 3, 0, false, Kademlia::KADEMLIA2_KEYWORD_SEARCH_REQUEST, false, {0x00, 0x00}},
		{"version 2", 2, 0, false, Kademlia::KADEMLIA_KEYWORD_SEARCH_REQUEST, false, {0x00, 0x00}},
		{"at the distance limit", 8, 0x01000000u, false, Kademlia::KADEMLIA2_KEYWORD_SEARCH_REQUEST, true, {0, 0}},
		{"beyond the limit", 8, 0x01000001u, false, 0, false, {}},
		{"far but on the LAN", 8, 0x7F000000u, true, Kademlia::KADEMLIA2_KEYWORD_SEARCH_REQUEST, true, {0, 0}},
	};
	for (const StoreCase& c : cases) {
		CSearchManager::EndAllSearches();
		routing.Destroy();
		routing.Create();
		host.zone = &routing.Root();
		host.sent.clear();

		const uint32 ip = c.lan ? IP(192, 168, 7, 9) : PublicIP(7);
		CContact* contact = Add(MakeID(c.topChunk, 0, 0, 5), ip, c.version);
		ASSERT_NE(contact, nullptr) << c.name;
		CSearch* search = Start(Kademlia::KEYWORD_SEARCH);
		Answer(search, contact);
		// Drops the lookup request from the start, so that the count of 1 below is the keyword
		// request alone.
		host.sent.clear();
		AdvanceSeconds(3);
		search->Advance();

		if (c.opcode == 0) {
			EXPECT_TRUE(host.sent.empty()) << c.name;
			// A contact that was sent no keyword request is not one whose results are expected.
			EXPECT_FALSE(search->IsExpectedResponder(ip, 4672)) << c.name;
			continue;
		}
		ASSERT_EQ(host.sent.size(), 1u) << c.name;
		const SentPacket& packet = host.sent[0];
		EXPECT_EQ(packet.opcode, c.opcode) << c.name;
		EXPECT_EQ(packet.payload, Concat({StreamBytes(TARGET), c.tail})) << c.name;
		EXPECT_EQ(packet.hasTarget, c.keyed) << c.name;
		EXPECT_EQ(packet.key.IsEmpty(), !c.keyed) << c.name;
		EXPECT_EQ(search->GetKeywordRequestCount(), 1u) << c.name;
		EXPECT_TRUE(search->IsExpectedResponder(ip, 4672)) << c.name;
		// The responder must match in both address and port; one off in either is refused.
		EXPECT_FALSE(search->IsExpectedResponder(ip, 4673)) << c.name;
		EXPECT_FALSE(search->IsExpectedResponder(ip + 1, 4672)) << c.name;
	}
}

TEST_F(SearchTest, SearchTermsFollowTheFlagWord)
{
	CContact* modern = Add(D(1), PublicIP(1), 8);
	CContact* legacy = Add(D(2), PublicIP(2), 2);
	// Built by hand because Start registers at once, and the terms have to be in place before
	// that.
	std::unique_ptr<CSearch> owned(new CSearch(host, TARGET));
	owned->SetSearchKind(Kademlia::KEYWORD_SEARCH);
	const byte terms[] = {0xAA, 0xBB, 0xCC};
	owned->SetSearchTerms(terms, sizeof(terms));
	CSearch* search = owned.get();
	CSearchManager::RegisterSearch(std::move(owned));
	Answer(search, modern);
	Answer(search, legacy);
	host.sent.clear();
	AdvanceSeconds(3);
	search->Advance();

	ASSERT_EQ(host.sent.size(), 2u);
	EXPECT_EQ(host.sent[0].opcode, Kademlia::KADEMLIA2_KEYWORD_SEARCH_REQUEST);
	// The terms follow two flag bytes, 21 bytes in all. The version 2 form below has a single byte
	// 0x02 before the same terms, so it is 20 bytes long.
	EXPECT_EQ(host.sent[0].payload, Concat({StreamBytes(TARGET), {0x00, 0x80, 0xAA, 0xBB, 0xCC}}));
	EXPECT_EQ(host.sent[1].opcode, Kademlia::KADEMLIA_KEYWORD_SEARCH_REQUEST);
	EXPECT_EQ(host.sent[1].payload, Concat({StreamBytes(TARGET), {0x02, 0xAA, 0xBB, 0xCC}}));
}

// The contact answers and the pause runs out, just what triggers a keyword request in a keyword
// search; here the kind alone prevents it.
TEST_F(SearchTest, LookupsSendNoKeywordRequests)
{
	CContact* contact = Add(D(1), PublicIP(1));
	CSearch* search = Start(Kademlia::OWN_ID_LOOKUP);
	Answer(search, contact);
	host.sent.clear();
	AdvanceSeconds(3);
	search->Advance();
	EXPECT_TRUE(host.sent.empty());
	EXPECT_FALSE(search->IsExpectedResponder(contact->GetIPAddress(), contact->GetUDPPort()));
}

TEST_F(SearchTest, UnansweredContactsGetNoKeywordRequest)
{
	Add(D(1), PublicIP(1));
	CSearch* search = Start(Kademlia::KEYWORD_SEARCH);
	host.sent.clear();
	AdvanceSeconds(3);
	search->Advance();
	EXPECT_TRUE(host.sent.empty());
	// The quiet step takes the asked contact out of the candidates even though it never answered,
	// so it cannot get a keyword request later.
	EXPECT_TRUE(search->GetPossible().empty());
}

TEST_F(SearchTest, AfterScheduleEndNoLookupRequestIsSent)
{
	for (unsigned i = 0; i < 5; ++i) {
		Add(D(i + 1), PublicIP(i + 1));
	}
	CSearch* search = Start(Kademlia::OWN_ID_LOOKUP);
	// Three contacts were asked at the start. The step below enters the fourth as asked, hence the
	// 4, but sends it nothing.
	search->ScheduleEnd();
	host.sent.clear();
	AdvanceSeconds(3);
	search->Advance();
	EXPECT_TRUE(host.sent.empty());
	// Still entered as asked: the lookup goes on counting without sending.
	EXPECT_EQ(search->GetAsked().size(), 4u);
}

// A keyword search asks for 2 contacts, so an answer with 3 is dropped whole: the sender stays the
// only candidate and is not marked as answered. It may still answer properly, and then 1 + 2 gives
// 3 candidates.
TEST_F(SearchTest, KeywordAnswerWithTooManyContactsIsIgnored)
{
	CContact* sender = Add(D(100), PublicIP(1));
	CSearch* search = Start(Kademlia::KEYWORD_SEARCH);
	Answer(search, sender, Contacts({{D(1), PublicIP(10)}, {D(2), PublicIP(11)}, {D(3), PublicIP(12)}}));
	EXPECT_EQ(search->GetPossible().size(), 1u);
	EXPECT_TRUE(search->GetAnswered().empty());

	Answer(search, sender, Contacts({{D(1), PublicIP(10)}, {D(2), PublicIP(11)}}));
	EXPECT_EQ(search->GetPossible().size(), 3u);
	ASSERT_EQ(search->GetAnswered().count(D(100)), 1u);
	// The flag says that the answer named a contact closer than its sender, here D(1) and D(2)
	// against D(100).
	EXPECT_TRUE(search->GetAnswered().at(D(100)));
}

// The address 99 was never asked, so a keyword search takes neither the contact nor the answer. A
// firewall check lookup counts the answer but still does not take the contact: the one candidate
// is the contact from the table.
TEST_F(SearchTest, AnswersFromUnaskedSendersAreIgnored)
{
	Add(D(100), PublicIP(1));
	CSearch* keyword = Start(Kademlia::KEYWORD_SEARCH);
	keyword->ProcessResponse(PublicIP(99), 4672, Contacts({{D(1), PublicIP(10)}}));
	EXPECT_EQ(keyword->GetPossible().size(), 1u);
	EXPECT_TRUE(keyword->GetAnswered().empty());
	// The two single-answer kinds count them.
	CSearchManager::EndAllSearches();
	CSearch* firewall = Start(Kademlia::FIREWALL_CHECK_LOOKUP);
	firewall->ProcessResponse(PublicIP(99), 4672, Contacts({{D(1), PublicIP(10)}}));
	EXPECT_EQ(firewall->GetAnswerCount(), 1u);
	EXPECT_EQ(firewall->GetPossible().size(), 1u);
}

TEST_F(SearchTest, RoutingLookupStopsAtTheFirstAnswer)
{
	CContact* sender = Add(D(100), PublicIP(1));
	Add(D(200), PublicIP(2));
	CSearch* search = Start(Kademlia::ROUTING_LOOKUP);
	Answer(search, sender, Contacts({{D(1), PublicIP(10)}}));
	EXPECT_EQ(search->GetAnswerCount(), 1u);
	// Both the unasked D(200) and the D(1) just reported are gone, so nothing is left to ask.
	EXPECT_TRUE(search->GetPossible().empty());
	// The routing contacts keep their hold until the search goes.
	EXPECT_EQ(search->GetInUse().size(), 2u);
}

// An answer and how many of its contacts should become candidates, the sender not counted.
struct DiversityCase {
	const char* name;
	uint32 senderIP;
	std::vector<uint32> answerIPs;
	size_t candidates;
};

TEST_F(SearchTest, AnswerDiversityRules)
{
	const DiversityCase cases[] = {
		{"three of one /24", IP(20, 0, 0, 1), {IP(30, 1, 1, 1), IP(30, 1, 1, 2), IP(30, 1, 1, 3)}, 2},
		{"sender's own /24", IP(30, 1, 1, 9), {IP(30, 1, 1, 1), IP(30, 1, 1, 2), IP(30, 1, 1, 3)}, 1},
		{"LAN is not limited", IP(20, 0, 0, 1), {IP(192, 168, 1, 1), IP(192, 168, 1, 2), IP(192, 168, 1, 3)}, 3},
		{"same address twice", IP(20, 0, 0, 1), {IP(40, 0, 0, 1), IP(40, 0, 0, 1)}, 1},
		{"the sender's address", IP(20, 0, 0, 1), {IP(20, 0, 0, 1), IP(41, 0, 0, 1)}, 1},
		{"distinct subnets", IP(20, 0, 0, 1), {IP(42, 0, 0, 1), IP(43, 0, 0, 1), IP(44, 0, 0, 1)}, 3},
	};
	for (const DiversityCase& c : cases) {
		CSearchManager::EndAllSearches();
		routing.Destroy();
		routing.Create();
		host.zone = &routing.Root();
		CContact* sender = Add(D(1), c.senderIP);
		ASSERT_NE(sender, nullptr) << c.name;
		CSearch* search = Start(Kademlia::OWN_ID_LOOKUP);
		LookupContactList answer;
		uint32 n = 0;
		for (uint32 ip : c.answerIPs) {
			// The distances 1000, 1001 and so on keep the ids distinct, so a contact can only be
			// refused for its address.
			answer.push_back(AnswerContact(TARGET, D(1000 + n++), ip));
		}
		Answer(search, sender, std::move(answer));
		// The sender itself is the one other candidate.
		EXPECT_EQ(search->GetPossible().size(), c.candidates + 1) << c.name;
		// The answer counts once, however many of its contacts were refused.
		EXPECT_EQ(search->GetAnswerCount(), 1u) << c.name;
	}
}

TEST_F(SearchTest, CloserContactsAreAskedAtOnceWhileAmongTheNearestThree)
{
	CContact* sender = Add(D(1000), PublicIP(1));
	CSearch* search = Start(Kademlia::KEYWORD_SEARCH);
	host.sent.clear();
	// D(500) is closer than the sender at D(1000) and is asked at once. D(2000) is farther and
	// only becomes a candidate.
	Answer(search, sender, Contacts({{D(500), PublicIP(10)}, {D(2000), PublicIP(11)}}));
	ASSERT_EQ(host.sent.size(), 1u);
	EXPECT_EQ(host.sent[0].ip, PublicIP(10));
	EXPECT_TRUE(search->GetAnswered().at(D(1000)));

	// The first closer contact answers with two even closer ones, then again.
	const CContact* closer = search->GetPossible().at(D(500));
	Answer(search, closer, Contacts({{D(400), PublicIP(12)}, {D(300), PublicIP(13)}}));
	// The nearest are now D(300), D(400) and D(500). D(600) fails to beat the last of them, while
	// D(350) pushes D(500) out.
	EXPECT_EQ(search->GetNearest().size(), 3u);
	host.sent.clear();
	// Closer than its reporter but farther than every nearest entry: waits
	// in the candidates.
	Answer(search, sender, Contacts({{D(600), PublicIP(14)}}));
	EXPECT_TRUE(host.sent.empty());
	EXPECT_EQ(search->GetPossible().count(D(600)), 1u);
	EXPECT_EQ(search->GetAsked().count(D(600)), 0u);
	// Closer than the farthest nearest: replaces it and is asked.
	Answer(search, sender, Contacts({{D(350), PublicIP(15)}}));
	ASSERT_EQ(host.sent.size(), 1u);
	EXPECT_EQ(host.sent[0].ip, PublicIP(15));
	EXPECT_EQ(search->GetNearest().size(), 3u);
	EXPECT_EQ(search->GetNearest().count(D(500)), 0u);

	// A later answer without closer contacts replaces the flag.
	Answer(search, closer, Contacts({{D(9000), PublicIP(16)}}));
	EXPECT_FALSE(search->GetAnswered().at(D(500)));
}

// When a keyword search runs out of contacts to ask, it turns once to a contact that answered and
// requests 11 contacts instead of 2. The larger allowance holds for that contact only.
TEST_F(SearchTest, KeywordSearchAsksAnAnsweringContactForMore)
{
	std::vector<CContact*> contacts;
	for (unsigned i = 0; i < 6; ++i) {
		contacts.push_back(Add(D(i + 1), PublicIP(i + 1)));
	}
	CSearch* search = Start(Kademlia::KEYWORD_SEARCH);
	// Asks the three closest, then one more per quiet step, up to six.
	for (int step = 0; step < 3; ++step) {
		// Three steps add D(4), D(5) and D(6) to the three asked at the start, so no unasked
		// candidate is left.
		AdvanceSeconds(3);
		search->Advance();
	}
	ASSERT_EQ(search->GetAsked().size(), 6u);
	// Only the third closest answered (without contacts).
	Answer(search, contacts[2]);
	host.sent.clear();
	AdvanceSeconds(3);
	search->Advance();
	ASSERT_EQ(host.sent.size(), 1u);
	EXPECT_EQ(host.sent[0].opcode, Kademlia::KADEMLIA2_LOOKUP_REQUEST);
	EXPECT_EQ(host.sent[0].ip, contacts[2]->GetIPAddress());
	EXPECT_EQ(host.sent[0].payload[0], 11);

	// Its answer may now hold up to 11 contacts; others' may not.
	LookupContactList eleven;
	LookupContactList fromOther;
	for (uint32 n = 0; n < 11; ++n) {
		// Each contact gets its own first address byte, so the subnet limit cannot thin out the
		// list and only its length decides.
		eleven.push_back(AnswerContact(TARGET, D(5000 + n), IP(50 + n, 0, 0, 1)));
		fromOther.push_back(AnswerContact(TARGET, D(7000 + n), IP(80 + n, 0, 0, 1)));
	}
	Answer(search, contacts[0], std::move(fromOther));
	EXPECT_EQ(search->GetPossible().count(D(7000)), 0u);
	Answer(search, contacts[2], std::move(eleven));
	EXPECT_EQ(search->GetPossible().count(D(5000)), 1u);
	// D(5010) is the last of the eleven, so the list was taken to its end.
	EXPECT_EQ(search->GetPossible().count(D(5010)), 1u);

	// Only once per search.
	host.sent.clear();
	AdvanceSeconds(3);
	search->Advance();
	// The step may send other packets or none; what matters is that no further lookup request asks
	// for 11.
	for (const SentPacket& packet : host.sent) {
		if (packet.opcode == Kademlia::KADEMLIA2_LOOKUP_REQUEST) {
			EXPECT_EQ(packet.payload[0], 2);
		}
	}
}

// The answers arrive farthest first, D(3) before D(1), yet the requests go out by distance. D(2)
// was asked but stayed silent, so it gets no request and is not expected to respond.
TEST_F(SearchTest, KeywordRequestsGoClosestFirstToEveryAnsweringContact)
{
	std::vector<CContact*> contacts;
	for (unsigned i = 0; i < 3; ++i) {
		contacts.push_back(Add(D(i + 1), PublicIP(i + 1)));
	}
	CSearch* search = Start(Kademlia::KEYWORD_SEARCH);
	Answer(search, contacts[2]);
	Answer(search, contacts[0]);
	host.sent.clear();
	AdvanceSeconds(3);
	search->Advance();
	const std::vector<SentPacket> requests = host.SentWith(Kademlia::KADEMLIA2_KEYWORD_SEARCH_REQUEST);
	ASSERT_EQ(requests.size(), 2u);
	EXPECT_EQ(requests[0].ip, contacts[0]->GetIPAddress());
	EXPECT_EQ(requests[1].ip, contacts[2]->GetIPAddress());
	EXPECT_TRUE(search->IsExpectedResponder(contacts[0]->GetIPAddress(), 4672));
	EXPECT_FALSE(search->IsExpectedResponder(contacts[1]->GetIPAddress(), 4672));
}

} // namespace
