#ifndef KAD_UTILS_NETWORKFUNCTIONS_H
#define KAD_UTILS_NETWORKFUNCTIONS_H

// IPv4 helpers shared by the sockets, the proxy clients and the Kad engine.
// Every address here is a uint32 in network byte order: the first octet is in
// the lowest byte (1.2.3.4 has 1 in its lowest byte). Callers holding host
// order swap the bytes first, with SwapIP.

#include "defines/Types.h"

#include <wx/string.h>

// Between host order (first octet in the highest byte) and network byte
// order; the same swap serves either way.
inline uint32 SwapIP(uint32 ip)
{
	return (ip >> 24) | ((ip >> 8) & 0xFF00u) | ((ip << 8) & 0xFF0000u) | (ip << 24);
}

// "a.b.c.d", first octet first, no leading zeros.
wxString Uint32ToDottedIP(uint32 ip);
// "a.b.c.d:port", as the debug log names a peer.
wxString DottedIPAndPort(uint32 ip, uint16 port);

// Accepts four decimal groups of value 0-255 joined by three dots, blanks
// around the whole text allowed, leading zeros decimal ("010" is 10). On
// failure ip is left as it was.
bool ParseDottedIP(const wxString& text, uint32& ip);

// False for an address in a reserved range (unspecified, loopback,
// link-local, documentation, multicast, ...). The private LAN ranges count as
// reserved only when filterLAN is set.
bool IsRoutableIP(bool filterLAN, uint32 ip);

// For test networks on loopback: while set, 127.0.0.0/8 counts as routable
// (and not LAN) in IsRoutableIP. Process-wide, off by default; the desktop
// program never sets it.
void SetLoopbackRoutable(bool routable);
bool IsLoopbackRoutable();

// True for 10/8, 172.16/12 and 192.168/16.
bool IsPrivateIP(uint32 ip);

#endif
