/*
 * Checks how a CSearchList starts searches, stores and merges keyword results, delivers new files
 * to its host and ends searches. The fixture gives the engine's host a pointer to the list, so a
 * test can hand results straight to the list or send tags through a CSearch, whose word matching
 * then comes first. The recording host keeps what was delivered, and GetResults() shows what was
 * stored. Two later tests feed the same entries to a pair of lists, one reading full records and
 * one taking a shorter path, and require equal outcomes.
 */
#include "kademlia/SearchList.h"

#include "SearchTestSupport.h"
#include "common/KadException.h"
#include "kademlia/KeywordResult.h"
#include "tags/Tag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace searchtest;

namespace {

// Tags as keyword answers carry them: one-character names.
CTag* StringTag(uint8 name, const wxString& value)
{
	// The byte is widened to uint32 so that wxUniChar takes it as a code point. A narrow character
	// such as 0xD0 would go through the locale's conversion instead.
	return new CTagString(wxString(wxUniChar(uint32(name))), value);
}

CTag* IntTag(uint8 name, uint64 value)
{
	return new CTagVarInt(wxString(wxUniChar(uint32(name))), value);
}

class SearchListTest : public SearchFixture {
protected:
	// The list is built on listHost, so listHost has to stay declared before it among the members.
	SearchListTest() : list(new CSearchList(listHost)) { host.searchList = list.get(); }
	~SearchListTest() override
	{
		// The host's pointer is cleared before the list goes, because the base fixture is torn
		// down after this destructor and must not find a dangling list.
		host.searchList = nullptr;
		list.reset();
	}

	// Starts a search that must succeed, which an empty text signals. StartNewSearch() may change
	// the ID it is given, so callers have to use the returned one and not the one they passed.
	uint32 StartSearch(const wxString& keyword, uint32 id = 1)
	{
		KadSearchRequest request;
		request.keywordText = keyword;
		EXPECT_EQ(list->StartNewSearch(id, request), wxString());
		return id;
	}

	// Takes the ID by reference so that a test can see whether a refused start left it alone.
	wxString Refusal(const wxString& keyword, uint32& id)
	{
		KadSearchRequest request;
		request.keywordText = keyword;
		return list->StartNewSearch(id, request);
	}

	// Hands one record directly to the list, bypassing the word matching of a CSearch. With
	// sources at 0 no source tag is sent at all, and the tags remain the caller's to free.
	void Result(uint32 searchID, const CUInt128& hash, const wxString& name, uint64 size, uint32 sources = 0,
		uint32 responderIP = 0)
	{
		TagPtrList tags;
		if (sources > 0) {
			tags.push_back(IntTag(0x15, sources));
		}
		list->ProcessKadKeywordResult(searchID, hash, name, size, wxString(), 0, tags, responderIP);
		FreeTagPtrList(tags);
	}

	size_t Stored(uint32 searchID) const
	{
		// GetResults() may return null for a search without results, which counts as 0 here. A
		// test can therefore not tell an ended search from an empty one by this number.
		const auto* results = list->GetResults(searchID);
		return results == nullptr ? 0 : results->size();
	}

