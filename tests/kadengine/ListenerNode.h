#ifndef TESTS_KADENGINE_LISTENERNODE_H
#define TESTS_KADENGINE_LISTENERNODE_H

// Stand-ins for what the Kad UDP listener uses of the node: a socket that
// keeps every packet it is given or one that only counts, the peer
// registry's firewall-check list, a UDP firewall tester, a search manager
// and search-publish handlers that only record; and ListenerNode, which
// wires a listener to them. Free of the test framework, so benchmarks and
// fuzz targets use them too.

#include "RoutingTestSupport.h"

#include "kademlia/Indexed.h"
#include "kademlia/KadPreferences.h"
#include "kademlia/Preferences.h"
#include "net/KadFirewallCheckPeers.h"
#include "net/KadFirewallTester.h"
#include "net/KadLookupResults.h"
#include "net/KadPacketSender.h"
#include "net/KadSearchAnswers.h"
#include "net/KadSearchPublishHandler.h"
#include "net/KademliaUDPListener.h"
#include "net/SearchPublishHandlers.h"
#include "platform/Clock.h"
#include "sockets/Packet.h"

#include <zlib.h>

#include <memory>
#include <random>
#include <vector>

namespace listenertest {

// A name of count random lower-case letters (files whose names no search
// expression can shorten).
inline wxString RandomLetters(std::mt19937& random, size_t count)
{
	std::uniform_int_distribution<int> letter(0, 25);
	wxString name;
	for (size_t i = 0; i < count; ++i) {
		name += wxUniChar('a' + letter(random));
	}
	return name;
}

using Kademlia::CContact;
using Kademlia::CKademliaUDPListener;
using Kademlia::CKadPreferences;
using Kademlia::CUInt128;

typedef std::vector<byte> Bytes;

// One packet as the socket was given it; payload unpacked.
struct SentDatagram {
	uint8 protocol;
	uint8 opcode;
	Bytes payload;
	// The wire bytes of the plain datagram: protocol, opcode, payload as sent.
	Bytes wire;
	uint32 ip; // network byte order
	uint16 port;
	bool hasTarget;
	CUInt128 target;
	uint32 key;
	KadSendPriority priority;
};

// Keeps every packet, or (dropping set) drops them as a full queue does.
class FakeSocket : public Kademlia::CKadPacketSender {
public:
	bool SendPacket(std::unique_ptr<CPacket> packet, uint32 ip, uint16 port, const CUInt128* targetID,
		uint32 receiverVerifyKey, KadSendPriority priority) override
	{
		if (dropping) {
			++dropped;
			return false;
		}
		SentDatagram sent;
		sent.priority = priority;
		sent.protocol = packet->GetProtocol();
		sent.opcode = packet->GetOpCode();
		const byte* header = packet->GetUDPHeader();
		sent.wire.assign(header, header + 2);
		sent.wire.insert(sent.wire.end(), packet->GetDataBuffer(), packet->GetDataBuffer() + packet->GetPacketSize());
		sent.payload.assign(packet->GetDataBuffer(), packet->GetDataBuffer() + packet->GetPacketSize());
		if (sent.protocol == KAD_PACKED_PROTOCOL) {
			sent.payload = Inflate(sent.payload);
		}
		sent.ip = ip;
		sent.port = port;
		sent.hasTarget = targetID != nullptr;
		sent.target = targetID ? *targetID : CUInt128();
		sent.key = receiverVerifyKey;
		sent_.push_back(sent);
		return true;
	}

	static Bytes Inflate(const Bytes& packed)
	{
		Bytes out(65536);
		uLongf size = out.size();
		if (uncompress(out.data(), &size, packed.data(), packed.size()) != Z_OK) {
			return Bytes();
		}
		out.resize(size);
		return out;
	}

