#ifndef KAD_SOCKETS_KADPEERBANS_H
#define KAD_SOCKETS_KADPEERBANS_H

// CKadPeerBans: the ban check the socket makes for every received datagram.
// The peer registry implements it. Owning thread only.

#include "defines/Types.h"

class CKadPeerBans {
public:
	virtual ~CKadPeerBans() = default;

	// Address in network byte order.
	virtual bool IsBanned(uint32 ip) const = 0;
};

#endif
