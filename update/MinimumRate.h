#ifndef UPDATE_MINIMUMRATE_H
#define UPDATE_MINIMUMRATE_H

// MinimumRate: whether a transfer keeps an average rate. Its time is cut
// into consecutive windows from its start, and each whole window must bring
// at least its share (the rate times its length), so however a server
// spaces its bytes, n bytes end within n / rate seconds plus one window.
// libcurl's own low-speed check looks only at the last few seconds: a burst
// now and then satisfies it at any average.

#include <cstdint>

namespace update {

class MinimumRate {
public:
	MinimumRate(uint64_t bytesPerSecond, int64_t windowMs);

	// `elapsedMs` since the transfer began, `received` bytes so far, in time
	// order. False from the end of the first window that fell short on.
	bool Keeps(int64_t elapsedMs, uint64_t received);

private:
	uint64_t m_bytesPerSecond;
	int64_t m_windowMs;
	int64_t m_windowEndMs;
	uint64_t m_windowStartBytes = 0;
	bool m_fellShort = false;
};

} // namespace update

#endif
