/*
 * Sets up what the Kademlia node borrows, binds its UDP socket and drives it from events handled
 * by one object. Init wires the services and opens the network, the engine launches once the IP
 * filter is ready, and each heartbeat processes the node and then arranges the next one. New
 * results go straight to their callback, whereas ends, left-out counts and removals are stored per
 * search and announced by posted events, so erasing an id withdraws them. Contact loss runs the
 * same network and launch steps again with the managers kept.
 */
#include "KadMain.h"

#include "SearchEndedEvent.h"
#include "SearchLeftOutEvent.h"
#include "SearchResultRecord.h"
#include "SearchResultRemovedEvent.h"

#include "common/Format.h"
#include "common/KadAssert.h"
#include "common/KadDebugLog.h"
#include "common/KadEventQueue.h"
#include "common/ThreadScheduler.h"
#include "common/Timer.h"
#include "common/TimerEvent.h"
#include "kademlia/Indexed.h"
#include "kademlia/KadPreferences.h"
#include "kademlia/Kademlia.h"
#include "kademlia/PeerRegistry.h"
#include "kademlia/Preferences.h"
#include "kademlia/SearchFile.h"
#include "kademlia/SearchList.h"
#include "kademlia/SearchManager.h"
#include "net/SearchPublishHandlers.h"
#include "platform/NetworkAlive.h"
#include "sockets/ClientUDPSocket.h"
#include "sockets/KadIPV4Address.h"
#include "sockets/UploadBandwidthThrottler.h"
#include "utils/IPFilter.h"
#include "utils/NetworkFunctions.h"
#include "utils/TickCount.h"

#include <wx/debug.h>
#include <wx/init.h>
#include <wx/socket.h>

#include <cstdio>
#include <cstdlib>

using Kademlia::CKademlia;
using Kademlia::CKadPreferences;

namespace {

const wxChar* const kEcPortClash =
	wxT("Network configuration failed! You cannot use the same port\n")
	wxT("for the main TCP port and the External Connections port.\n")
	wxT("The EC port has been changed to avoid conflict, see the\n")
	wxT("preferences for the new value.\n");

const wxChar* const kUdpPortClash =
	wxT("Network configuration failed! You set your UDP port to\n")
	wxT("the value of the main TCP port plus 3.\n")
	wxT("This port has been reserved for the Server-UDP port. The\n")
	wxT("port value has been changed to avoid conflict, see the\n")
	wxT("preferences for the new value\n");

const wxChar* const kClientFamily = wxT("Quillmoor");

// The port that must stay free for the server UDP port.
uint16 ReservedServerUdpPort()
{
	// The sum wraps at 16 bits: 4662 reserves 4665, and 65534 reserves 1.
	return uint16(thePrefs::GetPort() + 3);
}

// A rand() draw of at least 1024 that differs from avoid.
uint16 DrawPortAvoiding(uint16 avoid)
{
	uint16 port;
	do {
		port = uint16(std::rand() % 65536);
	} while (port < 1024 || port == avoid);
	return port;
}

// A free port that keeps the rule against the server UDP port.
uint16 PickFreeClientUdpPort()
{
	uint16 port;
	do {
		// The check follows each pick because a port that is free now can still be the reserved
		// one.
		port = PickFreeUdpPort();
	} while (port == ReservedServerUdpPort());
	return port;
}

const char* const kLogRefusedSearch = "refused search";
const char* const kLogPortTaken = "drawn port taken";

} // namespace

wxBEGIN_EVENT_TABLE(KadMain, wxEvtHandler)
	EVT_KAD_TIMER(KadMain::HEARTBEAT_TIMER_ID, KadMain::OnHeartbeatTimer)
	EVT_SOCKET(KAD_UDP_SOCKET_EVENT_ID, KadMain::UDPSocket)
	EVT_KAD_SEARCH_ENDED(KadMain::OnSearchEnded)
	EVT_KAD_SEARCH_LEFT_OUT(KadMain::OnEntriesLeftOut)
	EVT_KAD_SEARCH_RESULT_REMOVED(KadMain::OnSearchResultRemoved)
wxEND_EVENT_TABLE()

KadMain::KadMain(KadHostOptions options) : m_options(std::move(options)) {}