	std::vector<SentDatagram> OfOpcode(uint8 opcode) const
	{
		std::vector<SentDatagram> result;
		for (const SentDatagram& d : sent_) {
			if (d.opcode == opcode) {
				result.push_back(d);
			}
		}
		return result;
	}

	std::vector<SentDatagram> sent_;
	bool dropping = false;
	size_t dropped = 0;
};

// Counts what would go out; the packets are built as for real, then freed.
class CountingSocket : public Kademlia::CKadPacketSender {
public:
	bool SendPacket(std::unique_ptr<CPacket> packet, uint32, uint16, const CUInt128* targetID, uint32 receiverVerifyKey,
		KadSendPriority) override
	{
		bytes += packet->GetPacketSize();
		// Header, and the obfuscation layer when there is a key.
		wireBytes += 2 + packet->GetPacketSize() + (targetID || receiverVerifyKey ? 16 : 0);
		++packets;
		return true;
	}
	uint64 bytes = 0;
	uint64 wireBytes = 0;
	uint64 packets = 0;
};

class FakePeers : public Kademlia::CKadFirewallCheckPeers {
public:
	void AddFirewallCheckRequest(uint32 ip) override { requests.push_back(ip); }
	bool TakeFirewallCheckRequest(uint32 ip) override
	{
		if (everyoneAsked) {
			return true;
		}
		for (auto it = requests.begin(); it != requests.end(); ++it) {
			if (*it == ip) {
				requests.erase(it);
				return true;
			}
		}
		return false;
	}
	uint8 GetBuddyStatus() const override { return buddyStatus; }

	std::vector<uint32> requests;
	uint8 buddyStatus = 0;
	// Every answer counts as asked for.
	bool everyoneAsked = false;
};

struct OfferedContact {
	CUInt128 id;
	uint32 ip;
	uint16 udpPort;
	uint16 tcpPort;
	CUInt128 distanceBase;
	uint8 version;
};

struct CheckResult {
	uint32 ip;
	uint16 port;
	bool succeeded;
	bool cancelled;
};

class FakeFirewallTester : public Kademlia::CKadFirewallTester {
public:
	bool IsFirewalledUDP() override { return firewalled; }
	bool IsVerified() const override { return verified; }
	bool IsCycleStarted() const override { return started; }
	uint8 GetFinishedChecks() const override { return finished; }
	void MarkCycleStarted() override
	{
		started = true;
		++markCount;
	}
	void OfferTestContact(const CUInt128& clientID, uint32 ip, uint16 udpPort, uint16 tcpPort,
		const CUInt128& distanceBase, uint8 version) override
	{
		offered.push_back({clientID, ip, udpPort, tcpPort, distanceBase, version});
	}
	void QueryNextClient() override { ++queryNextCount; }
	void SetUDPFWCheckResult(uint32 ip, uint16 port, bool succeeded, bool cancelled) override
	{
		results.push_back({ip, port, succeeded, cancelled});
	}

	bool firewalled = false;
	bool verified = false;
	bool started = false;
	uint8 finished = 0;
	int markCount = 0;
	int queryNextCount = 0;
	std::vector<OfferedContact> offered;
	std::vector<CheckResult> results;
};

struct DeliveredResponse {
	CUInt128 target;
	uint32 ip;
	uint16 port;
	std::vector<CUInt128> ids;
};

class FakeSearches : public Kademlia::CKadLookupResults {
public:
	void StartFirewallCheckLookup() override { ++firewallLookups; }
	bool IsFirewallCheckTarget(const CUInt128& target) const override
	{
		return hasFirewallTarget && target == firewallTarget;
	}
	void DeliverNodeResponse(const CUInt128& target, uint32 ip, uint16 port,
		Kademlia::LookupContactList results) override
	{
		DeliveredResponse response{target, ip, port, {}};
		for (const auto& contact : results) {
			response.ids.push_back(contact->GetClientID());
		}
		delivered.push_back(response);
	}

