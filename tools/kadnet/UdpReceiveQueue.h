#ifndef TOOLS_KADNET_UDPRECEIVEQUEUE_H
#define TOOLS_KADNET_UDPRECEIVEQUEUE_H

// How many bytes wait unread on the IPv4 UDP socket bound to a local port
// (the rx_queue of /proc/net/udp), so that a test can send no faster than a
// node reads and no datagram of its own is lost by the kernel. Nothing when
// no such socket exists.

#include <chrono>
#include <cstdint>
#include <optional>

namespace kadnet {

std::optional<uint64_t> UdpReceiveQueueBytes(uint16_t localPort);

// Waits until at most `bytes` wait on the socket; false when the socket is
// gone or the time ran out.
bool AwaitUdpReceiveQueueBelow(uint16_t localPort, uint64_t bytes, std::chrono::milliseconds timeout);

} // namespace kadnet

#endif
