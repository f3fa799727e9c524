#ifndef KAD_NET_KADSEARCHANSWERS_H
#define KAD_NET_KADSEARCHANSWERS_H

// Kademlia::CKadSearchAnswers: what the search, publish and notes handlers
// use of the running searches: whom a keyword search asked, and delivery of
// answers to the search with their target. Searches may end between two
// calls (a delivered result can make the client stop its search), so every
// call looks the search up again. Engine thread only.

#include "defines/Types.h"
#include "tags/TagPtrList.h"

namespace Kademlia {

class CUInt128;

class CKadSearchAnswers {
public:
	virtual ~CKadSearchAnswers() = default;

	// A running search with this target sent a keyword request to ip (host
	// byte order) and port.
	virtual bool ExpectsKeywordAnswer(const CUInt128& target, uint32 ip, uint16 port) const = 0;
	// One answer entry from ip (host byte order) for the search with this
	// target, if one runs; the tags stay the caller's.
	virtual void HandleResult(const CUInt128& target, const CUInt128& answerID, const TagPtrList& tags, uint32 ip) = 0;
};

} // namespace Kademlia

#endif
