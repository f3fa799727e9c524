#ifndef KAD_COMMON_TIMER_H
#define KAD_COMMON_TIMER_H

// CTimer: a periodic timer whose own thread posts CTimerEvents (id = the
// timer's event id) to an owner that handles them on the owning thread when
// the Kad pending-event queue is drained. Start and Stop are called on the
// owning thread; Stop (and Start on a running timer) returns only after the
// old thread has ended. Destroying the timer stops it.

#include <wx/event.h>

#include <memory>

class CTimerThread;

class CTimer {
public:
	CTimer(wxEvtHandler* owner, int id);
	~CTimer();
	CTimer(const CTimer&) = delete;
	CTimer& operator=(const CTimer&) = delete;

	// Starts (or restarts) with the period; false when the event id is -1
	// or the thread could not be started.
	bool Start(int periodMs);
	void Stop();

	bool IsRunning() const { return m_thread != nullptr; }

private:
	std::unique_ptr<CTimerThread> m_thread;
	wxEvtHandler* m_owner;
	int m_id;
};

#endif
