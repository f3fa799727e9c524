/*
 * Wraps a UDP descriptor that is created and bound in the constructor; -1 marks one that failed or
 * was closed. The handler, id, client data and flags must be set before Notify(true), which hands
 * them to a new notifier. After an input event the owner reads with RecvFrom and then calls
 * WatchInputAgain for the next one, while SendTo arms the output watch itself when it would block.
 * Addresses change between the Kad form and the system's form only at the system calls.
 */
#include "sockets/KadDatagramSocket.h"

#include "sockets/KadIPV4Address.h"
#include "sockets/SocketNotifier.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Network byte order as the Kad code holds it: first octet in the lowest byte.
in_addr ToInAddr(uint32 ip)
{
	// Taking the octets by shifts gives the same bytes in memory on hosts of either byte order:
	// 0x0100000A becomes 0A 00 00 01, which is 10.0.0.1.
	const unsigned char bytes[4] = {byte(ip), byte(ip >> 8), byte(ip >> 16), byte(ip >> 24)};
	in_addr a;
	std::memcpy(&a.s_addr, bytes, 4);
	return a;
}

uint32 FromInAddr(const in_addr& a)
{
	unsigned char bytes[4];
	std::memcpy(bytes, &a.s_addr, 4);
	// Each byte is widened before its shift, since an octet of 128 or more shifted by 24 as an int
	// would reach the sign bit.
	return uint32(bytes[0]) | uint32(bytes[1]) << 8 | uint32(bytes[2]) << 16 | uint32(bytes[3]) << 24;
}

sockaddr_in ToSockAddr(const CKadIPV4Address& address)
{
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_port = htons(address.Service());
	sa.sin_addr = ToInAddr(address.GetIP());
	return sa;
}

bool WouldBlock(int err)
{
	return err == EAGAIN || err == EWOULDBLOCK;
}

} // namespace

CKadDatagramSocket::CKadDatagramSocket(const CKadIPV4Address& local)
	: m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
{
	if (m_fd < 0) {
		return;
	}
	// Room for a second or so of a flood, so that a reader held up by a busy
	// machine loses nothing; the kernel caps it at its own maximum.
	const int receiveBytes = RECEIVE_BUFFER_BYTES;
	// The result is not needed: if the kernel refuses, the socket still works with its default
	// buffer.
	setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBytes, sizeof(receiveBytes));
	const sockaddr_in sa = ToSockAddr(local);
	// A failed bind does not throw; the caller learns of it from IsOk.
	if (bind(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) {
		close(m_fd);
		m_fd = -1;
	}
}

CKadDatagramSocket::~CKadDatagramSocket()
{
	Close();
}

void CKadDatagramSocket::Close()
{
	// The notifier must stop watching before the descriptor number is free for reuse.
	m_notifier.reset();
	if (m_fd >= 0) {
		close(m_fd);
		m_fd = -1;
	}
}

uint16 CKadDatagramSocket::GetLocalPort() const
{
	sockaddr_in sa{};
	socklen_t len = sizeof(sa);
	// After a bind to port 0 the kernel has chosen the port, and getsockname tells which.
	if (m_fd < 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
		return 0;
	}
	return ntohs(sa.sin_port);
}

void CKadDatagramSocket::SetEventHandler(wxEvtHandler& handler, int id)
{
	m_handler = &handler;
	m_id = id;
}

void CKadDatagramSocket::Notify(bool on)
{
	if (!on || m_fd < 0 || m_handler == nullptr) {
		m_notifier.reset();
		return;
	}
	// An existing notifier is kept, so a changed handler, id or client data takes effect only
	// after Notify(false) and Notify(true).
	if (!m_notifier) {
		m_notifier = std::make_unique<CSocketNotifier>(m_fd, m_handler, m_id, m_clientData, this);
		m_notifier->WatchInput((m_notifyFlags & wxSOCKET_INPUT_FLAG) != 0);
	}
}

void CKadDatagramSocket::WatchInputAgain()
{
	if (m_notifier && (m_notifyFlags & wxSOCKET_INPUT_FLAG)) {
		m_notifier->WatchInput(true);
	}
}

void CKadDatagramSocket::WatchOutputAfterBlock()
{
	if (m_notifier && (m_notifyFlags & wxSOCKET_OUTPUT_FLAG)) {
		m_notifier->WatchOutput(true);
	}
}

CKadDatagramSocket& CKadDatagramSocket::RecvFrom(uint32& ip, uint16& port, void* buffer, uint32 n)
{
	ip = 0;
	port = 0;
	if (m_fd < 0) {
		SetResult(0, wxSOCKET_INVSOCK);
		return *this;
	}
	sockaddr_in sa{};
	iovec iov{buffer, n};
	msghdr msg{};
	msg.msg_name = &sa;
	msg.msg_namelen = sizeof(sa);
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	const ssize_t got = recvmsg(m_fd, &msg, 0);
	if (got < 0) {
		SetResult(0, WouldBlock(errno) ? wxSOCKET_WOULDBLOCK : wxSOCKET_IOERR);
		return *this;
	}
	ip = FromInAddr(sa.sin_addr);
	port = ntohs(sa.sin_port);
	// The kernel has already discarded the rest of the datagram, so it cannot be read again with a
	// larger buffer. The sender was stored above, so the caller still learns who sent it.
	if (msg.msg_flags & MSG_TRUNC) {
		SetResult(0, wxSOCKET_IOERR);
		return *this;
	}
	SetResult(uint32(got), wxSOCKET_NOERROR);
	return *this;
}

CKadDatagramSocket& CKadDatagramSocket::RecvFrom(CKadIPV4Address& from, void* buffer, uint32 n)
{
	uint32 ip;
	uint16 port;
	RecvFrom(ip, port, buffer, n);
	// Without a sender, from keeps its earlier value, so the caller must look at Error before
	// using it.
	if (ip != 0 || port != 0) {
		from.Hostname(ip);
		from.Service(port);
	}
	return *this;
}

CKadDatagramSocket& CKadDatagramSocket::SendTo(const CKadIPV4Address& to, const void* buffer, uint32 n)
{
	if (m_fd < 0) {
		SetResult(0, wxSOCKET_INVSOCK);
		return *this;
	}
	const sockaddr_in sa = ToSockAddr(to);
	const ssize_t sent = sendto(m_fd, buffer, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
	if (sent < 0) {
		const bool blocked = WouldBlock(errno);
		SetResult(0, blocked ? wxSOCKET_WOULDBLOCK : wxSOCKET_IOERR);
		// Only a full socket is cured by waiting; other errors arm no watch.
		if (blocked) {
			WatchOutputAfterBlock();
		}
		return *this;
	}
	SetResult(uint32(sent), wxSOCKET_NOERROR);
	return *this;
}
