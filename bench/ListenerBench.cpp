// Datagrams per second through the Kad UDP listener's entry point, no
// sockets, the debug log open as in the program. Each reports the datagrams
// it sent per request.
//
// The answered path: senders proved as contacts are (their datagrams carry
// the key we gave them), so that no upload share refuses them, cycling over
// 200,000 public addresses with the clock 1 ms on a datagram, so that the
// flood limits and the address windows let every datagram through: hello
// requests (record parsed, contact added or refreshed, answer, ping and
// firewall check built), node-lookup requests against a table of 2,000
// contacts, and pings. Then the worst a request can make the node send:
// answer bytes on the wire per request byte for a 20-byte keyword search
// whose keyword holds 300 files with long names of random letters.
//
// The refused path: the same datagrams from strangers once the upload is
// spent, as in a flood of fresh sources. The clock stands still so that the
// upload stays spent, and each of the 200,000 addresses sends once, within
// its flood limit, so that every datagram reaches its handler and is refused
// there (sent/request is 0): pings, lookups, and keyword searches for a
// keyword without entries and for one with 3,000.

#include "ListenerNode.h"
#include "TempFolder.h"

#include "common/KadDebugLog.h"
#include "files/KadMemFile.h"
#include "kademlia/Indexed.h"
#include "kademlia/KeyEntry.h"
#include "kademlia/Preferences.h"
#include "net/Opcodes.h"
#include "routing/RoutingZone.h"
#include "tags/Tag.h"
#include "utils/TickCount.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

using namespace Kademlia;

namespace {

// Where the addresses of the contacts and those that spend the upload begin.
const uint32 kContacts = 3000000;
const uint32 kSpenders = 4000000;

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

void OpenDebugLog()
{
	static const TempFolder folder("quill-listener-bench");
	if (!CKadDebugLog::IsOpen()) {
		CKadDebugLog::Open(folder / "debug.log");
	}
}

// A listener with the real search and publish handlers over an index
// without files, sending into a socket that only counts.
class Node {
public:
	Node()
	{
		OpenDebugLog();
		thePrefs::Load(wxString());
		m_node.Start(10000000, 100000, &socket);
		m_node.tester.started = true;
		m_node.AddSearchPublish(m_noAnswers);
	}

	void Fill(uint32 contacts)
	{
		CRoutingZone& zone = m_node.routing->Root();
		for (uint32 n = 0; n < contacts; ++n) {
			bool verified = true;
			// Apart from the senders, so that none of them is a contact.
			zone.AddUnfiltered(PublicIP(n + kContacts), RandomID(n), 4672, 4662, 8, CKadUDPKey(), verified, false,
				false);
			if (CContact* contact = zone.LookupContact(RandomID(n))) {
				contact->RefreshType();
			}
		}
	}

	// Files under keyword, each with a name of nameBytes random letters.
	void Publish(const CUInt128& keyword, uint32 files, size_t nameBytes)
	{
		std::mt19937 random(7);
		for (uint32 f = 0; f < files; ++f) {
			const wxString name = listenertest::RandomLetters(random, nameBytes);
			std::unique_ptr<CKeyEntry> entry(new CKeyEntry());
			entry->m_uIP = PublicIP(f + 300000);
			entry->m_uUDPPort = 4672;
			entry->m_uKeyID = keyword;
			entry->m_uSourceID = RandomID(f + 8000000);
			entry->m_uSize = 1000000 + f;
			entry->m_tLifetime = GetKadTimeSeconds() + 86400;
			entry->SetFileName(name);
			uint8 load = 0;
			m_node.index->AddKeyword(keyword, entry, entry->m_uSourceID, load);
		}
	}

	const CUInt128& OwnID() const { return m_node.ownID; }
	// Strangers from addresses of their own send the datagram until ten in a
	// row go unanswered: the upload left for them is spent while the clock
	// stands.
	void SpendUpload(const std::vector<byte>& datagram)
	{
		for (uint32 n = 0, unanswered = 0; unanswered < 10 && n < 1000000; ++n) {
			const uint64 before = socket.packets;
			Receive(datagram, PublicIP(kSpenders + n), false);
			unanswered = socket.packets == before ? unanswered + 1 : 0;
		}
		socket = listenertest::CountingSocket();
	}
	// 1 ms a datagram.
	void Tick() { m_node.clocks->AdvanceMs(1); }
	void Receive(const std::vector<byte>& datagram, uint32 ip, bool validReceiverKey)
	{
		m_node.listener->ProcessPacket(datagram.data(), uint32(datagram.size()), ip, 4672, validReceiverKey,
			CKadUDPKey());
	}