KadMain::~KadMain()
{
	Close();
	// Close returns early on a host that was never initialised, so events queued for it are
	// dropped here as well.
	CKadEventQueue::Forget(this);
}

void KadMain::Init()
{
	if (m_initialised || m_closed) {
		return;
	}
	m_initialised = true;
	// The result is kept because Close may call wxUninitialize only to match a wxInitialize that
	// succeeded.
	m_wxInitialised = wxInitialize();
	// Peers can make checks fail: their reports go to the log from now on.
	const wxString logPath = m_options.debugLog.empty() ? GetExecutableDir() + wxT("debug.log")
														: wxString::FromUTF8(m_options.debugLog.c_str());
	CKadDebugLog::Open(std::string(logPath.utf8_str()));
	InstallKadAssertHandler();

	if (m_options.dataDir.empty()) {
		thePrefs::Load();
	} else {
		thePrefs::Load(wxString::FromUTF8(m_options.dataDir.c_str()));
	}
	// Overrides the loaded port. The same nonzero option later makes ReinitializeNetwork try its
	// port only once.
	if (m_options.udpPort != 0) {
		thePrefs::SetUDPPort(m_options.udpPort);
	}

	m_peers.reset(new CPeerRegistry);
	m_searchList.reset(new CSearchList(*this));
	m_scheduler.reset(new CThreadScheduler);
	CIPFilterSettings filterSettings;
	filterSettings.enabled = thePrefs::IsIPFilterEnabled();
	filterSettings.level = thePrefs::GetIPFilterLevel();
	filterSettings.useProgramDirFile = thePrefs::UseIPFilterSystem();
	filterSettings.dataDir = thePrefs::GetDataDir();
	filterSettings.programDir = GetExecutableDir();
	// The filter gets the scheduler as a plain pointer and this host as the starter to call, so
	// the scheduler is created before it and freed after it.
	m_ipFilter.reset(new CIPFilter(filterSettings, *this, m_scheduler.get()));
	m_ipBlockCheck.SetFilter(m_ipFilter.get());
	m_throttler.reset(new UploadBandwidthThrottler(thePrefs::NodeSettings()));

	Kademlia::CSearchPublishContext publish;
	// Looked up at each call, since the index belongs to a node that contact loss can replace. The
	// answer is null when no node runs or its index is not a CIndexed.
	publish.index = [] {
		return CKademlia::IsRunning() ? dynamic_cast<Kademlia::CIndexed*>(CKademlia::GetIndexed()) : nullptr;
	};
	publish.ownKadID = [] {
		const CKadPreferences* prefs = CKademlia::GetPreferences();
		return prefs ? prefs->GetKadID() : Kademlia::CUInt128();
	};
	publish.firewallTester = &m_firewallTester;
	publish.searches = &m_searchAnswers;
	m_searchPublish.reset(new Kademlia::CSearchPublishHandlers(publish));

	// These are borrowed pointers, and every launch reuses the same set, so the objects behind
	// them have to live until Close has stopped the node.
	m_services.socket = &m_packetSender;
	m_services.ipFilter = &m_ipBlockCheck;
	m_services.peers = m_peers.get();
	m_services.searches = &Kademlia::CSearchManager::Service();
	m_services.firewallLookups = &Kademlia::CSearchManager::FirewallCheckLookups();
	m_services.searchList = m_searchList.get();
	m_services.searchPublish = m_searchPublish.get();
	// Run for each node that needs an index. GetPreferences is dereferenced here, so the node's
	// preferences must be in place before the call.
	m_services.createIndex = [] {
		return std::unique_ptr<Kademlia::CKadIndexService>(
			new Kademlia::CIndexed(thePrefs::GetDataDir(), CKademlia::GetPreferences()->GetKadID()));
	};

	// The socket comes before the engine, so a node launched right away can already send if the
	// bind succeeded.
	OpenNetwork();
	m_scheduler->StartRunning();
	StartEngineWhenReady();

	// Created last: a WakeHeartbeat from the launch above finds no timer yet and does nothing.
	m_heartbeat.reset(new CTimer(this, HEARTBEAT_TIMER_ID));
	m_heartbeat->StartGated(HEARTBEAT_PERIOD_MS, HEARTBEAT_QUIET_MS);
}

