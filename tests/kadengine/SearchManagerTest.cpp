/*
 * Pins down how keyword text becomes search words, and how searches are registered, numbered, aged
 * and ended. The split tests call the static splitter directly. The others run on a fixture over
 * CSearchManager's static functions: a test starts a search, sets a controlled clock, runs a
 * service step and looks at what is left. A registered search belongs to the manager, so the raw
 * pointers held here are good only until that search is ended or serviced past its life. Ids and
 * targets are therefore copied out before a step that may delete it.
 */
#include "kademlia/SearchManager.h"

#include "SearchTestSupport.h"
#include "common/KadPlainText.h"
#include "kademlia/FirewallCheckLookups.h"
#include "kademlia/KadSearchService.h"
#include "tags/Tag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <random>
#include <string>

using namespace searchtest;

namespace {

// FromUTF8 returns an empty string for malformed UTF-8, so the byte strings passed here have to be
// valid, or a case would silently test the empty text.
std::vector<wxString> Split(const char* utf8)
{
	return CSearchManager::SplitKeywords(wxString::FromUTF8(utf8));
}

std::vector<wxString> Words(std::initializer_list<const char*> utf8)
{
	std::vector<wxString> words;
	for (const char* word : utf8) {
		words.push_back(wxString::FromUTF8(word));
	}
	return words;
}

// The words are expected in this order, as UTF-8. An empty list means that the text yields no word
// at all.
struct SplitCase {
	const char* text;
	std::vector<const char*> words;
};

TEST(SplitKeywordsTest, EverySeparatorCutsTheText)
{
	const std::string separators = " ()[]{}<>,._-!?:;\\/\"";
	// Guards the literal itself: the escaped backslash and quote count as one character each, so a
	// slip in the escaping changes the 20.
	ASSERT_EQ(separators.size(), 20u);
	for (char separator : separators) {
		// Both words have three bytes, the shortest length that is kept, so a lost word would
		// point at the separator and not at the length rule.
		const std::string text = std::string("abc") + separator + "def";
		EXPECT_EQ(Split(text.c_str()), Words({"abc", "def"})) << "separator " << separator;
	}
}

TEST(SplitKeywordsTest, Table)
{
	// The rules behind the rows: cut at separators, drop tokens under three UTF-8 bytes, lower the
	// rest, and keep order and repeats. For "tv 2 abc" the tokens have 2, 1 and 3 bytes, so only
	// the last stays. Runs of separators leave no empty words.
	const SplitCase cases[] = {
		{"", {}},
		{"abc", {"abc"}},
		{"a b c", {}},
		{"tv", {}},
		{"tv 2 abc", {"abc"}},
		{"  ((abc))__--def!!", {"abc", "def"}},
		{"abc abc", {"abc", "abc"}},
		{"Star Wars", {"star", "wars"}},
		{"Star.Wars", {"star", "wars"}},
		{"STAR_wars-EPISODE", {"star", "wars", "episode"}},
		// Not separators: they stay inside the token.
		{"abc+def", {"abc+def"}},
		{"rock&roll it's", {"rock&roll", "it's"}},
		{"abc\tdef", {"abc\tdef"}},
		// Two UTF-8 bytes are too short, three are enough.
		{"\xC3\xA9", {}},
		{"\xC3\xA9t", {"\xC3\xA9t"}},
		{"ab\xC3\xA9", {"ab\xC3\xA9"}},
		// One CJK character is three bytes: a word of its own.
		{"\xE4\xB8\xAD", {"\xE4\xB8\xAD"}},
		{"\xE6\x98\x9F\xE7\x90\x83 \xE5\xA4\xA7\xE6\x88\x98", {"\xE6\x98\x9F\xE7\x90\x83", "\xE5\xA4\xA7\xE6\x88\x98"}},
		{"\xE6\x98\x9F\xE7\x90\x83.Wars", {"\xE6\x98\x9F\xE7\x90\x83", "wars"}},
		// Upper-case Latin-1 lowered.
		{"\xC3\x89" "COLE \xC3\x80\xC3\x96\xC3\x9C", {"\xC3\xA9" "cole", "\xC3\xA0\xC3\xB6\xC3\xBC"}},
	};
	for (const SplitCase& c : cases) {
		std::vector<wxString> expected;
		for (const char* word : c.words) {
			expected.push_back(wxString::FromUTF8(word));
		}
		EXPECT_EQ(Split(c.text), expected) << c.text;
	}
}

TEST(SplitKeywordsTest, ProcessLocaleDoesNotChangeTheWords)
{
	const char* text = "\xC3\x89" "COLE \xC3\x84RGER \xC3\x98STER Caf\xC3\x89 \xE6\x98\x9F\xE7\x90\x83";
	// setlocale returns a pointer into storage that a later call may overwrite, so the name is
	// copied before the locale changes.
	const std::string saved = std::setlocale(LC_ALL, nullptr);
	std::setlocale(LC_ALL, "C");
	const std::vector<wxString> underC = Split(text);
	// When this locale is not installed the call returns null and "C" stays in force. The second
	// split then merely repeats the first, which is why it is compared only when haveUtf8 is set.
	const bool haveUtf8 = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
	const std::vector<wxString> underUtf8 = Split(text);
	// The locale belongs to the whole process, so it is put back before the checks and later tests
	// start from the one they expect.
	std::setlocale(LC_ALL, saved.c_str());

	EXPECT_EQ(underC, Words({"\xC3\xA9" "cole", "\xC3\xA4rger", "\xC3\xB8ster", "caf\xC3\xA9", "\xE6\x98\x9F\xE7\x90\x83"}));
	if (haveUtf8) {
		EXPECT_EQ(underUtf8, underC);
	}
}

class SearchManagerTest : public SearchFixture {
protected:
	// The id the next keyword search gets when no fixed id is asked for.
	uint32 NextCounterID()
	{
		CSearch* probe = CSearchManager::PrepareFindKeywords(wxT("probeword"), 0, nullptr, 0);
		// Read before the next call deletes the probe. The probe has used up this value itself,
		// hence the id + 1 below. Ending it also frees its word, so the helper can be called
		// again.
		const uint32 id = probe->GetSearchID();
		CSearchManager::EndSearchById(id);
		return id + 1;
	}

