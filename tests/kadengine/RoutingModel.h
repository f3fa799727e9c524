#ifndef TESTS_KADENGINE_ROUTINGMODEL_H
#define TESTS_KADENGINE_ROUTINGMODEL_H

// An independent account of whether the routing table must take a new
// contact, and if not, which rule refuses it. It reads the tree as it
// stands and applies the capacity, split and diversity rules itself.

#include "RoutingTestSupport.h"

#include <ostream>

namespace routingtest {

enum class Verdict { Accepted, OwnID, KnownID, SameIP, Subnet24Table, Subnet24Bin, BinFull };

inline std::ostream& operator<<(std::ostream& out, Verdict verdict)
{
	static const char* const names[] = {"Accepted", "OwnID", "KnownID", "SameIP", "Subnet24Table", "Subnet24Bin",
		"BinFull"};
	return out << names[int(verdict)];
}

// 10/8, 172.16/12, 192.168/16; host byte order.
inline bool IsLanHost(uint32 ip)
{
	return (ip >> 24) == 10 || (ip >> 20) == ((172u << 4) | 1) || (ip >> 16) == ((192u << 8) | 168);
}

inline Verdict PredictAdd(const CRoutingZone& root, const CUInt128& ownID, const CUInt128& clientID, uint32 ip)
{
	if (clientID == ownID) {
		return Verdict::OwnID;
	}
	const CUInt128 distance = clientID ^ ownID;
	const CRoutingZone* leaf = FindLeaf(root, distance);
	std::vector<const CContact*> bin(leaf->GetBin()->GetContacts().begin(), leaf->GetBin()->GetContacts().end());
	for (const CContact* contact : bin) {
		if (contact->GetClientID() == clientID) {
			return Verdict::KnownID;
		}
	}
	// A full leaf splits (near the own ID and in the first four levels)
	// until the new contact's side has room.
	unsigned level = leaf->GetLevel();
	CUInt128 index = leaf->GetZoneIndex();
	while (bin.size() >= 10) {
		if (level >= 127 || !(index < CUInt128(5) || level < 4)) {
			return Verdict::BinFull;
		}
		const unsigned side = distance.GetBitNumber(level);
		std::vector<const CContact*> kept;
		for (const CContact* contact : bin) {
			if (contact->GetDistance().GetBitNumber(level) == side) {
				kept.push_back(contact);
			}
		}
		bin.swap(kept);
		index.ShiftLeft(1);
		index.Add(CUInt128(side));
		++level;
	}
	unsigned inTable24 = 0;
	for (const CContact* contact : AllContacts(root)) {
		if (contact->GetIPAddress() == ip) {
			return Verdict::SameIP;
		}
		if ((contact->GetIPAddress() >> 8) == (ip >> 8)) {
			++inTable24;
		}
	}
	if (IsLanHost(ip)) {
		return Verdict::Accepted;
	}
	if (inTable24 >= 10) {
		return Verdict::Subnet24Table;
	}
	unsigned inBin24 = 0;
	for (const CContact* contact : bin) {
		if ((contact->GetIPAddress() >> 8) == (ip >> 8)) {
			++inBin24;
		}
	}
	return inBin24 >= 2 ? Verdict::Subnet24Bin : Verdict::Accepted;
}

} // namespace routingtest

#endif
