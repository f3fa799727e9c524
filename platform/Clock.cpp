#include "platform/Clock.h"

#include <atomic>
#include <ctime>

namespace platform {
namespace {

std::atomic<bool> g_fake{false};
std::atomic<uint64_t> g_fakeMs{0};
std::atomic<uint64_t> g_fakeSeconds{0};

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
	return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

uint64_t BootTimeSeconds()
{
	if (g_fake.load(std::memory_order_acquire)) {
		return g_fakeSeconds.load();
	}
	return uint64_t(BootTime().tv_sec);
}

ScopedFakeClocks::ScopedFakeClocks(uint64_t ms, uint64_t seconds)
{
	g_fakeMs = ms;
	g_fakeSeconds = seconds;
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

} // namespace platform