void KadMain::Close()
{
	if (!m_initialised || m_closed) {
		return;
	}
	m_closed = true;
	// The node goes first because it uses the services, socket and managers freed below.
	CKademlia::Stop();

	m_heartbeat.reset();
	// Cancels the load and waits for a running one; its events go with it.
	m_ipBlockCheck.SetFilter(nullptr);
	m_ipFilter.reset();
	m_scheduler.reset();
	m_searchList.reset();
	// The socket's destructor still uses the throttler and the registry.
	DestroyClientSocket();
	m_throttler.reset();
	m_peers.reset();
	m_searchPublish.reset();
	// Clears the borrowed pointers, which would otherwise point at freed managers.
	m_services = Kademlia::CKadNodeServices();
	m_callback = nullptr;
	m_endedCallback = nullptr;
	m_endedSearches.clear();
	m_removedCallback = nullptr;
	m_removedResults.clear();

	// Comes after the teardown so that events posted to this host during it are dropped too.
	CKadEventQueue::Forget(this);
	CKadDebugLog::Close();
	if (m_wxInitialised) {
		wxUninitialize();
		m_wxInitialised = false;
	}
}

void KadMain::StartEngineWhenReady()
{
	// A running node ends the call here, so asking again never starts a second one.
	if (CKademlia::IsRunning() || !thePrefs::IsKadEnabled() || !thePrefs::IsUDPEnabled() || !m_ipFilter) {
		return;
	}
	if (m_ipFilter->IsReady()) {
		LaunchKadEngine();
	} else {
		// Not ready yet: the request is left with the filter, which calls back through
		// CKadEngineStarter.
		m_ipFilter->SetStartWhenReady(true);
	}
}

void KadMain::LaunchKadEngine()
{
	std::unique_ptr<CKadPreferences> prefs(new CKadPreferences);
	// A damaged preferencesKad.dat need not cost the node its identity and
	// with it the keyword index, which remembers the ID it was stored for.
	Kademlia::CUInt128 indexOwner;
	// The key file is read only when the preferences file was not loaded, so an identity that did
	// load is never replaced.
	if (prefs->IsFileNotLoaded() && Kademlia::CIndexed::ReadKeyFileOwner(thePrefs::GetDataDir(), indexOwner)) {
		prefs->AdoptKadID(indexOwner);
	}
	CKademlia::Start(std::move(prefs), m_services);
	WakeHeartbeat();
}

// Text is appended to message, never cleared. A repaired clash already makes the result false, yet
// the bind below still goes ahead with the new port.
bool KadMain::ReinitializeNetwork(wxString& message)
{
	bool result = true;
	if (thePrefs::GetECPort() == thePrefs::GetPort()) {
		thePrefs::SetECPort(DrawPortAvoiding(thePrefs::GetPort()));
		message += kEcPortClash;
		result = false;
	}
	// With TCP port 4662, a UDP port of 4665 is the clash, and the new draw avoids 4665.
	if (thePrefs::GetUDPPort() == ReservedServerUdpPort()) {
		thePrefs::SetUDPPort(DrawPortAvoiding(ReservedServerUdpPort()));
		message += kUdpPortClash;
		result = false;
	}

	// The old socket must be gone before the bind, or it would still hold the port that is about
	// to be requested.
	DestroyClientSocket();
	uint32 ip = 0;
	const wxString bindText = wxString::FromUTF8(m_options.bindAddress.c_str());
	if (!bindText.empty() && (!ParseDottedIP(bindText, ip) || ip == 0)) {
		message += (CFormat(wxT("The bind address \"%s\" is not an IPv4 address.\n")) % bindText).GetString();
		return false;
	}
	const wxString addressText = ip != 0 ? Uint32ToDottedIP(ip) : wxString(wxT("0.0.0.0"));

	// A fixed port is the user's choice: it is tried once. A drawn port that
	// another process took since is drawn again, and the user hears of it
	// only when every draw was taken.
	const bool fixedPort = m_options.udpPort != 0;
	wxString bindFailures;
	for (int attempt = 1;; ++attempt) {
		const uint16 port = thePrefs::GetUDPPort();
		m_clientSocket = BindClientSocket(ip, port);
		if (m_clientSocket) {
			break;
		}
		const wxString failure =
			(CFormat(wxT("Could not bind the client UDP socket to %s:%u.")) % addressText % unsigned(port)).GetString();
		bindFailures += failure + wxT("\n");
		// With BIND_ATTEMPTS at 10, failures 1 to 9 draw another port and the tenth gives up. Only
		// then do the collected failures reach message.
		if (fixedPort || attempt >= BIND_ATTEMPTS) {
			message += bindFailures;
			result = false;
			break;
		}
		CKadDebugLog::Write(kLogPortTaken, failure + wxT(" Drawing another port."));
		// Stored in the preferences because the next round, and the text after the loop, read the
		// port from there.
		thePrefs::SetUDPPort(PickFreeClientUdpPort());
	}
	// Passes null when no bind succeeded, and the sender then drops packets.
	m_packetSender.SetSocket(m_clientSocket.get());

	message += (CFormat(wxT("*** Client UDP socket (extended %s) at %s:%u\n")) % kClientFamily % addressText
		% unsigned(thePrefs::GetUDPPort()))
				   .GetString();
	return result;
}

