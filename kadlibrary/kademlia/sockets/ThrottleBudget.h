#ifndef KAD_SOCKETS_THROTTLEBUDGET_H
#define KAD_SOCKETS_THROTTLEBUDGET_H

// CThrottleBudget: the send throttler's pacing arithmetic, one cycle at a
// time. The budget B (bytes) grows with the time since the last cycle at the
// upload rate; a cycle lets the sockets send while B lasts, then keeps at
// most one byte of left-over allowance. Every byte sent counts: a datagram
// that passes what was left becomes debt, and no cycle sends before the debt
// is earned back (DebtTime), so large datagrams keep the rate as small ones
// do. An idle throttler pauses 1, 5, 25, 125, 625 and then 1000 ms between
// cycles; a cycle that sends anything resets the rhythm to 1 ms. The idle
// pause may end early when there is something to send; the debt time not.

#include "defines/Types.h"

class CThrottleBudget {
public:
	// Bytes per second for a maximum upload in KiB/s (0: no limit set).
	static uint32 RateFor(uint16 maxUploadKiB);
	// Smallest piece a socket should send at that rate.
	static uint32 MinFragmentFor(uint32 rate);

	// Milliseconds until the debt is earned back at the rate (0 without one).
	uint32 DebtTime(uint32 rate) const;
	// Milliseconds to sleep before the next cycle at the rate: the debt time
	// or the idle pause, whichever is longer.
	uint32 SleepTime(uint32 rate) const;
	// Earns the allowance of a cycle that lasted cycleMs (capped at the sleep
	// time plus 2 s, so a stall does not become a burst).
	void Earn(uint32 rate, uint32 sleepTime, uint32 cycleMs);
	// Whether the sockets may send in this cycle.
	bool CanSend() const { return m_budget >= 1; }
	// No debt and the longest idle pause: until a socket is queued, every
	// further cycle sends nothing and leaves the budget as it is.
	bool IsAtRest() const { return m_budget >= 1 && m_extraSleep == kLongestPause; }
	// Settles a cycle in which the sockets sent the bytes.
	void Spend(uint32 sent);

	sint32 Budget() const { return m_budget; }

	static constexpr uint32 kLongestPause = 1000; // ms

private:
	sint32 m_budget = 0;
	uint32 m_extraSleep = 1;
};

#endif
