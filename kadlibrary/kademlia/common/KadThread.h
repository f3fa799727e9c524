#ifndef KAD_COMMON_KADTHREAD_H
#define KAD_COMMON_KADTHREAD_H

// CKadThread: a wxThread with a stop flag of its own. TestDestroy is true once
// the framework asks the thread to end or the flag is set; thread bodies poll
// it between steps. Subclasses supply Entry.

#include <wx/thread.h>

#include <atomic>

class CKadThread : public wxThread {
public:
	explicit CKadThread(wxThreadKind kind = wxTHREAD_JOINABLE) : wxThread(kind) {}

	bool TestDestroy() override;

	// Any thread.
	void Stop() { m_stop = true; }

private:
	std::atomic<bool> m_stop{false};
};

#endif
