#ifndef KAD_ROUTING_ROUTINGBIN_H
#define KAD_ROUTING_ROUTINGBIN_H

// Kademlia::CRoutingBin: the contacts of one leaf of the routing tree, at
// most K = 10, least recently confirmed first. The bin owns its contacts and
// deletes them with itself unless told to keep them (while contacts move to
// other bins).
//
// The bins enforce the table's diversity rules, so that one party cannot
// fill the table cheaply: at most two contacts of one /24 network per bin,
// and across all bins one contact per IPv4 address and at most ten per /24.
// LAN addresses are exempt from the /24 rules. The per-address and per-/24
// counts, and which contact an address belongs to, are shared by every bin
// of the process. Engine thread only.

#include "routing/Contact.h"

#include <map>

namespace Kademlia {

class CRoutingBin {
public:
	static const unsigned K = 10;

	CRoutingBin() = default;
	~CRoutingBin();

	CRoutingBin(const CRoutingBin&) = delete;
	CRoutingBin& operator=(const CRoutingBin&) = delete;

	// True when the bin took the contact (and now owns it); a refused
	// contact stays the caller's.
	bool AddContact(CContact* contact);
	// Appends a contact leaving another bin of the same table. The caller
	// has checked that the bin may take it (CanTakeAll).
	void AdoptContact(CContact* contact);
	// Whether an empty bin could take all these contacts.
	static bool CanTakeAll(const ContactArray& contacts);

	// Confirms the bin's contact with that contact's client ID.
	void SetAlive(CContact* contact);
	CContact* GetContact(const CUInt128& clientID) const;
	// Removes the contact from the list without deleting it.
	void DropContact(CContact* contact, bool skipTracking = false);
	// Most recently confirmed from now on.
	void PushToBottom(CContact* contact);
	CContact* GetOldest() const;
	void AppendContacts(ContactArray& list, bool emptyFirst) const;
	const ContactArray& GetContacts() const { return m_entries; }
	unsigned GetSize() const { return unsigned(m_entries.size()); }
	unsigned GetRemaining() const { return K - GetSize(); }

	// Adds every contact of at most maxType with a verified IP under its
	// distance to target, then trims result to the maxCount closest. With
	// inUse, every contact that stays in result carries one more hold.
	void CollectClosest(uint8 maxType, const CUInt128& target, unsigned maxCount, ContactMap& result,
		bool emptyFirst, bool inUse) const;

	// Moves a listed contact to newIP if the diversity rules allow it; a
	// moved contact loses its IP-verified flag.
	bool ChangeContactIPAddress(CContact* contact, uint32 newIP);

	// Whether the table could take another contact at ip.
	static bool PassesGlobalLimits(uint32 ip);
	// Lowering also forgets the contact at ip.
	static void AdjustGlobalTracking(uint32 ip, bool increase);
	// The contact that a bin holds at ip, or null.
	static const CContact* GetContactAt(uint32 ip);

	// When set, the destructor leaves the contacts alive.
	void SetKeepContacts(bool keep) { m_keepContacts = keep; }

	// The shared counts, for consistency checks: address -> contacts, and
	// /24 network (low byte cleared) -> contacts.
	static const std::map<uint32, uint32>& GetTrackedIPs();
	static const std::map<uint32, uint32>& GetTrackedSubnets();

private:
	unsigned CountInSubnet(uint32 ip) const;
	// Tracks a contact that a bin now holds.
	static void Track(CContact* contact);

	ContactArray m_entries;
	bool m_keepContacts = false;
};

} // namespace Kademlia

#endif
