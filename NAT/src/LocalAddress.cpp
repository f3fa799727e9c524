/*
 * Finds the local address by connecting a UDP socket and reading back the address the system bound
 * it to.
 */
#include "LocalAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

bool LocalAddressToward(const HostAddr& remote, HostAddr* local)
{
	uint32_t address = 0;
	if (!local || !HostAddrToUnicastIPv4(remote, &address))
		return false;
	const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (sock < 0)
		return false;
	sockaddr_in to{};
	to.sin_family = AF_INET;
	to.sin_addr.s_addr = address;
	// A destination port of 0 is replaced by 9; the port does not appear in the result.
	to.sin_port = htons(uint16_t(remote.port) ? uint16_t(remote.port) : 9);
	sockaddr_in from{};
	socklen_t length = sizeof(from);
	const bool found = connect(sock, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0
		&& getsockname(sock, reinterpret_cast<sockaddr*>(&from), &length) == 0;
	close(sock);
	if (!found)
		return false;
	// Zeroing also sets the port to 0.
	std::memset(local, 0, sizeof(*local));
	return inet_ntop(AF_INET, &from.sin_addr, local->ip, sizeof(local->ip)) != nullptr;
}
