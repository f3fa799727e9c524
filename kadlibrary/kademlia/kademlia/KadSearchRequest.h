#ifndef KAD_KADEMLIA_KADSEARCHREQUEST_H
#define KAD_KADEMLIA_KADSEARCHREQUEST_H

// KadSearchRequest: what the host asks the search list for. Only the
// keyword is set by the host; the other fields stay empty or 0 ("none").

#include "defines/Types.h"

#include <wx/string.h>

struct KadSearchRequest {
	wxString keywordText;
	// Wanted file type name; empty, "Any" or "Pro" means every type.
	wxString typeName;
	wxString extensionText;
	uint64 sizeMin = 0;
	uint64 sizeMax = 0;
	uint32 minSources = 0;
};

#endif
