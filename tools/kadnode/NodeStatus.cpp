/*
 * Reads Kademlia's static accessors afresh on each call and caches nothing. The functions that
 * fetch an object first ask whether Kad runs, then answer with their empty value if the object is
 * null.
 */
#include "NodeStatus.h"

#include "kademlia/Indexed.h"
#include "kademlia/KadPreferences.h"
#include "kademlia/Kademlia.h"
#include "routing/RoutingZone.h"

#include <cstdio>

using Kademlia::CKademlia;

namespace nodestatus {

bool IsRunning()
{
	return CKademlia::IsRunning();
}

std::string KadIdHex()
{
	const Kademlia::CKadPreferences* prefs = CKademlia::IsRunning() ? CKademlia::GetPreferences() : nullptr;
	if (!prefs) {
		return std::string();
	}
	const Kademlia::CUInt128& id = prefs->GetKadID();
	// Four zero-padded groups of eight digits plus the NUL: a chunk of 0x1A prints as 0000001A.
	char text[33];
	std::snprintf(text, sizeof(text), "%08X%08X%08X%08X", unsigned(id.Get32BitChunk(0)),
		unsigned(id.Get32BitChunk(1)), unsigned(id.Get32BitChunk(2)), unsigned(id.Get32BitChunk(3)));
	return text;
}

unsigned ContactCount()
{
	if (!CKademlia::IsRunning()) {
		return 0;
	}
	const Kademlia::CRoutingZone* root = CKademlia::GetRoutingZone();
	return root ? root->CountContacts() : 0;
}

IndexCounts IndexEntries()
{
	IndexCounts counts;
	if (!CKademlia::IsRunning()) {
		return counts;
	}
	// A null index or one of another type fails the cast, which leaves both counts at zero.
	if (const auto* index = dynamic_cast<const Kademlia::CIndexed*>(CKademlia::GetIndexed())) {
		counts.keywords = index->GetKeywordEntryCount();
		counts.sources = index->GetSourceEntryCount();
	}
	return counts;
}

} // namespace nodestatus
