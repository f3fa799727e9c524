#ifndef KAD_NET_FLOODLIMITS_H
#define KAD_NET_FLOODLIMITS_H

// The requests the UDP listener counts per sender IP, and how many of each
// one IP may send a minute (0x53 counts as 0x50). A count drops by one
// every 60 s / limit, in whole seconds; refused datagrams count too, up to
// one above five times the limit, so a flood stays refused while it lasts
// and is forgotten within that many intervals after it ends.

#include "defines/Types.h"
#include "net/Opcodes.h"

#include <cstddef>

namespace Kademlia {

struct CFloodLimit {
	uint8 opcode;
	uint32 perMinute;
};

inline constexpr CFloodLimit FLOOD_LIMITS[] = {
	{KADEMLIA2_HELLO_REQUEST, 3},
	{KADEMLIA2_KEYWORD_SEARCH_REQUEST, 3},
	{KADEMLIA2_SOURCE_SEARCH_REQUEST, 3},
	{KADEMLIA2_NOTES_SEARCH_REQUEST, 3},
	{KADEMLIA2_KEYWORD_PUBLISH_REQUEST, 3},
	{KADEMLIA2_LOOKUP_REQUEST, 10},
	{KADEMLIA_CALLBACK_REQUEST, 1},
	{KADEMLIA2_BOOTSTRAP_REQUEST, 2},
	{KADEMLIA2_SOURCE_PUBLISH_REQUEST, 2},
	{KADEMLIA2_NOTES_PUBLISH_REQUEST, 2},
	{KADEMLIA_FIREWALLED_REQUEST, 2},
	{KADEMLIA_FIND_BUDDY_REQUEST, 2},
	{KADEMLIA2_PING, 2},
};
inline constexpr size_t FLOOD_LIMIT_COUNT = sizeof(FLOOD_LIMITS) / sizeof(FLOOD_LIMITS[0]);

// The limit an opcode counts in (an index of FLOOD_LIMITS), or -1 for
// opcodes without one.
constexpr int FloodLimitOf(uint8 opcode)
{
	if (opcode == KADEMLIA_FIREWALLED2_REQUEST) {
		opcode = KADEMLIA_FIREWALLED_REQUEST;
	}
	for (size_t i = 0; i < FLOOD_LIMIT_COUNT; ++i) {
		if (FLOOD_LIMITS[i].opcode == opcode) {
			return int(i);
		}
	}
	return -1;
}

// The interval after which a count of that limit drops by one.
constexpr uint32 FloodIntervalMsOf(size_t limit)
{
	return 60 / FLOOD_LIMITS[limit].perMinute * 1000;
}

// What refused datagrams count up to.
constexpr uint32 FloodCountCapOf(size_t limit)
{
	return 5 * FLOOD_LIMITS[limit].perMinute + 1;
}

} // namespace Kademlia

#endif
