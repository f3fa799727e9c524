/*
 * Each successful start creates a CTimerThread, and Stop joins and frees it, so a non-null
 * m_thread means running.
 */
#include "common/Timer.h"

#include "common/TimerThread.h"

#include <wx/debug.h>

CTimer::CTimer(wxEvtHandler* owner, int id)
	: m_owner(owner)
	, m_id(id)
{
}

CTimer::~CTimer()
{
	Stop();
}

bool CTimer::Start(int periodMs)
{
	return StartGated(periodMs, 0);
}

bool CTimer::StartGated(int periodMs, int quietMs)
{
	if (m_id == -1) {
		wxFAIL_COND_MSG(m_id != -1, wxT("Invalid target-ID for timer-events."));
		return false;
	}
	Stop();

	auto thread = std::make_unique<CTimerThread>(periodMs, false, m_owner, m_id, quietMs);
	if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) {
		return false;
	}
	m_thread = std::move(thread);
	return true;
}

void CTimer::OpenFrom(uint64 ms)
{
	if (m_thread) {
		m_thread->OpenFrom(ms);
	}
}

void CTimer::Stop()
{
	if (!m_thread) {
		return;
	}
	// The flag must be set before the wake: a gated thread that woke without it would recompute
	// its wait and sleep again, leaving Wait to block.
	m_thread->Stop();
	m_thread->WakeToStop();
	m_thread->Wait();
	m_thread.reset();
}
