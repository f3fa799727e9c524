#ifndef TESTS_KADENGINE_ROUTINGTESTSUPPORT_H
#define TESTS_KADENGINE_ROUTINGTESTSUPPORT_H

// A routing table with recording stand-ins for the node around it: fixed
// own ID and public IP, an IP filter with a block list, a hello sender and a
// lookup starter that only record, and the node's timer map and bootstrap
// list. Also helpers that walk the tree and name contacts by distance.

#include "kademlia/RoutingLookupStarter.h"
#include "net/KadHelloSender.h"
#include "routing/RoutingBin.h"
#include "routing/RoutingZone.h"
#include "sockets/KadNodeSettings.h"
#include "utils/IPBlockCheck.h"

#include <memory>
#include <set>
#include <vector>

namespace routingtest {

using Kademlia::CContact;
using Kademlia::CRoutingBin;
using Kademlia::CRoutingZone;
using Kademlia::CUInt128;

class FakeNodeSettings : public CKadNodeSettings {
public:
	bool IsUDPEnabled() const override { return true; }
	uint16 GetMaxUpload() const override { return 0; }
	bool IsClientCryptLayerSupported() const override { return true; }
	uint32 GetPublicIP() const override { return publicIP; }
	CMD4Hash GetUserHash() const override { return CMD4Hash(); }
	bool HasKadPreferences() const override { return true; }
	CUInt128 GetKadID() const override { return ownID; }
	uint32 ComputeUdpVerifyKey(uint32 ip) const override { return ip ^ 0x5A5A5A5Au; }

	CUInt128 ownID;
	uint32 publicIP = 0;
};

// Blocks the listed addresses (network byte order).
class FakeIPFilter : public CIPBlockCheck {
public:
	bool IsBlockedIP(uint32 ip) const override { return blocked.count(ip) > 0; }
	std::set<uint32> blocked;
};

struct SentHello {
	uint8 opcode;
	uint32 ip;
	uint16 port;
	uint8 version;
	CKadUDPKey key;
	bool hasTarget;
	CUInt128 target;
	bool requestAck;
};

class RecordingHelloSender : public Kademlia::CKadHelloSender {
public:
	void SendMyDetails(uint8 opcode, uint32 ip, uint16 port, uint8 contactVersion, const CKadUDPKey& receiverKey,
		const CUInt128* targetID, bool requestAck) override
	{
		sent.push_back({opcode, ip, port, contactVersion, receiverKey, targetID != nullptr,
			targetID ? *targetID : CUInt128(), requestAck});
	}
	std::vector<SentHello> sent;
};

class RecordingLookupStarter : public Kademlia::CRoutingLookupStarter {
public:
	void StartRoutingLookup(const CUInt128& target) override { targets.push_back(target); }
	std::vector<CUInt128> targets;
};

// The node's side of a routing table. The root is made by Create and
// dropped (writing nodes.dat when a path is set) by Destroy or the
// destructor.
class RoutingHarness {
public:
	explicit RoutingHarness(const CUInt128& ownID) { settings.ownID = ownID; }
	~RoutingHarness() { Destroy(); }

	CRoutingZone& Create(const wxString& nodesDatPath = wxString())
	{
		Kademlia::CRoutingEnvironment environment;
		environment.settings = &settings;
		environment.ipFilter = &filter;
		environment.helloSender = &hellos;
		environment.lookupStarter = &lookups;
		environment.timerMap = &timerMap;
		environment.bootstrapList = &bootstrapList;
		environment.nodesDatPath = nodesDatPath;
		m_root.reset(new CRoutingZone(environment));
		return *m_root;
	}
	void Destroy() { m_root.reset(); }
	CRoutingZone& Root() { return *m_root; }

	// Update off, not from hello, verified, no key.
	bool AddPlain(const CUInt128& clientID, uint32 ip, uint16 udpPort = 4672, uint8 version = 8)
	{
		bool verified = true;
		return m_root->AddUnfiltered(ip, clientID, udpPort, udpPort, version, CKadUDPKey(), verified, false, false);
	}

	FakeNodeSettings settings;
	FakeIPFilter filter;
	RecordingHelloSender hellos;
	RecordingLookupStarter lookups;
	Kademlia::ZoneTimerMap timerMap;
	Kademlia::BootstrapList bootstrapList;

private:
	std::unique_ptr<CRoutingZone> m_root;
};

inline CUInt128 MakeID(uint32 w0, uint32 w1, uint32 w2, uint32 w3)
{
	CUInt128 id;
	id.Set32BitChunk(0, w0);
	id.Set32BitChunk(1, w1);
	id.Set32BitChunk(2, w2);
	id.Set32BitChunk(3, w3);
	return id;
}

// Host-order address a.b.c.d.
inline uint32 IP(unsigned a, unsigned b, unsigned c, unsigned d)
{
	return (uint32(a) << 24) | (uint32(b) << 16) | (uint32(c) << 8) | uint32(d);
}

// A public address in a /24 of its own for every n below 65536 (11.x.y.1).
inline uint32 PublicIP(unsigned n)
{
	return IP(11, (n >> 8) & 0xFF, n & 0xFF, 1);
}

inline CUInt128 AtDistance(const CUInt128& base, const CUInt128& distance)
{
	return base ^ distance;
}

// Whether the top `level` bits of distance spell the zone index.
inline bool InZone(const CUInt128& distance, unsigned level, const CUInt128& index)
{
	for (unsigned bit = 0; bit < level; ++bit) {
		if (distance.GetBitNumber(bit) != index.GetBitNumber(128 - level + bit)) {
			return false;
		}
	}
	return true;
}

inline void CollectLeaves(const CRoutingZone& zone, std::vector<const CRoutingZone*>& leaves)
{
	if (zone.IsLeaf()) {
		leaves.push_back(&zone);
		return;
	}
	CollectLeaves(*zone.GetSubZone(0), leaves);
	CollectLeaves(*zone.GetSubZone(1), leaves);
}

inline std::vector<const CRoutingZone*> Leaves(const CRoutingZone& root)
{
	std::vector<const CRoutingZone*> leaves;
	CollectLeaves(root, leaves);
	return leaves;
}

inline std::vector<const CContact*> AllContacts(const CRoutingZone& root)
{
	std::vector<const CContact*> contacts;
	for (const CRoutingZone* leaf : Leaves(root)) {
		contacts.insert(contacts.end(), leaf->GetBin()->GetContacts().begin(), leaf->GetBin()->GetContacts().end());
	}
	return contacts;
}

inline const CRoutingZone* FindLeaf(const CRoutingZone& root, const CUInt128& distance)
{
	const CRoutingZone* zone = &root;
	while (!zone->IsLeaf()) {
		zone = zone->GetSubZone(distance.GetBitNumber(zone->GetLevel()));
	}
	return zone;
}

// The node's (mutable) handle on a leaf, as its timer map holds it.
inline CRoutingZone* TimerLeafFor(RoutingHarness& harness, const CUInt128& distance)
{
	const CRoutingZone* leaf = FindLeaf(harness.Root(), distance);
	const auto it = harness.timerMap.find(const_cast<CRoutingZone*>(leaf));
	return it == harness.timerMap.end() ? nullptr : it->second;
}

} // namespace routingtest

#endif
