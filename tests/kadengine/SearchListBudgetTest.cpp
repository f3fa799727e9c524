// The search list against hostile answer entries: what it keeps, counted
// as the index counts, stays within the budgets of a search, of a
// responder and of all searches, it is at least what the heap really gives
// it and not much more, honest responders and later searches still get
// their answers in whatever hostile responders sent before or after, and
// every entry left out is counted, told and freed again when its search
// ends.

#include "kademlia/SearchList.h"

#include "SearchTestSupport.h"
#include "kademlia/KeywordResult.h"
#include "kademlia/SearchFile.h"
#include "tags/Tag.h"

#include <malloc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

using namespace searchtest;

namespace {

const uint32 HOSTILE = 0x0A000001;
const uint32 FIRST_HONEST = 0x0B000001;
const size_t HONEST_RESPONDERS = 3;
// An honest node answers a keyword request with at most this many entries.
const size_t HONEST_ENTRIES = 300;

// Keeps nothing, so that the heap holds only what the list keeps.
class CountingHost : public CSearchListHost {
public:
	bool IsKadRunning() const override { return true; }
	void DeliverSearchResult(const CSearchFile&) override { ++delivered; }
	void SearchEnded(uint32) override {}
	void EntriesLeftOut(uint32, uint64 leftOut) override { toldLeftOut = leftOut; }
	void SearchResultRemoved(const CSearchFile&) override { ++removed; }
	size_t delivered = 0;
	size_t removed = 0;
	uint64 toldLeftOut = 0;
};

CTag* StringTag(uint8 name, const wxString& value)
{
	return new CTagString(wxString(wxUniChar(uint32(name))), value);
}

size_t HeapInUse()
{
	const struct mallinfo2 info = mallinfo2();
	return info.uordblks + info.hblkhd;
}

// The count is what the heap gave within a tenth, either way.
void ExpectNearHeap(size_t counted, [[maybe_unused]] size_t heapBefore)
{
#if !defined(__SANITIZE_ADDRESS__)
	const size_t heap = HeapInUse() - heapBefore;
	EXPECT_LE(heap, counted + counted / 10) << "counted " << counted << ", heap " << heap;
	EXPECT_GE(heap + heap / 10, counted) << "counted " << counted << ", heap " << heap;
#else
	(void)counted;
#endif
}

struct Flood {
	const char* name;
	size_t files;
	size_t namesPerFile;
	size_t nameChars;
	// Characters of each of format, artist, album and title; 0: none.
	size_t tagChars;
	// The flood's entries are all kept within the responder's share.
	bool allKept;
};

class SearchListBudgetTest : public SearchFixture {
protected:
	// One answer entry through the path the keyword search takes.
	// The file's hash is made of file and hashOwner (the responder when 0),
	// its size of file alone.
	void Entry(CSearchList& list, uint32 searchID, uint32 responder, uint32 file, const wxString& name,
		size_t tagChars = 0, uint32 hashOwner = 0, uint32 sources = 0)
	{
		TagPtrList tags;
		tags.push_back(StringTag(0x01, name));
		tags.push_back(new CTagVarInt(wxString(wxUniChar(2)), 1000000 + file));
		if (tagChars > 0) {
			for (uint8 id : {0x04, 0xD0, 0xD1, 0xD2}) {
				tags.push_back(StringTag(id, wxString(wxT('t'), tagChars)));
			}
		}
		if (sources > 0) {
			tags.push_back(new CTagVarInt(wxString(wxUniChar(0x15)), sources));
		}
		{
			const Kademlia::CKeywordResult result(tags);
			const CUInt128 id = MakeID(file, hashOwner != 0 ? hashOwner : responder, 0, 9);
			// As the keyword search hands entries on: folded into a copy of
			// their name when there is one.
			if (list.AdmitsKadKeywordResult(searchID, result)
				&& !list.FoldKadKeywordResult(searchID, id, result, responder)) {
				list.ProcessKadKeywordResult(searchID, id, result, responder);
			}
		}
		FreeTagPtrList(tags);
	}

