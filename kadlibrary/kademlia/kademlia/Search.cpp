#include "kademlia/Search.h"

#include "common/KadDebugLog.h"
#include "common/KadException.h"
#include "files/KadMemFile.h"
#include "kademlia/KeywordResult.h"
#include "kademlia/SearchHost.h"
#include "kademlia/SearchList.h"
#include "kademlia/SearchManager.h"
#include "net/Opcodes.h"
#include "routing/RoutingZone.h"
#include "utils/NetworkFunctions.h"
#include "utils/TickCount.h"

#include <wx/debug.h>

#include <algorithm>
#include <exception>
#include <iterator>

namespace Kademlia {

namespace {

// Every kind this node runs lives 45 s; an ending search gets the last 15.
const sint64 SEARCH_LIFETIME = 45;
const sint64 ENDING_GRACE = 15;
// Seconds without a node-lookup answer before the next candidate is asked.
const uint32 ANSWER_PAUSE = 3;
const unsigned START_CONTACTS = 50;
const unsigned FIRST_REQUESTS = 3;
const unsigned MAX_NEAREST = 3;
const uint8 MORE_CONTACTS = 11;
const unsigned ASKED_BEFORE_MORE = 6;
// Closest candidates farther than this (top 32 bits of the distance) get no
// keyword request unless they are on the LAN.
const uint32 STORE_DISTANCE_LIMIT = 0x01000000;

bool IsLanAddress(uint32 hostOrderIP)
{
	return IsPrivateIP(SwapIP(hostOrderIP));
}

void LogRequestNotSent(const CContact& contact, const wxString& why)
{
	CKadDebugLog::Write("search request", [&] {
		return wxT("node lookup request to ") + DottedIPAndPort(SwapIP(contact.GetIPAddress()), contact.GetUDPPort())
			+ wxT(" not sent: ") + why;
	});
}

} // namespace

CSearch::CSearch(CSearchHost& host, const CUInt128& target)
	: m_host(host)
	, m_startTime(sint64(GetKadTimeSeconds()))
	, m_lastAnswerTime(uint32(m_startTime))
	, m_targetId(target)
{
}

CSearch::~CSearch()
{
	for (const auto& entry : m_inUse) {
		entry.second->DecUse();
	}
}

void CSearch::SetSearchTerms(const byte* data, uint32 length)
{
	m_termsData.assign(data, data + length);
}

uint8 CSearch::GetRequestContactCount() const
{
	return m_kind == KEYWORD_SEARCH ? 2 : MORE_CONTACTS;
}

void CSearch::Go()
{
	if (m_possible.empty()) {
		CRoutingZone* zone = m_host.GetRoutingZone();
		if (zone == nullptr) {
			return;
		}
		zone->CollectClosest(CContact::TYPE_NEW, m_targetId, m_host.GetOwnKadID() ^ m_targetId, START_CONTACTS, m_possible, true,
			true);
		// Exactly the contacts the table just gave a hold of this search.
		m_inUse = m_possible;
	}
	if (m_possible.empty()) {
		return;
	}
	const unsigned count = m_kind == ROUTING_LOOKUP ? 1 : std::min<size_t>(FIRST_REQUESTS, m_possible.size());
	auto it = m_possible.begin();
	for (unsigned i = 0; i < count; ++i, ++it) {
		m_asked[it->first] = it->second;
		SendFindValue(it->second, false);
	}
}

void CSearch::SendFindValue(CContact* contact, bool askForMore)
{
	if (m_ending || contact->GetVersion() < 2) {
		return;
	}
	uint8 count = GetRequestContactCount();
	if (askForMore) {
		m_moreAskedContact = contact;
		count = MORE_CONTACTS;
	}
	try {
		CKadMemFile payload(33);
		payload.WriteUInt8(count);
		payload.WriteUInt128(m_targetId);
		payload.WriteUInt128(contact->GetClientID());
		if (contact->GetVersion() >= 6) {
			m_host.SendKadPacket(payload, KADEMLIA2_LOOKUP_REQUEST, contact->GetIPAddress(), contact->GetUDPPort(),
				contact->GetUDPKey(), &contact->GetClientID());
		} else {
			m_host.SendKadPacket(payload, KADEMLIA2_LOOKUP_REQUEST, contact->GetIPAddress(), contact->GetUDPPort(),
				CKadUDPKey(), nullptr);
		}
	} catch (const CKadException& e) {
		// The request is lost; the lookup goes on with the others.
		LogRequestNotSent(*contact, e.what());
	} catch (const std::exception& e) {
		LogRequestNotSent(*contact, wxString::FromUTF8(e.what()));
	}
}

void CSearch::Advance()
{
	const sint64 now = sint64(GetKadTimeSeconds());
	if (uint32(now) - m_lastAnswerTime < ANSWER_PAUSE) {
		return;
	}
	if (m_possible.empty()) {
		ScheduleEnd();
		return;
	}
	if (AskForMore()) {
		return;
	}
	while (!m_possible.empty()) {
		const auto closest = m_possible.begin();
		const CUInt128 distance = closest->first;
		if (m_asked.count(distance) == 0) {
			m_asked[distance] = closest->second;
			SendFindValue(closest->second, false);
			return;
		}
		if (m_answered.count(distance) > 0) {
			StorePacket();
		}
		m_possible.erase(distance);
	}
}

// When neither of the two closest asked contacts answered, a keyword search
// asks the closest one that did for more contacts, once.
bool CSearch::AskForMore()
{
	if (m_moreAskedContact != nullptr || GetRequestContactCount() != 2 || m_asked.size() < ASKED_BEFORE_MORE) {
		return false;
	}
	auto it = m_asked.begin();
	for (int i = 0; i < 2; ++i, ++it) {
		if (m_answered.count(it->first) > 0) {
			return false;
		}
	}
	for (; it != m_asked.end(); ++it) {
		if (m_answered.count(it->first) > 0) {
			SendFindValue(it->second, true);
			return true;
		}
	}
	return false;
}

void CSearch::ScheduleEnd()
{
	if (m_ending) {
		return;
	}
	m_startTime = sint64(GetKadTimeSeconds()) - SEARCH_LIFETIME + ENDING_GRACE;
	m_ending = true;
}

void CSearch::ProcessResponse(uint32 ip, uint16 port, std::vector<std::unique_ptr<CContact>> contacts)
{
	m_lastAnswerTime = uint32(GetKadTimeSeconds());

	CContact* sender = nullptr;
	CUInt128 senderDistance;
	for (const auto& entry : m_asked) {
		if (entry.second->GetIPAddress() == ip && entry.second->GetUDPPort() == port) {
			sender = entry.second;
			senderDistance = entry.first;
			break;
		}
	}

	if (contacts.size() > GetRequestContactCount()
		&& !(sender == m_moreAskedContact && contacts.size() <= MORE_CONTACTS)) {
		return;
	}

	if (m_kind == FIREWALL_CHECK_LOOKUP) {
		++m_answerCount;
		return;
	}
	if (m_kind == ROUTING_LOOKUP) {
		// One answer is all a routing lookup needs: the table has its contacts.
		++m_answerCount;
		m_possible.clear();
		return;
	}
	if (sender == nullptr) {
		return;
	}

	TakeAnswerContacts(contacts, senderDistance, ip);

	if (m_kind == OWN_ID_LOOKUP) {
		++m_answerCount;
	}
}

// Candidates from one answer: new, distinct addresses, at most two per /24
// (the sender's own subnet counting as one) unless on the LAN. Contacts
// closer than the sender are asked at once while among the 3 nearest. The
// search keeps the candidates; the other contacts of the answer are freed.
void CSearch::TakeAnswerContacts(std::vector<std::unique_ptr<CContact>>& contacts, const CUInt128& senderDistance,
	uint32 senderIP)
{
	std::set<uint32> seenIPs{senderIP};
	std::map<uint32, unsigned> subnetCounts{{senderIP & 0xFFFFFF00u, 1}};
	bool closerFound = false;

	for (std::unique_ptr<CContact>& owned : contacts) {
		CContact* contact = owned.get();
		const CUInt128 distance = contact->GetClientID() ^ m_targetId;
		const bool closer = distance < senderDistance;
		if (closer) {
			closerFound = true;
		}
		if (m_possible.count(distance) > 0 || m_asked.count(distance) > 0) {
			continue;
		}
		const uint32 ip = contact->GetIPAddress();
		if (!seenIPs.insert(ip).second) {
			continue;
		}
		const auto subnet = subnetCounts.find(ip & 0xFFFFFF00u);
		if (subnet != subnetCounts.end() && !IsLanAddress(ip)) {
			if (subnet->second >= 2) {
				continue;
			}
			++subnet->second;
		} else {
			subnetCounts[ip & 0xFFFFFF00u] = 1;
		}

		m_possible[distance] = contact;
		m_ownedContacts.push_back(std::move(owned));

		if (!closer) {
			continue;
		}
		if (m_nearest.size() >= MAX_NEAREST) {
			const auto farthest = std::prev(m_nearest.end());
			if (!(distance < farthest->first)) {
				continue;
			}
			m_nearest.erase(farthest);
		}
		m_nearest[distance] = contact;
		m_asked[distance] = contact;
		SendFindValue(contact, false);
	}

	m_answered[senderDistance] = closerFound;
}

void CSearch::StorePacket()
{
	wxCHECK_RET(!m_possible.empty(), wxT("StorePacket without a candidate"));
	const CUInt128& distance = m_possible.begin()->first;
	CContact* contact = m_possible.begin()->second;

	if (distance.Get32BitChunk(0) > STORE_DISTANCE_LIMIT && !IsLanAddress(contact->GetIPAddress())) {
		return;
	}
	if (m_kind != KEYWORD_SEARCH) {
		return;
	}

	const uint8 version = contact->GetVersion();
	if (version < 2) {
		return;
	}
	CKadMemFile payload;
	payload.WriteUInt128(m_targetId);
	uint8 opcode;
	if (version >= 3) {
		opcode = KADEMLIA2_KEYWORD_SEARCH_REQUEST;
		if (m_termsData.empty()) {
			payload.WriteUInt16(0x0000);
		} else {
			payload.WriteUInt16(0x8000);
			payload.Write(m_termsData.data(), m_termsData.size());
		}
	} else {
		opcode = KADEMLIA_KEYWORD_SEARCH_REQUEST;
		if (m_termsData.empty()) {
			payload.WriteUInt8(0x00);
			payload.WriteUInt8(0x00);
		} else {
			payload.WriteUInt8(0x02);
			payload.Write(m_termsData.data(), m_termsData.size());
		}
	}

	m_keywordResponders.emplace(contact->GetIPAddress(), contact->GetUDPPort());
	if (version >= 6) {
		m_host.SendKadPacket(payload, opcode, contact->GetIPAddress(), contact->GetUDPPort(), contact->GetUDPKey(),
			&contact->GetClientID());
	} else {
		m_host.SendKadPacket(payload, opcode, contact->GetIPAddress(), contact->GetUDPPort(), CKadUDPKey(), nullptr);
	}
	++m_keywordRequestCount;
}

bool CSearch::IsExpectedResponder(uint32 ip, uint16 port) const
{
	return m_keywordResponders.count(std::make_pair(ip, port)) > 0;
}

void CSearch::ProcessResultKeyword(const CUInt128& answerID, const TagPtrList& tags, uint32 responderIP)
{
	const CKeywordResult result(tags);
	if (!result.IsComplete()) {
		return;
	}
	CSearchList* searchList = m_host.GetSearchList();
	// An entry larger than one entry may hold is no answer, whatever copy
	// its name repeats.
	if (searchList != nullptr && !searchList->AdmitsKadKeywordResult(m_id, result)) {
		return;
	}
	// An entry that repeats a stored copy's name is not matched again: the
	// copy's entry, of this search and this name, had every word.
	if (searchList != nullptr && searchList->FoldKadKeywordResult(m_id, answerID, result, responderIP)) {
		++m_answerCount;
		return;
	}
	if (!CKeywordResult::NameHasEveryWord(result.GetFileName(), m_keywordList)) {
		return;
	}
	++m_answerCount;
	if (searchList != nullptr) {
		// The host may end this search from inside the call.
		searchList->ProcessKadKeywordResult(m_id, answerID, result, responderIP);
	}
}

void CSearch::HandleResult(const CUInt128& answerID, const TagPtrList& tags, uint32 responderIP)
{
	if (m_kind == KEYWORD_SEARCH) {
		ProcessResultKeyword(answerID, tags, responderIP);
	}
}

} // namespace Kademlia
