// Datagrams per second through the Kad UDP listener's entry point, no
// sockets: hello requests (record parsed, contact added or refreshed, answer,
// ping and firewall check built), node-lookup requests against a table of
// 2,000 contacts, and pings. Senders cycle over many public addresses so that
// the flood limits let every datagram through.
//
// Then the worst a request can make the node send: answer bytes on the wire
// per request byte for a 20-byte keyword search whose keyword holds 300
// files with long names of random letters.

#include "kademlia/KadPreferences.h"
#include "kademlia/Preferences.h"
#include "kademlia/RoutingLookupStarter.h"
#include "files/KadMemFile.h"
#include "kademlia/Indexed.h"
#include "kademlia/KeyEntry.h"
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
#include "utils/TickCount.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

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

// Counts what would go out; the packets themselves are built as for real.
class CountingSocket : public CKadPacketSender {
public:
	void SendPacket(std::unique_ptr<CPacket> packet, uint32, uint16, const CUInt128* targetID, uint32 key,
		KadSendPriority) override
	{
		bytes += packet->GetPacketSize();
		// Header, and the obfuscation layer when there is a key.
		wireBytes += 2 + packet->GetPacketSize() + (targetID || key ? 16 : 0);
		++packets;
	}
	uint64 bytes = 0;
	uint64 wireBytes = 0;
	uint64 packets = 0;
};

class Peers : public CKadFirewallCheckPeers {
public:
	void AddFirewallCheckRequest(uint32) override {}
	bool TakeFirewallCheckRequest(uint32) override { return false; }
	uint8 GetBuddyStatus() const override { return 0; }
};

class Tester : public CKadUDPFirewallTest {
public:
	bool IsFirewalledUDP() override { return false; }
	bool IsVerified() const override { return false; }
	bool IsCycleStarted() const override { return true; }
	uint8 GetFinishedChecks() const override { return 0; }
	void MarkCycleStarted() override {}
	void OfferTestContact(const CUInt128&, uint32, uint16, uint16, const CUInt128&, uint8) override {}
	void QueryNextClient() override {}
	void SetUDPFWCheckResult(uint32, uint16, bool, bool) override {}
};

class NoSearches : public CKadSearchAnswers {
public:
	bool ExpectsKeywordAnswer(const CUInt128&, uint32, uint16) const override { return false; }
	void HandleResult(const CUInt128&, const CUInt128&, const TagPtrList&) override {}
};

class Searches : public CKadLookupResults {
public:
	void StartFirewallCheckLookup() override {}
	bool IsFirewallCheckTarget(const CUInt128&) const override { return false; }
	void DeliverNodeResponse(const CUInt128&, uint32, uint16, LookupContactList) override {}
};

uint32 PublicIP(uint32 n)
{
	return (11u << 24) | ((n & 0xFFFF) << 8) | (1 + ((n >> 16) & 0x7F));
}

CUInt128 RandomID(uint32 n)
{
	CUInt128 id;
	id.Set32BitChunk(0, n * 2654435761u);
	id.Set32BitChunk(1, n ^ 0x5bd1e995u);
	id.Set32BitChunk(2, n * 40503u);
	id.Set32BitChunk(3, n);
	return id;
}