	// Returns the refusal text, or "(accepted)". An accepted keyword leaves its search running,
	// which the callers count on when they check the search count or a second refusal. Exceptions
	// of other types pass through and fail the test.
	wxString RefusalOf(const wxString& keyword)
	{
		try {
			CSearchManager::PrepareFindKeywords(keyword, 0, nullptr, 0);
		} catch (const CKadPlainText& error) {
			return error.what();
		}
		return wxT("(accepted)");
	}

	CSearch* StartLookup(Kademlia::SearchKind kind, const CUInt128& target)
	{
		std::unique_ptr<CSearch> search(new CSearch(host, target));
		search->SetSearchKind(kind);
		// Ownership moves to the manager here. The result below is looked up again by target, so
		// it is a borrowed pointer. Had the target been taken, it would be the older search.
		EXPECT_TRUE(CSearchManager::RegisterSearch(std::move(search)));
		return CSearchManager::FindSearch(target);
	}

	// Runs the service step at START_SECONDS + second.
	void ServiceAt(uint64 second)
	{
		// The second is absolute, counted from START_SECONDS, not added to the current time. Two
		// calls with the same value therefore run the service twice at one instant.
		clocks.SetSeconds(START_SECONDS + second);
		CSearchManager::ServiceSearches();
	}
};

TEST_F(SearchManagerTest, TooShortKeywordsAreRefusedWithTheirText)
{
	for (const char* keyword : {"a b c", "tv", "", "--", "x y"}) {
		EXPECT_EQ(RefusalOf(wxString::FromUTF8(keyword)), wxT("Kademlia: search keyword too short")) << keyword;
	}
	// A refusal must leave nothing registered. Then "abc", with exactly three bytes, gets through
	// and is the one search counted.
	EXPECT_EQ(CSearchManager::GetSearchCount(), 0u);
	EXPECT_EQ(RefusalOf(wxT("abc")), wxT("(accepted)"));
	EXPECT_EQ(CSearchManager::GetSearchCount(), 1u);
}

TEST_F(SearchManagerTest, SameFirstWordIsRefusedWhileTheFirstRuns)
{
	CSearch* first = CSearchManager::PrepareFindKeywords(wxT("Star Wars"), 0, nullptr, 0);
	// Copied now, because the id is needed to end the search after the refusals.
	const uint32 firstID = first->GetSearchID();
	// The clash is on the lower-cased first word alone: "star trek" and "STAR" both collide with
	// "Star Wars", and the message names the word as it was hashed, not as it was typed.
	EXPECT_EQ(RefusalOf(wxT("star trek")), wxT("Kademlia: Search keyword is already on search list: star"));
	EXPECT_EQ(RefusalOf(wxT("STAR")), wxT("Kademlia: Search keyword is already on search list: star"));
	EXPECT_EQ(CSearchManager::GetSearchCount(), 1u);
	CSearchManager::EndSearchById(firstID);
	EXPECT_EQ(RefusalOf(wxT("star trek")), wxT("(accepted)"));
}

TEST_F(SearchManagerTest, TargetIsTheHashOfTheLowerCasedFirstWord)
{
	CSearch* dotted = CSearchManager::PrepareFindKeywords(wxT("Star.Wars"), 0, nullptr, 0);
	EXPECT_EQ(dotted->GetTarget(), Kademlia::CKademlia::KeywordHash(wxT("star")));
	EXPECT_EQ(dotted->GetKeywordList(), Words({"star", "wars"}));
	EXPECT_EQ(dotted->GetSearchKind(), Kademlia::KEYWORD_SEARCH);
	// Without this the second half would be refused, since both texts start with "star".
	CSearchManager::EndSearchById(dotted->GetSearchID());

	CSearch* spaced = CSearchManager::PrepareFindKeywords(wxT("star wars"), 0, nullptr, 0);
	EXPECT_EQ(spaced->GetTarget(), Kademlia::CKademlia::KeywordHash(wxT("star")));
	EXPECT_EQ(spaced->GetKeywordList(), Words({"star", "wars"}));
}

TEST_F(SearchManagerTest, IdIsTheCounterUnlessAFixedIdIsAsked)
{
	// Taken first, so that the expectations hold whatever value the counter has reached by now.
	const uint32 base = NextCounterID();
	struct Case {
		uint32 requested;
		uint32 expected;
	};
	// A requested id is honoured from 0xFFFFFF00 up; one below that, and small numbers, give the
	// counter's value instead. Honoured requests use up a counter value too: the fourth and fifth
	// calls consume base + 3 and base + 4, so the sixth gets base + 5.
	const Case cases[] = {
		{0, base},
		{7, base + 1},
		{0xFFFFFEFFu, base + 2},
		{0xFFFFFF00u, 0xFFFFFF00u},
		{0xFFFFFFFFu, 0xFFFFFFFFu},
		{12, base + 5},
	};
	int n = 0;
	for (const Case& c : cases) {
		// The searches stay running, so each call needs a first word of its own or it would be
		// refused.
		const wxString keyword = wxString::Format(wxT("word%d"), n++);
		CSearch* search = CSearchManager::PrepareFindKeywords(keyword, 0, nullptr, c.requested);
		EXPECT_EQ(search->GetSearchID(), c.expected) << c.requested;
	}
}

TEST_F(SearchManagerTest, RefusedCallsStillUseUpACounterValue)
{
	const uint32 base = NextCounterID();
	// The counter moves before a call can be refused: "tv" takes base, "blocker" base + 1, the
	// repeated "blocker" base + 2, and "fresh" ends up with base + 3.
	RefusalOf(wxT("tv"));
	CSearchManager::PrepareFindKeywords(wxT("blocker"), 0, nullptr, 0);
	RefusalOf(wxT("blocker"));
	CSearch* search = CSearchManager::PrepareFindKeywords(wxT("fresh"), 0, nullptr, 0);
	EXPECT_EQ(search->GetSearchID(), base + 3);
}

TEST_F(SearchManagerTest, TermsAreCopiedIntoTheSearch)
{
	const byte terms[] = {1, 2, 3, 4, 5};
	CSearch* search = CSearchManager::PrepareFindKeywords(wxT("terms"), sizeof(terms), terms, 0);
	EXPECT_EQ(search->GetSearchTermsLength(), 5u);
}

TEST_F(SearchManagerTest, RegisterRefusesATakenTarget)
{
	const CUInt128 target = MakeID(1, 2, 3, 4);
	CSearch* running = StartLookup(Kademlia::ROUTING_LOOKUP, target);
	std::unique_ptr<CSearch> second(new CSearch(host, target));
	// A different kind makes the two searches distinguishable, so the check on the running one
	// shows that it was neither replaced nor altered.
	second->SetSearchKind(Kademlia::OWN_ID_LOOKUP);
	EXPECT_FALSE(CSearchManager::RegisterSearch(std::move(second)));
	EXPECT_EQ(CSearchManager::FindSearch(target), running);
	EXPECT_EQ(running->GetSearchKind(), Kademlia::ROUTING_LOOKUP);
	// Differs from the taken target in the last word alone: lookup needs the exact ID, not a near
	// one.
	EXPECT_EQ(CSearchManager::FindSearch(MakeID(1, 2, 3, 5)), nullptr);
}

TEST_F(SearchManagerTest, EndSearchByIdRemovesOnlyThatSearch)
{
	CSearch* a = CSearchManager::PrepareFindKeywords(wxT("alpha"), 0, nullptr, 0);
	CSearch* b = CSearchManager::PrepareFindKeywords(wxT("bravo"), 0, nullptr, 0);
	const CUInt128 bTarget = b->GetTarget();
	CSearchManager::EndSearchById(a->GetSearchID());
	// An id that no search has is ignored, so the count falls by one and not by two.
	CSearchManager::EndSearchById(0x7777777);
	EXPECT_EQ(CSearchManager::GetSearchCount(), 1u);
	EXPECT_NE(CSearchManager::FindSearch(bTarget), nullptr);
}

// Seconds after the start: the last service run that must still find the lookup, and the first
// that must not.
struct LifetimeCase {
	const char* name;
	Kademlia::SearchKind kind;
	uint64 lastPresent;
	uint64 firstGone;
};

TEST_F(SearchManagerTest, LookupLifetimes)
{
	const LifetimeCase cases[] = {
		{"routing", Kademlia::ROUTING_LOOKUP, 45, 46},
		{"firewall", Kademlia::FIREWALL_CHECK_LOOKUP, 45, 46},
		{"own id, few answers", Kademlia::OWN_ID_LOOKUP, 45, 46},
	};
	AddSomeContacts();
	for (const LifetimeCase& c : cases) {
		// Each case starts from the same instant and reuses one target, which works because the
		// case before has seen its lookup removed.
		clocks.SetSeconds(START_SECONDS);
		const CUInt128 target = MakeID(9, 9, 9, 9);
		StartLookup(c.kind, target);
		host.ownIdLookupDone = false;
		ServiceAt(c.lastPresent);
		EXPECT_NE(CSearchManager::FindSearch(target), nullptr) << c.name;
		EXPECT_FALSE(host.ownIdLookupDone) << c.name;
		ServiceAt(c.firstGone);
		EXPECT_EQ(CSearchManager::FindSearch(target), nullptr) << c.name;
		// Removing a lookup sets the host's flag for the own-ID kind alone. The reset above keeps
		// an earlier case from answering for this one.
		EXPECT_EQ(host.ownIdLookupDone, c.kind == Kademlia::OWN_ID_LOOKUP) << c.name;
	}
}

TEST_F(SearchManagerTest, KeywordSearchAdvancesUntil25SecondsThenEnds)
{
	AddSomeContacts();
	CSearch* search = CSearchManager::PrepareFindKeywords(wxT("lifetime"), 0, nullptr, 0);
	const CUInt128 target = search->GetTarget();
	ServiceAt(25);
	EXPECT_FALSE(search->IsEnding());
	ServiceAt(26);
	EXPECT_TRUE(search->IsEnding());
	// Beginning to end moves the start back to 30 seconds before now, here to START_SECONDS - 4.
	// At second 41 the search counts as 45 seconds old and stays; at 42 it counts as 46 and is
	// deleted.
	EXPECT_EQ(search->GetStartTime(), sint64(START_SECONDS + 26 - 30));
	// Deleted at the first run more than 15 seconds after it began to end.
	ServiceAt(41);
	EXPECT_NE(CSearchManager::FindSearch(target), nullptr);
	ServiceAt(42);
	EXPECT_EQ(CSearchManager::FindSearch(target), nullptr);
}

TEST_F(SearchManagerTest, KeywordSearchWithMoreThan300ResultsBeginsToEnd)
{
	RecordingListHost listHost;
	CSearchList list(listHost);
	// The host gets a pointer to a local object. It has to be cleared before the function returns,
	// or the fixture would be left with a dangling list.
	host.searchList = &list;

	CSearch* search = CSearchManager::PrepareFindKeywords(wxT("plenty"), 0, nullptr, 0);
	const CUInt128 target = search->GetTarget();
	for (uint32 i = 0; i < 301; ++i) {
		TagPtrList tags{new CTagString(wxString(wxUniChar(0x01)), wxString::Format(wxT("plenty %u.avi"), i)),
			new CTagVarInt(wxString(wxUniChar(0x02)), 1000 + i)};
		search->HandleResult(MakeID(i, 0, 0, 1), tags);
		// The tags still belong to the test after HandleResult, so they are freed here for each
		// result.
		FreeTagPtrList(tags);
		// At this index 300 results are in, exactly the limit. The service run must leave the
		// search alone, and the 301st result then tips it over.
		if (i == 299) {
			ServiceAt(1);
			EXPECT_FALSE(search->IsEnding()) << "300 results are not more than 300";
		}
	}
	EXPECT_EQ(search->GetAnswerCount(), 301u);
	ServiceAt(2);
	EXPECT_TRUE(search->IsEnding());
	// It began to end at second 2, and 16 is the first whole second past the 15 it is given.
	ServiceAt(2 + 16);
	EXPECT_EQ(CSearchManager::FindSearch(target), nullptr);
	host.searchList = nullptr;
}

TEST_F(SearchManagerTest, EveryEndOfAKeywordSearchButItsClosingReachesTheSearchListOnce)
{
	RecordingListHost listHost;
	CSearchList list(listHost);
	host.searchList = &list;
	// Zero works as "never" for the stop and the close because the loop below starts at second 1.
	// The time of the report is tested against it explicitly.
	const uint64 never = 0;
	const struct {
		const char* what;
		bool contacts;
		uint32 results;
		// Seconds between service runs.
		uint64 every;
		// The second at which the node stops, or the search is ended by id.
		uint64 stopAt;
		uint64 closedAt;
		uint64 toldAt;
	} cases[] = {
		// It begins to end 3 s on, and is gone more than 15 s later.
		{"nobody to ask", false, 0, 1, never, never, 19},
		// The five contacts are asked by second 7, then nobody is left.
		{"nobody left to ask", true, 0, 1, never, never, 22},
		// Past 25 s it begins to end.
		{"its life ran out", true, 0, 13, never, never, 52},
		{"more than 300 results", true, 301, 1, never, never, 17},
		{"the node stopped", true, 0, 1, 5, never, 5},
		{"the node stopped after it ended", true, 0, 1, 30, never, 22},
		{"its tab was closed", true, 0, 1, never, 5, never},
		{"its tab was closed, then the node stopped", true, 0, 1, 6, 5, never},
	};
	// Contacts stay in the routing table from case to case, so the case without any must come
	// first in the table.
	bool haveContacts = false;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		if (c.contacts && !haveContacts) {
			AddSomeContacts();
			haveContacts = true;
		}
		clocks.SetSeconds(START_SECONDS);
		listHost.ended.clear();
		CSearch* search = CSearchManager::PrepareFindKeywords(wxT("ending"), 0, nullptr, 0);
		// The search is deleted somewhere inside the loop, so the loop works with its id alone.
		const uint32 id = search->GetSearchID();
		// Lookups end too, and are nobody's business.
		StartLookup(Kademlia::ROUTING_LOOKUP, MakeID(9, 9, 9, 9));
		for (uint32 i = 0; i < c.results; ++i) {
			TagPtrList tags{new CTagString(wxString(wxUniChar(0x01)), wxString::Format(wxT("ending %u.avi"), i)),
				new CTagVarInt(wxString(wxUniChar(0x02)), 1000 + i)};
			search->HandleResult(MakeID(i, 0, 0, 1), tags);
			FreeTagPtrList(tags);
		}
		// Sixty seconds reach past the latest report, at 52. There the service runs at 13, 26, 39
		// and 52: the end begins at 26, and 39 is still within the 15 seconds after it.
		for (uint64 second = 1; second <= 60; ++second) {
			if (second % c.every != 0 && second != c.stopAt && second != c.closedAt) {
				continue;
			}
			// The close comes before the service run of the same second, so that run no longer
			// finds the search.
			if (second == c.closedAt) {
				CSearchManager::EndSearchById(id);
			}
			if (second == c.stopAt) {
				clocks.SetSeconds(START_SECONDS + second);
				CSearchManager::EndAllSearches();
			} else {
				ServiceAt(second);
			}
			const bool told = c.toldAt != never && second >= c.toldAt;
			// The whole list is compared at each step. A report that is early, repeated or for the
			// routing lookup's id thus fails at the second it happens.
			ASSERT_EQ(listHost.ended, told ? std::vector<uint32>{id} : std::vector<uint32>()) << "second " << second;
		}
		// Clears what is left, so the next case can reuse the word and the lookup target. It must
		// not add a second report for a search already told.
		CSearchManager::EndAllSearches();
		EXPECT_EQ(listHost.ended.size(), c.toldAt != never ? 1u : 0u);
	}
	host.searchList = nullptr;
}

