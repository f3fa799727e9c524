// Cost on the calling thread of a log record (formatting and queueing; the
// writer thread writes the file), of a record filtered out by the module
// level, and of a hex dump; also the key hash of a MAC and a transaction id.

#include "DbgTool.h"
#include "KeyHashTable.h"
#include "Registry.h"

#include <benchmark/benchmark.h>

#include <ftw.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

char g_folder[] = "/tmp/quill-logbench-XXXXXX";

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
	return remove(path);
}

// Registered before the library starts, so it runs after the library's own
// exit drain has closed the files.
void RemoveFolder()
{
	nftw(g_folder, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Settings and log files go to a temporary folder; standard output is off.
DbgModule* Module()
{
	static DbgModule* module = [] {
		if (mkdtemp(g_folder)) {
			std::atexit(RemoveFolder);
			setenv(REG_ROOT_ENV, (std::string(g_folder) + "/registry").c_str(), 1);
			setenv("XDG_STATE_HOME", (std::string(g_folder) + "/state").c_str(), 1);
		}
		REG_SetDword("Log\\Category\\Stdout", "Log Level", 0);
		return DBGTOOL_Init("Bench");
	}();
	return module;
}

void BM_PrintQueuedForTheFile(benchmark::State& state)
{
	DbgModule* module = Module();
	uint32_t n = 0;
	for (auto _ : state) {
		DBGTOOL_Print(module, DBG_LEVEL_SUCCESS, "RegistPacket func, regist [msg_type:%u, packet:%p] succ!", ++n,
			static_cast<void*>(module));
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrintQueuedForTheFile);

void BM_PrintFilteredByLevel(benchmark::State& state)
{
	DbgModule* module = Module();
	for (auto _ : state) {
		DBGTOOL_Print(module, DBG_LEVEL_TRACE, "trace %d", 1);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrintFilteredByLevel);

void BM_Dump64Bytes(benchmark::State& state)
{
	DbgModule* module = Module();
	uint8_t data[64];
	for (int i = 0; i < 64; ++i) {
		data[i] = uint8_t(i * 7);
	}
	for (auto _ : state) {
		DBGTOOL_Dump(module, DBG_LEVEL_FAILURE, "packet", data, sizeof(data));
	}
	state.SetBytesProcessed(state.iterations() * int64_t(sizeof(data)));
}
BENCHMARK(BM_Dump64Bytes);

void BM_HashKey(benchmark::State& state)
{
	uint8_t key[16];
	for (int i = 0; i < 16; ++i) {
		key[i] = uint8_t(i * 13 + 1);
	}
	const uint32_t length = uint32_t(state.range(0));
	for (auto _ : state) {
		benchmark::DoNotOptimize(HASH_HashKey(key, length));
		key[0]++;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashKey)->Arg(6)->Arg(16);

} // namespace