	RecordingListHost listHost;
	std::unique_ptr<CSearchList> list;
};

const CUInt128 HASH_A = MakeID(0xA0A0A0A0u, 1, 2, 3);
const CUInt128 HASH_B = MakeID(0xB0B0B0B0u, 1, 2, 3);

// Each refusal must leave the caller's ID at 77. The last one shows that the first word, in lower
// case, identifies a search: "Movie night" is running, so "movie" collides with it.
TEST_F(SearchListTest, RefusalTexts)
{
	uint32 id = 77;
	listHost.running = false;
	EXPECT_EQ(Refusal(wxT("movie"), id), wxT("Kad search can't be done if Kad is not running"));
	EXPECT_EQ(id, 77u);
	// Kad has to be running again, or the checks on the keyword itself would not be reached.
	listHost.running = true;
	EXPECT_EQ(Refusal(wxT("tv"), id), wxT("Unexpected error while attempting Kad search: Kademlia: search keyword too short"));
	EXPECT_EQ(id, 77u);
	StartSearch(wxT("Movie night"));
	EXPECT_EQ(Refusal(wxT("movie"), id),
		wxT("Unexpected error while attempting Kad search: Kademlia: Search keyword is already on search list: movie"));
	EXPECT_EQ(id, 77u);
}

TEST_F(SearchListTest, StartHandsBackTheEngineSearchId)
{
	// The 5 is only what the caller proposes; the test compares the returned ID with the engine's
	// own and with the list's current one.
	const uint32 id = StartSearch(wxT("handback"), 5);
	const CSearch* search = CSearchManager::FindSearch(Kademlia::CKademlia::KeywordHash(wxT("handback")));
	ASSERT_NE(search, nullptr);
	EXPECT_EQ(search->GetSearchID(), id);
	EXPECT_EQ(list->GetCurrentSearchID(), id);
	// A request with nothing but a keyword adds no search terms.
	EXPECT_EQ(search->GetSearchTermsLength(), 0u);
}

// A second start with the same keyword is refused while the first still runs. Both starts succeed
// here, so the first search must have ended before the second was registered, which leaves a count
// of one.
TEST_F(SearchListTest, MinusOneTwiceEndsTheFirstSearchFirst)
{
	EXPECT_EQ(StartSearch(wxT("again"), 0xFFFFFFFF), 0xFFFFFFFFu);
	EXPECT_EQ(StartSearch(wxT("again"), 0xFFFFFFFF), 0xFFFFFFFFu);
	EXPECT_EQ(CSearchManager::GetSearchCount(), 1u);
}

// One request with the exact bytes and the 64-bit flag it must produce.
struct TermsCase {
	const char* name;
	KadSearchRequest request;
	bool allow64;
	std::vector<byte> bytes;
	bool used64;
};

KadSearchRequest Request(const wxString& type, uint64 minSize, uint64 maxSize, uint32 sources, const wxString& ext)
{
	KadSearchRequest request;
	// The keyword must not show up in the terms: the case that sets nothing else expects no bytes.
	request.keywordText = wxT("ignored");
	request.typeName = type;
	request.sizeMin = minSize;
	request.sizeMax = maxSize;
	request.minSources = sources;
	request.extensionText = ext;
	return request;
}

TEST(SearchDataTest, TermsInPrefixForm)
{
	// The prefix form puts the joining bytes before their operands. Two terms have one leading 00
	// 00 pair; three have a second pair after the first term, so they nest as first, then (second,
	// third). Numbers are written low byte first: 1000 is 0x3E8 and appears as E8 03 00 00. A
	// maximum of 0x100000000 takes eight bytes when 64-bit values are allowed, and is lowered to
	// FF FF FF FF when they are not.
	const TermsCase cases[] = {
		{"keyword only", Request(wxT(""), 0, 0, 0, wxT("")), true, {}, false},
		{"type", Request(wxT("Video"), 0, 0, 0, wxT("")), true,
			{0x02, 0x05, 0x00, 'V', 'i', 'd', 'e', 'o', 0x01, 0x00, 0x03}, false},
		{"archive sent as program", Request(wxT("Arc"), 0, 0, 0, wxT("")), true,
			{0x02, 0x03, 0x00, 'P', 'r', 'o', 0x01, 0x00, 0x03}, false},
		{"min size", Request(wxT(""), 1000, 0, 0, wxT("")), true,
			{0x03, 0xE8, 0x03, 0x00, 0x00, 0x01, 0x01, 0x00, 0x02}, false},
		{"max size above 32 bits", Request(wxT(""), 0, 0x100000000ULL, 0, wxT("")), true,
			{0x08, 0, 0, 0, 0, 1, 0, 0, 0, 0x02, 0x01, 0x00, 0x02}, true},
		{"max size above 32 bits, 64 not allowed", Request(wxT(""), 0, 0x100000000ULL, 0, wxT("")), false,
			{0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x00, 0x02}, false},
		{"sources and extension", Request(wxT(""), 0, 0, 5, wxT("avi")), true,
			{0x00, 0x00, 0x03, 5, 0, 0, 0, 0x01, 0x01, 0x00, 0x15, 0x02, 0x03, 0x00, 'a', 'v', 'i', 0x01, 0x00, 0x04},
			false},
		{"three terms", Request(wxT("Iso"), 7, 9, 0, wxT("")), true,
			{0x00, 0x00, 0x02, 0x03, 0x00, 'P', 'r', 'o', 0x01, 0x00, 0x03, 0x00, 0x00, 0x03, 7, 0, 0, 0, 0x01, 0x01,
				0x00, 0x02, 0x03, 9, 0, 0, 0, 0x02, 0x01, 0x00, 0x02},
			false},
	};
	for (const TermsCase& c : cases) {
		// Starts as the opposite of the expected value, so the case fails if CreateSearchData()
		// leaves the flag unwritten.
		bool used64 = !c.used64;
		const std::unique_ptr<CKadMemFile> data = CSearchList::CreateSearchData(c.request, c.allow64, used64);
		const std::vector<byte> bytes(data->GetBuffer(), data->GetBuffer() + data->GetLength());
		EXPECT_EQ(bytes, c.bytes) << c.name;
		EXPECT_EQ(used64, c.used64) << c.name;
	}
}

// Hash and size together make a file: 700 and 701 under one hash are two files, and the same size
// under another hash is a third. The ten repeats are merged and cause no delivery.
TEST_F(SearchListTest, OneDeliveryPerHashAndSize)
{
	const uint32 id = StartSearch(wxT("merge"));
	Result(id, HASH_A, wxT("merge.avi"), 700);
	Result(id, HASH_A, wxT("merge.avi"), 701);
	for (int i = 0; i < 10; ++i) {
		Result(id, HASH_A, wxT("merge.avi"), 700, 10 + i);
	}
	Result(id, HASH_B, wxT("merge.avi"), 700);
	ASSERT_EQ(listHost.delivered.size(), 3u);
	EXPECT_EQ(listHost.delivered[0].size, 700u);
	EXPECT_EQ(listHost.delivered[1].size, 701u);
	EXPECT_EQ(Stored(id), 3u);
	// Copies with the stored name merged into it: no children.
	const CSearchFile& first = *list->GetResults(id)->front();
	EXPECT_FALSE(first.HasChildren());
	// The repeats carried 10 to 19 sources. Merging keeps the highest count, 19, and does not add
	// them up.
	EXPECT_EQ(first.GetSourceCount(), 19u);
}

// The host hears of the file once, under the name that came first, even though the stored parent
// changes its name afterwards.
TEST_F(SearchListTest, CopiesWithOtherNamesBecomeChildren)
{
	const uint32 id = StartSearch(wxT("copies"));
	Result(id, HASH_A, wxT("copies one.avi"), 1234, 3);
	Result(id, HASH_A, wxT("copies two.avi"), 1234, 8);
	ASSERT_EQ(listHost.delivered.size(), 1u);
	EXPECT_EQ(listHost.delivered[0].name, wxT("copies one.avi"));
	const CSearchFile& parent = *list->GetResults(id)->front();
	// Two records give two children, because the first copy becomes a child too once a second name
	// arrives. The parent then shows the name of the copy with 8 sources rather than the one with
	// 3.
	EXPECT_EQ(parent.GetChildren().size(), 2u);
	EXPECT_EQ(parent.GetFileName().GetPrintable(), wxT("copies two.avi"));
}

TEST_F(SearchListTest, SizeLimits)
{
	const uint32 id = StartSearch(wxT("sizes"));
	struct Case {
		uint64 size;
		bool delivered;
	};
	// Both ends of the range are included: 1 byte and 274877906944 bytes (2^38, or 256 GiB) pass,
	// while 0 and one byte above the maximum are dropped.
	const Case cases[] = {{0, false}, {1, true}, {274877906944ULL, true}, {274877906945ULL, false}};
	uint32 n = 0;
	for (const Case& c : cases) {
		const size_t before = listHost.delivered.size();
		// Every size gets its own hash, so a missing delivery can only come from the size and not
		// from a merge.
		Result(id, MakeID(0, 0, 0, ++n), wxT("sizes.bin"), c.size);
		EXPECT_EQ(listHost.delivered.size() - before, c.delivered ? 1u : 0u) << c.size;
	}
}

TEST_F(SearchListTest, TypeFilterKeepsOnlyThatType)
{
	KadSearchRequest request;
	request.keywordText = wxT("filtered");
	request.typeName = wxT("Video");
	uint32 id = 1;
	ASSERT_EQ(list->StartNewSearch(id, request), wxString());
	Result(id, HASH_A, wxT("filtered.avi"), 100);
	Result(id, HASH_B, wxT("filtered.mp3"), 100);
	ASSERT_EQ(listHost.delivered.size(), 1u);
	EXPECT_EQ(listHost.delivered[0].name, wxT("filtered.avi"));

	// "Any" in any case and "Pro" filter nothing.
	for (const wxChar* any : {wxT("aNy"), wxT("Pro")}) {
		// The previous search has the same keyword, and starting again while it runs would be
		// refused.
		CSearchManager::EndAllSearches();
		request.typeName = any;
		ASSERT_EQ(list->StartNewSearch(id, request), wxString());
		const size_t before = listHost.delivered.size();
		// Both rounds use the same hash and size and both must deliver, so a newly started search
		// may not merge into what an earlier one stored.
		Result(id, MakeID(1, 2, 3, 4), wxT("filtered.mp3"), 100);
		EXPECT_EQ(listHost.delivered.size() - before, 1u) << any;
	}
}

TEST_F(SearchListTest, RecordCarriesNameSizeTypeSourcesAndPublishInfo)
{
	const uint32 id = StartSearch(wxT("record"));
	TagPtrList tags{IntTag(0x15, 42), StringTag(0x04, wxT("avi"))};
	// The size needs more than 32 bits and the name is not ASCII, so a narrowing on the way into
	// the file would show.
	list->ProcessKadKeywordResult(id, HASH_A, wxT("record \xE6\x98\x9F.avi"), 0x123456789ULL, wxT("Video"), 0x05030064u,
		tags);
	FreeTagPtrList(tags);
	ASSERT_EQ(Stored(id), 1u);
	const CSearchFile& file = *list->GetResults(id)->front();
	EXPECT_EQ(file.GetFileName().GetPrintable(), wxT("record \xE6\x98\x9F.avi"));
	EXPECT_EQ(file.GetFileSize(), 0x123456789ULL);
	EXPECT_EQ(file.GetSourceCount(), 42u);
	EXPECT_EQ(file.GetPublishInfo(), 0x05030064u);
	EXPECT_EQ(file.GetSearchID(), id);
	byte hash[16];
	// The file hash has to hold the ID's bytes in the order ToByteArray() writes them.
	HASH_A.ToByteArray(hash);
	EXPECT_EQ(file.GetFileHash(), CMD4Hash(hash));
}

TEST_F(SearchListTest, NamelessRecordThrowsAndStoresNothing)
{
	const uint32 id = StartSearch(wxT("nameless"));
	TagPtrList none;
	// The throw has to come before anything is stored or delivered, as the two checks after it
	// require.
	EXPECT_THROW(list->ProcessKadKeywordResult(id, HASH_A, wxString(), 100, wxString(), 0, none), CInvalidPacket);
	EXPECT_EQ(Stored(id), 0u);
	EXPECT_TRUE(listHost.delivered.empty());
}

TEST_F(SearchListTest, ResultsPerSearchAreCapped)
{
	const uint32 id = StartSearch(wxT("capped"));
	// Three more files than fit, so the last three must be dropped without a delivery.
	const uint32 total = uint32(CSearchList::MAX_RESULTS_PER_SEARCH) + 3;
	// From more responders than need to fill it, each within its share.
	for (uint32 n = 0; n < total; ++n) {
		// The first word of the hash is n, which makes each record a new file.
		Result(id, MakeID(n, 0, 0, 7), wxT("capped.avi"), 100, 0, n % 10);
	}
	EXPECT_EQ(Stored(id), CSearchList::MAX_RESULTS_PER_SEARCH);
	EXPECT_EQ(listHost.delivered.size(), CSearchList::MAX_RESULTS_PER_SEARCH);
	// A copy of a stored one still merges.
	Result(id, MakeID(0, 0, 0, 7), wxT("capped.avi"), 100, 9);
	// This is the hash of n = 0, the first one stored. Its count rising to 9 shows that the cap
	// stops new files but not updates.
	EXPECT_EQ(list->GetResults(id)->front()->GetSourceCount(), 9u);
}

TEST_F(SearchListTest, ReceiverMayEndTheSearchWhileADeliveryRuns)
{
	const uint32 id = StartSearch(wxT("reentrant"));
	CSearch* search = CSearchManager::FindSearch(Kademlia::CKademlia::KeywordHash(wxT("reentrant")));
	ASSERT_NE(search, nullptr);
	wxString seen;
	// Ending the search discards the results that own this file, so the name is copied out before
	// EndSearch() and the file is not touched after it. HandleResult() is still on the stack then
	// and has to cope with its search being ended.
	listHost.onDeliver = [&](const CSearchFile& file) {
		seen = file.GetFileName().GetPrintable();
		list->EndSearch(id);
	};
	TagPtrList tags{StringTag(0x01, wxT("reentrant.avi")), IntTag(0x02, 500)};
	search->HandleResult(HASH_A, tags);
	FreeTagPtrList(tags);
	EXPECT_EQ(seen, wxT("reentrant.avi"));
	EXPECT_EQ(Stored(id), 0u);
	EXPECT_EQ(CSearchManager::GetSearchCount(), 0u);
}

TEST_F(SearchListTest, EndSearchDiscardsResultsAndTheEngineSearch)
{
	const uint32 id = StartSearch(wxT("discard"));
	Result(id, HASH_A, wxT("discard.avi"), 100);
	list->EndSearch(id);
	EXPECT_EQ(Stored(id), 0u);
	EXPECT_EQ(CSearchManager::FindSearch(Kademlia::CKademlia::KeywordHash(wxT("discard"))), nullptr);
	// Ending a search does not reset the current ID.
	EXPECT_EQ(list->GetCurrentSearchID(), id);
}

// Only the search started last is ended along with the list; the earlier one keeps running.
TEST_F(SearchListTest, DestructorEndsTheCurrentSearch)
{
	StartSearch(wxT("first"));
	StartSearch(wxT("second"));
	ASSERT_EQ(CSearchManager::GetSearchCount(), 2u);
	// Same order as in the fixture's destructor, which later repeats both steps without effect on
	// an already empty pointer.
	host.searchList = nullptr;
	list.reset();
	EXPECT_EQ(CSearchManager::GetSearchCount(), 1u);
	EXPECT_NE(CSearchManager::FindSearch(Kademlia::CKademlia::KeywordHash(wxT("first"))), nullptr);
}

// A searched text, a file name and whether the name has every word.
struct MatchCase {
	const char* keyword;
	const char* name;
	bool delivered;
};

TEST_F(SearchListTest, KeywordAnswersReachTheListOnlyWithEveryWord)
{
	// Words must stand alone and are compared without regard to case: "Star.Wars" splits at the
	// dots, but "starwars" is one word and holds neither. A repeated word counts as often as it is
	// written, so "abc abc" needs two in the name and "abc.def.avi" has one.
	const MatchCase cases[] = {
		{"star wars", "Star.Wars.Episode.IV.avi", true},
		{"star wars", "starwars.avi", false},
		{"abc abc", "abc.def.avi", false},
		{"abc abc", "abc abc.avi", true},
		{"\xE6\x98\x9F\xE7\x90\x83", "\xE6\x98\x9F\xE7\x90\x83 \xE5\xA4\xA7\xE6\x88\x98.mkv", true},
	};
	uint32 n = 0;
	for (const MatchCase& c : cases) {
		// "star wars" and "abc abc" each occur twice in the table and would be refused while the
		// earlier search runs.
		CSearchManager::EndAllSearches();
		const uint32 id = StartSearch(wxString::FromUTF8(c.keyword));
		// The engine registers a search under the hash of its first word, so that word is needed
		// to find it.
		const wxString firstWord = CSearchManager::SplitKeywords(wxString::FromUTF8(c.keyword)).front();
		CSearch* search = CSearchManager::FindSearch(Kademlia::CKademlia::KeywordHash(firstWord));
		ASSERT_NE(search, nullptr) << c.keyword;
		const size_t before = listHost.delivered.size();
		TagPtrList tags{StringTag(0x01, wxString::FromUTF8(c.name)), IntTag(0x02, 1000)};
		search->HandleResult(MakeID(++n, 0, 0, 0), tags);
		FreeTagPtrList(tags);
		EXPECT_EQ(listHost.delivered.size() - before, c.delivered ? 1u : 0u) << c.keyword << " / " << c.name;
		// A name that fails the match must not count as an answer either.
		EXPECT_EQ(search->GetAnswerCount(), c.delivered ? 1u : 0u);
		if (c.delivered) {
			EXPECT_EQ(listHost.delivered.back().searchID, id);
		}
	}
}

// Entries that repeat a stored copy's name fold into it without their words
// being matched again; any other name of the same file still needs them.
TEST_F(SearchListTest, EntriesOfAStoredNameFoldAndOtherNamesStillNeedEveryWord)
{
	const uint32 id = StartSearch(wxT("star wars"));
	CSearch* search = CSearchManager::FindSearch(Kademlia::CKademlia::KeywordHash(wxT("star")));
	ASSERT_NE(search, nullptr);
	// One entry to send, with the totals expected after it: answers so far and children of the
	// single stored file.
	struct Answer {
		const wxChar* name;
		uint64 sources;
		uint32 answers;
		size_t children;
	};
	// "star.avi" and "wars.avi" each lack a word, so they change nothing. "STAR.WARS.avi" matches
	// but is spelled differently from the stored name, so it becomes a child, and the first copy
	// becomes the other one. The fifth entry then folds into an existing child, leaving two.
	const Answer answers[] = {
		{wxT("Star.Wars.avi"), 3, 1, 0},
		{wxT("Star.Wars.avi"), 9, 2, 0},
		{wxT("star.avi"), 20, 2, 0},
		{wxT("STAR.WARS.avi"), 4, 3, 2},
		{wxT("Star.Wars.avi"), 12, 4, 2},
		{wxT("wars.avi"), 30, 4, 2},
	};
	for (const Answer& answer : answers) {
		TagPtrList tags{StringTag(0x01, answer.name), IntTag(0x02, 1000), IntTag(0x15, answer.sources)};
		search->HandleResult(HASH_A, tags);
		FreeTagPtrList(tags);
		EXPECT_EQ(search->GetAnswerCount(), answer.answers) << answer.name;
		ASSERT_EQ(Stored(id), 1u) << answer.name;
		EXPECT_EQ(list->GetResults(id)->front()->GetChildren().size(), answer.children) << answer.name;
	}
	// The highest of the accepted counts 3, 9, 4 and 12. A 20 or 30 here would mean that a refused
	// entry had been merged.
	EXPECT_EQ(list->GetResults(id)->front()->GetSourceCount(), 12u);
	EXPECT_EQ(listHost.delivered.size(), 1u);
}

// The rule of how much one entry may hold comes before the fold: an entry
// too large is never folded into the copy its name repeats, nor counted as
// an answer, just as one naming a new file is not.
TEST_F(SearchListTest, AnOverLongEntryIsNeitherFoldedNorAnAnswer)
{
	const uint32 id = StartSearch(wxT("long"));
	CSearch* search = CSearchManager::FindSearch(Kademlia::CKademlia::KeywordHash(wxT("long")));
	ASSERT_NE(search, nullptr);
	TagPtrList kept{StringTag(0x01, wxT("long film.avi")), IntTag(0x02, 1000), IntTag(0x15, 3)};
	search->HandleResult(HASH_A, kept);
	FreeTagPtrList(kept);
	ASSERT_EQ(Stored(id), 1u);
	// HASH_A repeats the stored file and name and would otherwise fold; HASH_B would be a new
	// file. The 5000-character text makes both too large, and the 5000 sources would reveal a
	// fold.
	for (const CUInt128& hash : {HASH_A, HASH_B}) {
		TagPtrList fat{StringTag(0x01, wxT("long film.avi")), IntTag(0x02, 1000), IntTag(0x15, 5000),
			StringTag(0xD0, wxString(wxT('t'), 5000))};
		search->HandleResult(hash, fat);
		FreeTagPtrList(fat);
	}
	EXPECT_EQ(search->GetAnswerCount(), 1u);
	EXPECT_EQ(Stored(id), 1u);
	EXPECT_EQ(list->GetResults(id)->front()->GetSourceCount(), 3u) << "not folded";
	// Both entries are counted as dropped, which is kept apart from entries left out for a budget.
	EXPECT_EQ(list->GetDroppedEntries(id), 2u);
	EXPECT_EQ(list->GetLeftOutEntries(id), 0u) << "no budget left them out";
}

// One keyword answer entry, as the search hands it on.
struct Entry {
	// The name is a borrowed pointer, so the text behind it has to outlive the entry.
	CUInt128 hash;
	const wchar_t* name;
	uint64 size;
	uint32 sources;
	uint32 publishInfo;
};

// Every stored result of a search with its children, field by field.
std::vector<std::string> Describe(const CSearchList& list, uint32 searchID)
{
	// Children follow their parent with an indent, in stored order. Comparing two of these lists
	// therefore also compares the order of files and children.
	std::vector<std::string> lines;
	const auto describe = [&lines](const CSearchFile& file, const wxString& indent) {
		const wxString line = wxString::Format(wxT("%s%s|%llu|%s|%u|%u|%u|%u"), indent,
			file.GetFileName().GetPrintable(), static_cast<unsigned long long>(file.GetFileSize()),
			file.GetFileHash().ToHexString(), file.GetSourceCount(), file.GetCompleteSourceCount(),
			file.GetPublishInfo(), unsigned(file.GetResultRating()));
		lines.push_back(line.utf8_string());
	};
	const auto* results = list.GetResults(searchID);
	if (results == nullptr) {
		return lines;
	}
	for (const std::unique_ptr<CSearchFile>& file : *results) {
		describe(*file, wxString());
		for (const std::unique_ptr<CSearchFile>& child : file->GetChildren()) {
			describe(*child, wxT("  "));
		}
	}
	return lines;
}

// Entries that fold into a stored copy of their name skip reading a file;
// the list they build must be the one that reading every entry builds.
TEST_F(SearchListTest, KeywordEntriesMergeAsTheirReadFilesDo)
{
	const uint32 id = 9;
	const CUInt128 hashC = MakeID(0xC0C0C0C0u, 1, 2, 3);
	// All names are added before any c_str() is taken, since growing the vector could move the
	// strings and leave the entries' pointers dangling.
	std::vector<std::wstring> names;
	for (uint32 n = 0; n < CSearchFile::MAX_CHILDREN + 2; ++n) {
		names.push_back(L"name " + std::to_wstring(n) + L".avi");
	}
	std::vector<Entry> manyNames;
	// Two names more than a file may have children, each with one source more than the name before
	// it.
	for (uint32 n = 0; n < names.size(); ++n) {
		manyNames.push_back({hashC, names[n].c_str(), 100, n + 1, 0});
	}
	manyNames.push_back(manyNames.front());
	// back() is the entry just added, so the first name comes twice in a row. The line after it
	// repeats the last name, which lies beyond the cap.
	manyNames.push_back(manyNames.back());
	manyNames.push_back(manyNames[CSearchFile::MAX_CHILDREN + 1]);

	struct Row {
		const char* what;
		std::vector<Entry> entries;
	};
	// The rows aim at cases where comparing raw names could differ from comparing names as read.
	// "./a.avi" and "a.avi" are different texts for one path, and names with one or two leading
	// U+FEFF may turn into one another once read.
	const Row rows[] = {
		{"one name again and again",
			{{HASH_A, L"film.avi", 100, 5, 0x01020064u}, {HASH_A, L"film.avi", 100, 9, 0x03010032u},
				{HASH_A, L"film.avi", 100, 2, 0}, {HASH_A, L"film.avi", 100, 0, 0x02020010u}}},
		{"a second name, then both again",
			{{HASH_A, L"a.avi", 100, 5, 0}, {HASH_A, L"b.avi", 100, 7, 0x01010010u},
				{HASH_A, L"a.avi", 100, 9, 0x02020020u}, {HASH_A, L"b.avi", 100, 3, 0},
				{HASH_A, L"a.avi", 100, 1, 0x03030030u}, {HASH_A, L"c.avi", 100, 8, 0},
				{HASH_A, L"b.avi", 100, 12, 0}}},
		{"another spelling of the same path",
			{{HASH_A, L"a.avi", 100, 5, 0}, {HASH_A, L"./a.avi", 100, 8, 0}, {HASH_A, L"./a.avi", 100, 2, 0},
				{HASH_A, L"b.avi", 100, 1, 0}, {HASH_A, L"./a.avi", 100, 9, 0}, {HASH_A, L"a.avi", 100, 11, 0}}},
		{"names that reading changes",
			{{HASH_A, L"\uFEFF\uFEFFx.avi", 100, 3, 0}, {HASH_A, L"\uFEFFx.avi", 100, 4, 0},
				{HASH_A, L"\uFEFF\uFEFFx.avi", 100, 5, 0}, {HASH_A, L"\uFEFFx.avi", 100, 6, 0},
				{HASH_A, L"x.avi", 100, 7, 0}}},
		{"other hash or size apart",
			{{HASH_A, L"a.avi", 100, 1, 0}, {HASH_A, L"a.avi", 200, 2, 0}, {HASH_B, L"a.avi", 100, 3, 0},
				{HASH_A, L"a.avi", 100, 4, 0}, {HASH_B, L"b.avi", 100, 5, 0}, {HASH_A, L"a.avi", 200, 6, 0}}},
		{"size 0 and oversized dropped",
			{{HASH_A, L"a.avi", 0, 1, 0}, {HASH_A, L"a.avi", 0, 2, 0},
				{HASH_B, L"a.avi", CSearchList::MAX_FILE_SIZE + 1, 3, 0}}},
		{"children up to their cap", manyNames},
	};
	for (const Row& row : rows) {
		// Fresh hosts and lists for each row, so that nothing merges across rows.
		RecordingListHost readingHost;
		CSearchList reading(readingHost);
		RecordingListHost foldingHost;
		CSearchList folding(foldingHost);
		for (const Entry& entry : row.entries) {
			TagPtrList tags{StringTag(0x01, entry.name), IntTag(0x02, entry.size), IntTag(0x15, entry.sources),
				IntTag(0x33, entry.publishInfo)};
			const Kademlia::CKeywordResult result(tags);
			TagPtrList resultTags;
			result.AppendResultTags(resultTags);
			// The reference path: the entry is turned into a full record with its own tags, and
			// the list reads a file from it.
			reading.ProcessKadKeywordResult(id, entry.hash, result.GetFileName(), result.GetFileSize(),
				result.GetFileType(), result.GetPublishInfo(), resultTags);
			FreeTagPtrList(resultTags);
			// The fold is tried first. False means that no stored copy took the entry, and it must
			// then be processed in the ordinary way or it would be lost.
			if (!folding.FoldKadKeywordResult(id, entry.hash, result)) {
				folding.ProcessKadKeywordResult(id, entry.hash, result);
			}
			FreeTagPtrList(tags);
		}
		EXPECT_EQ(Describe(folding, id), Describe(reading, id)) << row.what;
		ASSERT_EQ(foldingHost.delivered.size(), readingHost.delivered.size()) << row.what;
		for (size_t i = 0; i < readingHost.delivered.size(); ++i) {
			EXPECT_EQ(foldingHost.delivered[i].name, readingHost.delivered[i].name) << row.what;
			// Deliveries are compared as recorded at the time, so a difference that a later merge
			// evens out is still caught.
			EXPECT_EQ(foldingHost.delivered[i].sources, readingHost.delivered[i].sources) << row.what;
		}
	}
}

// Every field of the one file an entry made, its name and texts unit by
// unit and its kept tags with their types; "refused" when none was stored.
std::vector<std::string> DescribeFirst(const CSearchList& list, uint32 searchID)
{
	const auto* results = list.GetResults(searchID);
	// Gives a refused entry a line of its own, so that it cannot be mistaken for a file with empty
	// fields.
	if (results == nullptr || results->empty()) {
		return {"refused"};
	}
	// Writes each character as a number, so "a" followed by NUL becomes "97,0,". Invisible
	// characters and embedded NULs thus take part in the comparison and can be read in a failure
	// message.
	const auto units = [](const wxString& text) {
		std::string out;
		for (wxUniChar c : text) {
			out += std::to_string(unsigned(c.GetValue())) + ",";
		}
		return out;
	};
	const CSearchFile& file = *results->front();
	std::vector<std::string> lines{units(file.GetFileName().GetRaw()), std::to_string(file.GetFileSize()),
		file.GetFileHash().ToHexString().utf8_string(), std::to_string(file.GetSourceCount()),
		std::to_string(file.GetCompleteSourceCount()), std::to_string(file.GetPublishInfo()),
		std::to_string(file.GetResultRating()), std::to_string(file.GetClientID())};
	// The type number is part of the line, so a value kept in another integer width counts as a
	// difference even when the number is equal.
	for (const CTag& tag : file.GetTags()) {
		lines.push_back(std::to_string(tag.GetType()) + " " + std::to_string(tag.GetNameID()) + " "
			+ units(tag.GetName()) + " " + (tag.IsStr() ? units(tag.GetStr()) : std::to_string(tag.GetInt())));
	}
	return lines;
}

// A new file made straight from an entry must be the file read from the
// entry's record: names and texts as reading leaves them, tags as read.
TEST_F(SearchListTest, EntriesMakeTheFilesTheirRecordsRead)
{
	const wxString longAscii(wxT('a'), 70000);
	// 40000 characters stay below 65536, but U+00E9 takes two bytes in UTF-8, which makes 80000
	// bytes. This tells a limit on bytes from one on characters.
	const wxString longAccented(wxUniChar(0xE9), 40000);
	struct Row {
		const char* what;
		wxString name;
		wxString type;
		std::vector<std::pair<uint8, wxString>> texts;
		std::vector<std::pair<uint8, uint64>> numbers;
	};
	// Texts with a NUL inside are given an explicit length, because the literal would otherwise
	// end at the NUL. 65500 and 65501 sources lie on either side of a limit, and 70000 and
	// 0x1FFFFFFFF need more than 16 and 32 bits.
	const Row rows[] = {
		{"plain", wxT("film.avi"), wxString(), {}, {}},
		{"typed, with every further tag", wxT("song.mp3"), wxT("Audio"),
			{{0x04, wxT("mp3")}, {0xD0, wxT("Artist")}, {0xD1, wxT("Album")}, {0xD2, wxT("Title")}},
			{{0xD3, 300}, {0xD4, 128}, {0x15, 70}}},
		{"integer widths", wxT("w.avi"), wxString(), {}, {{0xD3, 70000}, {0xD4, 0x1FFFFFFFFULL}, {0x15, 65500}}},
		{"too many sources", wxT("s.avi"), wxString(), {}, {{0x15, 65501}}},
		{"signature", wxT("\uFEFFx.avi"), wxT("\uFEFFVideo"), {{0xD0, wxT("\uFEFF\uFEFFArtist")}}, {}},
		{"NUL inside", wxString(L"a\0b.avi", 7), wxString(L"Vi\0deo", 6), {{0xD2, wxString(L"T\0x", 3)}}, {}},
		{"NUL first", wxString(L"\0ab.avi", 7), wxString(), {{0x04, wxString(L"\0", 1)}}, {}},
		{"signature then NUL", wxString(L"\uFEFF\0a.avi", 7), wxString(), {}, {}},
		{"not ASCII", wxT("\u0424\u0438\u043B\u044C\u043C \u7535\u5F71 \U0001F3AC.avi"), wxT("\u00C9"),
			{{0xD0, wxT("\u00FC")}}, {}},
		{"control characters", wxT("\x01\x1F\x7F.avi"), wxString(), {}, {}},
		{"lone surrogate in the name", wxString(L"\xD800x.avi"), wxString(), {}, {}},
		{"lone surrogate in a text", wxT("t.avi"), wxString(), {{0xD1, wxString(L"\xDC00")}}, {}},
		{"longer than a record's text", longAscii, wxString(), {{0xD2, longAccented}}, {}},
		{"long accented name", longAccented + wxT(".avi"), wxString(), {}, {}},
	};
	for (const Row& row : rows) {
		TagPtrList tags{StringTag(0x01, row.name), IntTag(0x02, 100), IntTag(0x33, 0x01020304u)};
		if (!row.type.empty()) {
			tags.push_back(StringTag(0x03, row.type));
		}
		for (const auto& text : row.texts) {
			tags.push_back(StringTag(text.first, text.second));
		}
		for (const auto& number : row.numbers) {
			tags.push_back(IntTag(number.first, number.second));
		}
		const Kademlia::CKeywordResult result(tags);
		TagPtrList resultTags;
		result.AppendResultTags(resultTags);
		RecordingListHost readingHost;
		CSearchList reading(readingHost);
		RecordingListHost directHost;
		CSearchList direct(directHost);
		// Some rows may be refused. Each path catches its own CInvalidPacket, so that a throw in
		// the first does not skip the second or the freeing of the tags.
		std::string readingError;
		std::string directError;
		try {
			reading.ProcessKadKeywordResult(1, HASH_A, result.GetFileName(), result.GetFileSize(), result.GetFileType(),
				result.GetPublishInfo(), resultTags);
		} catch (const CInvalidPacket& error) {
			readingError = error.what();
		}
		try {
			// The path under test builds the file from the entry itself, without the record's
			// tags.
			direct.ProcessKadKeywordResult(1, HASH_A, result);
		} catch (const CInvalidPacket& error) {
			directError = error.what();
		}
		FreeTagPtrList(resultTags);
		FreeTagPtrList(tags);
		// Two refused files look alike in DescribeFirst(), so the error texts are compared as
		// well; both stay empty when nothing was thrown.
		EXPECT_EQ(directError, readingError) << row.what;
		EXPECT_EQ(DescribeFirst(direct, 1), DescribeFirst(reading, 1)) << row.what;
		EXPECT_EQ(directHost.delivered.size(), readingHost.delivered.size()) << row.what;
	}
}

TEST_F(SearchListTest, LookupsIgnoreKeywordResults)
{
	std::unique_ptr<CSearch> lookup(new CSearch(host, HASH_A));
	lookup->SetSearchKind(Kademlia::OWN_ID_LOOKUP);
	// The word matches the file name below, so only the kind of search can be what keeps the
	// result from the list.
	lookup->SetKeywordList({wxT("abc")});
	TagPtrList tags{StringTag(0x01, wxT("abc.avi")), IntTag(0x02, 1000)};
	lookup->HandleResult(HASH_B, tags);
	FreeTagPtrList(tags);
	EXPECT_TRUE(listHost.delivered.empty());
	EXPECT_EQ(lookup->GetAnswerCount(), 0u);
}

} // namespace
