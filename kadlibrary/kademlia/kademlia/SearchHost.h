#ifndef KAD_KADEMLIA_SEARCHHOST_H
#define KAD_KADEMLIA_SEARCHHOST_H

// Kademlia::CSearchHost: what the searches use of the running node: the
// routing table they start from, the own Kad ID, the keyword hash, the send
// path of the UDP listener, the own-ID-lookup flag of the preferences and the
// host's search list that takes keyword results. The node hands one to
// CSearchManager::SetHost while it runs. Engine thread only.

#include "defines/Types.h"

#include <wx/string.h>

class CKadMemFile;
class CKadUDPKey;
class CSearchList;

namespace Kademlia {

class CRoutingZone;
class CUInt128;

class CSearchHost {
public:
	virtual ~CSearchHost() = default;

	// Null while the node has no routing table.
	virtual CRoutingZone* GetRoutingZone() = 0;
	virtual CUInt128 GetOwnKadID() const = 0;
	// The target of a keyword search for one (split, lower-cased) word.
	virtual CUInt128 KeywordHash(const wxString& word) const = 0;
	// ip in host byte order; targetID (or null) is the receiver's Kad ID.
	virtual void SendKadPacket(const CKadMemFile& payload, uint8 opcode, uint32 ip, uint16 port,
		const CKadUDPKey& receiverKey, const CUInt128* targetID) = 0;
	// The own-ID lookup has finished.
	virtual void SetOwnIdLookupDone() = 0;
	// The host's search list; null when there is none.
	virtual CSearchList* GetSearchList() = 0;
};

} // namespace Kademlia

#endif
