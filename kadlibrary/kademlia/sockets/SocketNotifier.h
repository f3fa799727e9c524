#ifndef KAD_SOCKETS_SOCKETNOTIFIER_H
#define KAD_SOCKETS_SOCKETNOTIFIER_H

// CSocketNotifier: a poll thread that turns the readiness of one socket into
// socket events (wxSocketEvent with the registered id and client data) on the
// Kad pending-event queue.
//
// Each watch is one-shot: after posting an input event the notifier stops
// watching input until WatchInput is called again (the owner does so once it
// has read), and likewise for output, so the queue never floods. An error or
// hang-up on the socket posts one lost event and ends all watching.
// Destruction joins the thread and forgets the events still queued for the
// subject given at construction.

#include <wx/event.h>
#include <wx/socket.h>

#include <mutex>
#include <thread>

class CSocketNotifier {
public:
	CSocketNotifier(int fd, wxEvtHandler* handler, int id, void* clientData, const void* subject);
	~CSocketNotifier();
	CSocketNotifier(const CSocketNotifier&) = delete;
	CSocketNotifier& operator=(const CSocketNotifier&) = delete;

	void WatchInput(bool on);
	void WatchOutput(bool on);

private:
	void Run();
	void Wake();
	void PostEvent(wxSocketNotify kind);

	const int m_fd;
	wxEvtHandler* const m_handler;
	const int m_id;
	void* const m_clientData;
	const void* const m_subject;
	int m_wakeFd;

	std::mutex m_mutex;
	bool m_watchInput = false;
	bool m_watchOutput = false;
	bool m_lost = false;
	bool m_stop = false;
	std::thread m_thread;
};

#endif
