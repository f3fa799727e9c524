#ifndef KAD_ROUTING_ROUTINGZONE_H
#define KAD_ROUTING_ROUTINGZONE_H

// Kademlia::CRoutingZone: the node's routing table, a binary tree over the
// XOR distance from the own Kad ID. A zone at level L sends a contact to the
// sub-zone given by bit L of its distance. Leaves hold a CRoutingBin of at
// most 10 contacts; a full leaf splits near the own ID and in the first
// levels, and the node's merge pass folds sparse sibling leaves together.
//
// The root reads nodes.dat when it is made and writes it when it is
// destroyed; a bootstrap form of the file fills the node's bootstrap list
// instead. Addresses are host byte order unless said otherwise. Engine
// thread only.

#include "routing/Contact.h"
#include "routing/RoutingEnvironment.h"

#include <memory>

class CFileDataIO;

namespace Kademlia {

class CRoutingBin;

class CRoutingZone {
public:
	// The root.
	explicit CRoutingZone(const CRoutingEnvironment& environment);
	~CRoutingZone();

	CRoutingZone(const CRoutingZone&) = delete;
	CRoutingZone& operator=(const CRoutingZone&) = delete;

	// Whether a contact at the address may enter the table: routable, not
	// IP-filtered, port 53 only above version 5.
	bool IsAcceptable(uint32 ip, uint16 udpPort, uint8 version) const;
	// AddUnfiltered when IsAcceptable.
	bool AddIfAcceptable(uint32 ip, const CUInt128& clientID, uint16 udpPort, uint16 tcpPort, uint8 version,
		const CKadUDPKey& key, bool& ipVerified, bool update, bool fromHello);
	// True when the contact was inserted or, with update, refreshed.
	// ipVerified receives the stored contact's flag on a refresh.
	bool AddUnfiltered(uint32 ip, const CUInt128& clientID, uint16 udpPort, uint16 tcpPort, uint8 version,
		const CKadUDPKey& key, bool& ipVerified, bool update, bool fromHello);
	// True when the table took the contact; update comes back false unless
	// a known contact was refreshed. The caller keeps a contact not taken.
	bool Add(CContact* contact, bool& update, bool& outIpVerified);

	CContact* LookupContact(const CUInt128& clientID) const;
	CContact* PickRandomContact(uint8 maxType, uint8 minVersion) const;
	// distance is target XOR own ID. Fills result with up to maxCount
	// contacts closest to target (see CRoutingBin::CollectClosest).
	void CollectClosest(uint8 maxType, const CUInt128& target, const CUInt128& distance, unsigned maxCount,
		ContactMap& result, bool emptyFirst = true, bool inUse = false) const;
	// Root only: up to maxCount contacts spread over the whole table.
	unsigned GetBootstrapContacts(ContactArray& result, unsigned maxCount) const;

	unsigned CountContacts() const;
	bool IsAllLan() const;
	void FlagAllVerified();
	// Whether a contact named in a lookup answer may be used.
	bool AcceptsAnswerContact(const CContact& contact) const;

	// Leaves only: true when a random lookup was started.
	bool OnLargeTimer();
	// Whether OnLargeTimer would start a lookup now.
	bool WantsRandomLookup() const;
	void OnSmallTimer();
	// Number of sibling-leaf merges at and below this zone.
	unsigned MergeSparseZones();

	uint64 GetNextLargeTimer() const { return m_nextLargeTimer; }
	void SetNextLargeTimer(uint64 when) { m_nextLargeTimer = when; }
	uint64 GetNextSmallTimer() const { return m_nextSmallTimer; }
	void SetNextSmallTimer(uint64 when) { m_nextSmallTimer = when; }

	bool IsLeaf() const { return m_bin != nullptr; }
	unsigned GetLevel() const { return m_level; }
	// The path from the root as a binary number.
	const CUInt128& GetZoneIndex() const { return m_zoneIndex; }
	const CRoutingZone* GetSubZone(unsigned side) const;
	// Null for inner zones.
	const CRoutingBin* GetBin() const { return m_bin.get(); }

private:
	struct Shared;

	CRoutingZone(CRoutingZone* superZone, unsigned level, const CUInt128& zoneIndex);
	void Init(CRoutingZone* superZone, unsigned level, const CUInt128& zoneIndex);
	std::unique_ptr<CRoutingZone> GenSubZone(unsigned side);

	bool RefreshKnown(CContact* known, const CContact& contact, bool& update, bool& outIpVerified);
	bool IsSplittable() const;
	void Split();
	bool MergeSubZones();
	void RandomLookup();
	void SendHello(const CContact& contact);
	void TopDepth(int depth, ContactArray& result) const;
	void RandomBin(ContactArray& result) const;

	void ReadFile();
	// Both false when the counts do not fit the file.
	bool ReadEntries(CFileDataIO& file, uint32 version, uint32 count, bool& anyVerified);
	bool ReadBootstrapNodesDat(CFileDataIO& file);
	void OfferBootstrapContact(std::unique_ptr<CContact> contact);
	void WriteFile();

	std::shared_ptr<Shared> m_shared;
	std::unique_ptr<CRoutingZone> m_subZones[2];
	CRoutingZone* m_superZone = nullptr;
	unsigned m_level = 0;
	CUInt128 m_zoneIndex;
	std::unique_ptr<CRoutingBin> m_bin;
	uint64 m_nextLargeTimer = 0;
	uint64 m_nextSmallTimer = 0;
};

} // namespace Kademlia

#endif
