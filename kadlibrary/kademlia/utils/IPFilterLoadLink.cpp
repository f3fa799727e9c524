/*
 * One mutex orders Begin, Finish and Cancel, so a result is either posted before Cancel returns or
 * dropped.
 */
#include "utils/IPFilterLoadLink.h"

#include "common/KadEventQueue.h"

void CIPFilterLoadLink::Cancel()
{
	std::unique_lock<std::mutex> lock(m_mutex);
	// Set before the wait so a running load can end early; waiting releases the mutex that Finish
	// needs.
	m_cancelled = true;
	m_ended.wait(lock, [this] { return !m_running; });
	m_filter = nullptr;
}

bool CIPFilterLoadLink::Begin()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	if (m_cancelled) {
		return false;
	}
	m_running = true;
	return true;
}

void CIPFilterLoadLink::Finish(const wxEvent* result)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	// Checked and posted under the mutex, so Cancel cannot slip in between.
	if (result && !m_cancelled && m_filter) {
		CKadEventQueue::Post(m_filter, *result);
	}
	m_running = false;
	m_ended.notify_all();
}
