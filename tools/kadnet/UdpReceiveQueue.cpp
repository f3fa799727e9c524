#include "UdpReceiveQueue.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace kadnet {

namespace {

// One netlink socket per question: the answer to a request is queued before
// sendto returns, so nothing of an earlier question can be read instead.
class DiagSocket {
public:
	DiagSocket()
		: m_fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG))
	{}
	~DiagSocket()
	{
		if (m_fd >= 0) {
			close(m_fd);
		}
	}
	DiagSocket(const DiagSocket&) = delete;
	DiagSocket& operator=(const DiagSocket&) = delete;
	int Fd() const { return m_fd; }

private:
	int m_fd;
};

std::optional<UdpSocketCounts> Fail(std::string* error, const std::string& reason)
{
	if (error) {
		*error = reason;
	}
	return std::nullopt;
}

} // namespace

std::optional<UdpSocketCounts> ReadUdpSocketCounts(uint16_t localPort, uint32_t localIp, std::string* error)
{
	DiagSocket diag;
	if (diag.Fd() < 0) {
		return Fail(error, std::string("no sock_diag socket: ") + std::strerror(errno));
	}
	struct {
		nlmsghdr header;
		inet_diag_req_v2 request;
	} question{};
	question.header.nlmsg_len = sizeof(question);
	question.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
	question.header.nlmsg_flags = NLM_F_REQUEST;
	question.header.nlmsg_seq = 1;
	question.request.sdiag_family = AF_INET;
	question.request.sdiag_protocol = IPPROTO_UDP;
	question.request.idiag_states = ~0U;
	question.request.idiag_ext = 1 << (INET_DIAG_SKMEMINFO - 1);
	// The kernel looks the socket up as it would for a datagram from src to
	// dst, so our address is the destination.
	question.request.id.idiag_src[0] = htonl(localIp);
	question.request.id.idiag_dst[0] = htonl(localIp);
	question.request.id.idiag_dport = htons(localPort);
	question.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
	question.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
	sockaddr_nl kernel{};
	kernel.nl_family = AF_NETLINK;
	if (sendto(diag.Fd(), &question, sizeof(question), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel))
		!= ssize_t(sizeof(question))) {
		return Fail(error, std::string("sock_diag request not sent: ") + std::strerror(errno));
	}
	alignas(nlmsghdr) char answer[8192];
	const ssize_t length = recv(diag.Fd(), answer, sizeof(answer), MSG_DONTWAIT);
	if (length < 0) {
		return Fail(error, std::string("no sock_diag answer: ") + std::strerror(errno));
	}
	for (size_t offset = 0; offset + sizeof(nlmsghdr) <= size_t(length);) {
		const nlmsghdr* message = reinterpret_cast<const nlmsghdr*>(answer + offset);
		if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > size_t(length) - offset) {
			break;
		}
		offset += NLMSG_ALIGN(message->nlmsg_len);
		if (message->nlmsg_type == NLMSG_ERROR) {
			const nlmsgerr* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
			if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
				return Fail(error, "short sock_diag error");
			}
			return Fail(error,
				failure->error == -ENOENT ? std::string("no such socket")
										  : std::string("sock_diag: ") + std::strerror(-failure->error));
		}
		if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
			continue;
		}
		const inet_diag_msg* socketInfo = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
		UdpSocketCounts counts;
		counts.queuedBytes = socketInfo->idiag_rqueue;
		bool haveDrops = false;
		int attributesLeft = int(message->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
		for (const rtattr* attribute = reinterpret_cast<const rtattr*>(socketInfo + 1);
			 RTA_OK(attribute, attributesLeft); attribute = RTA_NEXT(attribute, attributesLeft)) {
			if (attribute->rta_type == INET_DIAG_SKMEMINFO
				&& RTA_PAYLOAD(attribute) >= (SK_MEMINFO_DROPS + 1) * sizeof(uint32_t)) {
				uint32_t memory[SK_MEMINFO_DROPS + 1];
				std::memcpy(memory, RTA_DATA(attribute), sizeof(memory));
				counts.drops = memory[SK_MEMINFO_DROPS];
				haveDrops = true;
			}
		}
		if (!haveDrops) {
			return Fail(error, "sock_diag answer without memory counts");
		}
		return counts;
	}
	return Fail(error, "sock_diag answer without the socket");
}

std::optional<uint64_t> UdpReceiveQueueBytes(uint16_t localPort, uint32_t localIp)
{
	const std::optional<UdpSocketCounts> counts = ReadUdpSocketCounts(localPort, localIp);
	if (!counts) {
		return std::nullopt;
	}
	return counts->queuedBytes;
}

bool AwaitUdpReceiveQueueBelow(uint16_t localPort, uint64_t bytes, std::chrono::milliseconds timeout, uint32_t localIp)
{
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	for (;;) {
		const std::optional<uint64_t> waiting = UdpReceiveQueueBytes(localPort, localIp);
		if (!waiting) {
			return false;
		}
		if (*waiting <= bytes) {
			return true;
		}
		if (std::chrono::steady_clock::now() >= deadline) {
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
}

} // namespace kadnet
