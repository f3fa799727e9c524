#ifndef KAD_NET_SEARCHMANAGERANSWERS_H
#define KAD_NET_SEARCHMANAGERANSWERS_H

// Kademlia::CSearchManagerAnswers: the running searches of CSearchManager as
// the search and publish handlers see them; each call looks the search up
// by its target. Engine thread only.

#include "net/KadSearchAnswers.h"

namespace Kademlia {

class CSearchManagerAnswers : public CKadSearchAnswers {
public:
	bool ExpectsKeywordAnswer(const CUInt128& target, uint32 ip, uint16 port) const override;
	void HandleResult(const CUInt128& target, const CUInt128& answerID, const TagPtrList& tags, uint32 ip) override;
};

} // namespace Kademlia

#endif