	int firewallLookups = 0;
	bool hasFirewallTarget = false;
	CUInt128 firewallTarget;
	std::vector<DeliveredResponse> delivered;
};

struct HandedOn {
	uint8 opcode;
	Bytes payload;
	uint32 ip;
	uint16 port;
};

class RecordingSearchPublish : public Kademlia::CKadSearchPublishHandler {
public:
	void ProcessSearchPublishPacket(CKademliaUDPListener&, uint8 opcode, const byte* data, uint32 length,
		uint32 ip, uint16 port, bool, const CKadUDPKey&) override
	{
		handed.push_back({opcode, Bytes(data, data + length), ip, port});
	}
	std::vector<HandedOn> handed;
};

// No search waits for a keyword answer.
class NoSearchAnswers : public Kademlia::CKadSearchAnswers {
public:
	bool ExpectsKeywordAnswer(const CUInt128&, uint32, uint16) const override { return false; }
	void HandleResult(const CUInt128&, const CUInt128&, const TagPtrList&, uint32) override {}
};

// The node around a UDP listener: real node preferences (of the node
// settings loaded before Start) and a real routing table on fake clocks,
// the stand-ins above for the rest. AddSearchPublish adds the real search
// and publish handlers over an index of its own. Stop (or the destructor)
// takes it down in order.
class ListenerNode {
public:
	ListenerNode() = default;
	~ListenerNode() { Stop(); }
	ListenerNode(const ListenerNode&) = delete;
	ListenerNode& operator=(const ListenerNode&) = delete;

	// sendTo: the listener's socket; null: the recording one below.
	void Start(uint64 startMs, uint64 startSeconds, Kademlia::CKadPacketSender* sendTo = nullptr)
	{
		clocks.reset(new platform::ScopedFakeClocks(startMs, startSeconds));
		prefs.reset(new CKadPreferences());
		thePrefs::SetKadPreferences(prefs.get());
		ownID = prefs->GetKadID();
		routing.reset(new routingtest::RoutingHarness(ownID));
		routing->Create();
		context.prefs = prefs.get();
		context.routingZone = &routing->Root();
		context.socket = sendTo != nullptr ? sendTo : &socket;
		context.peers = &peers;
		context.firewallTester = &tester;
		context.searches = &searches;
		context.bootstrapList = &routing->bootstrapList;
		listener.reset(new CKademliaUDPListener(context));
	}

	// The index keeps its files in dataDir; none when it is empty.
	void AddSearchPublish(Kademlia::CKadSearchAnswers& answers, const wxString& dataDir = wxString())
	{
		index.reset(new Kademlia::CIndexed(dataDir, ownID));
		Kademlia::CSearchPublishContext publish;
		publish.index = [this] { return index.get(); };
		publish.ownKadID = [this] { return ownID; };
		publish.firewallTester = &tester;
		publish.searches = &answers;
		handlers.reset(new Kademlia::CSearchPublishHandlers(publish));
		context.searchPublish = handlers.get();
		listener.reset(new CKademliaUDPListener(context));
	}

	void Stop()
	{
		listener.reset();
		handlers.reset();
		index.reset();
		routing.reset();
		if (prefs) {
			thePrefs::SetKadPreferences(nullptr);
			prefs.reset();
		}
		clocks.reset();
	}

	std::unique_ptr<platform::ScopedFakeClocks> clocks;
	std::unique_ptr<CKadPreferences> prefs;
	std::unique_ptr<routingtest::RoutingHarness> routing;
	FakeSocket socket;
	FakePeers peers;
	FakeFirewallTester tester;
	FakeSearches searches;
	Kademlia::CKadListenerContext context;
	std::unique_ptr<Kademlia::CIndexed> index;
	std::unique_ptr<Kademlia::CSearchPublishHandlers> handlers;
	std::unique_ptr<CKademliaUDPListener> listener;
	CUInt128 ownID;
};

} // namespace listenertest

#endif
