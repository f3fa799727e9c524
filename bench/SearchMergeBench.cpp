// Keyword answer entries merged per second: one keyword search receives
// answers of 50 entries each, 15 entries per distinct file (hash and size),
// each under one of three names, so most are duplicates that fold into a
// stored result or one of its children. 1,000 files, and 5,000 (as many as a
// search keeps). Beside each, a bare merge of the same entries: a hash map
// keyed by (hash, size), names compared as texts, the larger source count
// kept.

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

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

const int ENTRIES_PER_FILE = 15;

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

std::vector<Entry> MakeAnswers(uint32 distinctFiles)
{
	std::vector<Entry> entries;
	uint32 state = 12345;
	for (uint32 i = 0; i < distinctFiles * ENTRIES_PER_FILE; ++i) {
		state = state * 1103515245u + 12345u;
		const uint32 file = (state >> 8) % distinctFiles;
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

void FreeAnswers(std::vector<Entry>& entries)
{
	for (Entry& entry : entries) {
		FreeTagPtrList(entry.tags);
	}
}

// range(0): distinct files.
void BM_MergeKeywordAnswers(benchmark::State& state)
{
	std::vector<Entry> entries = MakeAnswers(uint32(state.range(0)));
	size_t delivered = 0;
	for (auto _ : state) {
		CountingListHost listHost;
		CSearchList list(listHost);
		BenchSearchHost host;
		host.list = &list;
		Kademlia::CSearch search(host, Kademlia::CUInt128(7));
		search.SetSearchKind(Kademlia::KEYWORD_SEARCH);
		search.SetKeywordList(Kademlia::CSearchManager::SplitKeywords(wxT("movie night")));
		// Each answering node sends at most 300 entries.
		for (size_t i = 0; i < entries.size(); ++i) {
			search.HandleResult(entries[i].hash, entries[i].tags, uint32(i / 300));
		}
		delivered = listHost.delivered;
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(entries.size()));
	state.counters["delivered"] = double(delivered);
	FreeAnswers(entries);
}

struct BareKey {
	Kademlia::CUInt128 hash;
	uint64 size;
	bool operator==(const BareKey& other) const { return size == other.size && hash == other.hash; }
};

struct BareKeyHash {
	size_t operator()(const BareKey& key) const
	{
		size_t h = size_t(key.size);
		for (unsigned chunk = 0; chunk < 4; ++chunk) {
			h = h * 1099511628211ull ^ key.hash.Get32BitChunk(chunk);
		}
		return h;
	}
};

struct BareResult {
	std::vector<wxString> names;
	uint64 sources = 0;
};

void BM_BareMerge(benchmark::State& state)
{
	std::vector<Entry> entries = MakeAnswers(uint32(state.range(0)));
	size_t delivered = 0;
	for (auto _ : state) {
		std::unordered_map<BareKey, BareResult, BareKeyHash> results;
		std::vector<const BareResult*> order;
		for (const Entry& entry : entries) {
			const wxString& name = entry.tags[0]->GetStr();
			BareResult& result = results[BareKey{entry.hash, entry.tags[1]->GetInt()}];
			if (result.names.empty()) {
				order.push_back(&result);
			}
			bool known = false;
			for (const wxString& seen : result.names) {
				known = known || seen == name;
			}
			if (!known) {
				result.names.push_back(name);
			}
			result.sources = std::max(result.sources, entry.tags[2]->GetInt());
		}
		delivered = order.size();
		benchmark::DoNotOptimize(order.data());
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(entries.size()));
	state.counters["delivered"] = double(delivered);
	FreeAnswers(entries);
}

BENCHMARK(BM_MergeKeywordAnswers)->ArgName("files")->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareMerge)->ArgName("files")->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
