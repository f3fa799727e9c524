// Feeds hostile datagrams to the Kad UDP listener's entry point, on a node
// with a real routing table and preferences. Every answer opcode finds a
// matching request, so the answer handlers read their payloads too. A bad
// datagram must end in a Kad exception, never in a crash, an overflow or a
// huge allocation.
//
// Input: byte 0 picks the sender (low 3 bits), the receiver-key flag (bit 3)
// and a LAN sender (bit 4: 10.0.0.x, whose publishes are stored whatever
// their distance); the rest is the datagram from the protocol byte on.

#include "common/KadAssert.h"
#include "common/KadException.h"
#include "common/KadPlainText.h"
#include "kademlia/Indexed.h"
#include "kademlia/KadPreferences.h"
#include "kademlia/RoutingLookupStarter.h"
#include "kademlia/Preferences.h"
#include "net/KadFirewallCheckPeers.h"
#include "net/KadLookupResults.h"
#include "net/KadPacketSender.h"
#include "net/KadSearchAnswers.h"
#include "net/KadUDPFirewallTest.h"
#include "net/KademliaUDPListener.h"
#include "net/Opcodes.h"
#include "net/SearchPublishHandlers.h"
#include "platform/Clock.h"
#include "routing/RoutingZone.h"
#include "sockets/KadNodeSettings.h"
#include "sockets/Packet.h"
#include "tags/Tag.h"
#include "utils/IPBlockCheck.h"

#include <memory>

using namespace Kademlia;

namespace {

class Settings : public CKadNodeSettings {
public:
	explicit Settings(const CUInt128& id) : m_id(id) {}
	bool IsUDPEnabled() const override { return true; }
	uint16 GetMaxUpload() const override { return 0; }
	bool IsClientCryptLayerSupported() const override { return true; }
	uint32 GetPublicIP() const override { return 0; }
	CMD4Hash GetUserHash() const override { return CMD4Hash(); }
	bool HasKadPreferences() const override { return true; }
	CUInt128 GetKadID() const override { return m_id; }
	uint32 ComputeUdpVerifyKey(uint32 ip) const override { return ip | 1; }

private:
	CUInt128 m_id;
};

class NoFilter : public CIPBlockCheck {
public:
	bool IsBlockedIP(uint32) const override { return false; }
};

class NoHellos : public CKadHelloSender {
public:
	void SendMyDetails(uint8, uint32, uint16, uint8, const CKadUDPKey&, const CUInt128*, bool) override {}
};

class NoLookups : public CRoutingLookupStarter {
public:
	void StartRoutingLookup(const CUInt128&) override {}
};

class DropSocket : public CKadPacketSender {
public:
	void SendPacket(std::unique_ptr<CPacket>, uint32, uint16, const CUInt128*, uint32, KadSendPriority) override {}
};

class AllPeersAsked : public CKadFirewallCheckPeers {
public:
	void AddFirewallCheckRequest(uint32) override {}
	bool TakeFirewallCheckRequest(uint32) override { return true; }
	uint8 GetBuddyStatus() const override { return 0; }
};

class Tester : public CKadUDPFirewallTest {
public:
	bool IsFirewalledUDP() override { return false; }
	bool IsVerified() const override { return true; }
	bool IsCycleStarted() const override { return true; }
	uint8 GetFinishedChecks() const override { return 0; }
	void MarkCycleStarted() override {}
	void OfferTestContact(const CUInt128&, uint32, uint16, uint16, const CUInt128&, uint8) override {}
	void QueryNextClient() override {}
	void SetUDPFWCheckResult(uint32, uint16, bool, bool) override {}
};

class Searches : public CKadLookupResults {
public:
	void StartFirewallCheckLookup() override {}
	// Every other target feeds the firewall test.
	bool IsFirewallCheckTarget(const CUInt128& target) const override { return target.GetBitNumber(127) != 0; }
	void DeliverNodeResponse(const CUInt128&, uint32, uint16, LookupContactList) override {}
};

// Every sender was asked; results are looked at as a search would.
class Answers : public CKadSearchAnswers {
public:
	bool ExpectsKeywordAnswer(const CUInt128&, uint32, uint16) const override { return true; }
	void HandleResult(const CUInt128&, const CUInt128&, const TagPtrList& tags) override
	{
		for (const CTag* tag : tags) {
			seen += tag->GetName().length();
		}
	}
	size_t seen = 0;
};

// One node for the whole run.
struct Node {
	Node()
		: clocks(1000000, 100000)
	{
		thePrefs::Load(wxString());
		prefs.reset(new CKadPreferences());
		thePrefs::SetKadPreferences(prefs.get());
		settings.reset(new Settings(prefs->GetKadID()));
		CRoutingEnvironment environment;
		environment.settings = settings.get();
		environment.ipFilter = &filter;
		environment.helloSender = &hellos;
		environment.lookupStarter = &lookups;
		environment.timerMap = &timerMap;
		environment.bootstrapList = &bootstrapList;
		zone.reset(new CRoutingZone(environment));
		CKadListenerContext context;
		context.prefs = prefs.get();
		context.routingZone = zone.get();
		context.socket = &socket;
		context.ipFilter = &filter;
		context.peers = &peers;
		context.firewallTester = &tester;
		context.searches = &searches;
		context.bootstrapList = &bootstrapList;
		// No data folder: the index reads and writes no files.
		index.reset(new CIndexed(wxString(), prefs->GetKadID()));
		CSearchPublishContext handlerContext;
		handlerContext.index = [this] { return index.get(); };
		handlerContext.ownKadID = [this] { return prefs->GetKadID(); };
		handlerContext.firewallTester = &tester;
		handlerContext.searches = &answers;
		handlers.reset(new CSearchPublishHandlers(handlerContext));
		context.searchPublish = handlers.get();
		listener.reset(new CKademliaUDPListener(context));
	}

