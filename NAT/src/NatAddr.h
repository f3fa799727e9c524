#ifndef NAT_SRC_NATADDR_H
#define NAT_SRC_NATADDR_H

// The protocol's address message and the client's HostAddr, both ways. An
// address from the wire is copied bounded (HostAddr.h): a text too long to
// be an IPv4 address leaves the ip empty.

#include "HostAddr.h"
#include "NatProtocol.pb.h"

HostAddr HostAddrFromMsg(const NatProtocol::GHostAddr& addr);
void HostAddrToMsg(const HostAddr& addr, NatProtocol::GHostAddr* out);

#endif
