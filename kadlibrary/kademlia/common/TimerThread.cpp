#include "common/TimerThread.h"

#include "common/KadEventQueue.h"
#include "common/TimerEvent.h"
#include "utils/TickCount.h"

CTimerThread::CTimerThread(int periodMs, bool oneShot, wxEvtHandler* owner, int id)
	: CKadThread(wxTHREAD_JOINABLE)
	, m_period(periodMs)
	, m_oneShot(oneShot)
	, m_owner(owner)
	, m_id(id)
{
}

wxThread::ExitCode CTimerThread::Entry()
{
	const CTimerEvent event(m_id);
	const sint64 period = m_period;
	const sint64 maxOwed = 100 * period;
	sint64 last = sint64(GetTickCountMs());

	while (!TestDestroy()) {
		const sint64 now = sint64(GetTickCountMs());
		sint64 behind = now - last;
		if (behind > maxOwed) {
			behind = maxOwed;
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
