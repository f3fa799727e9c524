#ifndef KAD_UTILS_IPFILTERLOADLINK_H
#define KAD_UTILS_IPFILTERLOADLINK_H

// CIPFilterLoadLink: the one thing the IP filter and its load task share.
// The filter cancels it when it goes away: a load that has not begun then
// never begins, a running one sees the cancel between steps, Cancel waits
// until it has ended, and no result is posted to the filter afterwards.
//
// Its mutex is taken around the post of the result; the event queue's
// mutex, taken inside, is a leaf.

#include <atomic>
#include <condition_variable>
#include <mutex>

class wxEvent;
class wxEvtHandler;

class CIPFilterLoadLink {
public:
	explicit CIPFilterLoadLink(wxEvtHandler* filter) : m_filter(filter) {}
	CIPFilterLoadLink(const CIPFilterLoadLink&) = delete;
	CIPFilterLoadLink& operator=(const CIPFilterLoadLink&) = delete;

	// Filter side (owning thread). Returns once no load runs and none will
	// post.
	void Cancel();

	// Load side (worker thread). Begin is false when the load must not run;
	// after a true Begin, Finish must follow. It posts the result (null:
	// none) to the filter unless the link was cancelled.
	bool Begin();
	void Finish(const wxEvent* result);

	// Any thread.
	bool IsCancelled() const { return m_cancelled; }

private:
	std::mutex m_mutex;
	std::condition_variable m_ended;
	wxEvtHandler* m_filter;
	std::atomic<bool> m_cancelled{false};
	bool m_running = false;
};

#endif
