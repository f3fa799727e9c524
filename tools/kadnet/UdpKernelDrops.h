#ifndef TOOLS_KADNET_UDPKERNELDROPS_H
#define TOOLS_KADNET_UDPKERNELDROPS_H

// How many datagrams the kernel dropped unread for the IPv4 UDP socket bound
// to a local port (the drops column of /proc/net/udp): what a node did not
// read in time. Nothing when no such socket exists.

#include <cstdint>
#include <optional>

namespace kadnet {

std::optional<uint64_t> UdpKernelDrops(uint16_t localPort);

} // namespace kadnet

#endif
