#ifndef PLATFORM_CLOCK_H
#define PLATFORM_CLOCK_H

// The two clocks all short timing and all deadlines use. Both run on the
// boot-time base (CLOCK_BOOTTIME), so they advance through a suspend and a
// wall-clock step cannot move them. Times that outlive the process (saved
// files) use the wall clock instead. Tests replace all three with
// ScopedFakeClocks.

#include <cstdint>

namespace platform {

// Milliseconds since boot.
uint64_t BootTimeMs();
// Seconds since boot.
uint64_t BootTimeSeconds();
// Seconds since the Unix epoch, as time(nullptr) gives them.
uint64_t WallTimeSeconds();

// While one exists, the clocks read the values it holds instead of the
// system's. The wall value starts equal to the boot seconds and follows
// them until it is set or advanced itself. Only one may exist at a time;
// its setters are thread-safe.
class ScopedFakeClocks {
public:
	ScopedFakeClocks(uint64_t ms, uint64_t seconds);
	~ScopedFakeClocks();
	ScopedFakeClocks(const ScopedFakeClocks&) = delete;
	ScopedFakeClocks& operator=(const ScopedFakeClocks&) = delete;

	void SetMs(uint64_t ms);
	void AdvanceMs(uint64_t delta);
	void SetSeconds(uint64_t seconds);
	void AdvanceSeconds(uint64_t delta);
	void SetWallSeconds(uint64_t seconds);
	void AdvanceWallSeconds(uint64_t delta);
};

} // namespace platform

#endif
