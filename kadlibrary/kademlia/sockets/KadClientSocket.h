#ifndef KAD_SOCKETS_KADCLIENTSOCKET_H
#define KAD_SOCKETS_KADCLIENTSOCKET_H

// CKadClientSocket: a non-blocking IPv4 TCP client socket with socket-event
// notification in the manner of a wxSocketClient. The owner names an event
// handler, an id and client data, chooses the kinds it wants (input, output,
// connection, lost) and switches notification on; events arrive on the
// thread that drains the Kad pending-event queue.
//
// Connect returns at once; the outcome comes as a connection event followed
// by an output event, or as a lost event. Input is reported once per Read: a
// new input event follows only after the owner has read. Output is reported
// after the connection and then once after each write that would have
// blocked. The peer closing the connection, or a socket error, gives one
// lost event. Every operation records its byte count and error. Destruction
// drops the events still queued for this socket.

#include "defines/Types.h"

#include <wx/event.h>
#include <wx/socket.h>

#include <memory>

class CKadIPV4Address;
class CSocketNotifier;

class CKadClientSocket : private wxEvtHandler {
public:
	CKadClientSocket();
	~CKadClientSocket() override;
	CKadClientSocket(const CKadClientSocket&) = delete;
	CKadClientSocket& operator=(const CKadClientSocket&) = delete;

	void SetEventHandler(wxEvtHandler& handler, int id);
	void SetClientData(void* data) { m_clientData = data; }
	void SetNotify(wxSocketEventFlags flags) { m_notifyFlags = flags; }
	void Notify(bool on) { m_notify = on; }

	// Starts connecting (closing any earlier connection). False when the
	// attempt failed at once; a lost event then follows.
	bool Connect(const CKadIPV4Address& address);
	void Close();

	CKadClientSocket& Read(void* buffer, uint32 n);
	CKadClientSocket& Write(const void* buffer, uint32 n);
	uint32 LastCount() const { return m_lastCount; }
	bool Error() const { return m_lastError != wxSOCKET_NOERROR; }
	wxSocketError LastError() const { return m_lastError; }

private:
	void OnNotifierEvent(wxSocketEvent& event);
	void OnConnectOutcome();
	void PostLost();
	void Deliver(wxSocketNotify kind);
	void SetResult(uint32 count, wxSocketError error)
	{
		m_lastCount = count;
		m_lastError = error;
	}

	int m_fd = -1;
	bool m_connecting = false;
	bool m_connected = false;
	bool m_lostPosted = false;
	wxEvtHandler* m_handler = nullptr;
	int m_id = wxID_ANY;
	void* m_clientData = nullptr;
	wxSocketEventFlags m_notifyFlags = 0;
	bool m_notify = false;
	std::unique_ptr<CSocketNotifier> m_notifier;
	uint32 m_lastCount = 0;
	wxSocketError m_lastError = wxSOCKET_NOERROR;
};

#endif