	void Send(CSearchList& list, uint32 searchID, uint32 responder, const Flood& flood)
	{
		for (size_t file = 0; file < flood.files; ++file) {
			for (size_t n = 0; n < flood.namesPerFile; ++n) {
				wxString name = wxString::Format(wxT("%zu %zu keyword "), n, file);
				name.Pad(flood.nameChars > name.length() ? flood.nameChars - name.length() : 0, wxT('x'));
				Entry(list, searchID, responder, uint32(file), name, flood.tagChars);
			}
		}
	}

	void SendHonest(CSearchList& list, uint32 searchID, size_t responders = HONEST_RESPONDERS)
	{
		for (size_t r = 0; r < responders; ++r) {
			for (size_t i = 0; i < HONEST_ENTRIES; ++i) {
				Entry(list, searchID, FIRST_HONEST + uint32(r), uint32(i),
					wxString::Format(wxT("Honest keyword film %zu part %zu.avi"), r, i));
			}
		}
	}

	// Honest files the search still keeps.
	static size_t HonestKept(const CSearchList& list, uint32 searchID)
	{
		size_t kept = 0;
		if (const auto* files = list.GetResults(searchID)) {
			for (const auto& file : *files) {
				kept += file->GetFileName().GetRaw().StartsWith(wxT("Honest")) ? 1 : 0;
			}
		}
		return kept;
	}