TEST_F(SearchManagerTest, OwnIdLookupWithElevenEarlyAnswersEndsAfterTenSeconds)
{
	struct Case {
		unsigned answers;
		uint64 lastPresent;
		uint64 firstGone;
	};
	// More than ten answers shorten the life from 45 seconds to 10. Eleven is the first count that
	// does so, ten the last that does not.
	const Case cases[] = {{11, 10, 11}, {10, 45, 46}};
	for (const Case& c : cases) {
		clocks.SetSeconds(START_SECONDS);
		host.ownIdLookupDone = false;
		CContact* asked = AddContactNear(OWN_ID, MakeID(0, 0, 0, 0x100 + c.answers), c.answers);
		ASSERT_NE(asked, nullptr);
		Kademlia::CKadSearchService& service = CSearchManager::Service();
		service.StartOwnIdLookup(OWN_ID);
		CSearch* search = CSearchManager::FindSearch(OWN_ID);
		ASSERT_NE(search, nullptr);
		ASSERT_EQ(search->GetSearchKind(), Kademlia::OWN_ID_LOOKUP);
		for (unsigned i = 0; i < c.answers; ++i) {
			// The answers carry no contacts, so they raise the answer count without giving the
			// lookup anyone new to ask.
			CSearchManager::DeliverNodeResponse(OWN_ID, asked->GetIPAddress(), asked->GetUDPPort(), {});
		}
		EXPECT_EQ(search->GetAnswerCount(), c.answers);
		ServiceAt(c.lastPresent);
		EXPECT_NE(CSearchManager::FindSearch(OWN_ID), nullptr) << c.answers;
		EXPECT_FALSE(host.ownIdLookupDone);
		ServiceAt(c.firstGone);
		EXPECT_EQ(CSearchManager::FindSearch(OWN_ID), nullptr) << c.answers;
		EXPECT_TRUE(host.ownIdLookupDone);
	}
}

