/*
 * Opens and binds one descriptor at construction and closes it at destruction; a failure does not
 * throw but shows in IsBound.
 */
#ifndef TESTS_COMMON_LOOPBACKUDPSOCKET_H
#define TESTS_COMMON_LOOPBACKUDPSOCKET_H

// LoopbackUdpSocket: a plain UDP socket on 127.0.0.1 (port 0: any free one)
// through which a test plays a peer of the Kad engine.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

class LoopbackUdpSocket {
public:
	explicit LoopbackUdpSocket(uint16_t port = 0) : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
	{
		sockaddr_in sa{};
		sa.sin_family = AF_INET;
		sa.sin_port = htons(port);
		sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		// Stays false when no socket could be made or the bind failed, as on a port already taken.
		m_bound = m_fd >= 0 && bind(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == 0;
	}
	~LoopbackUdpSocket()
	{
		if (m_fd >= 0) {
			close(m_fd);
		}
	}
	LoopbackUdpSocket(const LoopbackUdpSocket&) = delete;
	LoopbackUdpSocket& operator=(const LoopbackUdpSocket&) = delete;

	bool IsBound() const { return m_bound; }

	uint16_t Port() const
	{
		sockaddr_in sa{};
		socklen_t len = sizeof(sa);
		// With port 0 the kernel picks the number at bind, so it has to be asked for here.
		getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
		return ntohs(sa.sin_port);
	}

	void SendTo(uint16_t port, const std::vector<uint8_t>& datagram) const
	{
		sockaddr_in sa{};
		sa.sin_family = AF_INET;
		sa.sin_port = htons(port);
		sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		// Leaves from the bound port, so the receiver sees Port() as the sender's port.
		sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
	}

private:
	int m_fd;
	bool m_bound = false;
};

#endif
