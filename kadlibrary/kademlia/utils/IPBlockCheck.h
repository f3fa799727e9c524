#ifndef KAD_UTILS_IPBLOCKCHECK_H
#define KAD_UTILS_IPBLOCKCHECK_H

// CIPBlockCheck: the question the Kad engine asks the IP filter before it
// takes a peer into its routing table. Engine thread only.

#include "defines/Types.h"

class CIPBlockCheck {
public:
	virtual ~CIPBlockCheck() = default;

	// ip in network byte order.
	virtual bool IsBlockedIP(uint32 ip) const = 0;
};

#endif
