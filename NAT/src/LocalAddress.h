#ifndef NAT_SRC_LOCALADDRESS_H
#define NAT_SRC_LOCALADDRESS_H

// The address of this machine that datagrams to `remote` leave from: the
// address of the interface the system routes them through. Asks the
// routing table only (a UDP socket is connected, nothing is sent).

#include "HostAddr.h"

// False when `remote` is no unicast IPv4 address or no route leads there;
// on true `local->ip` holds the dotted address and `local->port` is 0.
bool LocalAddressToward(const HostAddr& remote, HostAddr* local);

#endif
