#ifndef PLATFORM_MACADDRESS_H
#define PLATFORM_MACADDRESS_H

// The hardware addresses of this machine's network adapters.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

using MacAddress = std::array<uint8_t, 6>;

// One address per adapter, in the order the kernel lists them, loopback left
// out; an address shorter than 6 bytes is filled up with zeros. nullopt when
// the adapter list cannot be read.
std::optional<std::vector<MacAddress>> AdapterMacAddresses();

// The first of `addresses` that is not all zeros.
std::optional<MacAddress> FirstNonZeroMac(const std::vector<MacAddress>& addresses);

// The first adapter address that is not all zeros, if any.
std::optional<MacAddress> FirstMacAddress();

} // namespace platform

#endif