TEST_F(SearchManagerTest, ScheduleEndMovesTheStartOnce)
{
	CSearch* search = StartLookup(Kademlia::ROUTING_LOOKUP, MakeID(5, 5, 5, 5));
	AdvanceSeconds(7);
	search->ScheduleEnd();
	EXPECT_TRUE(search->IsEnding());
	// The start becomes START_SECONDS - 23. If the second call moved it again, five seconds later,
	// it would be START_SECONDS - 18 and the deletion would slip by five seconds.
	EXPECT_EQ(search->GetStartTime(), sint64(START_SECONDS + 7 - 30));
	AdvanceSeconds(5);
	search->ScheduleEnd();
	EXPECT_EQ(search->GetStartTime(), sint64(START_SECONDS + 7 - 30));
}

TEST_F(SearchManagerTest, FirewallCheckLookupsEndWithinFifteenSeconds)
{
	AddSomeContacts();
	CSearchManager::StartFirewallCheckLookup();
	ASSERT_EQ(CSearchManager::GetSearchCount(), 1u);
	// A new one ends the running one.
	CSearchManager::Service().StartFirewallCheckLookup();
	// The ended lookup still counts. It was scheduled to end at second 0, so it survives the run
	// at 15 and is gone at 16.
	ASSERT_EQ(CSearchManager::GetSearchCount(), 2u);
	const CUInt128 routingTarget = MakeID(3, 3, 3, 3);
	StartLookup(Kademlia::ROUTING_LOOKUP, routingTarget);
	EXPECT_FALSE(CSearchManager::IsFirewallCheckTarget(routingTarget));

	ServiceAt(15);
	EXPECT_EQ(CSearchManager::GetSearchCount(), 3u);
	ServiceAt(16);
	EXPECT_EQ(CSearchManager::GetSearchCount(), 2u);

	// The end is measured from the clock at the time of the call: scheduled at 20, the lookup is
	// kept at 35 and deleted at 36. The routing lookup, only 36 seconds old by then, has to
	// outlive it.
	clocks.SetSeconds(START_SECONDS + 20);
	CSearchManager::FirewallCheckLookups().EndFirewallCheckLookups();
	ServiceAt(35);
	EXPECT_EQ(CSearchManager::GetSearchCount(), 2u);
	ServiceAt(36);
	EXPECT_EQ(CSearchManager::GetSearchCount(), 1u);
	EXPECT_NE(CSearchManager::FindSearch(routingTarget), nullptr);
}

