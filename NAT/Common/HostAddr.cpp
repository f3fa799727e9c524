/*
 * Orders addresses by their text but tests equality by the parsed number, so two identical texts
 * that are not IPv4 sort as equal and yet are not the same host.
 */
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
	// inet_pton reads up to a zero, so one must lie inside the field.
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

void CopyHostAddr(HostAddr* to, const HostAddr& from)
{
	const void* end = std::memchr(from.ip, '\0', HOST_ADDR_IP_SIZE);
	// Without a zero the length is 16, which the other overload refuses, leaving `ip` empty.
	const size_t length = end ? size_t(static_cast<const char*>(end) - from.ip) : HOST_ADDR_IP_SIZE;
	CopyHostAddr(to, from.ip, length, from.port);
}

void CopyHostAddr(HostAddr* to, const char* ip, size_t length, uint32_t port)
{
	// Cleared before `ip` is read, so the source text must not lie inside *to.
	std::memset(to, 0, sizeof(*to));
	if (ip && length < HOST_ADDR_IP_SIZE) {
		std::memcpy(to->ip, ip, length);
	}
	to->port = port;
}

bool SameHostIp(const HostAddr& a, const HostAddr& b)
{
	uint32_t first = 0;
	uint32_t second = 0;
	return HostAddrToIPv4(a, &first) && HostAddrToIPv4(b, &second) && first == second;
}

bool SameHostAddr(const HostAddr& a, const HostAddr& b)
{
	return SameHostIp(a, b) && uint16_t(a.port) == uint16_t(b.port);
}
