#ifndef KAD_SOCKETS_KADSENDPRIORITY_H
#define KAD_SOCKETS_KADSENDPRIORITY_H

// The two classes of the Kad send queue. Strangers' datagrams are answers to
// senders that are not verified: they go out after every other datagram and
// are the first dropped when the queue is full.
enum class KadSendPriority { Normal, Stranger };

#endif
