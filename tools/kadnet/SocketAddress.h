#ifndef TOOLS_KADNET_SOCKETADDRESS_H
#define TOOLS_KADNET_SOCKETADDRESS_H

// The socket form of a host-order IPv4 address and a port.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

namespace kadnet {

inline sockaddr_in SocketAddress(uint32_t ip, uint16_t port)
{
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(ip);
	address.sin_port = htons(port);
	return address;
}

} // namespace kadnet

#endif
