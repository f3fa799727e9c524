#ifndef KAD_KADEMLIA_SEARCHMANAGER_H
#define KAD_KADEMLIA_SEARCHMANAGER_H

// Kademlia::CSearchManager: the process-wide registry of running searches,
// at most one per target, walked in ascending target order. It turns a
// keyword into a keyword search, routes node-lookup answers to their search,
// advances every search once a second under its kind's lifetime and stop
// rules, and deletes searches by id or all at once.
//
// A registered search belongs to the registry; pointers handed out are
// valid only until the next ServiceSearches, EndSearchById or EndAllSearches,
// so handlers look their search up for every answer. Engine thread only.

#include "defines/Types.h"
#include "net/KadLookupResults.h"

#include <wx/string.h>

#include <functional>
#include <memory>
#include <vector>

namespace Kademlia {

class CFirewallCheckLookups;
class CKadSearchService;
class CSearch;
class CSearchHost;
class CUInt128;

class CSearchManager {
public:
	CSearchManager() = delete;

	// The running node (not owned), or null. Set when the node starts;
	// cleared after EndAllSearches when it stops.
	static void SetHost(CSearchHost* host);
	static CSearchHost* GetHost();

	// Registers and starts a keyword search for the first word of keyword.
	// Throws CKadPlainText with the reason when refused; nothing stays
	// registered then. The id is requestedID when that is 0xFFFFFF00 or
	// above, else the call counter (1 for the first call, failed ones too).
	// The result is valid only during the caller's call.
	static CSearch* PrepareFindKeywords(const wxString& keyword, uint32 termsLength, const byte* termsData,
		uint32 requestedID);
	// Cuts text at the 20 separators, drops tokens under 3 UTF-8 bytes and
	// lower-cases the rest; duplicates stay.
	static std::vector<wxString> SplitKeywords(const wxString& text);
	// Hands each token SplitKeywords keeps to visit, before lower-casing,
	// without making the words.
	static void ForEachWord(const wxString& text, const std::function<void(const wxChar*, size_t)>& visit);

	// False, deleting search, when its target is taken; otherwise registers
	// and starts it.
	static bool RegisterSearch(std::unique_ptr<CSearch> search);
	static CSearch* FindSearch(const CUInt128& target);
	static void EndSearchById(uint32 id);
	// ip in host byte order; the contacts go to the target's search or are
	// freed.
	static void DeliverNodeResponse(const CUInt128& target, uint32 ip, uint16 port, LookupContactList contacts);
	static bool IsFirewallCheckTarget(const CUInt128& target);
	// Ends running firewall-check lookups, then starts one to a random target.
	static void StartFirewallCheckLookup();
	// Lets every firewall-check lookup end within 15 seconds.
	static void EndFirewallCheckLookups();
	// Once a second: lifetimes, stop rules, Advance. A keyword search whose
	// lifetime ran out is reported to the host's search list once gone.
	static void ServiceSearches();
	// At node stop: deletes every search and reports each keyword search
	// to the host's search list, as ServiceSearches does.
	static void EndAllSearches();

	static size_t GetSearchCount();

	// This manager as the node, the UDP listener and the routing table see
	// it (one object, also the firewall tester's CFirewallCheckLookups).
	static CKadSearchService& Service();
	static CFirewallCheckLookups& FirewallCheckLookups();
};

} // namespace Kademlia

#endif
