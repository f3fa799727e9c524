/*
 * Runs the process's single Kad node. Start builds the parts and wires them together, Process
 * drives them from a table of deadlines, and Stop takes them down in an order that keeps their
 * plain pointers to each other valid. Received datagrams pass through the packet entry to the UDP
 * listener, while the parts reach back to the node through CNode. HasDueWork applies the same
 * deadlines as Process without acting on them, so a change to one usually needs the same change in
 * the other.
 */
#include "kademlia/Kademlia.h"

#include "common/TextConversion.h"
#include "kademlia/KadIndexService.h"
#include "kademlia/KadNodeServices.h"
#include "kademlia/KadPreferences.h"
#include "kademlia/KadSearchService.h"
#include "kademlia/Preferences.h"
#include "kademlia/SearchHost.h"
#include "kademlia/UDPFirewallTester.h"
#include "net/KadHelloSender.h"
#include "net/KadListenerContext.h"
#include "net/KadUDPKey.h"
#include "net/KademliaUDPListener.h"
#include "net/Opcodes.h"
#include "routing/RoutingEnvironment.h"
#include "routing/RoutingZone.h"
#include "sockets/KadPacketEntry.h"
#include "utils/TickCount.h"

// Crypto++ offers MD4 under the Weak namespace only with this macro set, so it must stay above the
// include.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <crypto++/md4.h>

#include <wx/debug.h>

#include <cstdlib>
#include <ctime>

namespace Kademlia {

namespace {

// Periods of the schedule, in seconds.
const uint64 SELF_LOOKUP_DELAY = 180;
const uint64 SELF_LOOKUP_PERIOD = 14400;
const uint64 FIREWALL_RECHECK_PERIOD = 3600;
const uint64 CONSOLIDATION_PERIOD = 2700;
const uint64 EXTERN_PORT_PING_PERIOD = 15;
const uint64 LARGE_TIMER_PERIOD = 3600;
// At most one zone runs its large timer in this time.
const uint64 LARGE_TIMER_SLOT = 10;
const uint64 SMALL_TIMER_PERIOD = 60;
const uint64 SEARCH_STEP_PERIOD = 1;
// Without contact for this long a zone's large timer is due at once.
const sint64 LARGE_TIMER_STALE_CONTACT = 900;
// Longer than LARGE_TIMER_STALE_CONTACT on purpose of order: after 900 seconds of silence the
// zones' large timers come early, and at 1200 IsConnected turns false and bootstrapping may begin.
const sint64 CONTACT_TIMEOUT = 1200;
// Bootstrap pacing: strictly more than this since the last request, or at
// least the short gap while the routing table is empty.
const uint64 BOOTSTRAP_GAP = 15;
const uint64 BOOTSTRAP_GAP_EMPTY_TABLE = 2;
const uint32 PORT_ANSWER_SOURCES_WANTED = 3;

// Set early in Start and cleared at the end of Stop. In both phases it can be non-null while some
// parts are still null, so callers check the part they need as well.
CKademlia* instance = nullptr;

// Deadlines of the schedule; they outlive a node, as the next Start sets
// them again.
struct CSchedule {
	uint64 nextFirewallRecheck = 0;
	uint64 nextSelfLookup = 0;
	uint64 nextExternPortPing = 0;
	uint64 nextLargeTimerSlot = 0;
	uint64 nextSearchStep = 0;
	uint64 nextConsolidation = 0;
	uint64 lastBootstrap = 0;
};

CSchedule s_schedule;

// Searches, the large timer slot and the port ping are due at once; the own-ID lookup, firewall
// recheck and consolidation wait. A lastBootstrap of 0 means no request yet, which lets the first
// one go out without a gap.
void ResetSchedule(uint64 now)
{
	s_schedule.nextSearchStep = now;
	s_schedule.nextSelfLookup = now + SELF_LOOKUP_DELAY;
	s_schedule.nextLargeTimerSlot = now;
	s_schedule.nextFirewallRecheck = now + FIREWALL_RECHECK_PERIOD;
	s_schedule.nextConsolidation = now + CONSOLIDATION_PERIOD;
	s_schedule.nextExternPortPing = now;
	s_schedule.lastBootstrap = 0;
}

// Both are handed by address to the node's parts, so they live at file scope and are emptied only
// after those parts are gone.
BootstrapList s_bootstrapList;
ZoneTimerMap s_timerMap;

// Hands received datagrams to whichever node exists at the time.
class CNodePacketEntry : public CKadPacketEntry {
public:
	void ProcessPacket(const byte* data, uint32 length, uint32 ip, uint16 port, bool validReceiverKey,
		uint32 senderVerifyKey, uint32 senderKeyIP) override
	{
		CKademlia::ProcessPacket(data, length, ip, port, validReceiverKey, CKadUDPKey(senderVerifyKey, senderKeyIP));
	}
};

} // namespace

// What the node's parts reach of each other: the host's services, a hello
// path for the routing table (which exists before the listener) and the
// searches' view of the node.
class CKademlia::CNode : public CKadHelloSender, public CSearchHost {
public:
	explicit CNode(const CKadNodeServices& services) : services(services) {}