TEST_F(SearchManagerTest, FirewallCheckTargetIsKnownByKind)
{
	AddContactNear(OWN_ID, MakeID(0, 0, 0, 0x55), 55);
	CSearchManager::StartFirewallCheckLookup();
	// With a single known contact exactly one request goes out, and it is the place where the test
	// can read the randomly chosen target.
	const std::vector<SentPacket> lookups = host.SentWith(0x21);
	ASSERT_EQ(lookups.size(), 1u);
	// The random target travels in the lookup request after the count byte.
	CKadMemFile payload(lookups[0].payload.data(), uint32(lookups[0].payload.size()));
	EXPECT_EQ(payload.ReadUInt8(), 11);
	const CUInt128 target = payload.ReadUInt128();
	EXPECT_TRUE(CSearchManager::IsFirewallCheckTarget(target));
	EXPECT_TRUE(CSearchManager::Service().IsFirewallCheckTarget(target));
	// Flipping the lowest bit gives the nearest other ID, which must not pass for the target.
	EXPECT_FALSE(CSearchManager::IsFirewallCheckTarget(target ^ CUInt128(1)));
}

TEST_F(SearchManagerTest, RoutingTableStartsRoutingLookups)
{
	const CUInt128 target = MakeID(0x40000000u, 0, 0, 0);
	CSearchManager::Service().StartRoutingLookup(target);
	CSearch* search = CSearchManager::FindSearch(target);
	ASSERT_NE(search, nullptr);
	EXPECT_EQ(search->GetSearchKind(), Kademlia::ROUTING_LOOKUP);
	// A second lookup to the same target is dropped.
	CSearchManager::Service().StartRoutingLookup(target);
	EXPECT_EQ(CSearchManager::GetSearchCount(), 1u);
}

