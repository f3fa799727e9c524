#ifndef KAD_SOCKETS_THROTTLEDSOCKETQUEUE_H
#define KAD_SOCKETS_THROTTLEDSOCKETQUEUE_H

// ThrottledSocketQueue: what a socket asks of the send throttler. Lock order:
// the send lock, then the socket's own mutex, then the throttler's queue lock
// (QueueControlSocket may be called with the socket's mutex held).

#include <wx/thread.h>

class ThrottledControlSocket;

class ThrottledSocketQueue {
public:
	virtual ~ThrottledSocketQueue() = default;

	// Any thread, also from inside SendQueued: serve the socket once more.
	virtual void QueueControlSocket(ThrottledControlSocket* socket) = 0;
	// Held by the throttler across each sending cycle.
	virtual wxMutex& GetSendLocker() = 0;
	// The caller holds the send lock: forget every entry of the socket.
	virtual void RemoveSocket(ThrottledControlSocket* socket) = 0;
};

#endif
