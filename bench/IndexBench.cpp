// Keyword and source index at its 60,000-keyword-entry limit: keyword
// answers per second (100 matches, two datagrams each; with and without a
// search expression), the time to write and to read the three index files,
// and the heap the full index takes. Then an index filled to its byte
// budgets with the fattest entries a publish can carry: bytes per entry,
// the heap and the process's resident memory, and the time to read it back.

#include "files/KadMemFile.h"
#include "kademlia/Indexed.h"
#include "kademlia/KadTagIds.h"
#include "kademlia/KeyEntry.h"
#include "net/KadAnswerSender.h"
#include "net/KadUDPKey.h"
#include "net/SearchTerm.h"
#include "tags/Tag.h"
#include "utils/TickCount.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using Kademlia::CIndexed;
using Kademlia::CKeyEntry;
using Kademlia::CSearchTerm;
using Kademlia::CUInt128;

namespace {

// Fills an index with made-up entries and measures it from outside. Answers go to a sender that
// only counts them, while memory is read from the allocator and the kernel. Saving is timed as the
// destruction of an index and loading as its construction, so where an index is created or reset
// decides what falls inside the timing. The same keyword numbering serves the filling and the
// queries.
const uint32 KEYWORDS = 600;
const uint32 FILES_PER_KEYWORD = 100; // 60,000 entries in all
const CUInt128 OWN_ID(0x1234u);

// Sends nothing. The totals run over the whole benchmark and count payload bytes only, so dividing
// by the iterations gives the figures per answer.
class CountingSender : public Kademlia::CKadAnswerSender {
public:
	void SendKadPacket(const CKadMemFile& payload, uint8, uint32, uint16, const CKadUDPKey&,
		const CUInt128*) override
	{
		bytes += payload.GetLength();
		++packets;
	}
	uint64 bytes = 0;
	uint64 packets = 0;
};

// The IDs share chunk 0 and differ only through k, so the same k finds in a query what was stored
// under it.
CUInt128 KeywordId(uint32 k)
{
	CUInt128 id(k);
	id.Set32BitChunk(0, 0xAB000000u);
	return id;
}

void Fill(CIndexed& index)
{
	for (uint32 k = 0; k < KEYWORDS; ++k) {
		for (uint32 f = 0; f < FILES_PER_KEYWORD; ++f) {
			std::unique_ptr<CKeyEntry> entry(new CKeyEntry());
			// A running number unique over both loops: k = 2, f = 5 gives 205. Address, source ID,
			// size and name derive from it, so no two entries coincide. The largest, 59,999, fits
			// in the zero low bits of 0x0A000000.
			const uint32 n = k * FILES_PER_KEYWORD + f;
			entry->m_uIP = 0x0A000000u | n;
			entry->m_uUDPPort = 4672;
			entry->m_uKeyID = KeywordId(k);
			entry->m_uSourceID = CUInt128(n + 1);
			entry->m_uSize = 1000000 + n;
			// A day ahead, so that entries do not run out while the benchmark is running.
			entry->m_tLifetime = GetKadTimeSeconds() + 86400;
			entry->SetFileName(wxString::Format(wxT("Some Movie Title %u (2024) 1080p.mkv"), n));
			entry->AddTag(std::unique_ptr<CTag>(new CTagString(Kademlia::KadTagName(0x03), wxT("Video"))));
			entry->AddTag(std::unique_ptr<CTag>(new CTagVarInt(0x15, n % 40)));
			uint8 load = 0;
			// The pointer is passed by reference, so the index can take the entry over; whatever
			// is left in it is freed at the end of the pass.
			index.AddKeyword(KeywordId(k), entry, entry->m_uSourceID, load);
		}
	}
}

// The trailing slash lets callers append a file name directly. mkdtemp writes the chosen name over
// the X's, hence the writable array.
std::string TempFolder()
{
	char folder[] = "/tmp/indexbench-XXXXXX";
	return mkdtemp(folder) ? std::string(folder) + "/" : std::string();
}

void BM_KeywordAnswer(benchmark::State& state)
{
	const bool withTree = state.range(0) != 0;
	CIndexed index(wxString(), OWN_ID);
	Fill(index);
	// Stays null for argument 0, which makes the query one without an expression.
	std::unique_ptr<CSearchTerm> tree;
	if (withTree) {
		tree.reset(new CSearchTerm(CSearchTerm::AND));
		tree->m_left.reset(new CSearchTerm(CSearchTerm::KEYWORDS));
		tree->m_left->m_words = {wxT("movie"), wxT("1080p")};
		tree->m_right.reset(new CSearchTerm(CSearchTerm::STRING_TAG));
		tree->m_right->m_tag.reset(new CTagString(Kademlia::KadTagName(Kademlia::TAG_ID_FILE_TYPE), wxT("mkv")));
	}
	CountingSender sender;
	uint32 k = 0;
	for (auto _ : state) {
		index.SendValidKeywordResult(sender, KeywordId(k), tree.get(), 0x7F000001, 4672, 0, CKadUDPKey());
		// Moves on so that successive answers read different entries; after 599 it wraps to 0,
		// which keeps each ID among those stored.
		k = (k + 1) % KEYWORDS;
	}
	state.SetItemsProcessed(int64_t(state.iterations()));
	state.counters["datagrams/answer"] = double(sender.packets) / double(state.iterations());
	state.counters["bytes/answer"] = double(sender.bytes) / double(state.iterations());
}
BENCHMARK(BM_KeywordAnswer)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SaveFullIndex(benchmark::State& state)
{
	const std::string folder = TempFolder();
	for (auto _ : state) {
		state.PauseTiming();
		// From the second pass on, the folder already holds the files of the pass before. Loading
		// them and filling again both stay outside the timing.
		std::unique_ptr<CIndexed> index(new CIndexed(wxString::FromUTF8(folder.c_str()), OWN_ID));
		Fill(*index);
		state.ResumeTiming();
		// The destructor writes the files, so this is the only timed step.
		index.reset();
	}
	state.counters["key_index.dat bytes"] = double(std::filesystem::file_size(folder + "key_index.dat"));
	std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SaveFullIndex)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadFullIndex(benchmark::State& state)
{
	const std::string folder = TempFolder();
	const wxString dir = wxString::FromUTF8(folder.c_str());
	{
		// Leaving this block destroys the index and so writes the files that the loop below reads.
		CIndexed index(dir, OWN_ID);
		Fill(index);
	}
	for (auto _ : state) {
		std::unique_ptr<CIndexed> index(new CIndexed(dir, OWN_ID));
		state.PauseTiming();
		if (index->GetKeywordEntryCount() != KEYWORDS * FILES_PER_KEYWORD) {
			state.SkipWithError("index did not load completely");
		}
		// Destruction saves again, so it must happen while the clock is stopped.
		index.reset();
		state.ResumeTiming();
	}
	std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LoadFullIndex)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FullIndexMemory(benchmark::State& state)
{
	for (auto _ : state) {
		// uordblks counts bytes malloc has handed out, so the difference is what the index holds;
		// blocks served by mmap are not in it.
		const size_t before = mallinfo2().uordblks;
		std::unique_ptr<CIndexed> index(new CIndexed(wxString(), OWN_ID));
		Fill(*index);
		const size_t after = mallinfo2().uordblks;
		state.counters["heap MiB"] = double(after - before) / (1024.0 * 1024.0);
		state.counters["heap bytes/entry"] = double(after - before) / double(index->GetKeywordEntryCount());
		// The index's own account of its size, to set beside the measured heap bytes.
		state.counters["charged bytes/entry"] = double(index->GetKeywordBytes()) / double(index->GetKeywordEntryCount());
		state.counters["entries"] = double(index->GetKeywordEntryCount());
		index.reset();
	}
}
BENCHMARK(BM_FullIndexMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

uint64 ResidentBytes()
{
	std::ifstream status("/proc/self/status");
	std::string line;
	while (std::getline(status, line)) {
		if (line.compare(0, 6, "VmRSS:") == 0) {
			// The kernel gives the figure in units of 1024 bytes. stoull skips the leading blanks
			// and stops at the unit: a value of 2048 becomes 2,097,152.
			return std::stoull(line.substr(6)) * 1024;
		}
	}
	return 0;
}

// Publishes of about 4 KiB each (the most a publish may carry), from ever
// new addresses, until every kind refuses.
void FillWithFatEntries(CIndexed& index)
{
	uint8 load = 0;
	for (uint32 n = 0; load < 100; ++n) {
		std::unique_ptr<CKeyEntry> entry(new CKeyEntry());
		entry->m_uIP = 0x0A000000u | n;
		entry->m_uUDPPort = 4672;
		// Spreads the entries evenly over the keywords: n = 605 goes to keyword 5.
		entry->m_uKeyID = KeywordId(n % KEYWORDS);
		entry->m_uSourceID = CUInt128(n + 1);
		entry->m_uSize = 1000000 + n;
		entry->m_tLifetime = GetKadTimeSeconds() + 86400;
		// The number in front keeps the names distinct; with n = 605 the name has 3,904
		// characters.
		entry->SetFileName(wxString::Format(wxT("%u "), n) + wxString(wxT('n'), 3900));
		index.AddKeyword(entry->m_uKeyID, entry, CUInt128(n + 1), load);
	}
	// The first loop ends with load at 100 or more, so without this reset no source would be
	// added.
	load = 0;
	for (uint32 n = 0; load < 100; ++n) {
		std::unique_ptr<Kademlia::CEntry> entry(new Kademlia::CEntry());
		entry->m_uIP = 0x0B000000u | n;
		entry->m_uTCPPort = 4662;
		entry->m_uUDPPort = 4672;
		entry->m_uSourceID = CUInt128(n + 1);
		entry->m_tLifetime = GetKadTimeSeconds() + 18000;
		entry->AddTag(std::unique_ptr<CTag>(new CTagVarInt(Kademlia::TAG_ID_SOURCE_IP, entry->m_uIP)));
		entry->AddTag(std::unique_ptr<CTag>(new CTagString(Kademlia::KadTagName(0x50), wxString(wxT('s'), 3900))));
		// Each source gets a file ID of its own, so no file gathers more than one.
		index.AddSources(CUInt128(n + 7), CUInt128(n + 1), entry, load);
	}
}

void BM_FatIndexAtItsBudget(benchmark::State& state)
{
	const std::string folder = TempFolder();
	const wxString dir = wxString::FromUTF8(folder.c_str());
	for (auto _ : state) {
		const size_t before = mallinfo2().uordblks;
		std::unique_ptr<CIndexed> index(new CIndexed(dir, OWN_ID));
		FillWithFatEntries(*index);
		const size_t after = mallinfo2().uordblks;
		const double entries = double(index->GetKeywordEntryCount() + index->GetSourceEntryCount());
		state.counters["entries"] = entries;
		state.counters["heap MiB"] = double(after - before) / (1024.0 * 1024.0);
		state.counters["heap bytes/entry"] = double(after - before) / entries;
		// Covers the whole process, and must be read before the reset below frees the index.
		state.counters["RSS MiB"] = double(ResidentBytes()) / (1024.0 * 1024.0);
		// Writes the files that the next construction reads, and keeps the saving out of the
		// reload time.
		index.reset();
		const auto start = std::chrono::steady_clock::now();
		index.reset(new CIndexed(dir, OWN_ID));
		state.counters["reload s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	}
	std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FatIndexAtItsBudget)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
