/*
 * Publishes files under a keyword to one node over UDP and returns the load the node reports.
 * Without a node ID, requests go out plain, each attempt from a new source address. After SealFor
 * they are encrypted, and a source must first do a lookup to learn the node's verify key; it then
 * serves for a limited number of publishes. Every request passes through Exchange, which sends one
 * datagram and waits for the matching answer. A failure yields nothing and leaves its reason in
 * m_lastError.
 */
#include "KeywordPublisher.h"

#include "KadRequests.h"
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

// Owns the descriptor, so that every return path in Exchange closes it.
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
	// The count field has 16 bits; Publish turns away longer lists before they get here.
	out.WriteUInt16(uint16(files.size()));
	for (const PublishedFile& file : files) {
		out.WriteUInt128(file.hash);
		// The tag count must match the tags written below: name and size, plus the source count
		// when it is not zero.
		out.WriteUInt8(file.sources != 0 ? 3 : 2);
		out.WriteTag(CTagString(Kademlia::TAG_ID_FILE_NAME, wxString::FromUTF8(file.name.c_str())));
		out.WriteTag(CTagVarInt(Kademlia::TAG_ID_FILE_SIZE, file.size));
		if (file.sources != 0) {
			out.WriteTag(CTagVarInt(kTagSources, file.sources));
		}
	}
	return std::vector<uint8_t>(out.GetBuffer(), out.GetBuffer() + out.GetLength());
}

void KeywordPublisher::SealFor(const Kademlia::CUInt128& nodeId)
{
	m_nodeId = nodeId;
	// A key learnt from an earlier node is of no use for this one; dropping it makes the next
	// publish begin with a lookup from a new source.
	m_crypt.reset();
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
	// Each attempt sends the same request again, and m_lastError keeps the reason of the last
	// failure. With attempts at 0 or below nothing is sent.
	for (int attempt = 0; attempt < attempts; ++attempt) {
		if (const auto load = PublishOnce(nodeIp, nodePort, keyword, datagram, answerWait)) {
			return load;
		}
	}
	return std::nullopt;
}

std::optional<uint8_t> KeywordPublisher::PublishOnce(uint32_t nodeIp, uint16_t nodePort,
	const Kademlia::CUInt128& keyword, const std::vector<uint8_t>& datagram, std::chrono::milliseconds wait)
{
	std::optional<std::vector<uint8_t>> answer;
	if (!m_nodeId) {
		answer = Exchange(m_nextSource++, nodeIp, nodePort, datagram, Kademlia::KADEMLIA2_PUBLISH_ANSWER, wait);
	} else {
		// A new source is needed at the start, after a failure dropped the old one, and when the
		// current one has used up its share.
		if (!m_crypt || m_sourceUses >= PUBLISHES_PER_SOURCE) {
			if (!NextSealedSource(nodeIp, nodePort, keyword, wait)) {
				return std::nullopt;
			}
		}
		++m_sourceUses;
		answer = Exchange(m_source, nodeIp, nodePort, m_crypt->Seal(datagram, *m_nodeId),
			Kademlia::KADEMLIA2_PUBLISH_ANSWER, wait);
		// A silent node may no longer accept this source or key, so the next attempt starts afresh
		// with another address and lookup.
		if (!answer) {
			m_crypt.reset();
		}
	}
	if (!answer) {
		return std::nullopt;
	}
	// Protocol, opcode, keyword ID, load.
	if (answer->size() < 19) {
		m_lastError = "a short publish answer";
		return std::nullopt;
	}
	// Skips protocol and opcode; the 19 bytes checked above are these 2, the 16 of the keyword and
	// 1 of load.
	CKadMemFile in(answer->data() + 2, uint32(answer->size() - 2));
	if (in.ReadUInt128() != keyword) {
		m_lastError = "a publish answer for another keyword";
		return std::nullopt;
	}
	return in.ReadUInt8();
}

bool KeywordPublisher::NextSealedSource(uint32_t nodeIp, uint16_t nodePort, const Kademlia::CUInt128& keyword,
	std::chrono::milliseconds wait)
{
	m_source = m_nextSource++;
	// The source address also serves as the Kad ID, so each new source appears as a different
	// peer. m_crypt has to exist before the exchange, which opens the answer with it.
	m_crypt.emplace(Kademlia::CUInt128(m_source));
	m_sourceUses = 0;
	// As a publisher asks the nodes it found for those nearer still.
	const std::vector<uint8_t> lookup = m_crypt->Seal(LookupRequest(4, keyword, *m_nodeId), *m_nodeId);
	const auto answer = Exchange(m_source, nodeIp, nodePort, lookup, Kademlia::KADEMLIA2_LOOKUP_ANSWER, wait);
	// The key was stored by Open while Exchange read the answer. Without one, sealed publishes
	// could not show the node its own key, so the source is given up.
	if (!answer || m_crypt->NodeKey() == 0) {
		if (answer) {
			m_lastError = "the lookup answer carried no verify key";
		}
		m_crypt.reset();
		return false;
	}
	return true;
}

std::optional<std::vector<uint8_t>> KeywordPublisher::Exchange(uint32_t source, uint32_t nodeIp, uint16_t nodePort,
	const std::vector<uint8_t>& datagram, uint8_t answerOpcode, std::chrono::milliseconds wait)
{
	UdpSocket udp;
	// Port 0 lets the kernel choose the local port.
	const sockaddr_in local = SocketAddress(source, 0);
	if (udp.Fd() < 0 || bind(udp.Fd(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
		m_lastError = std::string("cannot bind a publisher socket: ") + std::strerror(errno);
		return std::nullopt;
	}
	const sockaddr_in node = SocketAddress(nodeIp, nodePort);
	if (sendto(udp.Fd(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&node),
			sizeof(node)) != ssize_t(datagram.size())) {
		m_lastError = std::string("cannot send to the node: ") + std::strerror(errno);
		return std::nullopt;
	}
	typedef std::chrono::steady_clock Clock;
	const Clock::time_point deadline = Clock::now() + wait;
	for (;;) {
		// Worked out anew on each pass, so unrelated datagrams cannot stretch the wait beyond the
		// deadline.
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
		if (left <= 0) {
			m_lastError = answerOpcode == Kademlia::KADEMLIA2_PUBLISH_ANSWER ? "no publish answer" : "no lookup answer";
			return std::nullopt;
		}
		pollfd fd = {udp.Fd(), POLLIN, 0};
		// A timeout or an interrupted poll goes back to the deadline test, which decides whether
		// to give up.
		if (poll(&fd, 1, int(left)) <= 0) {
			continue;
		}
		std::vector<uint8_t> answer(2048);
		sockaddr_in from{};
		socklen_t fromLength = sizeof(from);
		const ssize_t n = recvfrom(udp.Fd(), answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
			&fromLength);
		// Only datagrams from the very address and port that was written to count as answers.
		if (n <= 0 || from.sin_addr.s_addr != node.sin_addr.s_addr || from.sin_port != node.sin_port) {
			continue;
		}
		answer.resize(size_t(n));
		// Set only while publishing sealed; in plain mode the bytes are compared as they came.
		if (m_crypt) {
			answer = m_crypt->Open(answer, nodeIp);
		}
		// Other messages from the node, such as requests of its own, are passed over and the wait
		// goes on.
		if (answer.size() >= 2 && answer[0] == KAD_PROTOCOL && answer[1] == answerOpcode) {
			return answer;
		}
	}
}

} // namespace kadnet
