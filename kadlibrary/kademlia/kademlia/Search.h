#ifndef KAD_KADEMLIA_SEARCH_H
#define KAD_KADEMLIA_SEARCH_H

// Kademlia::CSearch: one iterative lookup towards a 128-bit target. Go asks
// the routing table's closest contacts for closer ones (0x21), answers
// arrive through ProcessResponse, and Advance (once a second) asks the next
// candidate or, for a keyword search, sends the keyword request (0x33, or
// 0x30 to version-2 contacts) to a candidate that answered. Keyword results
// come in through HandleResult.
//
// Contacts taken from the routing table carry one in-use hold of this search
// until it is destroyed; answer contacts it takes as candidates belong to it.
// Only CSearchManager creates (with its kind and target), registers and
// deletes searches. Times are Kad seconds. Engine thread only.

#include "defines/Types.h"
#include "routing/Contact.h"
#include "tags/TagPtrList.h"
#include "utils/UInt128.h"

#include <wx/string.h>

#include <list>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace Kademlia {

class CSearchHost;

enum SearchKind : uint32 {
	ROUTING_LOOKUP = 0,
	OWN_ID_LOOKUP = 1,
	KEYWORD_SEARCH = 3,
	FIREWALL_CHECK_LOOKUP = 11,
	SEARCH_KIND_UNSET = 0xFFFFFFFF
};

class CSearch {
public:
	// host (not owned) must outlive the search.
	CSearch(CSearchHost& host, const CUInt128& target);
	~CSearch();

	CSearch(const CSearch&) = delete;
	CSearch& operator=(const CSearch&) = delete;

	// First requests: the up to 3 closest of the routing table's 50 closest
	// contacts (only the closest for a routing lookup).
	void Go();
	// Once a second while the search is not ending (or is a lookup).
	void Advance();
	// No more node-lookup requests; the manager deletes the search 15 s on.
	void ScheduleEnd();
	// A node-lookup answer of ip (host order) and port. Contacts that become
	// candidates stay with the search; the rest are freed.
	void ProcessResponse(uint32 ip, uint16 port, std::vector<std::unique_ptr<CContact>> contacts);
	// One entry of a keyword answer sent from responderIP (host order); tags
	// stay the caller's.
	void HandleResult(const CUInt128& answerID, const TagPtrList& tags, uint32 responderIP = 0);
	// Whether this search sent a keyword request to ip (host order) and
	// port: answers from anyone else are not this search's.
	bool IsExpectedResponder(uint32 ip, uint16 port) const;

	// Contacts a node-lookup request asks for: 2 for keyword searches, else 11.
	uint8 GetRequestContactCount() const;

	SearchKind GetSearchKind() const { return m_kind; }
	void SetSearchKind(SearchKind kind) { m_kind = kind; }
	uint32 GetSearchID() const { return m_id; }
	void SetSearchID(uint32 id) { m_id = id; }
	const CUInt128& GetTarget() const { return m_targetId; }
	bool IsEnding() const { return m_ending; }
	sint64 GetStartTime() const { return m_startTime; }
	void SetStartTime(sint64 seconds) { m_startTime = seconds; }
	// Sets the ending flag without touching the start time.
	void SetEnding() { m_ending = true; }
	uint32 GetAnswerCount() const { return m_answerCount; }
	uint32 GetKeywordRequestCount() const { return m_keywordRequestCount; }
	void SetSearchTerms(const byte* data, uint32 length);
	uint32 GetSearchTermsLength() const { return uint32(m_termsData.size()); }
	const std::vector<wxString>& GetKeywordList() const { return m_keywordList; }
	void SetKeywordList(const std::vector<wxString>& words) { m_keywordList = words; }

	// Inspection of the lookup state (distance -> contact).
	const ContactMap& GetPossible() const { return m_possible; }
	const ContactMap& GetAsked() const { return m_asked; }
	const std::map<CUInt128, bool>& GetAnswered() const { return m_answered; }
	const ContactMap& GetNearest() const { return m_nearest; }
	const ContactMap& GetInUse() const { return m_inUse; }

private:
	void SendFindValue(CContact* contact, bool askForMore);
	void StorePacket();
	bool AskForMore();
	void TakeAnswerContacts(std::vector<std::unique_ptr<CContact>>& contacts, const CUInt128& senderDistance,
		uint32 senderIP);
	void ProcessResultKeyword(const CUInt128& answerID, const TagPtrList& tags, uint32 responderIP);

	CSearchHost& m_host;
	bool m_ending = false;
	sint64 m_startTime;
	SearchKind m_kind = SEARCH_KIND_UNSET;
	uint32 m_answerCount = 0;
	uint32 m_keywordRequestCount = 0;
	uint32 m_lastAnswerTime;
	uint32 m_id = 0xFFFFFFFF;
	CUInt128 m_targetId;
	std::vector<byte> m_termsData;
	std::vector<wxString> m_keywordList;
	ContactMap m_possible;
	ContactMap m_asked;
	std::map<CUInt128, bool> m_answered;
	ContactMap m_nearest;
	std::list<std::unique_ptr<CContact>> m_ownedContacts;
	ContactMap m_inUse;
	CContact* m_moreAskedContact = nullptr;
	// Address (host order) and UDP port of every keyword request sent.
	std::set<std::pair<uint32, uint16>> m_keywordResponders;
};

} // namespace Kademlia

#endif
