#ifndef KADLIBRARY_HOST_KADMAIN_H
#define KADLIBRARY_HOST_KADMAIN_H

// KadMain: the Kad engine's host. It owns the long-lived managers (peer
// registry, IP filter with the scheduler that loads it, search list, send
// throttler, client UDP socket), starts the Kademlia node once the IP filter
// has loaded, drives it with a 100 ms heartbeat, routes socket events to the
// socket, starts keyword searches and hands each new result to the result
// callback.
//
// Everything runs on the thread that called Init and drains the Kad event
// queue; the timer, socket and load threads only post events. The heartbeat
// ticks every 100 ms but is posted only for a tick at which the node has
// something to do: the first of each second (every deadline of the node is
// a whole second), the first after a datagram, a search or the node's start
// reached the node, every tick while a pass finds work due, and the first
// after a node-ID request runs out. Init once,
// then Close (which stops the node first); the destructor closes a host that
// is still open.
//
// Contact loss (no datagram for 1200 s after one arrived) stops the node,
// which writes its files, re-creates the socket and starts a fresh node,
// whose last contact is 0 again, so the rule cannot fire twice in a row.

#include "HostIPBlockCheck.h"
#include "HostPacketSender.h"
#include "KadHostOptions.h"
#include "KadLibrary.h"
#include "RunningFirewallTester.h"

#include "kademlia/KadNodeServices.h"
#include "kademlia/SearchListHost.h"
#include "net/SearchManagerAnswers.h"
#include "utils/KadEngineStarter.h"

#include <wx/event.h>
#include <wx/string.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

class CClientUDPSocket;
class CIPFilter;
class CPeerRegistry;
class CSearchEndedEvent;
class CSearchLeftOutEvent;
class CSearchResultRemovedEvent;
class CSearchList;
class CThreadScheduler;
class CTimer;
class CTimerEvent;
class UploadBandwidthThrottler;
class wxSocketEvent;

namespace Kademlia {
class CSearchPublishHandlers;
}

class KadMain : public wxEvtHandler, public CKadEngineStarter, public CSearchListHost {
public:
	// Heartbeat timer event id and period.
	static constexpr int HEARTBEAT_TIMER_ID = 6128;
	static constexpr int HEARTBEAT_PERIOD_MS = 100;
	// The node's deadlines are whole seconds of the same clock.
	static constexpr int HEARTBEAT_QUIET_MS = 1000;
	// Without a datagram for this long the node counts as cut off.
	static constexpr int CONTACT_TIMEOUT_SECONDS = 1200;
	// Binds tried before the host gives up on a drawn port.
	static constexpr int BIND_ATTEMPTS = 10;

	explicit KadMain(KadHostOptions options = KadHostOptions());
	~KadMain() override;
	KadMain(const KadMain&) = delete;
	KadMain& operator=(const KadMain&) = delete;

	// Loads the settings from the data folder, creates the managers, binds
	// the socket (problems go to the options' startupProblem), starts the
	// IP filter's load and the heartbeat; the node starts once the filter
	// has loaded. Only the first call does anything.
	void Init();
	// Stops the node (writing its files), then frees every manager in a
	// safe order: the filter's load is cancelled and waited for, and no
	// event queued for a freed object is delivered. Harmless when not
	// initialised or already closed.
	void Close();

	// Keeps the facade's callback; null: results are dropped.
	void SetResultCallback(SearchResultCallback callback) { m_callback = callback; }
	// Keeps the facade's end callback; null: ends are not told.
	void SetSearchEndedCallback(SearchEndedCallback callback) { m_endedCallback = callback; }
	// Keeps the facade's left-out callback; null: not told.
	void SetSearchLeftOutCallback(SearchLeftOutCallback callback) { m_leftOutCallback = callback; }
	// Keeps the facade's callback for files that left a search; null: not
	// told.
	void SetSearchResultRemovedCallback(SearchResultRemovedCallback callback) { m_removedCallback = callback; }

	// The new search's id, or -1 when refused (empty keyword, no recent
	// contact, no network, refused by the search list); the reason of a
	// refusal goes to the debug log.
	int StartSearch(const wxString& keyword);
	// Ends the search and discards its stored results; nothing without a
	// search list or for an id that names no search. Its end is not told.
	void EndSearch(uint32 searchId);
	// The node has a recent contact and the network-alive check passes.
	bool IsConnected() const;

	// Starts the node now when the IP filter has loaded, else once it has.
	void StartEngineWhenReady() override;