class Node {
public:
	Node() : m_clocks(10000000, 100000)
	{
		thePrefs::Load(wxString());
		m_prefs.reset(new CKadPreferences());
		thePrefs::SetKadPreferences(m_prefs.get());
		m_settings.reset(new Settings(m_prefs->GetKadID()));
		CRoutingEnvironment environment;
		environment.settings = m_settings.get();
		environment.ipFilter = &m_filter;
		environment.helloSender = &m_hellos;
		environment.lookupStarter = &m_lookups;
		environment.timerMap = &m_timerMap;
		environment.bootstrapList = &m_bootstrapList;
		m_zone.reset(new CRoutingZone(environment));
		m_index.reset(new CIndexed(wxString(), m_prefs->GetKadID()));
		CSearchPublishContext publish;
		publish.index = [this] { return m_index.get(); };
		publish.ownKadID = [this] { return m_prefs->GetKadID(); };
		publish.firewallTester = &m_tester;
		publish.searches = &m_noSearches;
		m_publish.reset(new CSearchPublishHandlers(publish));
		CKadListenerContext context;
		context.prefs = m_prefs.get();
		context.routingZone = m_zone.get();
		context.socket = &socket;
		context.ipFilter = &m_filter;
		context.peers = &m_peers;
		context.firewallTester = &m_tester;
		context.searches = &m_searches;
		context.bootstrapList = &m_bootstrapList;
		context.searchPublish = m_publish.get();
		listener.reset(new CKademliaUDPListener(context));
	}
	~Node()
	{
		listener.reset();
		m_publish.reset();
		m_index.reset();
		m_zone.reset();
		thePrefs::SetKadPreferences(nullptr);
	}

	void Fill(uint32 contacts)
	{
		for (uint32 n = 0; n < contacts; ++n) {
			bool verified = true;
			m_zone->AddUnfiltered(PublicIP(n + 100000), RandomID(n), 4672, 4662, 8, CKadUDPKey(), verified, false,
				false);
			if (CContact* contact = m_zone->LookupContact(RandomID(n))) {
				contact->RefreshType();
			}
		}
	}

	// Files under keyword, each with a name of nameBytes random letters.
	void Publish(const CUInt128& keyword, uint32 files, size_t nameBytes)
	{
		std::mt19937 random(7);
		std::uniform_int_distribution<int> letter(0, 25);
		for (uint32 f = 0; f < files; ++f) {
			wxString name;
			for (size_t i = 0; i < nameBytes; ++i) {
				name += wxUniChar('a' + letter(random));
			}
			std::unique_ptr<CKeyEntry> entry(new CKeyEntry());
			entry->m_uIP = PublicIP(f + 300000);
			entry->m_uUDPPort = 4672;
			entry->m_uKeyID = keyword;
			entry->m_uSourceID = RandomID(f + 8000000);
			entry->m_uSize = 1000000 + f;
			entry->m_tLifetime = GetKadTimeSeconds() + 86400;
			entry->SetFileName(name);
			uint8 load = 0;
			m_index->AddKeyword(keyword, entry, entry->m_uSourceID, load);
		}
	}

	const CUInt128& OwnID() const { return m_prefs->GetKadID(); }
	// 1 ms a datagram.
	void Tick() { m_clocks.AdvanceMs(1); }

	std::unique_ptr<CKademliaUDPListener> listener;
	CountingSocket socket;

private:
	platform::ScopedFakeClocks m_clocks;
	std::unique_ptr<CKadPreferences> m_prefs;
	std::unique_ptr<Settings> m_settings;
	NoFilter m_filter;
	NoHellos m_hellos;
	NoLookups m_lookups;
	ZoneTimerMap m_timerMap;
	BootstrapList m_bootstrapList;
	std::unique_ptr<CRoutingZone> m_zone;
	Peers m_peers;
	Tester m_tester;
	Searches m_searches;
	NoSearches m_noSearches;
	std::unique_ptr<CIndexed> m_index;
	std::unique_ptr<CSearchPublishHandlers> m_publish;
};

std::vector<byte> Datagram(uint8 opcode, const CKadMemFile& payload)
{
	std::vector<byte> datagram(2 + payload.GetLength());
	datagram[0] = 0xE4;
	datagram[1] = opcode;
	std::copy(payload.GetBuffer(), payload.GetBuffer() + payload.GetLength(), datagram.begin() + 2);
	return datagram;
}

const uint32 kSenders = 200000;

