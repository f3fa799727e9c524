#ifndef NAT_COMMON_HOSTADDR_H
#define NAT_COMMON_HOSTADDR_H

// HostAddr: an IPv4 address of the NAT client, as dotted text, and a UDP
// port in the low 16 bits of `port`. Only dotted text is taken as an address:
// a host name is never resolved, so no lookup can stall a worker thread.

#include <cstddef>
#include <cstdint>

constexpr uint32_t HOST_ADDR_IP_SIZE = 16; // 15 characters and the zero

struct HostAddr {
	char ip[HOST_ADDR_IP_SIZE];
	uint32_t port;
};

// Ordered by the ip text, byte by byte as unsigned characters up to the
// zero, then by port.
struct HostAddrLess {
	bool operator()(const HostAddr& a, const HostAddr& b) const;
};

// The address in network byte order, when `ip` is dotted IPv4 text ending
// within the field.
bool HostAddrToIPv4(const HostAddr& addr, uint32_t* ipv4);

// As HostAddrToIPv4, and the address is one a datagram may be sent to: not
// the wildcard 0.0.0.0 (which Linux delivers to the local host) and not the
// limited broadcast 255.255.255.255.
bool HostAddrToUnicastIPv4(const HostAddr& addr, uint32_t* ipv4);

// Zeroes `to`, then copies the text up to its zero (at most 15 characters,
// so that the field always ends with one) and the port.
void CopyHostAddr(HostAddr* to, const HostAddr& from);
// The same from a text of any length, such as one a peer sent: a text
// longer than 15 characters is no IPv4 address and leaves `ip` empty, so
// that cutting it can never make it name another address.
void CopyHostAddr(HostAddr* to, const char* ip, size_t length, uint32_t port);

// Both are dotted IPv4 text naming the same address (compared as numbers)
// and, for SameHostAddr, the same UDP port (the low 16 bits).
bool SameHostIp(const HostAddr& a, const HostAddr& b);
bool SameHostAddr(const HostAddr& a, const HostAddr& b);

#endif
