/*
 * Keeps the running searches in one file-local map keyed by target and drives them from start to
 * deletion. Both ways in, PrepareFindKeywords and RegisterSearch, put the search into the map
 * before they call Go. ServiceSearches then judges it by its kind, its answer count and the
 * seconds since its start. Node answers reach a search by a lookup of its target, so one that
 * comes after the deletion finds nothing. Searches are built on the host, so SetHost must have
 * been given one before a search can start.
 */
#include "kademlia/SearchManager.h"

#include "common/KadPlainText.h"
#include "common/TextConversion.h"
#include "kademlia/FirewallCheckLookups.h"
#include "kademlia/KadSearchService.h"
#include "kademlia/Search.h"
#include "kademlia/SearchHost.h"
#include "kademlia/SearchList.h"
#include "utils/RandomPool.h"
#include "utils/TickCount.h"
#include "utils/UInt128.h"

#include <wx/intl.h>

#include <map>

namespace Kademlia {

namespace {

typedef std::map<CUInt128, std::unique_ptr<CSearch>> SearchMap;

SearchMap s_searches;
uint32 s_searchCounter = 0;
CSearchHost* s_host = nullptr;

// In seconds, and compared with "greater than": a search started at 100 is still kept at 145 and
// deleted on the first pass at 146 or later.
const sint64 SEARCH_LIFETIME = 45;
const sint64 KEYWORD_SEARCH_TIME = 25;
const uint32 KEYWORD_ENOUGH_RESULTS = 300;
const sint64 OWN_ID_LOOKUP_MIN_TIME = 10;
const uint32 OWN_ID_LOOKUP_ENOUGH_ANSWERS = 10;
const sint64 FIREWALL_CHECK_ENDING = 30;
// Requested ids at or above this are kept as given.
const uint32 FIXED_ID_FLOOR = 0xFFFFFF00u;

// The separators that cut keywords and names into words.
struct SeparatorTable {
	bool isSeparator[128];
	constexpr SeparatorTable()
		: isSeparator()
	{
		for (const char* s = " ()[]{}<>,._-!?:;\\/\""; *s != 0; ++s) {
			isSeparator[size_t(*s)] = true;
		}
	}
};
constexpr SeparatorTable SEPARATORS;

bool IsSeparator(wxChar c)
{
	// Where wxChar is signed, a negative value turns into a large one here and fails the range
	// test, so the table is never read outside its 128 entries.
	const wxUint32 value = static_cast<wxUint32>(c);
	return value < 128 && SEPARATORS.isSeparator[value];
}

// True when the search is over and must be deleted now.
bool ServiceOne(CSearch& search, sint64 now)
{
	const sint64 start = search.GetStartTime();
	const uint32 answers = search.GetAnswerCount();
	switch (search.GetSearchKind()) {
	case KEYWORD_SEARCH:
		if (now > start + SEARCH_LIFETIME) {
			return true;
		}
		// With a start of 100, the search advances through second 125 and is told to end from 126
		// on, or earlier once it has 301 results. It stays registered after that, so late answers
		// still find it, and ScheduleEnd is called again on every pass until the lifetime test
		// above deletes it.
		if (answers > KEYWORD_ENOUGH_RESULTS || now > start + KEYWORD_SEARCH_TIME) {
			search.ScheduleEnd();
		} else {
			search.Advance();
		}
		return false;
	case OWN_ID_LOOKUP:
		// Enough answers end the lookup only after the minimum time: 11 answers at second 5 do
		// not, but the same 11 at second 11 do. The host is told it is done in both cases, also
		// when the lifetime ran out with few answers or none.
		if (now > start + SEARCH_LIFETIME
			|| (now > start + OWN_ID_LOOKUP_MIN_TIME && answers > OWN_ID_LOOKUP_ENOUGH_ANSWERS)) {
			if (s_host != nullptr) {
				s_host->SetOwnIdLookupDone();
			}
			return true;
		}
		search.Advance();
		return false;
	default:
		if (now > start + SEARCH_LIFETIME) {
			return true;
		}
		search.Advance();
		return false;
	}
}

// The host's search list learns that a keyword search is gone.
void TellKeywordSearchEnded(uint32 id)
{
	CSearchList* list = s_host != nullptr ? s_host->GetSearchList() : nullptr;
	if (list != nullptr) {
		list->KeywordSearchEnded(id);
	}
}

// Dropped when no node runs or the target is taken.
void StartLookup(SearchKind kind, const CUInt128& target)
{
	if (s_host == nullptr) {
		return;
	}
	std::unique_ptr<CSearch> search(new CSearch(*s_host, target));
	search->SetSearchKind(kind);
	CSearchManager::RegisterSearch(std::move(search));
}

// Holds no state of its own. Both interfaces lead to the same static functions, so a lookup
// started through one is seen through the other.
class CSearchManagerService : public CKadSearchService, public CFirewallCheckLookups {
public:
	void SetSearchHost(CSearchHost* host) override { CSearchManager::SetHost(host); }
	void StartOwnIdLookup(const CUInt128& ownID) override { StartLookup(OWN_ID_LOOKUP, ownID); }
	void ServiceSearches() override { CSearchManager::ServiceSearches(); }
	void EndAllSearches() override { CSearchManager::EndAllSearches(); }

