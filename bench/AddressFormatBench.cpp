// Costs on the packet path: dotted text both ways, the reserved-range test,
// and a typical thrown text built with CFormat.

#include "common/Format.h"
#include "utils/NetworkFunctions.h"

#include <benchmark/benchmark.h>

static void BM_Uint32ToDottedIP(benchmark::State& state)
{
	// Stepping the address each pass keeps the compiler from working out one result and reusing
	// it.
	uint32 ip = 0x0A00A8C0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(Uint32ToDottedIP(ip));
		++ip;
	}
}
BENCHMARK(BM_Uint32ToDottedIP);

static void BM_ParseDottedIP(benchmark::State& state)
{
	// Built outside the loop, so the passes time the parse and not the making of the string.
	const wxString text(wxT("192.168.100.200"));
	uint32 ip = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(ParseDottedIP(text, ip));
	}
}
BENCHMARK(BM_ParseDottedIP);

static void BM_IsRoutableIP(benchmark::State& state)
{
	uint32 ip = 0x08080808;
	for (auto _ : state) {
		benchmark::DoNotOptimize(IsRoutableIP(true, ip));
		// The step is odd, so the unsigned sum visits each 32-bit value before repeating; the
		// first step gives 0x0908099B.
		ip += 0x01000193;
	}
}
BENCHMARK(BM_IsRoutableIP);

static void BM_FormatMessage(benchmark::State& state)
{
	const wxString name(wxT("KADEMLIA2_SEARCH_RES"));
	for (auto _ : state) {
		// The address string is made inside the loop, so its cost counts too.
		benchmark::DoNotOptimize((CFormat(wxT("Packet %s from %s:%u has %u bytes (0x%02X)"))
			% name % wxString(wxT("10.0.0.1")) % 4672u % 1234u % 0x5Eu).GetString());
	}
}
BENCHMARK(BM_FormatMessage);