	void SendMyDetails(uint8 opcode, uint32 ip, uint16 port, uint8 contactVersion, const CKadUDPKey& receiverKey,
		const CUInt128* targetID, bool requestAck) override
	{
		// Calls made before the listener is built or after it is destroyed are dropped silently.
		if (instance && instance->m_udpListener) {
			instance->m_udpListener->SendMyDetails(opcode, ip, port, contactVersion, receiverKey, targetID,
				requestAck);
		}
	}

	CRoutingZone* GetRoutingZone() override { return instance ? instance->m_routingZone.get() : nullptr; }

	CUInt128 GetOwnKadID() const override
	{
		return instance && instance->m_prefs ? instance->m_prefs->GetKadID() : CUInt128();
	}

	CUInt128 KeywordHash(const wxString& word) const override { return CKademlia::KeywordHash(word); }

	void SendKadPacket(const CKadMemFile& payload, uint8 opcode, uint32 ip, uint16 port,
		const CKadUDPKey& receiverKey, const CUInt128* targetID) override
	{
		if (instance && instance->m_udpListener) {
			instance->m_udpListener->SendKadPacket(payload, opcode, ip, port, receiverKey, targetID);
		}
	}

	void SetOwnIdLookupDone() override
	{
		if (instance && instance->m_prefs) {
			instance->m_prefs->SetOwnIdLookupDone();
		}
	}

	CSearchList* GetSearchList() override { return services.searchList; }

