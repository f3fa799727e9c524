#ifndef KAD_SOCKETS_THROTTLEDCONTROLSOCKET_H
#define KAD_SOCKETS_THROTTLEDCONTROLSOCKET_H

// ThrottledControlSocket: anything the send throttler serves. The throttler
// thread is the only caller of SendQueued, which sends queued data up to the
// given number of bytes (it may pass it with its last datagram).

#include "defines/Types.h"

struct SentBytes {
	bool success;
	uint32 standardBytes;
	uint32 controlBytes;
};

class ThrottledControlSocket {
public:
	virtual ~ThrottledControlSocket() = default;

	virtual SentBytes SendQueued(uint32 maxBytes, uint32 minFragment) = 0;
};

#endif
