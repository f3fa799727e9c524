// Keyword answer entries merged per second: one keyword search receives
// answers of 50 entries each, 15 entries per distinct file (hash and size),
// each under one of three names, so most are duplicates that fold into a
// stored result or one of its children. 1,000 files, and 5,000 (as many as a
// search keeps). The entries are merged as built in memory and as the
// listener hands them on: read from the bytes of answers with ReadTag(true),
// their texts decoded as they are asked for (reading alone is measured
// beside). Beside each, a bare merge of the same entries: a hash map keyed
// by (hash, size), names compared as texts, the larger source count kept.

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
const size_t ENTRIES_PER_ANSWER = 50;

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

// The entries as answers carry them: per answer an entry count, then per
// entry its hash, a tag count and the tags.
using AnswerBytes = std::vector<std::unique_ptr<CKadMemFile>>;

AnswerBytes WriteAnswers(const std::vector<Entry>& entries)
{
	AnswerBytes answers;
	for (size_t first = 0; first < entries.size(); first += ENTRIES_PER_ANSWER) {
		const size_t count = std::min(ENTRIES_PER_ANSWER, entries.size() - first);
		std::unique_ptr<CKadMemFile> answer(new CKadMemFile(4096));
		answer->WriteUInt16(uint16(count));
		for (size_t i = first; i < first + count; ++i) {
			answer->WriteUInt128(entries[i].hash);
			answer->WriteUInt8(uint8(entries[i].tags.size()));
			for (const CTag* tag : entries[i].tags) {
				answer->WriteTag(*tag);
			}
		}
		answers.push_back(std::move(answer));
	}
	return answers;
}

// Reads each entry of the answers as the listener does and hands its hash
// and tags to handle, which does not keep them.
template <typename Handle>
void ReadAnswers(const AnswerBytes& answers, Handle handle)
{
	for (const std::unique_ptr<CKadMemFile>& answer : answers) {
		CKadMemFile in(answer->GetBuffer(), uint32(answer->GetLength()));
		const uint16 count = in.ReadUInt16();
		for (uint16 i = 0; i < count; ++i) {
			const Kademlia::CUInt128 hash = in.ReadUInt128();
			TagPtrList tags;
			const uint8 tagCount = in.ReadUInt8();
			tags.reserve(tagCount);
			for (uint8 t = 0; t < tagCount; ++t) {
				tags.push_back(in.ReadTag(true).release());
			}
			handle(hash, tags);
			FreeTagPtrList(tags);
		}
	}
}

// Each answering node sends at most 300 entries.
uint32 ResponderOf(size_t entry)
{
	return uint32(entry / 300);
}

// One keyword search as the engine runs it, fed by feed(search).
template <typename Feed>
size_t MergeIntoOneSearch(Feed feed)
{
	CountingListHost listHost;
	CSearchList list(listHost);
	BenchSearchHost host;
	host.list = &list;
	Kademlia::CSearch search(host, Kademlia::CUInt128(7));
	search.SetSearchKind(Kademlia::KEYWORD_SEARCH);
	search.SetKeywordList(Kademlia::CSearchManager::SplitKeywords(wxT("movie night")));
	feed(search);
	return listHost.delivered;
}

// range(0): distinct files.
void BM_MergeKeywordAnswers(benchmark::State& state)
{
	std::vector<Entry> entries = MakeAnswers(uint32(state.range(0)));
	size_t delivered = 0;
	for (auto _ : state) {
		delivered = MergeIntoOneSearch([&entries](Kademlia::CSearch& search) {
			for (size_t i = 0; i < entries.size(); ++i) {
				search.HandleResult(entries[i].hash, entries[i].tags, ResponderOf(i));
			}
		});
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(entries.size()));
	state.counters["delivered"] = double(delivered);
	FreeAnswers(entries);
}

// The same entries read from their answers' bytes as they arrive.
void BM_MergeKeywordAnswersFromBytes(benchmark::State& state)
{
	std::vector<Entry> entries = MakeAnswers(uint32(state.range(0)));
	const AnswerBytes answers = WriteAnswers(entries);
	size_t delivered = 0;
	for (auto _ : state) {
		delivered = MergeIntoOneSearch([&answers](Kademlia::CSearch& search) {
			size_t i = 0;
			ReadAnswers(answers, [&search, &i](const Kademlia::CUInt128& hash, const TagPtrList& tags) {
				search.HandleResult(hash, tags, ResponderOf(i++));
			});
		});
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(entries.size()));
	state.counters["delivered"] = double(delivered);
	FreeAnswers(entries);
}

// Reading those answers alone, the tags dropped unasked.
void BM_ReadKeywordAnswers(benchmark::State& state)
{
	std::vector<Entry> entries = MakeAnswers(uint32(state.range(0)));
	const AnswerBytes answers = WriteAnswers(entries);
	for (auto _ : state) {
		size_t tags = 0;
		ReadAnswers(answers,
			[&tags](const Kademlia::CUInt128&, const TagPtrList& entryTags) { tags += entryTags.size(); });
		benchmark::DoNotOptimize(tags);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(entries.size()));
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
BENCHMARK(BM_MergeKeywordAnswersFromBytes)->ArgName("files")->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadKeywordAnswers)->ArgName("files")->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareMerge)->ArgName("files")->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
