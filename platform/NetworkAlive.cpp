/*
 * Scans the interface list until one entry is IPv4, up and not loopback.
 */
#include "platform/NetworkAlive.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

namespace platform {

bool IsNetworkAlive()
{
	ifaddrs* list = nullptr;
	if (getifaddrs(&list) != 0) {
		return false;
	}
	bool alive = false;
	for (const ifaddrs* entry = list; entry != nullptr && !alive; entry = entry->ifa_next) {
		// ifa_addr can be null, so it is tested before the family is read.
		alive = entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET
			&& (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_LOOPBACK) == 0;
	}
	freeifaddrs(list);
	return alive;
}

} // namespace platform
