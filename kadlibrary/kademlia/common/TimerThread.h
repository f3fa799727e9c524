#ifndef KAD_COMMON_TIMERTHREAD_H
#define KAD_COMMON_TIMERTHREAD_H

// CTimerThread: the thread behind a running CTimer. Every period it posts a
// CTimerEvent with the timer's id to the owner through the Kad pending-event
// queue. Its rhythm is fixed (the next due time advances by exactly one
// period per event), so handling delays never make it drift; after a stall
// it owes at most 100 periods, which it posts back to back.

#include "common/KadThread.h"
#include "platform/WakeSemaphore.h"

#include <wx/event.h>
#include <wx/thread.h>

class CTimerThread : public CKadThread {
public:
	CTimerThread(int periodMs, bool oneShot, wxEvtHandler* owner, int id);

	// Ends the wait at once; the caller then joins the thread.
	void WakeToStop() { m_wake.Post(); }

protected:
	ExitCode Entry() override;

private:
	const int m_period;
	const bool m_oneShot;
	wxEvtHandler* const m_owner;
	const int m_id;
	// Posted only to stop the thread. Each period ends in a timed-out wait,
	// so that wait is kept to one system call.
	platform::WakeSemaphore m_wake;
};

#endif