	platform::ScopedFakeClocks clocks;
	std::unique_ptr<CKadPreferences> prefs;
	std::unique_ptr<Settings> settings;
	NoFilter filter;
	NoHellos hellos;
	NoLookups lookups;
	ZoneTimerMap timerMap;
	BootstrapList bootstrapList;
	std::unique_ptr<CRoutingZone> zone;
	DropSocket socket;
	AllPeersAsked peers;
	Tester tester;
	Searches searches;
	std::unique_ptr<CIndexed> index;
	Answers answers;
	std::unique_ptr<CSearchPublishHandlers> handlers;
	std::unique_ptr<CKademliaUDPListener> listener;
};

const uint8 kRequests[] = {KADEMLIA2_BOOTSTRAP_REQUEST, KADEMLIA2_HELLO_REQUEST, KADEMLIA2_HELLO_ANSWER,
	KADEMLIA2_LOOKUP_REQUEST, KADEMLIA_FIND_BUDDY_REQUEST, KADEMLIA2_PING, KADEMLIA_NOTES_SEARCH_REQUEST,
	KADEMLIA_PUBLISH_REQUEST, KADEMLIA2_KEYWORD_PUBLISH_REQUEST, KADEMLIA2_SOURCE_PUBLISH_REQUEST,
	KADEMLIA2_NOTES_PUBLISH_REQUEST};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static Node* node = [] {
		InstallKadAssertHandler();
		return new Node();
	}();
	if (size < 1) {
		return 0;
	}
	// Public addresses 11.0.0.1 to 11.0.0.8, or LAN ones 10.0.0.1 to 10.0.0.8.
	const uint32 ip = ((data[0] & 0x10) ? (10u << 24) : (11u << 24)) | ((data[0] & 0x07u) + 1);
	const bool validKey = (data[0] & 0x08) != 0;
	// A minute apart: the flood limits never refuse, the requests stay live.
	node->clocks.AdvanceMs(60000);
	node->clocks.AdvanceSeconds(60);
	for (uint8 opcode : kRequests) {
		node->listener->TrackOutgoingRequest(ip, opcode);
	}
	try {
		node->listener->ProcessPacket(data + 1, uint32(size - 1), ip, 4672, validKey, CKadUDPKey(0x55, 0x0100000B));
	} catch (const CKadException&) {
	} catch (const CKadPlainText&) {
	}
	return 0;
}