	void StartRoutingLookup(const CUInt128& target) override { StartLookup(ROUTING_LOOKUP, target); }

	void StartFirewallCheckLookup() override { CSearchManager::StartFirewallCheckLookup(); }
	void EndFirewallCheckLookups() override { CSearchManager::EndFirewallCheckLookups(); }
	bool IsFirewallCheckTarget(const CUInt128& target) const override
	{
		return CSearchManager::IsFirewallCheckTarget(target);
	}
	void DeliverNodeResponse(const CUInt128& target, uint32 ip, uint16 port, LookupContactList results) override
	{
		CSearchManager::DeliverNodeResponse(target, ip, port, std::move(results));
	}
};

CSearchManagerService& TheService()
{
	// Built on first use, so it is ready even when the static initialiser of another source file
	// asks for it.
	static CSearchManagerService service;
	return service;
}

} // namespace

void CSearchManager::SetHost(CSearchHost* host)
{
	s_host = host;
}

CSearchHost* CSearchManager::GetHost()
{
	return s_host;
}

// Counts a token's length in UTF-8 bytes, not characters: "ab" is dropped, while "éa" has 3 bytes
// and is kept. The pointer given to visit leads into text and the word is not null-terminated
// there, so visit must go by the length and copy what it wants to keep.
void CSearchManager::ForEachWord(const wxString& text, const std::function<void(const wxChar*, size_t)>& visit)
{
	const wxChar* const chars = text.wc_str();
	const size_t length = text.length();
	size_t start = 0;
	size_t bytes = 0;
	for (size_t i = 0; i < length; ++i) {
		if (!IsSeparator(chars[i])) {
			bytes += Utf8Units(chars[i]);
			continue;
		}
		if (bytes >= 3) {
			visit(chars + start, i - start);
		}
		// Moves on after a dropped token too. Separators in a row give tokens of 0 bytes, which
		// the length test drops.
		start = i + 1;
		bytes = 0;
	}
	// The last token has no separator after it, so the loop has not handed it over.
	if (bytes >= 3) {
		visit(chars + start, length - start);
	}
}

std::vector<wxString> CSearchManager::SplitKeywords(const wxString& text)
{
	std::vector<wxString> words;
	ForEachWord(text,
		[&words](const wxChar* word, size_t length) { words.push_back(KadLowerCase(wxString(word, length))); });
	return words;
}

CSearch* CSearchManager::PrepareFindKeywords(const wxString& keyword, uint32 termsLength, const byte* termsData,
	uint32 requestedID)
{
	++s_searchCounter;
	if (s_host == nullptr) {
		throw CKadPlainText(wxGetTranslation(wxT("Kad search can't be done if Kad is not running")));
	}
	const std::vector<wxString> words = SplitKeywords(keyword);
	if (words.empty()) {
		throw CKadPlainText(wxGetTranslation(wxT("Kademlia: search keyword too short")));
	}
	// Only the first word decides the target; the others just go along in the keyword list. While
	// "blue sky" runs, "blue sea" is therefore refused as already on the list.
	const CUInt128 target = s_host->KeywordHash(words.front());
	if (s_searches.count(target) > 0) {
		throw CKadPlainText(wxGetTranslation(wxT("Kademlia: Search keyword is already on search list: ")) + words.front());
	}

	std::unique_ptr<CSearch> owned(new CSearch(*s_host, target));
	owned->SetSearchKind(KEYWORD_SEARCH);
	owned->SetKeywordList(words);
	// Without data the length is forced to 0, so the search is never told of bytes that are not
	// there.
	owned->SetSearchTerms(termsData, termsData != nullptr ? termsLength : 0);
	// On the seventh call a requestedID of 5 gives the id 7, while 0xFFFFFF05 is kept. Counted ids
	// stay apart from the given ones as long as the counter is below the floor.
	owned->SetSearchID(requestedID >= FIXED_ID_FLOOR ? requestedID : s_searchCounter);

	// Taken before the move, which leaves owned null.
	CSearch* search = owned.get();
	s_searches[target] = std::move(owned);
	try {
		search->Go();
	} catch (...) {
		// Erasing the entry also deletes the search, so the target is free for another try and
		// search must not be used any more.
		s_searches.erase(target);
		throw;
	}
	return search;
}

bool CSearchManager::RegisterSearch(std::unique_ptr<CSearch> search)
{
	const CUInt128 target = search->GetTarget();
	if (s_searches.count(target) > 0) {
		return false;
	}
	CSearch* registered = search.get();
	s_searches[target] = std::move(search);
	registered->Go();
	return true;
}

CSearch* CSearchManager::FindSearch(const CUInt128& target)
{
	const auto it = s_searches.find(target);
	return it == s_searches.end() ? nullptr : it->second.get();
}

// Walks the whole map, as it is sorted by target and not by id. It has to return right after the
// erase, which makes the iterator invalid. Unlike ServiceSearches, it does not tell the host's
// search list.
void CSearchManager::EndSearchById(uint32 id)
{
	for (auto it = s_searches.begin(); it != s_searches.end(); ++it) {
		if (it->second->GetSearchID() == id) {
			s_searches.erase(it);
			return;
		}
	}
}

void CSearchManager::DeliverNodeResponse(const CUInt128& target, uint32 ip, uint16 port, LookupContactList contacts)
{
	CSearch* search = FindSearch(target);
	if (search != nullptr) {
		search->ProcessResponse(ip, port, std::move(contacts));
	}
}

// Stays true for a lookup that is ending, because that one remains in the map until
// ServiceSearches deletes it.
bool CSearchManager::IsFirewallCheckTarget(const CUInt128& target)
{
	const CSearch* search = FindSearch(target);
	return search != nullptr && search->GetSearchKind() == FIREWALL_CHECK_LOOKUP;
}

void CSearchManager::StartFirewallCheckLookup()
{
	// Must come before the new lookup is started, or that one would be set to ending as well.
	EndFirewallCheckLookups();
	byte random[16];
	CRandomPool::GenerateBlock(random, sizeof(random));
	StartLookup(FIREWALL_CHECK_LOOKUP, CUInt128(random));
}

void CSearchManager::EndFirewallCheckLookups()
{
	const sint64 now = sint64(GetKadTimeSeconds());
	for (auto& entry : s_searches) {
		CSearch& search = *entry.second;
		if (search.GetSearchKind() == FIREWALL_CHECK_LOOKUP && !search.IsEnding()) {
			// Backdating lets the ordinary lifetime rule do the deletion: at 1000 the start
			// becomes 970, and the lookup goes once the time is past 1015. The IsEnding test keeps
			// a second call from moving the start again and so granting another 15 seconds.
			search.SetStartTime(now - FIREWALL_CHECK_ENDING);
			search.SetEnding();
		}
	}
}

void CSearchManager::ServiceSearches()
{
	const sint64 now = sint64(GetKadTimeSeconds());
	for (auto it = s_searches.begin(); it != s_searches.end();) {
		// Steps on before the erase, which invalidates only the iterator of the erased entry.
		// Nothing called during the walk may erase the entry that it now points to.
		const auto current = it++;
		if (ServiceOne(*current->second, now)) {
			// Kind and id are read while the search still exists, since the list is told only
			// after the deletion.
			const bool keyword = current->second->GetSearchKind() == KEYWORD_SEARCH;
			const uint32 id = current->second->GetSearchID();
			s_searches.erase(current);
			if (keyword) {
				TellKeywordSearchEnded(id);
			}
		}
	}
}

void CSearchManager::EndAllSearches()
{
	// The registry is empty before the first destructor runs.
	std::vector<std::unique_ptr<CSearch>> ending;
	std::vector<uint32> keywordIDs;
	ending.reserve(s_searches.size());
	for (auto& entry : s_searches) {
		if (entry.second->GetSearchKind() == KEYWORD_SEARCH) {
			keywordIDs.push_back(entry.second->GetSearchID());
		}
		// Comes after the kind and id were read, because the move leaves a null pointer in the
		// map.
		ending.push_back(std::move(entry.second));
	}
	s_searches.clear();
	// The destructors run here, before the list hears of any ended search.
	ending.clear();
	// A stopping node ends its keyword searches as their lifetime would.
	for (uint32 id : keywordIDs) {
		TellKeywordSearchEnded(id);
	}
}

size_t CSearchManager::GetSearchCount()
{
	return s_searches.size();
}

CKadSearchService& CSearchManager::Service()
{
	return TheService();
}

CFirewallCheckLookups& CSearchManager::FirewallCheckLookups()
{
	return TheService();
}

} // namespace Kademlia
