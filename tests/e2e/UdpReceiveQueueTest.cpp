// The kernel's counts for one UDP socket, asked by its address: what waits
// unread and what was dropped, as the socket itself tells them, and found
// at every read while other sockets come and go.

#include "UdpReceiveQueue.h"
#include "KadIds.h"
#include "SocketAddress.h"

#include <gtest/gtest.h>

#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace kadnet;

namespace {

typedef std::chrono::milliseconds Ms;

class UdpSocket {
public:
	explicit UdpSocket(uint32_t ip, int receiveBuffer = 0)
		: m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
	{
		if (receiveBuffer != 0) {
			setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
		}
		sockaddr_in address = SocketAddress(ip, 0);
		socklen_t length = sizeof(address);
		if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
			&& getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
			m_port = ntohs(address.sin_port);
		}
	}
	~UdpSocket() { Close(); }
	UdpSocket(const UdpSocket&) = delete;
	UdpSocket& operator=(const UdpSocket&) = delete;

	void Close()
	{
		if (m_fd >= 0) {
			close(m_fd);
			m_fd = -1;
		}
	}
	uint16_t Port() const { return m_port; }

	void SendTo(uint32_t ip, uint16_t port, size_t bytes) const
	{
		const std::vector<char> datagram(bytes, 'q');
		const sockaddr_in to = SocketAddress(ip, port);
		sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
	}

	size_t ReadAll() const
	{
		char buffer[2048];
		size_t datagrams = 0;
		while (recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT) >= 0) {
			++datagrams;
		}
		return datagrams;
	}

	// What the socket itself says: bytes held for reading, and drops.
	std::pair<uint32_t, uint32_t> OwnMemory() const
	{
		uint32_t memory[SK_MEMINFO_VARS] = {};
		socklen_t length = sizeof(memory);
		getsockopt(m_fd, SOL_SOCKET, SO_MEMINFO, memory, &length);
		return {memory[SK_MEMINFO_RMEM_ALLOC], memory[SK_MEMINFO_DROPS]};
	}

private:
	int m_fd;
	uint16_t m_port = 0;
};

const uint32_t kLoopback = Ipv4(127, 0, 0, 1);

} // namespace

TEST(UdpReceiveQueue, CountsWhatWaitsAndWhatWasDroppedAsTheSocketItselfDoes)
{
	UdpSocket receiver(kLoopback, 4096);
	UdpSocket sender(kLoopback);
	ASSERT_NE(receiver.Port(), 0);
	const std::optional<UdpSocketCounts> idle = ReadUdpSocketCounts(receiver.Port());
	ASSERT_TRUE(idle);
	EXPECT_EQ(idle->queuedBytes, 0u);
	EXPECT_EQ(idle->drops, 0u);

	// Far more than a small buffer holds: some wait, the rest are dropped.
	for (int i = 0; i < 100; ++i) {
		sender.SendTo(kLoopback, receiver.Port(), 1000);
	}
	const std::optional<UdpSocketCounts> full = ReadUdpSocketCounts(receiver.Port());
	ASSERT_TRUE(full);
	EXPECT_GT(full->queuedBytes, 1000u);
	EXPECT_EQ(full->queuedBytes, receiver.OwnMemory().first);
	EXPECT_GT(full->drops, 0u);
	EXPECT_EQ(full->drops, receiver.OwnMemory().second);
	EXPECT_EQ(UdpReceiveQueueBytes(receiver.Port()), full->queuedBytes);
	EXPECT_FALSE(AwaitUdpReceiveQueueBelow(receiver.Port(), 0, Ms(20))) << "nobody reads";

	const size_t read = receiver.ReadAll();
	EXPECT_EQ(read + full->drops, 100u);
	EXPECT_TRUE(AwaitUdpReceiveQueueBelow(receiver.Port(), 0, Ms(0)));
	EXPECT_EQ(ReadUdpSocketCounts(receiver.Port())->drops, full->drops) << "drops are never taken back";
}

TEST(UdpReceiveQueue, FindsTheSocketThatReceivesAtTheAddressAndNothingWhenItIsGone)
{
	// Addresses of their own, so that no other process's socket answers.
	const uint32_t own = Ipv4(127, 91, 17, 5);
	const uint32_t other = Ipv4(127, 91, 17, 6);
	UdpSocket anyAddress(0);
	UdpSocket ownAddress(own);
	ASSERT_NE(anyAddress.Port(), 0);
	ASSERT_NE(ownAddress.Port(), 0);
	EXPECT_TRUE(ReadUdpSocketCounts(anyAddress.Port()));
	EXPECT_TRUE(ReadUdpSocketCounts(anyAddress.Port(), other));
	EXPECT_TRUE(ReadUdpSocketCounts(ownAddress.Port(), own));
	std::string error;
	EXPECT_FALSE(ReadUdpSocketCounts(ownAddress.Port(), other, &error)) << "bound elsewhere";
	EXPECT_EQ(error, "no such socket");

	const uint16_t port = ownAddress.Port();
	ownAddress.Close();
	EXPECT_FALSE(ReadUdpSocketCounts(port, own));
	EXPECT_FALSE(UdpReceiveQueueBytes(port, own));
	EXPECT_FALSE(AwaitUdpReceiveQueueBelow(port, 1 << 20, Ms(1000), own)) << "a socket that is gone waits no longer";
}

// A listing of all sockets can miss one while others are opened and closed;
// the socket asked for by its address is found at every read.
TEST(UdpReceiveQueue, ASocketBoundThroughoutIsFoundAtEveryReadWhileOthersComeAndGo)
{
	UdpSocket held(kLoopback);
	ASSERT_NE(held.Port(), 0);
	std::atomic<bool> stop{false};
	std::thread churn([&stop] {
		while (!stop) {
			std::vector<std::unique_ptr<UdpSocket>> sockets;
			for (int i = 0; i < 200; ++i) {
				sockets.emplace_back(new UdpSocket(kLoopback));
			}
		}
	});
	int missed = 0;
	for (int read = 0; read < 3000; ++read) {
		missed += ReadUdpSocketCounts(held.Port()) ? 0 : 1;
	}
	stop = true;
	churn.join();
	EXPECT_EQ(missed, 0);
}
