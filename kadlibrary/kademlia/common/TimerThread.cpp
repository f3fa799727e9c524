/*
 * Both loops sleep on the semaphore until the next tick, and a timed-out wait means that the tick
 * is due and gets posted to the event queue. A semaphore post ends the plain loop, but only makes
 * the gated one recompute its wait unless a stop was requested. Other threads move the gate
 * through m_openFrom, which both sides change by compare-exchange.
 */
#include "common/TimerThread.h"

#include "common/KadEventQueue.h"
#include "common/TimerEvent.h"
#include "utils/TickCount.h"

#include <algorithm>

CTimerThread::CTimerThread(int periodMs, bool oneShot, wxEvtHandler* owner, int id, int quietMs)
	: CKadThread(wxTHREAD_JOINABLE)
	, m_period(periodMs)
	, m_oneShot(oneShot)
	, m_owner(owner)
	, m_id(id)
	, m_quiet(quietMs)
{}

void CTimerThread::OpenFrom(uint64_t ms)
{
	const uint64_t from = std::max<uint64_t>(ms, GetTickCountMs());
	uint64_t current = m_openFrom.load();
	// The gate only ever moves earlier here. A failed exchange reloads current, and the loop gives
	// up once that is no later than from.
	while (from < current) {
		if (m_openFrom.compare_exchange_weak(current, from)) {
			m_wake.Post();
			return;
		}
	}
}

wxThread::ExitCode CTimerThread::RunGated()
{
	const CTimerEvent event(m_id);
	const sint64 period = m_period;
	const sint64 quiet = m_quiet;
	sint64 last = sint64(GetTickCountMs());

	while (!TestDestroy()) {
		const sint64 now = sint64(GetTickCountMs());
		// The first tick of the rhythm at which the gate is open.
		const uint64_t openFrom = m_openFrom.load();
		sint64 next = last + period;
		if (sint64(openFrom) > next) {
			// Rounds up to whole periods: with last 1000, period 100 and the gate at 1250, next
			// goes from 1100 to 1300.
			next += (sint64(openFrom) - next + period - 1) / period * period;
		}
		const sint64 timeout = next > now ? next - now : 0;
		const platform::WakeSemaphore::WaitResult woken = m_wake.WaitMs(static_cast<unsigned long>(timeout));
		if (woken == platform::WakeSemaphore::Failed || TestDestroy()) {
			break;
		}
		if (woken == platform::WakeSemaphore::Posted) {
			continue;
		}
		last = next;
		// Closed until the next whole quiet period, unless opened meanwhile.
		uint64_t expected = openFrom;
		// With next 1300 and quiet 1000 the gate closes until 2000. The exchange fails if OpenFrom
		// changed the value since it was read above, so that opening is kept.
		m_openFrom.compare_exchange_strong(expected, uint64_t((next / quiet + 1) * quiet));
		CKadEventQueue::Post(m_owner, event);
		if (m_oneShot) {
			break;
		}
	}
	return nullptr;
}

wxThread::ExitCode CTimerThread::Entry()
{
	if (m_quiet > 0) {
		return RunGated();
	}
	const CTimerEvent event(m_id);
	const sint64 period = m_period;
	const sint64 maxOwed = 100 * period;
	sint64 last = sint64(GetTickCountMs());

	while (!TestDestroy()) {
		const sint64 now = sint64(GetTickCountMs());
		sint64 behind = now - last;
		if (behind > maxOwed) {
			behind = maxOwed;
			// Drops the excess debt: with period 10 after a 5000 ms stall, last lands 1000 ms back
			// and the older ticks are never posted.
			last = now - maxOwed;
		}
		const sint64 timeout = behind > period ? 0 : period - behind;
		if (m_wake.WaitMs(static_cast<unsigned long>(timeout)) != platform::WakeSemaphore::TimedOut) {
			break;
		}
		last += period;
		CKadEventQueue::Post(m_owner, event);
		if (m_oneShot) {
			break;
		}
	}
	return nullptr;
}
