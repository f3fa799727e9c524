/*
 * Gives a test a real UDP endpoint that it can exchange datagrams with over loopback. The
 * constructor binds the socket and records its port, which the test hands to the other side
 * through Port(). From then on SendTo and Receive share the one descriptor until the destructor
 * closes it.
 */
#ifndef TESTS_KADSUPPORT_LOOPBACKPEER_H
#define TESTS_KADSUPPORT_LOOPBACKPEER_H

// A plain UDP socket on 127.0.0.1 that plays the other node.

#include "defines/Types.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace kadtest {

class LoopbackPeer {
public:
	LoopbackPeer()
	{
		m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		// Port 0 lets the kernel pick a free port, which getsockname reads back below.
		sockaddr_in sa = Address(0);
		bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
		socklen_t len = sizeof(sa);
		getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
		m_port = ntohs(sa.sin_port);
	}
	~LoopbackPeer() { close(m_fd); }
	// A copy would close the same descriptor twice.
	LoopbackPeer(const LoopbackPeer&) = delete;
	LoopbackPeer& operator=(const LoopbackPeer&) = delete;

	uint16 Port() const { return m_port; }

	void SendTo(uint16 port, const std::vector<byte>& data)
	{
		const sockaddr_in sa = Address(port);
		sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
	}

	// The next datagram, or nothing within the time-out.
	std::optional<std::vector<byte>> Receive(int timeoutMs = 2000)
	{
		pollfd p{m_fd, POLLIN, 0};
		if (poll(&p, 1, timeoutMs) <= 0) {
			return std::nullopt;
		}
		// Larger than any IPv4 UDP payload, so nothing is cut off. An empty datagram yields an
		// empty vector, not nullopt.
		std::vector<byte> data(65536);
		const ssize_t n = recv(m_fd, data.data(), data.size(), 0);
		if (n < 0) {
			return std::nullopt;
		}
		data.resize(size_t(n));
		return data;
	}

private:
	static sockaddr_in Address(uint16 port)
	{
		sockaddr_in sa{};
		sa.sin_family = AF_INET;
		sa.sin_port = htons(port);
		sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		return sa;
	}

	int m_fd;
	uint16 m_port = 0;
};

} // namespace kadtest

#endif
