#ifndef TOOLS_KADNET_KADPEERCRYPT_H
#define TOOLS_KADNET_KADPEERCRYPT_H

// KadPeerCrypt: the UDP obfuscation of one test peer with its own Kad ID, as
// a real peer does it: it opens what a node sent to its ID and learns the
// node's verify key for its address, and it seals what it sends to the node
// with the node's ID and that key, so that the node sees the key it gave.

#include "KadRequests.h"

#include "utils/UInt128.h"

#include <cstdint>

namespace kadnet {

class KadPeerCrypt {
public:
	explicit KadPeerCrypt(const Kademlia::CUInt128& ownId) : m_id(ownId) {}

	// The plain datagram of one sent to our ID (unchanged when it was
	// plain); remembers the verify key it carried.
	Bytes Open(const Bytes& datagram, uint32_t fromIp);
	// The node's verify key for us, 0 until a datagram brought it.
	uint32_t NodeKey() const { return m_nodeKey; }
	// plain, obfuscated to the node's ID with the key we learnt.
	Bytes Seal(const Bytes& plain, const Kademlia::CUInt128& nodeId) const;

private:
	Kademlia::CUInt128 m_id;
	uint32_t m_nodeKey = 0;
};

} // namespace kadnet

#endif