// Dereferences the peer registry and the throttler, so both must exist before the first bind.
std::unique_ptr<CClientUDPSocket> KadMain::BindClientSocket(uint32 ip, uint16 port)
{
	CKadIPV4Address address;
	if (ip != 0) {
		address.Hostname(ip);
	} else {
		address.AnyAddress();
	}
	address.Service(port);
	const CKadSocketContext context{
		thePrefs::NodeSettings(), *m_peers, CKademlia::PacketEntry(), *m_throttler, *this};
	std::unique_ptr<CClientUDPSocket> socket(new CClientUDPSocket(address, &thePrefs::GetProxyData(), context));
	// A socket that failed to bind is destroyed on return, so the caller gets either a usable
	// socket or null.
	if (!socket->IsOk()) {
		return nullptr;
	}
	return socket;
}

void KadMain::DestroyClientSocket()
{
	// Detached before it is destroyed, so nothing sent meanwhile can reach a socket that is being
	// torn down.
	m_packetSender.SetSocket(nullptr);
	m_clientSocket.reset();
}

void KadMain::OpenNetwork()
{
	wxString message;
	// False also covers a repaired port clash, so a report does not prove that the socket is
	// missing. Code that depends on the socket asks IsSocketBound.
	if (!ReinitializeNetwork(message)) {
		ReportStartupProblem(wxString::FromUTF8("ReinitializeNetwork 失败.\r\n") + message);
	}
}

void KadMain::ReportStartupProblem(const wxString& messages) const
{
	const wxScopedCharBuffer utf8 = messages.utf8_str();
	const std::string text(utf8.data(), utf8.length());
	if (m_options.startupProblem) {
		m_options.startupProblem(text);
	} else {
		std::fprintf(stderr, "%s\n", text.c_str());
	}
}

bool KadMain::IsNetworkAliveCheck() const
{
	return m_options.networkAlive ? m_options.networkAlive() : platform::IsNetworkAlive();
}

bool KadMain::HasRecentContact()
{
	const CKadPreferences* prefs = CKademlia::GetPreferences();
	if (!prefs) {
		return false;
	}
	// Zero stands for no contact yet. The subtraction is signed, so a time in the future gives a
	// negative age. An age of 1199 seconds is still recent and 1200 is not, which is exactly where
	// the heartbeat's contact-loss test begins to hold.
	const sint64 lastContact = prefs->GetLastContact();
	// A last contact in the future counts as recent.
	return lastContact != 0 && sint64(GetKadTimeSeconds()) - lastContact < CONTACT_TIMEOUT_SECONDS;
}

bool KadMain::IsConnected() const
{
	// The tests run from left to right, so the network check is made only for an open host with a
	// recent contact.
	return IsOpen() && HasRecentContact() && IsNetworkAliveCheck();
}

