/*
 * Reads the system's boot and wall clocks, or process-wide fake values while g_fake is set.
 * ScopedFakeClocks fills those values and switches them on and off; each clock function checks the
 * switch on every call.
 */
#include "platform/Clock.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace platform {
namespace {

std::atomic<bool> g_fake{false};
std::atomic<uint64_t> g_fakeMs{0};
std::atomic<uint64_t> g_fakeSeconds{0};
// Until the fake wall value is set it reads the fake boot seconds, so fakes
// made before the wall clock existed see both move together.
std::atomic<bool> g_fakeWallSet{false};
std::atomic<uint64_t> g_fakeWallSeconds{0};
std::mutex g_fakeWallMutex;

timespec BootTime()
{
	timespec ts{};
	clock_gettime(CLOCK_BOOTTIME, &ts);
	return ts;
}

} // namespace

uint64_t BootTimeMs()
{
	if (g_fake.load(std::memory_order_acquire)) {
		return g_fakeMs.load();
	}
	const timespec ts = BootTime();
	// Whole milliseconds, rounded down: 2 s and 1,999,999 ns give 2001.
	return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

uint64_t BootTimeSeconds()
{
	if (g_fake.load(std::memory_order_acquire)) {
		return g_fakeSeconds.load();
	}
	return uint64_t(BootTime().tv_sec);
}

uint64_t WallTimeSeconds()
{
	if (g_fake.load(std::memory_order_acquire)) {
		return g_fakeWallSet.load() ? g_fakeWallSeconds.load() : g_fakeSeconds.load();
	}
	const std::time_t now = std::time(nullptr);
	// time returns -1 on failure, which becomes 0 here instead of a huge unsigned value.
	return now > 0 ? uint64_t(now) : 0;
}

ScopedFakeClocks::ScopedFakeClocks(uint64_t ms, uint64_t seconds)
{
	g_fakeMs = ms;
	g_fakeSeconds = seconds;
	g_fakeWallSet = false;
	g_fakeWallSeconds = 0;
	// Set last, with release order: a reader that sees the flag through its acquire load also sees
	// the values stored above.
	g_fake.store(true, std::memory_order_release);
}

ScopedFakeClocks::~ScopedFakeClocks()
{
	g_fake.store(false, std::memory_order_release);
}

void ScopedFakeClocks::SetMs(uint64_t ms) { g_fakeMs = ms; }
void ScopedFakeClocks::AdvanceMs(uint64_t delta) { g_fakeMs += delta; }
void ScopedFakeClocks::SetSeconds(uint64_t seconds) { g_fakeSeconds = seconds; }
void ScopedFakeClocks::AdvanceSeconds(uint64_t delta) { g_fakeSeconds += delta; }

void ScopedFakeClocks::SetWallSeconds(uint64_t seconds)
{
	std::lock_guard<std::mutex> lock(g_fakeWallMutex);
	g_fakeWallSeconds = seconds;
	// Set after the value, so a reader, which takes no lock, cannot see the flag with the earlier
	// value.
	g_fakeWallSet = true;
}

void ScopedFakeClocks::AdvanceWallSeconds(uint64_t delta)
{
	std::lock_guard<std::mutex> lock(g_fakeWallMutex);
	// The first advance starts from the fake boot seconds: at 100, a delta of 5 gives 105, and
	// from then on boot seconds no longer move the wall clock. The lock keeps this read and the
	// store together against the other wall setter.
	const uint64_t base = g_fakeWallSet.load() ? g_fakeWallSeconds.load() : g_fakeSeconds.load();
	g_fakeWallSeconds = base + delta;
	g_fakeWallSet = true;
}

} // namespace platform
