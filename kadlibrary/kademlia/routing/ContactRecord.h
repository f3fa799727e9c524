#ifndef KAD_ROUTING_CONTACTRECORD_H
#define KAD_ROUTING_CONTACTRECORD_H

// Kademlia::CContactRecord: a contact as bootstrap answers, node-lookup
// answers and nodes.dat carry it, in 25 bytes: Kad ID (16), IPv4 in host
// byte order (4), UDP port (2), TCP port (2), version (1), each field
// little-endian.

#include "defines/Types.h"
#include "utils/UInt128.h"

class CFileDataIO;

namespace Kademlia {

class CContact;

struct CContactRecord {
	static constexpr uint32 SIZE = 25;

	CUInt128 id;
	uint32 ip = 0;
	uint16 udpPort = 0;
	uint16 tcpPort = 0;
	uint8 version = 0;

	// Throws the stream's exceptions when fewer than SIZE bytes are left.
	static CContactRecord Read(CFileDataIO& in);
	static void Write(CFileDataIO& out, const CContact& contact);
};

} // namespace Kademlia

#endif
