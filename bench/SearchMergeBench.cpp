// Keyword answer entries merged per second: one keyword search receives 300
// answers of 50 entries each. Entries name 1,000 distinct files (hash and
// size), each under one of three names, so most are duplicates that fold
// into a stored result or one of its children.

#include "files/KadMemFile.h"
#include "kademlia/Search.h"
#include "kademlia/SearchFile.h"
#include "kademlia/SearchHost.h"
#include "kademlia/SearchList.h"
#include "kademlia/SearchListHost.h"
#include "kademlia/SearchManager.h"
#include "net/KadUDPKey.h"
#include "tags/Tag.h"
#include "utils/UInt128.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

const int ANSWERS = 300;
const int ENTRIES_PER_ANSWER = 50;
const uint32 DISTINCT_FILES = 1000;

class CountingListHost : public CSearchListHost {
public:
	bool IsKadRunning() const override { return true; }
	void DeliverSearchResult(const CSearchFile&) override { ++delivered; }
	void SearchEnded(uint32) override {}
	size_t delivered = 0;
};

class BenchSearchHost : public Kademlia::CSearchHost {
public:
	Kademlia::CRoutingZone* GetRoutingZone() override { return nullptr; }
	Kademlia::CUInt128 GetOwnKadID() const override { return Kademlia::CUInt128(); }
	Kademlia::CUInt128 KeywordHash(const wxString&) const override { return Kademlia::CUInt128(); }
	void SendKadPacket(const CKadMemFile&, uint8, uint32, uint16, const CKadUDPKey&,
		const Kademlia::CUInt128*) override
	{
	}
	void SetOwnIdLookupDone() override {}
	CSearchList* GetSearchList() override { return list; }
	CSearchList* list = nullptr;
};

struct Entry {
	Kademlia::CUInt128 hash;
	TagPtrList tags;
};

std::vector<Entry> MakeAnswers()
{
	std::vector<Entry> entries;
	uint32 state = 12345;
	for (int i = 0; i < ANSWERS * ENTRIES_PER_ANSWER; ++i) {
		state = state * 1103515245u + 12345u;
		const uint32 file = (state >> 8) % DISTINCT_FILES;
		const uint32 variant = (state >> 4) % 3;
		Entry entry;
		entry.hash = Kademlia::CUInt128(file + 1);
		entry.tags.push_back(new CTagString(wxString(wxUniChar(0x01)),
			wxString::Format(wxT("Movie Night %u part %u.avi"), file, variant)));
		entry.tags.push_back(new CTagVarInt(wxString(wxUniChar(0x02)), 700000000ULL + file));
		entry.tags.push_back(new CTagVarInt(wxString(wxUniChar(0x15)), (state >> 16) % 200));
		entry.tags.push_back(new CTagString(wxString(wxUniChar(0x04)), wxT("avi")));
		entries.push_back(std::move(entry));
	}
	return entries;
}

void BM_MergeKeywordAnswers(benchmark::State& state)
{
	std::vector<Entry> entries = MakeAnswers();
	size_t delivered = 0;
	for (auto _ : state) {
		CountingListHost listHost;
		CSearchList list(listHost);
		BenchSearchHost host;
		host.list = &list;
		Kademlia::CSearch search(host, Kademlia::CUInt128(7));
		search.SetSearchKind(Kademlia::KEYWORD_SEARCH);
		search.SetKeywordList(Kademlia::CSearchManager::SplitKeywords(wxT("movie night")));
		for (const Entry& entry : entries) {
			search.HandleResult(entry.hash, entry.tags);
		}
		delivered = listHost.delivered;
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(entries.size()));
	state.counters["delivered"] = double(delivered);
	for (Entry& entry : entries) {
		FreeTagPtrList(entry.tags);
	}
}

BENCHMARK(BM_MergeKeywordAnswers)->Unit(benchmark::kMillisecond);

} // namespace
