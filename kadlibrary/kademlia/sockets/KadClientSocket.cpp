/*
 * Runs a TCP connection on a raw non-blocking descriptor and turns the notifier's readiness
 * reports into events for the owner. Connect starts the attempt and watches for writability; the
 * first output event goes to OnConnectOutcome, later ones to Deliver, which applies the owner's
 * choice of kinds. Read and Write work only while m_connected is set. A failure met inside
 * Connect, Read or Write is posted through the event queue, so the owner's handler is not entered
 * from within its own call.
 */
#include "sockets/KadClientSocket.h"

#include "common/KadEventQueue.h"
#include "sockets/KadIPV4Address.h"
#include "sockets/SocketNotifier.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool WouldBlock(int err)
{
	return err == EAGAIN || err == EWOULDBLOCK;
}

wxSocketEventFlags FlagOf(wxSocketNotify kind)
{
	switch (kind) {
	case wxSOCKET_INPUT: return wxSOCKET_INPUT_FLAG;
	case wxSOCKET_OUTPUT: return wxSOCKET_OUTPUT_FLAG;
	case wxSOCKET_CONNECTION: return wxSOCKET_CONNECTION_FLAG;
	case wxSOCKET_LOST: return wxSOCKET_LOST_FLAG;
	}
	return 0;
}

} // namespace

CKadClientSocket::CKadClientSocket()
{
	Bind(wxEVT_SOCKET, &CKadClientSocket::OnNotifierEvent, this);
}

CKadClientSocket::~CKadClientSocket()
{
	Close();
}

void CKadClientSocket::SetEventHandler(wxEvtHandler& handler, int id)
{
	m_handler = &handler;
	m_id = id;
}

void CKadClientSocket::Close()
{
	// The notifier goes before the descriptor is closed, or it could watch a number the system has
	// since given to another file.
	m_notifier.reset();
	if (m_fd >= 0) {
		close(m_fd);
		m_fd = -1;
	}
	m_connecting = false;
	m_connected = false;
	// A lost event posted by ourselves must not outlive the connection.
	CKadEventQueue::Forget(static_cast<wxEvtHandler*>(this));
	m_lostPosted = false;
}

bool CKadClientSocket::Connect(const CKadIPV4Address& address)
{
	Close();
	if (address.GetIP() == 0) {
		// No address (an unresolved name): 0.0.0.0 would reach this host.
		PostLost();
		return false;
	}
	m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (m_fd < 0) {
		PostLost();
		return false;
	}
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_port = htons(address.Service());
	const uint32 ip = address.GetIP(); // first octet in the lowest byte
	const unsigned char octets[4] = {byte(ip), byte(ip >> 8), byte(ip >> 16), byte(ip >> 24)};
	std::memcpy(&sa.sin_addr.s_addr, octets, 4);
	// EINPROGRESS is the normal answer of a non-blocking connect. After any other error the
	// descriptor stays open until the next Close, which Connect and the destructor also call.
	if (connect(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0 && errno != EINPROGRESS) {
		PostLost();
		return false;
	}
	// Either way the outcome is read when the socket turns writable.
	m_connecting = true;
	wxEvtHandler* self = this;
	m_notifier = std::make_unique<CSocketNotifier>(m_fd, self, wxID_ANY, nullptr, self);
	m_notifier->WatchOutput(true);
	return true;
}

void CKadClientSocket::PostLost()
{
	// The flag stays set until Close, so several failing calls on one connection post a single
	// lost event.
	if (m_lostPosted) {
		return;
	}
	m_lostPosted = true;
	wxSocketEvent event(wxID_ANY);
	event.m_event = wxSOCKET_LOST;
	wxEvtHandler* self = this;
	CKadEventQueue::Post(self, event, self);
}

void CKadClientSocket::OnNotifierEvent(wxSocketEvent& event)
{
	switch (event.GetSocketEvent()) {
	case wxSOCKET_OUTPUT:
		if (m_connecting) {
			OnConnectOutcome();
		} else {
			Deliver(wxSOCKET_OUTPUT);
		}
		break;
	case wxSOCKET_INPUT:
		Deliver(wxSOCKET_INPUT);
		break;
	case wxSOCKET_LOST:
		m_connecting = false;
		m_connected = false;
		Deliver(wxSOCKET_LOST);
		break;
	case wxSOCKET_CONNECTION:
		break;
	}
}

void CKadClientSocket::OnConnectOutcome()
{
	m_connecting = false;
	int err = 0;
	socklen_t len = sizeof(err);
	// Writable means only that the attempt has ended; SO_ERROR holds its result, 0 when connected.
	if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
		m_notifier.reset();
		Deliver(wxSOCKET_LOST);
		return;
	}
	// Set before the owner hears of the connection, so that its handler can read and write at
	// once.
	m_connected = true;
	m_notifier->WatchInput(true);
	Deliver(wxSOCKET_CONNECTION);
	Deliver(wxSOCKET_OUTPUT);
}

void CKadClientSocket::Deliver(wxSocketNotify kind)
{
	// An event stopped here is dropped, not kept: a later Notify(true) does not bring it back.
	if (!m_notify || m_handler == nullptr || (m_notifyFlags & FlagOf(kind)) == 0) {
		return;
	}
	wxSocketEvent event(m_id);
	event.m_event = kind;
	event.m_clientData = m_clientData;
	m_handler->ProcessEvent(event);
}

CKadClientSocket& CKadClientSocket::Read(void* buffer, uint32 n)
{
	if (!m_connected) {
		SetResult(0, wxSOCKET_INVSOCK);
		return *this;
	}
	const ssize_t got = recv(m_fd, buffer, n, 0);
	if (got < 0) {
		const bool blocked = WouldBlock(errno);
		SetResult(0, blocked ? wxSOCKET_WOULDBLOCK : wxSOCKET_IOERR);
		if (blocked) {
			m_notifier->WatchInput(true);
		} else {
			PostLost();
		}
		return *this;
	}
	SetResult(uint32(got), wxSOCKET_NOERROR);
	// Zero bytes mean a close only when some were asked for; a read of length 0 also returns 0.
	if (got == 0 && n > 0) {
		PostLost(); // the peer closed the connection
	} else {
		m_notifier->WatchInput(true);
	}
	return *this;
}

CKadClientSocket& CKadClientSocket::Write(const void* buffer, uint32 n)
{
	if (!m_connected) {
		SetResult(0, wxSOCKET_INVSOCK);
		return *this;
	}
	// MSG_NOSIGNAL makes a write to a closed connection fail with an error instead of raising
	// SIGPIPE. Fewer than n bytes may be taken, so the caller must go by LastCount.
	const ssize_t sent = send(m_fd, buffer, n, MSG_NOSIGNAL);
	if (sent < 0) {
		const bool blocked = WouldBlock(errno);
		SetResult(0, blocked ? wxSOCKET_WOULDBLOCK : wxSOCKET_IOERR);
		if (blocked) {
			m_notifier->WatchOutput(true);
		} else {
			PostLost();
		}
		return *this;
	}
	SetResult(uint32(sent), wxSOCKET_NOERROR);
	return *this;
}
