#ifndef KAD_COMMON_TIMERTHREAD_H
#define KAD_COMMON_TIMERTHREAD_H

// CTimerThread: the thread behind a running CTimer. Every period it posts a
// CTimerEvent with the timer's id to the owner through the Kad pending-event
// queue. Its rhythm is fixed (the next due time advances by exactly one
// period per event), so handling delays never make it drift; after a stall
// it owes at most 100 periods, which it posts back to back.
//
// A gated thread (quiet period above 0) posts a tick of its rhythm only
// while its gate is open: each event closes the gate until the next whole
// multiple of the quiet period on the tick clock, OpenFrom opens it earlier,
// and the thread sleeps through the closed ticks. It owes no ticks.

#include "common/KadThread.h"
#include "platform/WakeSemaphore.h"

#include <wx/event.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdint>

class CTimerThread : public CKadThread {
public:
	CTimerThread(int periodMs, bool oneShot, wxEvtHandler* owner, int id, int quietMs = 0);

	// Ends the wait at once; the caller has set the stop flag and then joins
	// the thread.
	void WakeToStop() { m_wake.Post(); }
	// Any thread: a gated thread posts again from the first tick at or after
	// the later of ms and now (tick clock), unless its gate opens sooner.
	void OpenFrom(uint64_t ms);

protected:
	ExitCode Entry() override;

private:
	const int m_period;
	const bool m_oneShot;
	wxEvtHandler* const m_owner;
	const int m_id;
	const int m_quiet;
	// Tick-clock time from which the gate is open.
	std::atomic<uint64_t> m_openFrom{0};
	// Posted to stop the thread and to open its gate sooner. Each period ends
	// in a timed-out wait, so that wait is kept to one system call.
	platform::WakeSemaphore m_wake;

	ExitCode RunGated();
};

#endif
