/*
 * Walks the kernel's interface list for link-layer entries, copies each into a fixed six-byte
 * address, and can pick the first one that is not all zeros.
 */
#include "platform/MacAddress.h"

#include <algorithm>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>

namespace platform {

std::optional<std::vector<MacAddress>> AdapterMacAddresses()
{
	ifaddrs* list = nullptr;
	if (getifaddrs(&list) != 0) {
		return std::nullopt;
	}
	std::vector<MacAddress> addresses;
	for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
		if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET || (entry->ifa_flags & IFF_LOOPBACK)) {
			continue;
		}
		// The cast holds only because the family was checked above: an AF_PACKET address is a
		// sockaddr_ll.
		const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
		if (link->sll_hatype == ARPHRD_LOOPBACK) {
			continue;
		}
		MacAddress address {};
		// sll_halen can be larger than six, 20 on InfiniBand for example, so the copy is capped. A
		// length of 4 leaves the last two bytes zero.
		const size_t length = std::min<size_t>(link->sll_halen, address.size());
		std::copy(link->sll_addr, link->sll_addr + length, address.begin());
		addresses.push_back(address);
	}
	freeifaddrs(list);
	return addresses;
}

std::optional<MacAddress> FirstNonZeroMac(const std::vector<MacAddress>& addresses)
{
	for (const MacAddress& address : addresses) {
		if (std::any_of(address.begin(), address.end(), [](uint8_t b) { return b != 0; })) {
			return address;
		}
	}
	return std::nullopt;
}

std::optional<MacAddress> FirstMacAddress()
{
	const auto addresses = AdapterMacAddresses();
	if (!addresses) {
		return std::nullopt;
	}
	return FirstNonZeroMac(*addresses);
}

} // namespace platform
