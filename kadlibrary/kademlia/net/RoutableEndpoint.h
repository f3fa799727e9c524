#ifndef KAD_NET_ROUTABLEENDPOINT_H
#define KAD_NET_ROUTABLEENDPOINT_H

// Whether another node may be reached at this address and port: no reserved
// range (LAN ranges included) and a non-zero port.

#include "defines/Types.h"
#include "utils/NetworkFunctions.h"

namespace Kademlia {

// ip in network byte order (callers holding host order swap first).
inline bool IsRoutableEndpoint(uint32 ip, uint16 port)
{
	return IsRoutableIP(true, ip) && port != 0;
}

} // namespace Kademlia

#endif
