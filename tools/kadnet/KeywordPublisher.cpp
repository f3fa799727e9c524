#include "KeywordPublisher.h"

#include "SocketAddress.h"

#include "files/KadMemFile.h"
#include "kademlia/KadTagIds.h"
#include "net/Opcodes.h"
#include "sockets/Packet.h"
#include "tags/Tag.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kadnet {

namespace {

// The source count tag of a keyword entry.
const uint8_t kTagSources = 0x15;

class UdpSocket {
public:
	UdpSocket() : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
	~UdpSocket()
	{
		if (m_fd >= 0) {
			close(m_fd);
		}
	}
	UdpSocket(const UdpSocket&) = delete;
	UdpSocket& operator=(const UdpSocket&) = delete;
	int Fd() const { return m_fd; }

private:
	int m_fd;
};

} // namespace

KeywordPublisher::KeywordPublisher(uint32_t firstSource) : m_nextSource(firstSource) {}

std::vector<uint8_t> KeywordPublisher::BuildRequest(const Kademlia::CUInt128& keyword,
	const std::vector<PublishedFile>& files)
{
	CKadMemFile out;
	out.WriteUInt128(keyword);
	out.WriteUInt16(uint16(files.size()));
	for (const PublishedFile& file : files) {
		out.WriteUInt128(file.hash);
		out.WriteUInt8(file.sources != 0 ? 3 : 2);
		out.WriteTag(CTagString(Kademlia::TAG_ID_FILE_NAME, wxString::FromUTF8(file.name.c_str())));
		out.WriteTag(CTagVarInt(Kademlia::TAG_ID_FILE_SIZE, file.size));
		if (file.sources != 0) {
			out.WriteTag(CTagVarInt(kTagSources, file.sources));
		}
	}
	return std::vector<uint8_t>(out.GetBuffer(), out.GetBuffer() + out.GetLength());
}

std::optional<uint8_t> KeywordPublisher::Publish(uint32_t nodeIp, uint16_t nodePort,
	const Kademlia::CUInt128& keyword, const std::vector<PublishedFile>& files, std::chrono::milliseconds answerWait,
	int attempts)
{
	if (files.size() > 0xFFFF) {
		m_lastError = "more files than one request can name";
		return std::nullopt;
	}
	std::vector<uint8_t> datagram = {KAD_PROTOCOL, Kademlia::KADEMLIA2_KEYWORD_PUBLISH_REQUEST};
	const std::vector<uint8_t> payload = BuildRequest(keyword, files);
	datagram.insert(datagram.end(), payload.begin(), payload.end());
	for (int attempt = 0; attempt < attempts; ++attempt) {
		if (const auto load = PublishOnce(m_nextSource++, nodeIp, nodePort, keyword, datagram, answerWait)) {
			return load;
		}
	}
	return std::nullopt;
}

std::optional<uint8_t> KeywordPublisher::PublishOnce(uint32_t source, uint32_t nodeIp, uint16_t nodePort,
	const Kademlia::CUInt128& keyword, const std::vector<uint8_t>& datagram, std::chrono::milliseconds wait)
{
	UdpSocket udp;
	const sockaddr_in local = SocketAddress(source, 0);
	if (udp.Fd() < 0 || bind(udp.Fd(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
		m_lastError = std::string("cannot bind a publisher socket: ") + std::strerror(errno);
		return std::nullopt;
	}
	const sockaddr_in node = SocketAddress(nodeIp, nodePort);
	if (sendto(udp.Fd(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&node),
			sizeof(node)) != ssize_t(datagram.size())) {
		m_lastError = std::string("cannot send the publish: ") + std::strerror(errno);
		return std::nullopt;
	}
	typedef std::chrono::steady_clock Clock;
	const Clock::time_point deadline = Clock::now() + wait;
	for (;;) {
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
		if (left <= 0) {
			m_lastError = "no publish answer";
			return std::nullopt;
		}
		pollfd fd = {udp.Fd(), POLLIN, 0};
		if (poll(&fd, 1, int(left)) <= 0) {
			continue;
		}
		uint8_t answer[2048];
		sockaddr_in from{};
		socklen_t fromLength = sizeof(from);
		const ssize_t n = recvfrom(udp.Fd(), answer, sizeof(answer), 0, reinterpret_cast<sockaddr*>(&from),
			&fromLength);
		// Plain 0x4B from the node: protocol, opcode, keyword ID, load.
		if (n < 19 || from.sin_addr.s_addr != node.sin_addr.s_addr || from.sin_port != node.sin_port
			|| answer[0] != KAD_PROTOCOL || answer[1] != Kademlia::KADEMLIA2_PUBLISH_ANSWER) {
			continue;
		}
		CKadMemFile in(answer + 2, uint32(n - 2));
		if (in.ReadUInt128() == keyword) {
			return in.ReadUInt8();
		}
	}
}

} // namespace kadnet