void HelloRequests(benchmark::State& state)
{
	Node node;
	// Records of distinct nodes, each with the UDP-port and options tags.
	std::vector<std::vector<byte>> hellos;
	for (uint32 n = 0; n < 1024; ++n) {
		CKadMemFile record(64);
		record.WriteUInt128(RandomID(n + 7000000));
		record.WriteUInt16(4662);
		record.WriteUInt8(8);
		record.WriteUInt8(2);
		record.WriteTag(CTagVarInt(0xFC, 4672));
		record.WriteTag(CTagVarInt(0xF2, 0x02));
		hellos.push_back(Datagram(KADEMLIA2_HELLO_REQUEST, record));
	}
	uint32 i = 0;
	for (auto _ : state) {
		node.Tick();
		const std::vector<byte>& d = hellos[i % hellos.size()];
		node.listener->ProcessPacket(d.data(), uint32(d.size()), PublicIP(i % kSenders), 4672, true, CKadUDPKey());
		++i;
	}
	state.SetItemsProcessed(state.iterations());
	state.counters["sent/datagram"] = double(node.socket.packets) / double(state.iterations());
}
BENCHMARK(HelloRequests);

void LookupRequests(benchmark::State& state)
{
	Node node;
	node.Fill(2000);
	std::vector<std::vector<byte>> lookups;
	for (uint32 n = 0; n < 256; ++n) {
		CKadMemFile request(33);
		request.WriteUInt8(uint8(state.range(0)));
		request.WriteUInt128(RandomID(n + 9000000));
		request.WriteUInt128(node.OwnID());
		lookups.push_back(Datagram(KADEMLIA2_LOOKUP_REQUEST, request));
	}
	uint32 i = 0;
	for (auto _ : state) {
		node.Tick();
		const std::vector<byte>& d = lookups[i % lookups.size()];
		node.listener->ProcessPacket(d.data(), uint32(d.size()), PublicIP(i % kSenders), 4672, false, CKadUDPKey());
		++i;
	}
	state.SetItemsProcessed(state.iterations());
	state.counters["bytes/answer"] = double(node.socket.bytes) / double(node.socket.packets);
}
// Two contacts (a search's usual ask), seven (the largest answer that goes
// out unpacked) and eleven (packed).
BENCHMARK(LookupRequests)->Arg(2)->Arg(7)->Arg(11);

void Pings(benchmark::State& state)
{
	Node node;
	const std::vector<byte> ping{0xE4, KADEMLIA2_PING};
	uint32 i = 0;
	for (auto _ : state) {
		node.Tick();
		node.listener->ProcessPacket(ping.data(), uint32(ping.size()), PublicIP(i % kSenders), 4672, false,
			CKadUDPKey());
		++i;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Pings);

void KeywordAnswerBytesPerRequestByte(benchmark::State& state)
{
	Node node;
	CUInt128 keyword = node.OwnID();
	keyword.Set32BitChunk(3, keyword.Get32BitChunk(3) ^ 1);
	node.Publish(keyword, 300, size_t(state.range(0)));
	CKadMemFile request(18);
	request.WriteUInt128(keyword);
	request.WriteUInt16(0);
	const std::vector<byte> search = Datagram(KADEMLIA2_KEYWORD_SEARCH_REQUEST, request);
	uint32 i = 0;
	for (auto _ : state) {
		node.Tick();
		node.listener->ProcessPacket(search.data(), uint32(search.size()), PublicIP(i % kSenders), 4672, false,
			CKadUDPKey());
		++i;
	}
	state.SetItemsProcessed(state.iterations());
	const double requests = double(state.iterations());
	state.counters["answer_bytes/request_byte"] = double(node.socket.wireBytes) / requests / double(search.size());
	state.counters["datagrams/request"] = double(node.socket.packets) / requests;
}
// Names of 100 letters (a usual file), 800 and 3,000 (what the index lets
// one entry hold).
BENCHMARK(KeywordAnswerBytesPerRequestByte)->Arg(100)->Arg(800)->Arg(3000);

} // namespace