int KadMain::StartSearch(const wxString& keyword)
{
	// Counts refused calls too.
	static uint32 s_callCount = 0;
	// Raised before any check, so a refused call uses up its number: if the first call is refused,
	// the next accepted one gets id 2. The counter is static and therefore shared by all hosts in
	// the process.
	++s_callCount;

	wxString refusal;
	// The first reason that applies wins. The search list is missing before Init and after Close.
	if (keyword.empty()) {
		refusal = wxT("empty keyword");
	} else if (!m_searchList) {
		refusal = wxT("the engine is not running");
	} else if (!HasRecentContact()) {
		refusal = wxT("no contact with the Kad network in the last 1200 seconds");
	} else if (!IsNetworkAliveCheck()) {
		refusal = wxT("no network");
	}
	uint32 searchID = s_callCount;
	if (refusal.empty()) {
		KadSearchRequest request;
		request.keywordText = keyword;
		// An empty string means the search was accepted; other text is the reason for the refusal
		// and leads to -1 below.
		refusal = m_searchList->StartNewSearch(searchID, request);
		WakeHeartbeat();
	}
	if (!refusal.empty()) {
		CKadDebugLog::Write(kLogRefusedSearch,
			[&] { return (CFormat(wxT("search for \"%s\" refused: %s")) % keyword % refusal).GetString(); });
		return -1;
	}
	return int(searchID);
}

void KadMain::EndSearch(uint32 searchId)
{
	// Events already posted stay in the queue. With the id erased, their handlers find nothing to
	// tell and return without a callback.
	m_endedSearches.erase(searchId);
	m_leftOutSearches.erase(searchId);
	m_removedResults.erase(searchId);
	if (m_searchList) {
		m_searchList->EndSearch(searchId);
		WakeHeartbeat();
	}
}

void KadMain::SearchEnded(uint32 searchID)
{
	// Recorded before posting, because the handler tells only ends it still finds in this set.
	m_endedSearches.insert(searchID);
	CKadEventQueue::Post(this, CSearchEndedEvent(searchID));
}

void KadMain::OnSearchEnded(CSearchEndedEvent& event)
{
	const uint32 searchID = event.GetSearchID();
	// The erase both tests and claims the end: a count of 0 means EndSearch withdrew it or an
	// earlier event told it. The id is removed even when no callback is set.
	if (m_endedSearches.erase(searchID) > 0 && m_endedCallback) {
		m_endedCallback(searchID);
	}
}

void KadMain::EntriesLeftOut(uint32 searchID, uint64 leftOut)
{
	// One event per search is enough, as the handler reads the newest count. If 3 and then 8 are
	// reported before delivery, the callback runs once with 8.
	const bool queued = m_leftOutSearches.count(searchID) > 0;
	m_leftOutSearches[searchID] = leftOut;
	if (!queued) {
		CKadEventQueue::Post(this, CSearchLeftOutEvent(searchID));
	}
}

void KadMain::OnEntriesLeftOut(CSearchLeftOutEvent& event)
{
	const auto found = m_leftOutSearches.find(event.GetSearchID());
	if (found == m_leftOutSearches.end()) {
		return;
	}
	const uint64 leftOut = found->second;
	// Erased before the callback, which may end the search and so erase the same id, or cause a
	// new count that needs its own event.
	m_leftOutSearches.erase(found);
	if (m_leftOutCallback) {
		m_leftOutCallback(event.GetSearchID(), leftOut);
	}
}

void KadMain::SearchResultRemoved(const CSearchFile& file)
{
	if (!m_removedCallback) {
		return;
	}
	const uint32 searchID = file.GetSearchID();
	std::vector<RemovedResult>& queued = m_removedResults[searchID];
	// An empty list means no removal is waiting for this search, so an event is needed; later
	// removals join the list that event will tell.
	if (queued.empty()) {
		CKadEventQueue::Post(this, CSearchResultRemovedEvent(searchID));
	}
	// Hash and size are copied, so telling them later does not depend on the file still existing.
	queued.push_back({file.GetFileHash().ToHexString(), file.GetFileSize()});
}

void KadMain::OnSearchResultRemoved(CSearchResultRemovedEvent& event)
{
	TellRemovedResults(event.GetSearchID());
}

bool KadMain::TellRemovedResults(uint32 searchID)
{
	const auto found = m_removedResults.find(searchID);
	if (found == m_removedResults.end()) {
		// True even with nothing to tell: false is kept for a search that ended during the
		// callbacks.
		return true;
	}
	// The list leaves the map before the first callback, so ending the search or queueing more
	// removals from inside one cannot disturb this loop. An event that arrives after its list was
	// told finds no entry.
	const std::vector<RemovedResult> removed = std::move(found->second);
	m_removedResults.erase(found);
	for (const RemovedResult& result : removed) {
		// 32 hex digits and the terminator.
		char16_t hashHex[33];
		CopyUtf16Text(result.hashHex, hashHex, sizeof(hashHex) / sizeof(hashHex[0]));
		m_removedCallback(searchID, hashHex, result.fileSize);
		// Stop frees the search's record.
		if (!m_searchList || m_searchList->GetResults(searchID) == nullptr) {
			// The remaining removals are dropped, and DeliverSearchResult holds back its new
			// result.
			return false;
		}
	}
	return true;
}

