/*
 * Passes both calls to the search that CSearchManager finds for the target at that moment; without
 * one, no answer is expected and a result is dropped.
 */
#include "net/SearchManagerAnswers.h"

#include "kademlia/Search.h"
#include "kademlia/SearchManager.h"

namespace Kademlia {

bool CSearchManagerAnswers::ExpectsKeywordAnswer(const CUInt128& target, uint32 ip, uint16 port) const
{
	const CSearch* search = CSearchManager::FindSearch(target);
	return search && search->IsExpectedResponder(ip, port);
}

void CSearchManagerAnswers::HandleResult(const CUInt128& target, const CUInt128& answerID, const TagPtrList& tags,
	uint32 ip)
{
	if (CSearch* search = CSearchManager::FindSearch(target)) {
		search->HandleResult(answerID, tags, ip);
	}
}

} // namespace Kademlia