TEST_F(SearchManagerTest, AnswersForUnknownTargetsAreFreed)
{
	LookupContactList contacts;
	contacts.push_back(AnswerContact(MakeID(1, 1, 1, 1), MakeID(0, 0, 0, 5), PublicIP(300)));
	// The list is moved in, so the test keeps no answer contacts to release, and an unknown target
	// must not start a search.
	CSearchManager::DeliverNodeResponse(MakeID(1, 1, 1, 1), PublicIP(1), 4672, std::move(contacts));
	EXPECT_EQ(CSearchManager::GetSearchCount(), 0u);
}

TEST_F(SearchManagerTest, InUseHoldsAreReleasedHoweverASearchEnds)
{
	const CUInt128 target = MakeID(0x12000000u, 0, 0, 0);
	std::vector<CContact*> contacts;
	for (unsigned n = 0; n < 5; ++n) {
		contacts.push_back(AddContactNear(target, MakeID(0, 0, 0, n + 1), 20 + n));
		ASSERT_NE(contacts.back(), nullptr);
	}
	// Reads the use counts from the contacts themselves. They stay in the routing table when a
	// search goes, so the pointers remain good throughout.
	auto holds = [&]() {
		std::vector<uint32> counts;
		for (CContact* contact : contacts) {
			counts.push_back(contact->GetInUse());
		}
		return counts;
	};
	const std::vector<uint32> none(5, 0);

	// Deleted by id.
	CSearch* keyword = CSearchManager::PrepareFindKeywords(wxT("holds"), 0, nullptr, 0);
	// The keyword's hash has nothing to do with the target, yet it takes the same five contacts,
	// as the table holds no others. With the lookup added, each contact has two holds.
	EXPECT_EQ(keyword->GetInUse().size(), 5u);
	StartLookup(Kademlia::ROUTING_LOOKUP, target);
	EXPECT_EQ(holds(), std::vector<uint32>(5, 2));
	CSearchManager::EndSearchById(keyword->GetSearchID());
	EXPECT_EQ(holds(), std::vector<uint32>(5, 1));
	// Deleted by its lifetime.
	ServiceAt(46);
	EXPECT_EQ(holds(), none);
	// Deleted at node stop, with an answer still to come.
	clocks.SetSeconds(START_SECONDS + 100);
	StartLookup(Kademlia::OWN_ID_LOOKUP, target);
	EXPECT_EQ(holds(), std::vector<uint32>(5, 1));
	// Ending everything has to give back the holds at once. The late answer that follows finds no
	// search and must neither fail nor start one.
	CSearchManager::EndAllSearches();
	EXPECT_EQ(holds(), none);
	LookupContactList late;
	late.push_back(AnswerContact(target, MakeID(0, 0, 0, 9), PublicIP(400)));
	CSearchManager::DeliverNodeResponse(target, contacts[0]->GetIPAddress(), contacts[0]->GetUDPPort(),
		std::move(late));
	EXPECT_EQ(CSearchManager::GetSearchCount(), 0u);
}

