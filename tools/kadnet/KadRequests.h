#ifndef TOOLS_KADNET_KADREQUESTS_H
#define TOOLS_KADNET_KADREQUESTS_H

// Plain Kad request datagrams (protocol byte 0xE4, opcode, payload) as other
// nodes send them, for tests that speak to a node directly, and the few
// facts about the node's answers that such tests read back.

#include "utils/UInt128.h"

#include <cstdint>
#include <vector>

namespace kadnet {

typedef std::vector<uint8_t> Bytes;

// 0x11: a version-8 node with this ID whose UDP port is udpPort.
Bytes HelloRequest(const Kademlia::CUInt128& id, uint16_t udpPort);
// 0x22 from the node with this ID.
Bytes HelloAnswerAck(const Kademlia::CUInt128& id);
// 0x60.
Bytes Ping();
// 0x21 asking for count contacts near target; check must be the node's ID.
Bytes LookupRequest(uint8_t count, const Kademlia::CUInt128& target, const Kademlia::CUInt128& check);
// 0x33 without a search expression.
Bytes KeywordSearch(const Kademlia::CUInt128& keyword, uint16_t startPosition = 0);
// 0x33 with these bytes as its search expression (start position 0x8000).
Bytes KeywordSearchWithExpression(const Kademlia::CUInt128& keyword, const Bytes& expression);

// The opcode of a plain datagram (0xE4 or 0xE5 first); 0 for anything
// else, an obfuscated datagram included.
uint8_t PlainOpcode(const Bytes& datagram);

} // namespace kadnet

#endif