bool KadMain::IsKadRunning() const
{
	return CKademlia::IsRunning();
}

void KadMain::DeliverSearchResult(const CSearchFile& file)
{
	if (!m_callback) {
		return;
	}
	// Read everything first: the callback may end the search, which frees
	// the file.
	_SEARCHRESULT record;
	FillSearchResult(file, record);
	const uint32 searchID = file.GetSearchID();
	// This callback can end the search as well, which is why the record and the id are taken from
	// the file beforehand.
	if (!TellRemovedResults(searchID)) {
		return;
	}
	m_callback(searchID, record);
}

bool KadMain::IsSocketBound() const
{
	return m_clientSocket && m_clientSocket->IsOk();
}

uint16_t KadMain::GetBoundPort() const
{
	// The bound check comes first and guards the dereference.
	return IsSocketBound() ? m_clientSocket->GetAddress().Service() : 0;
}

void KadMain::UDPSocket(wxSocketEvent& event)
{
	void* owner = event.GetClientData();
	if (owner == nullptr) {
		wxFAIL_MSG(wxT("No socket owner specified."));
		return;
	}
	// The owner is only compared, never dereferenced, since a late event can carry the address of
	// a socket already destroyed by a rebind.
	CKadUDPSocket* socket = m_clientSocket.get();
	// An event of a socket this host no longer holds.
	if (socket == nullptr || owner != static_cast<void*>(socket) || !thePrefs::IsUDPEnabled()) {
		return;
	}
	switch (event.GetSocketEvent()) {
	case wxSOCKET_INPUT:
		socket->OnReceive(0);
		break;
	case wxSOCKET_OUTPUT:
		socket->OnSend(0);
		break;
	case wxSOCKET_LOST:
		socket->OnLost(0);
		break;
	default:
		wxFAIL_MSG(wxT("Invalid event received for UDPSocket."));
		break;
	}
	// What was just received or sent may have given the node work, so the next tick should not
	// wait for the full second.
	WakeHeartbeat();
}

void KadMain::OnHeartbeatTimer(CTimerEvent&)
{
	if (!CKademlia::IsRunning()) {
		return;
	}
	CKademlia::Process();

	const CKadPreferences* prefs = CKademlia::GetPreferences();
	// Missing preferences count as 0, no contact yet, so they cannot trigger a recovery.
	const sint64 lastContact = prefs ? prefs->GetLastContact() : 0;
	if (lastContact != 0 && sint64(GetKadTimeSeconds()) - lastContact >= CONTACT_TIMEOUT_SECONDS) {
		RecoverFromContactLoss();
	}
	// Also runs after a recovery, when it asks about the fresh node.
	ScheduleHeartbeat();
}

void KadMain::WakeHeartbeat()
{
	// The timer is missing until the end of Init and again once Close has freed it.
	if (m_heartbeat) {
		m_heartbeat->Open();
	}
}

void KadMain::ScheduleHeartbeat()
{
	if (!m_heartbeat) {
		return;
	}
	// The contact-loss rule is a whole second too; the pass of each second
	// sees it.
	if (CKademlia::HasDueWork()) {
		m_heartbeat->Open();
	} else if (const uint64 expiry = CKademlia::NextTickDeadline()) {
		// Reached only when nothing is due now. A deadline of 0 means there is none, and the gate
		// is left as it is.
		m_heartbeat->OpenFrom(expiry);
	}
}

void KadMain::RecoverFromContactLoss()
{
	// Writes nodes.dat, the index files and preferencesKad.dat.
	CKademlia::Stop();
	// Must follow the stop, because rebinding destroys the socket the node sends through.
	OpenNetwork();
	// The fresh node's last contact is 0: no second stop until it has had
	// contact again.
	if (IsSocketBound()) {
		StartEngineWhenReady();
	}
}