	// A copy, so the caller's struct need not outlive Start; the objects its pointers name must.
	const CKadNodeServices services;
};

// Defined here, where CNode and the other parts are complete types, as deleting them through smart
// pointers requires.
CKademlia::~CKademlia() = default;

// Only one node can exist: a call while there is one leaves it untouched and destroys the prefs
// passed in.
void CKademlia::Start(std::unique_ptr<CKadPreferences> prefs, const CKadNodeServices& services)
{
	if (instance) {
		wxASSERT(instance->m_running);
		wxASSERT(instance->m_prefs);
		return;
	}

	ResetSchedule(GetKadTimeSeconds());
	std::srand(static_cast<unsigned>(std::time(nullptr)));

	instance = new CKademlia;
	instance->m_node.reset(new CNode(services));
	instance->m_prefs = std::move(prefs);
	thePrefs::SetKadPreferences(instance->m_prefs.get());
	// Needs instance, m_node and m_prefs in place, because the parts are given m_node and m_prefs
	// and CNode's methods go through instance.
	instance->BuildParts(services);
	services.searches->SetSearchHost(instance->m_node.get());
	// Set last: until here IsRunning is false, so Process does nothing and IsLanMode answers false
	// without touching a routing table that may not exist yet.
	instance->m_running = true;
}

// The listener is built last because its context takes plain pointers to the firewall tester and
// the routing table; Stop therefore destroys it before either of them.
void CKademlia::BuildParts(const CKadNodeServices& services)
{
	m_firewallTester.reset(new CUDPFirewallTester(*services.firewallLookups, &CKademlia::IsLanMode));

	if (services.createIndex) {
		m_indexed = services.createIndex();
	}

	CRoutingEnvironment environment;
	environment.settings = &thePrefs::NodeSettings();
	environment.ipFilter = services.ipFilter;
	// The listener comes after the table; hellos reach it through the node.
	environment.helloSender = m_node.get();
	environment.lookupStarter = services.searches;
	environment.timerMap = &s_timerMap;
	environment.bootstrapList = &s_bootstrapList;
	if (!thePrefs::GetDataDir().empty()) {
		environment.nodesDatPath = thePrefs::GetDataDir() + wxT("nodes.dat");
	}
	m_routingZone.reset(new CRoutingZone(environment));

	CKadListenerContext context;
	context.prefs = m_prefs.get();
	context.routingZone = m_routingZone.get();
	context.socket = services.socket;
	context.peers = services.peers;
	context.firewallTester = m_firewallTester.get();
	context.searches = services.searches;
	context.bootstrapList = &s_bootstrapList;
	context.isLanMode = &CKademlia::IsLanMode;
	context.searchPublish = services.searchPublish;
	m_udpListener.reset(new CKademliaUDPListener(context));
}

void CKademlia::Stop()
{
	if (!IsRunning()) {
		return;
	}
	// Cleared first, so that anything calling back during the teardown sees a stopped node and
	// IsLanMode no longer reaches for the routing table.
	instance->m_running = false;

	const CKadNodeServices& services = instance->m_node->services;
	instance->m_firewallTester->Reset();
	// Searches end while their host, the listener and the routing table still exist; only then is
	// the host withdrawn.
	services.searches->EndAllSearches();
	services.searches->SetSearchHost(nullptr);

	instance->m_udpListener.reset();
	// The root writes nodes.dat, the index its three files.
	instance->m_routingZone.reset();
	instance->m_indexed.reset();
	instance->m_firewallTester.reset();
	// thePrefs must let go of the preferences before they are destroyed below.
	thePrefs::SetKadPreferences(nullptr);
	// Writes preferencesKad.dat.
	instance->m_prefs.reset();

	// Also destroys m_node and with it the services referred to above, which must not be used
	// after this.
	delete instance;
	instance = nullptr;

	s_bootstrapList.clear();
	s_timerMap.clear();
}

void CKademlia::Process()
{
	if (!IsRunning()) {
		return;
	}
	wxASSERT(instance->m_prefs != 0);
	const uint64 now = GetKadTimeSeconds();
	CSchedule& schedule = s_schedule;
	const CKadNodeServices& services = instance->m_node->services;

	if (now >= schedule.nextFirewallRecheck) {
		instance->RecheckFirewall(now);
	}

	if (now >= schedule.nextSelfLookup) {
		services.searches->StartOwnIdLookup(instance->m_prefs->GetKadID());
		// Counted from now rather than from the missed deadline, so a long pause causes one lookup
		// and not a burst. Due at 1000 but run at 1500, the next one is at 15900.
		schedule.nextSelfLookup = now + SELF_LOOKUP_PERIOD;
	}

	if (now >= schedule.nextExternPortPing) {
		instance->PingForExternPort(now);
	}

	instance->RunZoneTimers(now);

	if (now >= schedule.nextSearchStep) {
		services.searches->ServiceSearches();
		schedule.nextSearchStep = now + SEARCH_STEP_PERIOD;
	}

	if (now >= schedule.nextConsolidation) {
		instance->m_routingZone->MergeSparseZones();
		schedule.nextConsolidation = now + CONSOLIDATION_PERIOD;
	}

	// The index keeps its own clean-up deadline; it is not left to wait for
	// the next search that reaches it.
	if (instance->m_indexed) {
		instance->m_indexed->Clean();
	}

	instance->Bootstrap(now);

	instance->m_udpListener->ExpireNodeIdRequests();
}

// Tells whether a Process pass would find work. Some deadlines stay in the past while their task
// is not wanted, such as the port ping, so those also need the task's own condition here, or this
// would report work on every call.
bool CKademlia::HasDueWork()
{
	if (!IsRunning()) {
		return false;
	}
	const uint64 now = GetKadTimeSeconds();
	const CSchedule& schedule = s_schedule;
	if (now >= schedule.nextFirewallRecheck && !IsLanMode()) {
		return true;
	}
	// The search step falls due every second, so this alone makes the answer true about once a
	// second.
	if (now >= schedule.nextSelfLookup || now >= schedule.nextSearchStep || now >= schedule.nextConsolidation) {
		return true;
	}
	if (now >= schedule.nextExternPortPing && instance->WantsExternPortPing()) {
		return true;
	}
	if (instance->HasDueZoneTimer(now) || instance->WantsBootstrap(now)) {
		return true;
	}
	return instance->m_indexed && instance->m_indexed->IsCleanDue(now);
}

// Process expires node ID requests on every pass without a deadline in the schedule, so HasDueWork
// does not cover them; their next expiry is reported here. The result is 0 when no node runs.
uint64 CKademlia::NextTickDeadline()
{
	return IsRunning() ? instance->m_udpListener->NextNodeIdRequestExpiry() : 0;
}

void CKademlia::RecheckFirewall(uint64 now)
{
	// In LAN mode the deadline is left in the past, so the recheck happens on the first pass after
	// that mode ends.
	if (!m_prefs || IsLanMode()) {
		return;
	}
	m_prefs->StartFirewallRecheck();
	m_firewallTester->ReCheckFirewallUDP();
	s_schedule.nextFirewallRecheck = now + FIREWALL_RECHECK_PERIOD;
}

bool CKademlia::WantsExternPortPing() const
{
	// CKadPreferences fills its source list up to three once two sources agree on a port, so this
	// count also ends the pings after an early match.
	return m_firewallTester->IsCheckPending() && m_prefs->GetExternPortAnswerSources() < PORT_ANSWER_SOURCES_WANTED;
}

void CKademlia::PingForExternPort(uint64 now)
{
	if (!WantsExternPortPing()) {
		return;
	}
	const CContact* contact = m_routingZone->PickRandomContact(CContact::TYPE_NEW, 6);
	if (contact) {
		m_udpListener->SendEmptyPacket(KADEMLIA2_PING, contact->GetIPAddress(), contact->GetUDPPort(),
			contact->GetUDPKey(), &contact->GetClientID());
	}
	// Moved on even when no contact was found; the next attempt then waits 15 seconds.
	s_schedule.nextExternPortPing = now + EXTERN_PORT_PING_PERIOD;
}

bool CKademlia::IsContactStale(uint64 now) const
{
	const sint64 lastContact = m_prefs->GetLastContact();
	// A node that never had contact is not stale, so its zones keep their own deadlines. The
	// subtraction is signed: a last contact in the future gives a negative age and is not stale
	// either.
	return lastContact != 0 && static_cast<sint64>(now) - lastContact > LARGE_TIMER_STALE_CONTACT;
}

// Stale contact overrides the zone's own deadline but not the shared slot, so even then the zones
// take turns 10 seconds apart.
bool CKademlia::IsLargeTimerDue(const CRoutingZone& zone, uint64 now, bool contactStale)
{
	return now >= s_schedule.nextLargeTimerSlot && (now >= zone.GetNextLargeTimer() || contactStale);
}

bool CKademlia::HasDueZoneTimer(uint64 now) const
{
	const bool contactStale = IsContactStale(now);
	for (const auto& entry : s_timerMap) {
		const CRoutingZone* zone = entry.second;
		// A large timer that starts nothing leaves its deadlines unmoved, so the deadline alone
		// would keep reporting work; WantsRandomLookup is asked too.
		if ((IsLargeTimerDue(*zone, now, contactStale) && zone->WantsRandomLookup())
			|| now >= zone->GetNextSmallTimer()) {
			return true;
		}
	}
	return false;
}

void CKademlia::RunZoneTimers(uint64 now)
{
	const bool contactStale = IsContactStale(now);
	// Neither timer adds or removes zones.
	for (const auto& entry : s_timerMap) {
		CRoutingZone* zone = entry.second;
		if (IsLargeTimerDue(*zone, now, contactStale)) {
			// Only a timer that did something uses up the slot. At 5000 that sets this zone's next
			// run to 8600 and the slot to 5010, which holds back the remaining zones in this loop;
			// after a false result the next zone may still take the slot.
			if (zone->OnLargeTimer()) {
				zone->SetNextLargeTimer(now + LARGE_TIMER_PERIOD);
				s_schedule.nextLargeTimerSlot = now + LARGE_TIMER_SLOT;
			}
		}
		if (now >= zone->GetNextSmallTimer()) {
			zone->OnSmallTimer();
			zone->SetNextSmallTimer(now + SMALL_TIMER_PERIOD);
		}
	}
}

bool CKademlia::WantsBootstrap(uint64 now) const
{
	if (IsConnected() || s_bootstrapList.empty()) {
		return false;
	}
	if (s_schedule.lastBootstrap == 0) {
		return true;
	}
	const uint64 sinceLast = now - s_schedule.lastBootstrap;
	const bool tableEmpty = m_routingZone->CountContacts() == 0;
	// With contacts in the table the next request goes out after 16 whole seconds, with an empty
	// table after 2.
	return sinceLast > BOOTSTRAP_GAP || (tableEmpty && sinceLast >= BOOTSTRAP_GAP_EMPTY_TABLE);
}

void CKademlia::Bootstrap(uint64 now)
{
	if (!WantsBootstrap(now)) {
		return;
	}
	// Taken off the list before use, so each entry is tried once; the local pointer keeps the
	// contact alive for the call below. WantsBootstrap has already ruled out an empty list.
	const std::unique_ptr<CContact> contact = std::move(s_bootstrapList.front());
	s_bootstrapList.pop_front();
	s_schedule.lastBootstrap = now;
	m_udpListener->Bootstrap(contact->GetIPAddress(), contact->GetUDPPort(), contact->GetVersion(),
		&contact->GetClientID());
}

void CKademlia::ProcessPacket(const byte* data, uint32 length, uint32 ip, uint16 port, bool validReceiverKey,
	const CKadUDPKey& senderKey)
{
	if (instance && instance->m_udpListener) {
		instance->m_udpListener->ProcessPacket(data, length, ip, port, validReceiverKey, senderKey);
	}
}

CKadPacketEntry& CKademlia::PacketEntry()
{
	// One object for the life of the process, so a reference to it stays valid across Stop and the
	// next Start.
	static CNodePacketEntry entry;
	return entry;
}

bool CKademlia::IsRunning()
{
	return instance && instance->m_running;
}

bool CKademlia::IsConnected()
{
	if (!instance || !instance->m_prefs) {
		return false;
	}
	// 0 stands for never contacted and must be tested apart, since the subtraction would otherwise
	// treat it as a real time. An age of 1199 seconds is still connected, 1200 is not.
	const sint64 lastContact = instance->m_prefs->GetLastContact();
	if (lastContact == 0) {
		return false;
	}
	// A last contact in the future counts as recent.
	return static_cast<sint64>(GetKadTimeSeconds()) - lastContact < CONTACT_TIMEOUT;
}

// The running test comes first because it guards the use of instance and its routing table.
bool CKademlia::IsLanMode()
{
	// The LAN filter is always on: no rule of the LAN mode ever applies.
	return IsRunning() && !thePrefs::FilterLanIPs() && instance->m_routingZone->IsAllLan();
}

CKadPreferences* CKademlia::GetPreferences()
{
	return instance ? instance->m_prefs.get() : nullptr;
}

CRoutingZone* CKademlia::GetRoutingZone()
{
	// The assertion is for debug builds; elsewhere the caller gets null when there is no node or
	// no table.
	wxASSERT(instance && instance->m_routingZone);
	return instance ? instance->m_routingZone.get() : nullptr;
}

CKademliaUDPListener* CKademlia::GetUDPListener()
{
	wxASSERT(instance && instance->m_udpListener);
	return instance ? instance->m_udpListener.get() : nullptr;
}

CUDPFirewallTester* CKademlia::GetUDPFirewallTester()
{
	return instance ? instance->m_firewallTester.get() : nullptr;
}

CKadIndexService* CKademlia::GetIndexed()
{
	wxASSERT(instance && instance->m_indexed);
	return instance ? instance->m_indexed.get() : nullptr;
}

CUInt128 CKademlia::KeywordHash(const wxString& word)
{
	const std::string bytes = WideToCharBuffer(word);
	byte digest[CryptoPP::Weak::MD4::DIGESTSIZE];
	CryptoPP::Weak::MD4().CalculateDigest(digest, reinterpret_cast<const byte*>(bytes.data()), bytes.size());
	CUInt128 hash;
	// The first digest byte becomes the most significant one of the ID. Searches get their hash
	// through CNode from here as well, so changing the byte order or text conversion would move
	// every keyword to another target.
	hash.SetValueBE(digest);
	return hash;
}

} // namespace Kademlia
