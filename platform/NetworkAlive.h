#ifndef PLATFORM_NETWORKALIVE_H
#define PLATFORM_NETWORKALIVE_H

// Whether the system has a network: some interface other than loopback is
// up and carries an IPv4 address.

namespace platform {

// False when the interface list cannot be read.
bool IsNetworkAlive();

} // namespace platform

#endif
