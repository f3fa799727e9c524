// Reading and writing a settings file with long link lists, as the client
// does once at start-up and once at shut-down, and loading a file of many
// sections (a damaged or hostile setting.ini).

#include "platform/IniFile.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Measures a settings object under three loads: parsing a long list and reading it back, replacing
// that list and writing it out, and parsing many sections of one key each. Source text is made
// before the timed loops. Both parsing benchmarks start each pass with a new object, so nothing
// carries over.
std::string ListFile(int entries)
{
	platform::IniFile ini;
	ini.SetValue("Option", "SkinName", ":/Skin/0");
	for (int i = 0; i < entries; ++i) {
		ini.SetValue("History", std::to_string(i),
			"ed2k://|file|影片第" + std::to_string(i) + "集.mkv|734003200|0123456789ABCDEF0123456789ABCDEF|/");
	}
	return ini.ToString();
}

void BM_ParseAndReadList(benchmark::State& state)
{
	const std::string text = ListFile(int(state.range(0)));
	for (auto _ : state) {
		platform::IniFile ini;
		ini.LoadFromString(text);
		size_t bytes = 0;
		// Looks each key up by name, so a look-up that walks the list would show as a falling item
		// rate from 100 to 10,000 entries.
		for (const std::string& key : ini.Keys("History")) {
			bytes += ini.Value("History", key)->size();
		}
		benchmark::DoNotOptimize(bytes);
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseAndReadList)->Arg(100)->Arg(10000);

void BM_RewriteList(benchmark::State& state)
{
	platform::IniFile ini;
	ini.LoadFromString(ListFile(int(state.range(0))));
	for (auto _ : state) {
		// Without this, the values would overwrite existing keys instead of filling a new section.
		// The Option section stays and is written out too.
		ini.RemoveSection("History");
		for (int i = 0; i < state.range(0); ++i) {
			ini.SetValue("History", std::to_string(i), "ed2k://|file|x.mkv|1|0123456789ABCDEF0123456789ABCDEF|/");
		}
		benchmark::DoNotOptimize(ini.ToString());
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RewriteList)->Arg(100)->Arg(10000);

void BM_LoadManySections(benchmark::State& state)
{
	std::string text;
	for (int i = 0; i < state.range(0); ++i) {
		text += "[S" + std::to_string(i) + "]\nk=v\n";
	}
	for (auto _ : state) {
		platform::IniFile ini;
		ini.LoadFromString(text);
		benchmark::DoNotOptimize(ini.Value("S0", "k"));
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadManySections)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