	CountingHost listHost;
};

const Flood FLOODS[] = {
	{"many files", 20000, 1, 20, 0, false},
	{"many copies", 60, 101, 1000, 0, false},
	{"long names", 5000, 1, 1000, 0, false},
	{"fat kept tags", 5000, 1, 30, 900, false},
	{"entries longer than the index keeps", 300, 1, 5000, 0, false},
	{"tags longer than the index keeps", 300, 1, 30, 1100, false},
	{"a small honest-looking answer", 300, 1, 60, 0, true},
};

TEST_F(SearchListBudgetTest, OneResponderKeepsItsShareAndTheOthersStillGetIn)
{
	const CSearchList::Budget budget;
	const size_t share = budget.searchBytes / budget.fewestResponders;
	for (const Flood& flood : FLOODS) {
		SCOPED_TRACE(flood.name);
		[[maybe_unused]] const size_t heapBefore = HeapInUse();
		size_t counted = 0;
		{
			CSearchList list(listHost);
			listHost.delivered = 0;
			Send(list, 1, HOSTILE, flood);
			const size_t fromHostile = listHost.delivered;
			// The search's record, lists and index are no responder's.
			EXPECT_LE(list.GetKeptBytes(1), share + share / 20) << "one responder (and what the search shares)";
			EXPECT_EQ(list.GetDroppedEntries(1) == 0, flood.allKept);
			EXPECT_EQ(list.GetDroppedEntries(), list.GetDroppedEntries(1));

			SendHonest(list, 1);
			EXPECT_EQ(listHost.delivered - fromHostile, HONEST_RESPONDERS * HONEST_ENTRIES)
				<< "every honest entry is kept";
			EXPECT_LE(list.GetKeptBytes(1), budget.searchBytes);
			EXPECT_EQ(list.GetKeptBytes(), list.GetKeptBytes(1));
			counted = list.GetKeptBytes();
			RecordProperty(std::string(flood.name) + " kept bytes", std::to_string(counted));
#if !defined(__SANITIZE_ADDRESS__)
			// The count is an upper bound of what the heap gave (but for
			// blocks the allocator rounds to whole pages).
			const size_t heap = HeapInUse() - heapBefore;
			EXPECT_LE(heap, counted + 16384) << "counted " << counted << ", heap " << heap;
			RecordProperty(std::string(flood.name) + " heap bytes", std::to_string(heap));
#endif
			ExpectNearHeap(counted, heapBefore);
			list.EndSearch(1);
			EXPECT_EQ(list.GetKeptBytes(), 0u) << "an ended search keeps nothing";
		}
	}
}

TEST_F(SearchListBudgetTest, ManyHostileRespondersFillOnlyTheSearchAndAllSearchesBudgets)
{
	CSearchList::Budget budget;
	budget.searchBytes = 2 * 1024 * 1024;
	budget.allBytes = 5 * 1024 * 1024;
	CSearchList list(listHost, budget);
	const Flood flood = {"long names", 800, 1, 1000, 0, false};
	for (uint32 search = 1; search <= 3; ++search) {
		SCOPED_TRACE(search);
		for (uint32 responder = 0; responder < 12; ++responder) {
			Send(list, search, HOSTILE + responder, flood);
			EXPECT_LE(list.GetKeptBytes(search), budget.searchBytes);
			EXPECT_LE(list.GetKeptBytes(), budget.allBytes);
		}
		EXPECT_GT(list.GetDroppedEntries(search), 0u);
	}
	EXPECT_GT(list.GetKeptBytes(3), budget.allBytes / 3 * 9 / 10) << "the third has its equal part";
	EXPECT_GT(list.GetRemovedFiles(1) + list.GetRemovedFiles(2), 0u) << "the first two gave way";

	// A search that ends gives its bytes back to the others.
	const size_t third = list.GetKeptBytes(3);
	list.EndSearch(1);
	EXPECT_EQ(list.GetKeptBytes(), list.GetKeptBytes(2) + third);
	const size_t delivered = listHost.delivered;
	SendHonest(list, 3);
	// Twelve hostile responders of fifteen: each honest one still gets its
	// fifteenth of the small search, most of its answer.
	EXPECT_GE(listHost.delivered - delivered, HONEST_RESPONDERS * HONEST_ENTRIES * 2 / 3);
	list.EndSearch(2);
	list.EndSearch(3);
	EXPECT_EQ(list.GetKeptBytes(), 0u);
}

TEST_F(SearchListBudgetTest, AnHonestSearchOf300AnswersCostsLittle)
{
	CSearchList list(listHost);
	for (uint32 i = 0; i < HONEST_ENTRIES; ++i) {
		Entry(list, 1, FIRST_HONEST + i % 10, i, wxString::Format(wxT("Honest keyword film %u.avi"), i));
	}
	EXPECT_EQ(listHost.delivered, HONEST_ENTRIES);
	EXPECT_EQ(list.GetDroppedEntries(1), 0u);
	RecordProperty("kept_bytes", std::to_string(list.GetKeptBytes(1)));
	EXPECT_LT(list.GetKeptBytes(1), 300u * 1024);
}

// Four tabs stay open with what hostile responders filled them with, their
// engine searches running or ended; a fifth search's honest answers still
// find room.
TEST_F(SearchListBudgetTest, OpenTabsLeaveANewSearchItsOwnBudget)
{
	const Flood flood = {"long names", 700, 1, 1000, 0, false};
	for (const bool ended : {false, true}) {
		SCOPED_TRACE(ended ? "ended searches" : "running searches");
		const CSearchList::Budget budget;
		CSearchList list(listHost, budget);
		for (uint32 search = 1; search <= 4; ++search) {
			for (uint32 responder = 0; responder < 10; ++responder) {
				Send(list, search, HOSTILE + responder, flood);
			}
			if (ended) {
				list.KeywordSearchEnded(search);
			}
		}
		EXPECT_GT(list.GetKeptBytes(), budget.allBytes * 9 / 10) << "the hostile filled all searches' budget";
		SendHonest(list, 5);
		const size_t honest = HONEST_RESPONDERS * HONEST_ENTRIES;
		EXPECT_GE(HonestKept(list, 5), honest * 95 / 100);
		RecordProperty(std::string(ended ? "ended" : "running") + " honest kept", std::to_string(HonestKept(list, 5)));
		EXPECT_LE(list.GetKeptBytes(), budget.allBytes);
	}
}

struct Mix {
	const char* name;
	size_t hostile;
	size_t honest;
	bool hostileFirst;
};

// Up to half of a search's responders hostile, each sending 700 long-named
// files: the honest keep their answers whoever answered first.
TEST_F(SearchListBudgetTest, HonestRespondersKeepTheirEntriesAmongHostileOnes)
{
	const Mix mixes[] = {
		{"ten hostile, then three honest", 10, 3, true},
		{"three honest, then ten hostile", 10, 3, false},
		{"eight hostile, then eight honest", 8, 8, true},
		{"eight honest, then eight hostile", 8, 8, false},
	};
	const Flood flood = {"long names", 700, 1, 1000, 0, false};
	for (const Mix& mix : mixes) {
		SCOPED_TRACE(mix.name);
		const CSearchList::Budget budget;
		CSearchList list(listHost, budget);
		listHost.toldLeftOut = 0;
		listHost.delivered = 0;
		listHost.removed = 0;
		const auto hostile = [&] {
			for (uint32 responder = 0; responder < mix.hostile; ++responder) {
				Send(list, 1, HOSTILE + responder, flood);
			}
		};
		if (mix.hostileFirst) {
			hostile();
		}
		SendHonest(list, 1, mix.honest);
		if (!mix.hostileFirst) {
			hostile();
		}
		const size_t honest = mix.honest * HONEST_ENTRIES;
		EXPECT_GE(HonestKept(list, 1), honest * 90 / 100);
		RecordProperty(std::string(mix.name) + " honest kept", std::to_string(HonestKept(list, 1)));
		EXPECT_LE(list.GetKeptBytes(1), budget.searchBytes);
		EXPECT_LE(list.GetResults(1)->size(), CSearchList::MAX_RESULTS_PER_SEARCH);
		EXPECT_GT(list.GetLeftOutEntries(1), 0u);
		EXPECT_EQ(listHost.toldLeftOut, list.GetLeftOutEntries(1)) << "the host hears the count";
		EXPECT_EQ(listHost.removed, list.GetRemovedFiles(1));
		EXPECT_EQ(listHost.delivered - listHost.removed, list.GetResults(1)->size())
			<< "the host holds what the search keeps";
	}
}

struct HostileFill {
	const char* name;
	size_t hostile;
	// Copies of the first honest responder's files (its hashes and sizes)
	// under long names with more sources, so that its parents take them;
	// otherwise files of their own.
	bool copies;
	bool hostileFirst;
};

// Hostile responders fill a small search before or after four honest ones:
// each honest responder keeps what fits its part of the search, copies of
// its files counting as their senders' and leaving as theirs.
TEST_F(SearchListBudgetTest, HonestRespondersKeepTheirPartWhatTheHostileFillTheSearchWith)
{
	const HostileFill fills[] = {
		{"5 own files, hostile first", 5, false, true},
		{"5 own files, honest first", 5, false, false},
		{"5 copies, hostile first", 5, true, true},
		{"5 copies, honest first", 5, true, false},
		{"6 own files, hostile first", 6, false, true},
		{"6 own files, honest first", 6, false, false},
		{"6 copies, hostile first", 6, true, true},
		{"6 copies, honest first", 6, true, false},
		{"8 own files, hostile first", 8, false, true},
		{"8 own files, honest first", 8, false, false},
		{"8 copies, hostile first", 8, true, true},
		{"8 copies, honest first", 8, true, false},
	};
	const size_t honestResponders = 4;
	CSearchList::Budget budget;
	budget.searchBytes = 2 * 1024 * 1024;
	const auto honestName = [](size_t r, size_t i) {
		return wxString::Format(wxT("Honest keyword film %zu part %zu.avi"), r, i);
	};
	const auto sendHonest = [&](CSearchList& list, size_t r) {
		for (size_t i = 0; i < HONEST_ENTRIES; ++i) {
			Entry(list, 1, FIRST_HONEST + uint32(r), uint32(i), honestName(r, i));
		}
	};
	// What one honest answer takes in a search of its own.
	size_t honestBytes = 0;
	{
		CSearchList alone(listHost, budget);
		sendHonest(alone, 0);
		honestBytes = alone.GetKeptBytes(1);
	}
	const auto sendHostile = [&](CSearchList& list, uint32 responder, bool copies) {
		for (uint32 i = 0; i < 700; ++i) {
			const uint32 file = copies ? i % HONEST_ENTRIES : i;
			wxString name = wxString::Format(wxT("%u %u keyword "), responder, i);
			name.Pad(900 - name.length(), wxT('x'));
			if (copies) {
				Entry(list, 1, responder, file, name, 0, FIRST_HONEST, 50);
			} else {
				Entry(list, 1, responder, file, name);
			}
		}
	};
	// The honest entries a search keeps, by responder: each file's, or its
	// copies' once it has any.
	const auto honestKept = [](const CSearchList& list) {
		std::vector<size_t> kept(honestResponders, 0);
		const auto note = [&kept](const CSearchFile& file) {
			size_t r = 0;
			size_t i = 0;
			if (std::swscanf(file.GetFileName().GetRaw().wc_str(), L"Honest keyword film %zu part %zu.avi", &r, &i)
					== 2
				&& r < kept.size()) {
				++kept[r];
			}
		};
		for (const auto& file : *list.GetResults(1)) {
			if (!file->HasChildren()) {
				note(*file);
			}
			for (const auto& child : file->GetChildren()) {
				note(*child);
			}
		}
		return kept;
	};

	for (const HostileFill& fill : fills) {
		SCOPED_TRACE(fill.name);
		const size_t heapBefore = HeapInUse();
		{
			CSearchList list(listHost, budget);
			const auto hostile = [&] {
				for (uint32 h = 0; h < fill.hostile; ++h) {
					sendHostile(list, HOSTILE + h, fill.copies);
				}
			};
			if (fill.hostileFirst) {
				hostile();
			}
			for (size_t r = 0; r < honestResponders; ++r) {
				sendHonest(list, r);
			}
			if (!fill.hostileFirst) {
				hostile();
			}
			EXPECT_GT(list.GetLeftOutEntries(1), 0u) << "the hostile filled the search";
			EXPECT_LE(list.GetKeptBytes(1), budget.searchBytes);
			const size_t part = budget.searchBytes / (fill.hostile + honestResponders);
			const size_t fits = std::min(HONEST_ENTRIES, HONEST_ENTRIES * part / honestBytes);
			const std::vector<size_t> kept = honestKept(list);
			std::string figures;
			for (size_t r = 0; r < honestResponders; ++r) {
				EXPECT_GE(kept[r] * 10, fits * 9) << "honest responder " << r << " kept " << kept[r] << " of "
												  << fits << " that fit its part";
				figures += (r == 0 ? "" : " ") + std::to_string(kept[r]);
			}
			RecordProperty(std::string(fill.name) + " honest kept", figures);
			RecordProperty(std::string(fill.name) + " counted", std::to_string(list.GetKeptBytes()));
#if !defined(__SANITIZE_ADDRESS__)
			RecordProperty(std::string(fill.name) + " heap", std::to_string(HeapInUse() - heapBefore));
#endif
			ExpectNearHeap(list.GetKeptBytes(), heapBefore);
		}
	}
}

// A file's parent takes the long name of the copy with the most sources:
// that name is counted too, and the count stays near what the heap gives.
TEST_F(SearchListBudgetTest, NamesAParentTakesAreCounted)
{
	const size_t files = 800;
	[[maybe_unused]] const size_t heapBefore = HeapInUse();
	{
		CSearchList list(listHost);
		const auto answer = [&](uint32 file, const wxString& name, uint32 sources) {
			TagPtrList tags;
			tags.push_back(StringTag(0x01, name));
			tags.push_back(new CTagVarInt(wxString(wxUniChar(2)), 1000000 + file));
			tags.push_back(new CTagVarInt(wxString(wxUniChar(0x15)), sources));
			{
				const Kademlia::CKeywordResult result(tags);
				const CUInt128 id = MakeID(file, 7, 0, 9);
				if (list.AdmitsKadKeywordResult(1, result) && !list.FoldKadKeywordResult(1, id, result, file % 40)) {
					list.ProcessKadKeywordResult(1, id, result, file % 40);
				}
			}
			FreeTagPtrList(tags);
		};
		for (uint32 file = 0; file < files; ++file) {
			const wxString shortName = wxString::Format(wxT("%u keyword.avi"), file);
			wxString longName = wxString::Format(wxT("%u keyword long "), file);
			longName.Pad(1500 - longName.length(), wxT('x'));
			answer(file, shortName, 1);
			answer(file, longName, 1);
			// The long copy gets the most sources, folded and merged.
			answer(file, longName, 50);
			answer(file, shortName, 60);
			answer(file, longName, 70);
		}
		EXPECT_EQ(list.GetDroppedEntries(1), 0u);
		ASSERT_EQ(list.GetResults(1)->size(), files);
		for (const auto& file : *list.GetResults(1)) {
			ASSERT_EQ(file->GetFileName().GetRaw().length(), 1500u);
		}
		const size_t counted = list.GetKeptBytes();
		RecordProperty("counted", std::to_string(counted));
#if !defined(__SANITIZE_ADDRESS__)
		RecordProperty("heap", std::to_string(HeapInUse() - heapBefore));
#endif
		ExpectNearHeap(counted, heapBefore);
	}
}

} // namespace
