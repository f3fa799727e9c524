#include "HostAddr.h"

#include <arpa/inet.h>

#include <cstring>

bool HostAddrLess::operator()(const HostAddr& a, const HostAddr& b) const
{
	const int text = std::strncmp(a.ip, b.ip, HOST_ADDR_IP_SIZE);
	return text != 0 ? text < 0 : a.port < b.port;
}

bool HostAddrToIPv4(const HostAddr& addr, uint32_t* ipv4)
{
	if (!std::memchr(addr.ip, '\0', HOST_ADDR_IP_SIZE)) return false;
	in_addr parsed{};
	if (inet_pton(AF_INET, addr.ip, &parsed) != 1) return false;
	*ipv4 = parsed.s_addr;
	return true;
}

bool HostAddrToUnicastIPv4(const HostAddr& addr, uint32_t* ipv4)
{
	uint32_t parsed = 0;
	if (!HostAddrToIPv4(addr, &parsed) || parsed == htonl(INADDR_ANY) ||
		parsed == htonl(INADDR_BROADCAST)) {
		return false;
	}
	*ipv4 = parsed;
	return true;
}
