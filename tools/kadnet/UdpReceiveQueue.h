#ifndef TOOLS_KADNET_UDPRECEIVEQUEUE_H
#define TOOLS_KADNET_UDPRECEIVEQUEUE_H

// What the kernel holds for the IPv4 UDP socket that receives datagrams sent
// to a local address and port: the bytes waiting unread (the rx_queue of
// /proc/net/udp) and the datagrams it dropped for a full buffer. Asked of the
// kernel for that one socket (sock_diag), never read from a listing of all
// sockets, which can miss a row while other processes open and close
// sockets. A test uses it to send no faster than a node reads, so that no
// datagram of its own is lost. The address defaults to 127.0.0.1, which also
// finds a socket bound to any address on that port.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kadnet {

struct UdpSocketCounts {
	uint64_t queuedBytes = 0;
	uint64_t drops = 0;
};

constexpr uint32_t kLoopbackIp = 0x7F000001;

// Nothing when no such socket exists or the kernel could not be asked; the
// reason goes to error when given.
std::optional<UdpSocketCounts> ReadUdpSocketCounts(uint16_t localPort, uint32_t localIp = kLoopbackIp,
	std::string* error = nullptr);

std::optional<uint64_t> UdpReceiveQueueBytes(uint16_t localPort, uint32_t localIp = kLoopbackIp);

// Waits until at most `bytes` wait on the socket; false when the socket is
// gone or the time ran out.
bool AwaitUdpReceiveQueueBelow(uint16_t localPort, uint64_t bytes, std::chrono::milliseconds timeout,
	uint32_t localIp = kLoopbackIp);

} // namespace kadnet

#endif
