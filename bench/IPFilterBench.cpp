// IP filter: how long the background load of a list takes, from queuing the
// load to the result taken over on the owning thread, and how many look-ups
// a loaded filter answers per second. The load is timed with a real file in
// a temporary data folder; the look-ups run beside a bare binary search over
// the same lists.

#include "common/KadEventLoop.h"
#include "common/ThreadScheduler.h"
#include "utils/IPFilter.h"
#include "utils/IPRangeCodes.h"
#include "utils/KadEngineStarter.h"

#include "TempFolder.h"

#include <benchmark/benchmark.h>

#include <wx/init.h>

#include <arpa/inet.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

namespace {

class NoHost : public CKadEngineStarter {
public:
	void StartEngineWhenReady() override {}
};

// A temporary data folder holding one list file.
class DataFolder : public TempFolder {
public:
	DataFolder() : TempFolder("quill-ipfilter-bench")
	{
		static const bool wxReady = wxInitialize();
		(void)wxReady;
	}

	void WriteList(const std::string& content) const { WriteText(PathOf("ipfilter.dat"), content); }

	CIPFilterSettings Settings() const
	{
		CIPFilterSettings settings;
		settings.dataDir = wxString::FromUTF8(Path().c_str());
		settings.useProgramDirFile = false;
		return settings;
	}
};

// n ranges of 16 addresses, 32 apart, in the text form.
std::string GeneratedList(size_t n)
{
	std::string text;
	text.reserve(n * 48);
	char line[96];
	for (size_t i = 0; i < n; ++i) {
		const uint32_t start = 0x01000000 + uint32_t(i) * 32;
		const uint32_t end = start + 15;
		std::snprintf(line, sizeof(line), "%u.%u.%u.%u - %u.%u.%u.%u , 0 , generated\n", start >> 24,
			(start >> 16) & 0xFF, (start >> 8) & 0xFF, start & 0xFF, end >> 24, (end >> 16) & 0xFF,
			(end >> 8) & 0xFF, end & 0xFF);
		text += line;
	}
	return text;
}

// A loaded filter; null when the load did not finish in time.
std::unique_ptr<CIPFilter> LoadFilter(const DataFolder& folder, NoHost& host, CKadEventLoop& loop)
{
	CThreadScheduler scheduler;
	auto filter = std::make_unique<CIPFilter>(folder.Settings(), host, &scheduler);
	scheduler.StartRunning();
	if (!loop.RunUntil([&] { return filter->IsReady(); }, std::chrono::seconds(60))) {
		return nullptr;
	}
	return filter;
}

void RunLoad(benchmark::State& state, const std::string& list, size_t ranges)
{
	DataFolder folder;
	if (!folder.IsOk()) {
		state.SkipWithError("no temporary folder");
		return;
	}
	folder.WriteList(list); // a text list is read, never rewritten
	NoHost host;
	CKadEventLoop loop;
	for (auto _ : state) {
		if (!LoadFilter(folder, host, loop)) {
			state.SkipWithError("load did not finish");
			return;
		}
	}
	state.SetItemsProcessed(int64_t(state.iterations() * ranges));
	state.SetBytesProcessed(int64_t(state.iterations() * list.size()));
}

void BM_LoadPublicList(benchmark::State& state)
{
	const std::string list = ReadText(QUILL_TESTDATA_DIR "/ipfilter-public.dat");
	if (list.empty()) {
		state.SkipWithError("test data ipfilter-public.dat cannot be read");
		return;
	}
	RunLoad(state, list, 29665);
}
BENCHMARK(BM_LoadPublicList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadGenerated300k(benchmark::State& state)
{
	RunLoad(state, GeneratedList(300000), 300000);
}
BENCHMARK(BM_LoadGenerated300k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LookUp(benchmark::State& state)
{
	DataFolder folder;
	if (!folder.IsOk()) {
		state.SkipWithError("no temporary folder");
		return;
	}
	folder.WriteList(GeneratedList(300000));
	NoHost host;
	CKadEventLoop loop;
	auto filter = LoadFilter(folder, host, loop);
	if (!filter) {
		state.SkipWithError("load did not finish");
		return;
	}
	// Addresses spread over the listed block and beyond it, half of them hits.
	std::mt19937 random(7);
	std::vector<uint32_t> addresses(4096);
	for (uint32_t& a : addresses) {
		a = htonl(0x01000000 + uint32_t(random() % (300000u * 32u * 2u)));
	}
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(filter->IsBlockedIP(addresses[i++ & 4095]));
	}
	state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_LookUp);

// The bare reference: the same binary search over the same lists, with no
// filter around it.
void BM_LookUpBareLists(benchmark::State& state)
{
	std::vector<uint32_t> starts;
	std::vector<uint16_t> codes;
	for (uint32_t i = 0; i < 300000; ++i) {
		const uint32_t start = 0x01000000 + i * 32;
		AppendRangeChunks(start, start + 15, starts, codes);
	}
	std::mt19937 random(7);
	std::vector<uint32_t> addresses(4096);
	for (uint32_t& a : addresses) {
		a = 0x01000000 + uint32_t(random() % (300000u * 32u * 2u));
	}
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(RangeChunksContain(starts, codes, addresses[i++ & 4095]));
	}
	state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_LookUpBareLists);

} // namespace