	// Datagrams sent per request received.
	void CountSent(benchmark::State& state) const
	{
		state.counters["sent/request"] = double(socket.packets) / double(state.iterations());
	}

	listenertest::CountingSocket socket;

private:
	listenertest::NoSearchAnswers m_noAnswers;
	listenertest::ListenerNode m_node;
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
		node.Receive(d, PublicIP(i % kSenders), true);
		++i;
	}
	state.SetItemsProcessed(state.iterations());
	node.CountSent(state);
}
BENCHMARK(HelloRequests);

// Lookups for count contacts near targets of their own.
std::vector<std::vector<byte>> Lookups(const Node& node, uint8 count)
{
	std::vector<std::vector<byte>> lookups;
	for (uint32 n = 0; n < 256; ++n) {
		CKadMemFile request(33);
		request.WriteUInt8(count);
		request.WriteUInt128(RandomID(n + 9000000));
		request.WriteUInt128(node.OwnID());
		lookups.push_back(Datagram(KADEMLIA2_LOOKUP_REQUEST, request));
	}
	return lookups;
}

// A keyword near the node's ID, and a search for it.
CUInt128 KeywordOf(const Node& node)
{
	CUInt128 keyword = node.OwnID();
	keyword.Set32BitChunk(3, keyword.Get32BitChunk(3) ^ 1);
	return keyword;
}

std::vector<byte> KeywordSearch(const CUInt128& keyword)
{
	CKadMemFile request(18);
	request.WriteUInt128(keyword);
	request.WriteUInt16(0);
	return Datagram(KADEMLIA2_KEYWORD_SEARCH_REQUEST, request);
}

void LookupRequests(benchmark::State& state)
{
	Node node;
	node.Fill(2000);
	const std::vector<std::vector<byte>> lookups = Lookups(node, uint8(state.range(0)));
	uint32 i = 0;
	for (auto _ : state) {
		node.Tick();
		const std::vector<byte>& d = lookups[i % lookups.size()];
		node.Receive(d, PublicIP(i % kSenders), true);
		++i;
	}
	state.SetItemsProcessed(state.iterations());
	state.counters["bytes/answer"] = double(node.socket.bytes) / double(node.socket.packets);
	node.CountSent(state);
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
		node.Receive(ping, PublicIP(i % kSenders), true);
		++i;
	}
	state.SetItemsProcessed(state.iterations());
	node.CountSent(state);
}
BENCHMARK(Pings);

void KeywordAnswerBytesPerRequestByte(benchmark::State& state)
{
	Node node;
	const CUInt128 keyword = KeywordOf(node);
	node.Publish(keyword, 300, size_t(state.range(0)));
	const std::vector<byte> search = KeywordSearch(keyword);
	uint32 i = 0;
	for (auto _ : state) {
		node.Tick();
		node.Receive(search, PublicIP(i % kSenders), true);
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

// Each of the senders once, the clock standing, the upload spent first
// with the spender.
void Refused(benchmark::State& state, Node& node, const std::vector<std::vector<byte>>& datagrams,
	const std::vector<byte>& spender)
{
	node.SpendUpload(spender);
	uint32 i = 0;
	for (auto _ : state) {
		node.Receive(datagrams[i % datagrams.size()], PublicIP(i), false);
		++i;
	}
	state.SetItemsProcessed(state.iterations());
	node.CountSent(state);
}

void RefusedPings(benchmark::State& state)
{
	Node node;
	const std::vector<byte> ping{0xE4, KADEMLIA2_PING};
	Refused(state, node, {ping}, ping);
}
BENCHMARK(RefusedPings)->Iterations(kSenders);

void RefusedLookups(benchmark::State& state)
{
	Node node;
	node.Fill(2000);
	const std::vector<std::vector<byte>> lookups = Lookups(node, 2);
	Refused(state, node, lookups, lookups.front());
}
BENCHMARK(RefusedLookups)->Iterations(kSenders);

void RefusedKeywordSearches(benchmark::State& state)
{
	Node node;
	const CUInt128 keyword = KeywordOf(node);
	node.Publish(keyword, uint32(state.range(0)), 100);
	// Searches for a keyword of its own, whose answers spend the upload.
	CUInt128 spending = keyword;
	spending.Set32BitChunk(3, spending.Get32BitChunk(3) ^ 2);
	node.Publish(spending, 300, 100);
	Refused(state, node, {KeywordSearch(keyword)}, KeywordSearch(spending));
}
// A keyword without entries, and one with 3,000 files of 100-letter names.
BENCHMARK(RefusedKeywordSearches)->Arg(0)->Arg(3000)->Iterations(kSenders);

} // namespace