	// Repairs clashing ports (EC = TCP, UDP = TCP + 3) and (re-)creates the
	// client UDP socket, drawing other free ports when a drawn port cannot
	// be bound. message collects what happened; false when something had to
	// be repaired or the socket could not be bound.
	bool ReinitializeNetwork(wxString& message);

	// The options' check, else the system's.
	bool IsNetworkAliveCheck() const;

	// CSearchListHost.
	bool IsKadRunning() const override;
	// Tells the files of the search that left it first, so that a file kept
	// again comes after its removal.
	void DeliverSearchResult(const CSearchFile& file) override;
	// Told through the event queue, or before the search's next result.
	void SearchResultRemoved(const CSearchFile& file) override;
	// Told through the event queue: the search manager is amid its walk.
	void SearchEnded(uint32 searchID) override;
	// Told through the event queue, once for the entries left out before
	// it is delivered.
	void EntriesLeftOut(uint32 searchID, uint64 leftOut) override;

	// Read-only views for tools.
	bool IsOpen() const { return m_initialised && !m_closed; }
	bool IsSocketBound() const;
	// The port the socket is bound to, 0 when it is not bound.
	uint16_t GetBoundPort() const;
	CSearchList* GetSearchList() const { return m_searchList.get(); }
	// Null when the socket could not be created.
	const CClientUDPSocket* GetClientSocket() const { return m_clientSocket.get(); }
	const CIPFilter* GetIPFilter() const { return m_ipFilter.get(); }

private:
	void LaunchKadEngine();
	// ReinitializeNetwork, reporting a failure to the options' receiver.
	void OpenNetwork();
	void ReportStartupProblem(const wxString& messages) const;
	void DestroyClientSocket();
	// Creates the socket on the address and port; null when it cannot bind.
	std::unique_ptr<CClientUDPSocket> BindClientSocket(uint32 ip, uint16 port);
	void RecoverFromContactLoss();
	// After the node's state changed: the next tick is a heartbeat.
	void WakeHeartbeat();
	// After a pass: opens the heartbeat for the work the node has due.
	void ScheduleHeartbeat();
	static bool HasRecentContact();

	void UDPSocket(wxSocketEvent& event);
	void OnHeartbeatTimer(CTimerEvent& event);
	void OnSearchEnded(CSearchEndedEvent& event);
	void OnEntriesLeftOut(CSearchLeftOutEvent& event);
	void OnSearchResultRemoved(CSearchResultRemovedEvent& event);
	// Tells the facade of the files that left the search and are not yet
	// told; false when its receiver stopped the search meanwhile.
	bool TellRemovedResults(uint32 searchID);

	const KadHostOptions m_options;
	SearchResultCallback m_callback = nullptr;
	SearchEndedCallback m_endedCallback = nullptr;
	SearchLeftOutCallback m_leftOutCallback = nullptr;
	// Searches with entries left out whose count is queued and not yet
	// told, and that count; Stop takes an id out.
	std::map<uint32, uint64> m_leftOutSearches;
	SearchResultRemovedCallback m_removedCallback = nullptr;
	// A file that left a search as the result callback named it.
	struct RemovedResult {
		wxString hashHex;
		uint64 fileSize;
	};
	// The files of each search that left it and are queued, not yet told,
	// oldest first; Stop takes an id out.
	std::map<uint32, std::vector<RemovedResult>> m_removedResults;
	// Searches whose end is queued and not yet told; Stop takes an id out.
	std::set<uint32> m_endedSearches;
	bool m_initialised = false;
	bool m_closed = false;
	bool m_wxInitialised = false;

	// What the node borrows while it runs.
	CHostPacketSender m_packetSender;
	CHostIPBlockCheck m_ipBlockCheck;
	CRunningFirewallTester m_firewallTester;
	Kademlia::CSearchManagerAnswers m_searchAnswers;
	std::unique_ptr<Kademlia::CSearchPublishHandlers> m_searchPublish;
	Kademlia::CKadNodeServices m_services;

	std::unique_ptr<CPeerRegistry> m_peers;
	std::unique_ptr<CThreadScheduler> m_scheduler;
	std::unique_ptr<CIPFilter> m_ipFilter;
	std::unique_ptr<CSearchList> m_searchList;
	std::unique_ptr<UploadBandwidthThrottler> m_throttler;
	std::unique_ptr<CClientUDPSocket> m_clientSocket;
	std::unique_ptr<CTimer> m_heartbeat;

	wxDECLARE_EVENT_TABLE();
};

#endif
