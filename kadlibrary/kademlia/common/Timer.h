#ifndef KAD_COMMON_TIMER_H
#define KAD_COMMON_TIMER_H

// CTimer: a periodic timer whose own thread posts CTimerEvents (id = the
// timer's event id) to an owner that handles them on the owning thread when
// the Kad pending-event queue is drained. Start and Stop are called on the
// owning thread; Stop (and Start on a running timer) returns only after the
// old thread has ended. Destroying the timer stops it.
//
// A timer started gated (StartGated) sleeps between the events its owner
// wants: after each event it is quiet until the next whole multiple of the
// quiet period on the tick clock, and OpenFrom (any thread) lets it post
// from an earlier tick of its rhythm.

#include "defines/Types.h"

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
	// Start, gated with the quiet period.
	bool StartGated(int periodMs, int quietMs);
	void Stop();

	// The next event comes at the first tick at or after ms (tick clock),
	// or at once after now when ms has passed. Nothing on a timer that is
	// not running or not gated.
	void OpenFrom(uint64 ms);
	void Open() { OpenFrom(0); }

	bool IsRunning() const { return m_thread != nullptr; }

private:
	std::unique_ptr<CTimerThread> m_thread;
	wxEvtHandler* m_owner;
	int m_id;
};

#endif
