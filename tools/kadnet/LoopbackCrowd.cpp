#include "LoopbackCrowd.h"

#include "SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kadnet {

namespace {

// Larger than any UDP datagram, so that none is cut.
const size_t kReadBufferBytes = 65536;

bool IsLoopback(uint32_t ip)
{
	return (ip >> 24) == 127;
}

// One datagram with its address and room for its IP_PKTINFO.
struct PacketMessage {
	PacketMessage(sockaddr_in& peer, void* data, size_t size) : part{data, size}
	{
		header.msg_name = &peer;
		header.msg_namelen = sizeof(peer);
		header.msg_iov = &part;
		header.msg_iovlen = 1;
		header.msg_control = control;
		header.msg_controllen = sizeof(control);
	}

	iovec part;
	alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
	msghdr header{};
};

} // namespace

LoopbackCrowd::LoopbackCrowd()
{
	m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (m_fd < 0) {
		m_error = std::string("socket: ") + std::strerror(errno);
		return;
	}
	const int on = 1;
	// A node that answers a flood needs room on our side too.
	const int bufferBytes = 8 * 1024 * 1024;
	// Beyond the system's maximum only with the right to; then as much as
	// it allows.
	if (setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof(bufferBytes)) != 0) {
		setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes));
	}
	sockaddr_in any = SocketAddress(INADDR_ANY, 0);
	socklen_t length = sizeof(any);
	if (setsockopt(m_fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) != 0
		|| bind(m_fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0
		|| getsockname(m_fd, reinterpret_cast<sockaddr*>(&any), &length) != 0) {
		m_error = std::string("cannot open the crowd socket: ") + std::strerror(errno);
		close(m_fd);
		m_fd = -1;
		return;
	}
	m_port = ntohs(any.sin_port);
}

LoopbackCrowd::~LoopbackCrowd()
{
	if (m_fd >= 0) {
		close(m_fd);
	}
}

bool LoopbackCrowd::SendFrom(uint32_t source, uint32_t nodeIp, uint16_t nodePort, const std::vector<uint8_t>& datagram)
{
	if (!IsOpen() || !IsLoopback(source)) {
		return false;
	}
	sockaddr_in to = SocketAddress(nodeIp, nodePort);
	PacketMessage message(to, const_cast<uint8_t*>(datagram.data()), datagram.size());
	cmsghdr* header = CMSG_FIRSTHDR(&message.header);
	header->cmsg_level = IPPROTO_IP;
	header->cmsg_type = IP_PKTINFO;
	header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
	in_pktinfo info{};
	info.ipi_spec_dst.s_addr = htonl(source);
	std::memcpy(CMSG_DATA(header), &info, sizeof(info));
	return sendmsg(m_fd, &message.header, 0) == ssize_t(datagram.size());
}

std::optional<LoopbackCrowd::Datagram> LoopbackCrowd::Receive(Clock::time_point deadline)
{
	if (!IsOpen()) {
		return std::nullopt;
	}
	std::vector<uint8_t> buffer(kReadBufferBytes);
	for (;;) {
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
		pollfd fd = {m_fd, POLLIN, 0};
		if (poll(&fd, 1, int(std::max<long long>(left, 0))) <= 0) {
			if (Clock::now() >= deadline) {
				return std::nullopt;
			}
			continue;
		}
		sockaddr_in from{};
		PacketMessage message(from, buffer.data(), buffer.size());
		const ssize_t n = recvmsg(m_fd, &message.header, MSG_DONTWAIT);
		if (n < 0) {
			continue;
		}
		Datagram datagram;
		datagram.received = Clock::now();
		datagram.from = ntohl(from.sin_addr.s_addr);
		datagram.fromPort = ntohs(from.sin_port);
		for (cmsghdr* header = CMSG_FIRSTHDR(&message.header); header;
			 header = CMSG_NXTHDR(&message.header, header)) {
			if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
				in_pktinfo info;
				std::memcpy(&info, CMSG_DATA(header), sizeof(info));
				datagram.to = ntohl(info.ipi_addr.s_addr);
			}
		}
		datagram.bytes.assign(buffer.begin(), buffer.begin() + n);
		return datagram;
	}
}

std::vector<LoopbackCrowd::Datagram> LoopbackCrowd::ReceiveUntilQuiet(std::chrono::milliseconds quiet,
	Clock::time_point deadline)
{
	std::vector<Datagram> all;
	for (;;) {
		const Clock::time_point until = std::min(deadline, Clock::now() + quiet);
		std::optional<Datagram> next = Receive(until);
		if (!next) {
			return all;
		}
		all.push_back(std::move(*next));
	}
}

} // namespace kadnet
