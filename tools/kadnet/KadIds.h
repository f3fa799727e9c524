#ifndef TOOLS_KADNET_KADIDS_H
#define TOOLS_KADNET_KADIDS_H

// Kad IDs for test networks: the target of a search word, IDs that fall
// within a target's storing range, and the text form the headless node
// prints. Addresses are host byte order (first octet in the highest byte),
// as the engine keeps them.

#include "utils/UInt128.h"

#include <cstdint>
#include <random>
#include <string>

namespace kadnet {

using Kademlia::CUInt128;

// What a search for this word (already lower-case, UTF-8) looks up.
CUInt128 KeywordId(const std::string& word);

// 32 upper-case hex digits, most significant first.
std::string HexId(const CUInt128& id);
// Accepts either case; false unless exactly 32 hex digits.
bool ParseHexId(const std::string& text, CUInt128& id);

uint8_t TopByte(const CUInt128& id);
// A random ID whose top 8 bits are top: a node with such an ID takes
// publishes for every keyword whose ID starts with the same byte.
CUInt128 IdWithTopByte(uint8_t top, std::mt19937& random);

// a.b.c.d as a host-order address.
constexpr uint32_t Ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
	return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d;
}
std::string DottedIp(uint32_t hostOrderIp);

} // namespace kadnet

#endif