TEST_F(SearchManagerTest, SearchesTakeAtMostTheFiftyClosestContacts)
{
	const CUInt128 target = MakeID(0x81000000u, 0, 0, 0);
	// The fixed seed repeats the same number sequence on each run. The table may refuse an ID,
	// hence up to 200 tries for 80 contacts.
	std::mt19937 random(7);
	unsigned added = 0;
	for (unsigned n = 0; n < 200 && added < 80; ++n) {
		const CUInt128 id = MakeID(random(), random(), random(), random());
		if (routing.AddPlain(id, PublicIP(1000 + n))) {
			++added;
		}
	}
	ASSERT_GT(routingtest::AllContacts(routing.Root()).size(), 50u);
	CSearch* search = StartLookup(Kademlia::OWN_ID_LOOKUP, target);
	ASSERT_EQ(search->GetInUse().size(), 50u);

	std::vector<CUInt128> distances;
	for (const CContact* contact : routingtest::AllContacts(routing.Root())) {
		distances.push_back(contact->GetClientID() ^ target);
	}
	std::sort(distances.begin(), distances.end());
	// The holds are keyed by distance, so the last key is the farthest contact taken. With 50 held
	// and the farthest equal to the fiftieth smallest distance, none nearer was passed over.
	EXPECT_EQ(search->GetInUse().rbegin()->first, distances[49]);
}

} // namespace
