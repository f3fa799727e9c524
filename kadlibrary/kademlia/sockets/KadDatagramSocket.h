#ifndef KAD_SOCKETS_KADDATAGRAMSOCKET_H
#define KAD_SOCKETS_KADDATAGRAMSOCKET_H

// CKadDatagramSocket: a non-blocking IPv4 UDP socket bound at construction,
// with socket-event notification in the manner of a wxDatagramSocket: the
// owner names an event handler, an id and client data, chooses the kinds it
// wants (input, output, lost) and switches notification on.
//
// Input is reported once per WatchInputAgain: the owner reads what is queued
// (until a read would block, or as much as it takes at a time) and asks
// again. The receive buffer asked for holds a burst of a flood while the
// reader is held up. Output is watched only after a send would have blocked,
// and reported once. Every operation records its byte count and error, read
// with LastCount, Error and LastError; callers serialise operations (the Kad
// UDP socket does so under its mutex). Destruction drops the events still
// queued for this socket.

#include "defines/Types.h"

#include <wx/event.h>
#include <wx/socket.h>

#include <memory>

class CKadIPV4Address;
class CSocketNotifier;

class CKadDatagramSocket {
public:
	// Receive buffer asked for at construction.
	static constexpr int RECEIVE_BUFFER_BYTES = 2 * 1024 * 1024;

	explicit CKadDatagramSocket(const CKadIPV4Address& local);
	virtual ~CKadDatagramSocket();
	CKadDatagramSocket(const CKadDatagramSocket&) = delete;
	CKadDatagramSocket& operator=(const CKadDatagramSocket&) = delete;

	// Bound and not closed.
	bool IsOk() const { return m_fd >= 0; }
	void Close();
	// The bound port, 0 when closed.
	uint16 GetLocalPort() const;

	void SetEventHandler(wxEvtHandler& handler, int id);
	void SetClientData(void* data) { m_clientData = data; }
	void SetNotify(wxSocketEventFlags flags) { m_notifyFlags = flags; }
	void Notify(bool on);
	void WatchInputAgain();

	// Reads one datagram of at most n bytes; a longer one is dropped and
	// reported as wxSOCKET_IOERR. The sender's address (network byte order)
	// and port go into ip and port, 0 when there is none.
	virtual CKadDatagramSocket& RecvFrom(uint32& ip, uint16& port, void* buffer, uint32 n);
	// The same, with the sender as an address.
	CKadDatagramSocket& RecvFrom(CKadIPV4Address& from, void* buffer, uint32 n);
	virtual CKadDatagramSocket& SendTo(const CKadIPV4Address& to, const void* buffer, uint32 n);
	virtual uint32 LastCount() const { return m_lastCount; }
	bool Error() const { return m_lastError != wxSOCKET_NOERROR; }
	wxSocketError LastError() const { return m_lastError; }

protected:
	void SetResult(uint32 count, wxSocketError error)
	{
		m_lastCount = count;
		m_lastError = error;
	}
	// A send would have blocked: report the next chance to write, once.
	void WatchOutputAfterBlock();

private:
	int m_fd;
	wxEvtHandler* m_handler = nullptr;
	int m_id = wxID_ANY;
	void* m_clientData = nullptr;
	wxSocketEventFlags m_notifyFlags = 0;
	std::unique_ptr<CSocketNotifier> m_notifier;
	uint32 m_lastCount = 0;
	wxSocketError m_lastError = wxSOCKET_NOERROR;
};

#endif
