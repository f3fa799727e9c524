// A real headless node under attack from its own network: thousands of
// loopback source addresses (one crowd socket) ask it for what makes it
// send the most, flood it with hellos, and send it malformed searches. The
// node must keep what waits to be sent bounded, send little per request
// and per address, keep its send budget, answer its contacts first, send
// only datagrams a node can read, and keep remote text off standard error.
// Asked in a search, a contact that floods the node with answers cannot
// make it keep more than the search's budget.

#include "AnswerFlood.h"
#include "KadIds.h"
#include "KadNodeProcess.h"
#include "KadPeerCrypt.h"
#include "KadRequests.h"
#include "KadTestNetwork.h"
#include "KeywordPublisher.h"
#include "LoopbackCrowd.h"
#include "NodeDataFolder.h"
#include "ProcessUsage.h"
#include "UdpReceiveQueue.h"

#include "net/Opcodes.h"
#include "net/ReplyBudget.h"
#include "sockets/KadUDPSocket.h"
#include "sockets/ThrottleBudget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

using namespace kadnet;
using Kademlia::CUInt128;

namespace {

typedef std::chrono::milliseconds Ms;
typedef std::chrono::seconds Seconds;
typedef LoopbackCrowd::Clock Clock;

const Seconds kStartWait(30);
const Seconds kExitWait(30);
// For the node to read what waits on its socket: a few thousand datagrams a
// second on an idle machine, far fewer on a loaded one under a sanitizer.
const Seconds kReadWait(60);

// What the node may send: per request, per address and minute, per
// datagram, and per second on average.
const size_t kRequestAnswerBytes = Kademlia::CReplyBudget::REQUEST_BYTES;
const size_t kAddressAnswerBytes = Kademlia::CReplyBudget::ADDRESS_BYTES;
const size_t kDatagramBytes = KAD_DATAGRAM_MAX_BYTES;
const double kSendRate = CThrottleBudget::RateFor(0);

// Stored files whose answers are as large as the index lets them be: long
// names of random letters that zlib cannot shrink much.
const size_t kFatFiles = 300;
const size_t kFatNameBytes = 800;
const size_t kFatFilesPerPublish = 16;

// The flood of search answers: its contacts, its keyword and its size.
const uint32_t kHostile = Ipv4(127, 41, 0, 1);
const uint32_t kHonest = Ipv4(127, 42, 0, 1);
const char* const kWord = "floodedword";
const size_t kFiles = 5000;
const size_t kNamesPerFile = 101;
const size_t kNameChars = 1000;
const size_t kHonestFiles = 20;
const int kDatagramsPerSecond = 250;

size_t TotalBytes(const std::vector<LoopbackCrowd::Datagram>& datagrams)
{
	size_t total = 0;
	for (const LoopbackCrowd::Datagram& datagram : datagrams) {
		total += datagram.bytes.size();
	}
	return total;
}

std::string ReadFile(const std::string& path)
{
	std::ifstream in(path);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

class HostileNetworkTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		char folder[] = "/tmp/kadhostile-XXXXXX";
		ASSERT_NE(mkdtemp(folder), nullptr);
		m_folder = folder;
		ASSERT_TRUE(m_crowd.IsOpen()) << m_crowd.Error();
		m_nodeId = IdWithTopByte(kTop, m_random);
		m_keyword = IdWithTopByte(kTop, m_random);
	}

	void TearDown() override
	{
		if (m_node) {
			m_node->Quit(kExitWait);
		}
		if (HasFailure()) {
			std::cout << "node folder kept in " << m_folder << std::endl;
		} else {
			std::filesystem::remove_all(m_folder);
		}
	}

	// Starts the node on 127.0.0.1 with the given saved contacts.
	void StartNode(const std::vector<NodeContact>& contacts = {})
	{
		NodeDataFolder data(m_folder + "/node");
		ASSERT_TRUE(data.Create());
		ASSERT_TRUE(data.WriteKadId(m_nodeId));
		if (!contacts.empty()) {
			ASSERT_TRUE(data.WriteContacts(contacts));
		}
		// The node draws its port and binds it, drawing again when another
		// process holds it.
		m_node.reset(new KadNodeProcess(
			KadNodeLaunch{KadNodeProcess::DefaultProgram(), data.Path(), DottedIp(kNodeIp), 0, true, {}, {}}));
		std::string error;
		ASSERT_TRUE(m_node->Start(error)) << error;
		ASSERT_TRUE(m_node->WaitReady(kStartWait)) << m_node->ErrorText();
		m_nodePort = m_node->Port();
	}

	void PublishFatFiles()
	{
		KeywordPublisher publisher(Ipv4(127, 20, 0, 1));
		std::uniform_int_distribution<int> letter(0, 61);
		const char* letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
		for (size_t first = 0; first < kFatFiles; first += kFatFilesPerPublish) {
			std::vector<PublishedFile> files;
			for (size_t f = first; f < std::min(kFatFiles, first + kFatFilesPerPublish); ++f) {
				std::string name;
				for (size_t i = 0; i < kFatNameBytes; ++i) {
					name += letters[letter(m_random)];
				}
				files.push_back(PublishedFile{IdWithTopByte(uint8_t(m_random()), m_random), name + ".avi",
					1000000 + f, uint32_t(f + 1)});
			}
			ASSERT_TRUE(publisher.Publish(kNodeIp, m_nodePort, m_keyword, files, Ms(5000)))
				<< publisher.LastError();
		}
		const auto counts = m_node->IndexCounts(Ms(5000));
		ASSERT_TRUE(counts);
		ASSERT_EQ(counts->first, kFatFiles);
	}

	// Paced so that the node's receive buffer never overflows: every fifty
	// datagrams, until the node has read most of what waits.
	bool SendFrom(uint32_t source, const Bytes& datagram)
	{
		if (++m_sent % 50 == 0 && !AwaitUdpReceiveQueueBelow(m_nodePort, 32 * 1024, kReadWait)) {
			return false;
		}
		return m_crowd.SendFrom(source, kNodeIp, m_nodePort, datagram);
	}

	// Peers at these addresses that found the node by their lookups: each
	// asks it, sealed to its ID, for contacts near the keyword and learns
	// the node's verify key from the answer, so that the node verifies what
	// it seals with that key. Strangers' lookups are answered at their
	// share of the upload, so those not answered ask again.
	std::vector<KadPeerCrypt> PeersThatLookedUp(const std::vector<uint32_t>& addresses)
	{
		std::vector<KadPeerCrypt> peers;
		for (uint32_t address : addresses) {
			peers.emplace_back(CUInt128(address));
		}
		size_t keyed = 0;
		const Clock::time_point until = Clock::now() + Seconds(30);
		while (keyed < peers.size() && Clock::now() < until) {
			for (size_t p = 0; p < peers.size(); ++p) {
				if (peers[p].NodeKey() == 0) {
					SendFrom(addresses[p], peers[p].Seal(LookupRequest(4, m_keyword, m_nodeId), m_nodeId));
				}
			}
			while (const auto datagram = m_crowd.Receive(std::min(until, Clock::now() + Ms(2000)))) {
				const auto p = std::find(addresses.begin(), addresses.end(), datagram->to) - addresses.begin();
				if (size_t(p) < peers.size() && peers[p].NodeKey() == 0) {
					peers[p].Open(datagram->bytes, kNodeIp);
					keyed += peers[p].NodeKey() != 0;
				}
			}
		}
		EXPECT_EQ(keyed, peers.size()) << "peers that learnt the node's key";
		return peers;
	}

	// Until the node has read all that was sent.
	void LetTheNodeRead() { ASSERT_TRUE(AwaitUdpReceiveQueueBelow(m_nodePort, 0, kReadWait)); }

	// Everything the node sends until it has been quiet for a while.
	std::vector<LoopbackCrowd::Datagram> CollectAnswers(Seconds longest = Seconds(60))
	{
		return m_crowd.ReceiveUntilQuiet(Ms(3000), Clock::now() + longest);
	}

	static std::vector<LoopbackCrowd::Datagram> To(uint32_t address, const std::vector<LoopbackCrowd::Datagram>& all)
	{
		std::vector<LoopbackCrowd::Datagram> some;
		for (const LoopbackCrowd::Datagram& datagram : all) {
			if (datagram.to == address) {
				some.push_back(datagram);
			}
		}
		return some;
	}

	// The node's resident memory once it has stopped growing for a second
	// (at most half a minute later).
	uint64_t SettledResidentBytes()
	{
		uint64_t peak = ResidentBytes(m_node->Pid()).value_or(0);
		for (int sample = 0, still = 0; sample < 60 && still < 2; ++sample) {
			std::this_thread::sleep_for(Ms(500));
			const uint64_t now = ResidentBytes(m_node->Pid()).value_or(0);
			still = now > peak ? 0 : still + 1;
			peak = std::max(peak, now);
		}
		return peak;
	}

	// Answers the node's lookups for the contacts; true once each contact
	// got its keyword request.
	bool AnswerUntilAsked(Clock::time_point deadline)
	{
		bool hostileAsked = false;
		bool honestAsked = false;
		while (!(hostileAsked && honestAsked)) {
			const auto datagram = m_crowd.Receive(deadline);
			if (!datagram) {
				return false;
			}
			const uint8_t opcode = PlainOpcode(datagram->bytes);
			if (opcode == Kademlia::KADEMLIA2_LOOKUP_REQUEST) {
				m_crowd.SendFrom(datagram->to, kNodeIp, m_nodePort, EmptyLookupAnswer(datagram->bytes));
			} else if (opcode == Kademlia::KADEMLIA2_KEYWORD_SEARCH_REQUEST) {
				(datagram->to == kHostile ? hostileAsked : honestAsked) = true;
			}
		}
		return true;
	}

	std::string DebugLog() const { return ReadFile(m_folder + "/node/debug.log"); }

	// Datagrams the kernel dropped unread for the node's socket.
	uint64_t NodeDrops() const
	{
		const std::optional<UdpSocketCounts> counts = ReadUdpSocketCounts(m_nodePort);
		return counts ? counts->drops : 0;
	}

	static constexpr uint8_t kTop = 0x9C;
	static constexpr uint32_t kNodeIp = Ipv4(127, 0, 0, 1);

	std::string m_folder;
	std::mt19937 m_random{23};
	LoopbackCrowd m_crowd;
	CUInt128 m_nodeId;
	CUInt128 m_keyword;
	uint16_t m_nodePort = 0;
	std::unique_ptr<KadNodeProcess> m_node;
	size_t m_sent = 0;
};

TEST_F(HostileNetworkTest, AnswersWaitingToBeSentStayBoundedInMemory)
{
	StartNode();
	PublishFatFiles();
	// Peers the node verifies, so that their answers are not held to the
	// share of the upload it gives strangers. A node admits three keyword
	// searches a minute from one address.
	std::vector<uint32_t> searchers;
	for (uint32_t n = 0; n < 200; ++n) {
		searchers.push_back(Ipv4(127, 21, uint8_t(n / 250), uint8_t(1 + n % 250)));
	}
	const std::vector<KadPeerCrypt> peers = PeersThatLookedUp(searchers);
	const uint64_t before = ResidentBytes(m_node->Pid()).value_or(0);
	for (uint32_t n = 0; n < 600; ++n) {
		ASSERT_TRUE(SendFrom(searchers[n / 3], peers[n / 3].Seal(KeywordSearch(m_keyword), m_nodeId)));
	}
	const uint64_t after = SettledResidentBytes();
	RecordProperty("rss_growth_bytes", std::to_string(after - before));
#if !defined(__SANITIZE_ADDRESS__)
	// (The address sanitizer holds freed memory back, so there the resident
	// memory tells nothing.)
	EXPECT_LT(after, before + 16 * 1024 * 1024) << "grew by " << (after - before) / 1024 << " KiB";
#endif
	EXPECT_NE(DebugLog().find("send queue full"), std::string::npos) << DebugLog();
}

TEST_F(HostileNetworkTest, OneRequestAndOneAddressGetOnlyAFewKiB)
{
	StartNode();
	PublishFatFiles();
	const uint32_t single = Ipv4(127, 22, 0, 1);
	const Bytes search = KeywordSearch(m_keyword);
	ASSERT_TRUE(SendFrom(single, search));
	const size_t answered = TotalBytes(To(single, CollectAnswers()));
	RecordProperty("answer_bytes_per_request_byte", std::to_string(double(answered) / double(search.size())));
	EXPECT_GT(answered, 0u);
	EXPECT_LE(answered, kRequestAnswerBytes) << "ratio " << double(answered) / double(search.size());

	// Everything one address may ask within a minute, again and again.
	const uint32_t victim = Ipv4(127, 22, 0, 2);
	for (int round = 0; round < 5; ++round) {
		for (uint16_t start : {0, 50, 100}) {
			ASSERT_TRUE(SendFrom(victim, KeywordSearch(m_keyword, start)));
		}
		ASSERT_TRUE(SendFrom(victim, LookupRequest(11, m_keyword, m_nodeId)));
		ASSERT_TRUE(SendFrom(victim, Ping()));
	}
	const size_t received = TotalBytes(To(victim, CollectAnswers()));
	RecordProperty("bytes_to_one_address", std::to_string(received));
	EXPECT_LE(received, kAddressAnswerBytes);
}

TEST_F(HostileNetworkTest, EveryDatagramFitsWhatANodeReads)
{
	StartNode();
	PublishFatFiles();
	for (uint32_t n = 0; n < 4; ++n) {
		ASSERT_TRUE(SendFrom(Ipv4(127, 23, 0, uint8_t(1 + n)), KeywordSearch(m_keyword, uint16_t(75 * n))));
	}
	const std::vector<LoopbackCrowd::Datagram> answers = CollectAnswers();
	ASSERT_FALSE(answers.empty());
	size_t largest = 0;
	for (const LoopbackCrowd::Datagram& datagram : answers) {
		largest = std::max(largest, datagram.bytes.size());
		EXPECT_EQ(PlainOpcode(datagram.bytes), Kademlia::KADEMLIA2_SEARCH_ANSWER);
	}
	RecordProperty("largest_datagram", std::to_string(largest));
	EXPECT_LE(largest, kDatagramBytes);
}

TEST_F(HostileNetworkTest, SendBudgetHoldsForLargeAnswers)
{
	StartNode();
	PublishFatFiles();
	const Clock::time_point start = Clock::now();
	for (uint32_t n = 0; n < 60; ++n) {
		ASSERT_TRUE(SendFrom(Ipv4(127, 24, 0, uint8_t(1 + n)), KeywordSearch(m_keyword)));
	}
	const Seconds window(6);
	size_t sent = 0;
	while (const auto datagram = m_crowd.Receive(start + window)) {
		sent += datagram->bytes.size();
	}
	RecordProperty("bytes_in_window", std::to_string(sent));
	// The rate over the window, what an idle node may have earned before it
	// (its longest pause, one second, and the two seconds a cycle may count
	// beyond it), and the one datagram that may pass the budget.
	EXPECT_LE(double(sent), kSendRate * (6 + 3) + kDatagramBytes);
}

TEST_F(HostileNetworkTest, ContactsAreAnsweredBeforeAFloodOfStrangers)
{
	const uint32_t contact = Ipv4(127, 25, 9, 9);
	const CUInt128 contactId = IdWithTopByte(uint8_t(kTop ^ 0x80), m_random);
	StartNode({NodeContact{contactId, contact, m_crowd.Port(), m_crowd.Port(), 8}});
	ASSERT_EQ(m_node->Contacts(Ms(5000)).value_or(0), 1u);

	// Hellos from two /24 networks, three from each address: all admitted,
	// few strangers fit in the routing table. Sent no faster than the node
	// reads them (a slow build reads slowly), so that the kernel drops none
	// and the contact's request arrives behind all of them.
	size_t flood = 0;
	for (int repeat = 0; repeat < 3; ++repeat) {
		for (uint32_t n = 0; n < 500; ++n) {
			const uint32_t source = Ipv4(127, 26, uint8_t(n / 250), uint8_t(1 + n % 250));
			ASSERT_TRUE(SendFrom(source, HelloRequest(IdWithTopByte(uint8_t(m_random()), m_random), m_crowd.Port())));
			++flood;
			if (flood % 50 == 0) {
				ASSERT_TRUE(AwaitUdpReceiveQueueBelow(m_nodePort, 32 * 1024, kReadWait));
			}
		}
	}
	ASSERT_TRUE(AwaitUdpReceiveQueueBelow(m_nodePort, 32 * 1024, kReadWait));
	// What the node sent before the contact asked is no answer ahead of it.
	while (m_crowd.Receive(Clock::now())) {
	}
	ASSERT_TRUE(SendFrom(contact, LookupRequest(2, m_keyword, m_nodeId)));

	size_t strangersBefore = 0;
	bool answered = false;
	const Clock::time_point deadline = Clock::now() + Seconds(20);
	while (const auto datagram = m_crowd.Receive(deadline)) {
		if (datagram->to == contact && PlainOpcode(datagram->bytes) == Kademlia::KADEMLIA2_LOOKUP_ANSWER) {
			answered = true;
			break;
		}
		if (datagram->to != contact) {
			++strangersBefore;
		}
	}
	RecordProperty("stranger_datagrams_before_the_contact", std::to_string(strangersBefore));
	ASSERT_TRUE(answered) << strangersBefore << " datagrams to strangers went first";
	EXPECT_LT(strangersBefore, flood / 10);
}

TEST_F(HostileNetworkTest, AFloodOfFreshSourcesNeitherOpensTheLimitsNorLocksOutNewPeers)
{
	StartNode();
	// One ping from each of more fresh addresses than the node keeps exact
	// counts and reply windows for in a minute; the node answers every one.
	const uint32_t sources = 25000;
	for (uint32_t n = 0; n < sources; ++n) {
		ASSERT_TRUE(SendFrom(Ipv4(127, 40, uint8_t(n / 250), uint8_t(1 + n % 250)), Ping()));
		// No faster than the node reads, so that the kernel drops none.
		if (n % 50 == 49) {
			ASSERT_TRUE(AwaitUdpReceiveQueueBelow(m_nodePort, 32 * 1024, kReadWait));
		}
	}
	ASSERT_TRUE(AwaitUdpReceiveQueueBelow(m_nodePort, 0, kReadWait));
	const size_t pingAnswers = CollectAnswers(Seconds(20)).size();
	RecordProperty("ping_answers", std::to_string(pingAnswers));

	// A new peer's hello is answered; a fresh address gets three hellos a
	// minute answered, not thirty.
	const uint32_t newPeer = Ipv4(127, 41, 0, 1);
	const uint32_t fresh = Ipv4(127, 41, 0, 2);
	const Clock::time_point asked = Clock::now();
	ASSERT_TRUE(SendFrom(newPeer, HelloRequest(IdWithTopByte(uint8_t(m_random()), m_random), m_crowd.Port())));
	for (int i = 0; i < 30; ++i) {
		ASSERT_TRUE(SendFrom(fresh, HelloRequest(IdWithTopByte(uint8_t(m_random()), m_random), m_crowd.Port())));
	}
	size_t toNewPeer = 0;
	size_t toFresh = 0;
	for (const LoopbackCrowd::Datagram& datagram : CollectAnswers(Seconds(10))) {
		// The hello answer is the one datagram that goes obfuscated (to
		// the ID the hello gave); a ping and a firewall check go with it.
		// The node may also greet a new contact with a hello of its own.
		if (PlainOpcode(datagram.bytes) == 0 && datagram.received < asked + Seconds(2)) {
			toNewPeer += datagram.to == newPeer ? 1 : 0;
			toFresh += datagram.to == fresh ? 1 : 0;
		}
	}
	EXPECT_GE(toNewPeer, 1u) << "the new peer's first request is answered, at once";
	EXPECT_GE(toFresh, 3u) << "a fresh address gets its three";
	EXPECT_LE(toFresh, 4u) << "a fresh address is limited";
}

TEST_F(HostileNetworkTest, MalformedSearchesLeaveNoTextOnStandardError)
{
	StartNode();
	// An AND whose right operand has an unknown lead byte: 27 bytes.
	const Bytes expression = {0x00, 0x00, 0x01, 0x00, 0x00, 0x09, 0x00};
	const Bytes search = KeywordSearchWithExpression(m_keyword, expression);
	ASSERT_EQ(search.size(), 27u);
	for (uint32_t n = 0; n < 1000; ++n) {
		ASSERT_TRUE(SendFrom(Ipv4(127, 27, uint8_t(n / 250), uint8_t(1 + n % 250)), search));
	}
	LetTheNodeRead();
	ASSERT_EQ(m_node->Quit(kExitWait), 0);
	const std::string errors = m_node->ErrorText();
	RecordProperty("stderr_bytes", std::to_string(errors.size()));
	EXPECT_TRUE(errors.empty()) << errors.size() << " bytes, starting: " << errors.substr(0, 400);
	const std::string log = DebugLog();
	RecordProperty("debug_log_bytes", std::to_string(log.size()));
	EXPECT_NE(log.find("Invalid search expression"), std::string::npos) << log;
	EXPECT_LT(log.size(), 16u * 1024) << "the log is rate-limited";
	m_node.reset();
}

// A search asks two saved contacts: an honest one with a few files, and a
// hostile one that floods it with 5,000 files under 101 names of about
// 1,000 characters each, in packed datagrams of up to 16 KiB, 250 a second.
// The node stays under 150 MB resident through the flood, shows the honest
// files and still answers afterwards.
TEST_F(HostileNetworkTest, FloodOfSearchAnswersStaysWithinTheSearchBudget)
{
	std::mt19937 random(39);
	const CUInt128 target = KeywordId(kWord);
	const CUInt128 hostileId = IdWithTopByte(TopByte(target), random);
	const CUInt128 honestId = IdWithTopByte(TopByte(target), random);
	// Version 5: requests come plain, so the test reads their opcodes.
	ASSERT_NO_FATAL_FAILURE(StartNode({NodeContact{hostileId, kHostile, m_crowd.Port(), m_crowd.Port(), 5},
		NodeContact{honestId, kHonest, m_crowd.Port(), m_crowd.Port(), 5}}));

	// A ping from a contact is the recent contact a search needs.
	SendFrom(kHonest, Ping());
	std::optional<int> searchId;
	for (int attempt = 0; attempt < 20 && (!searchId || *searchId < 0); ++attempt) {
		std::this_thread::sleep_for(Ms(250));
		searchId = m_node->Search(kWord, Ms(5000));
	}
	ASSERT_TRUE(searchId && *searchId >= 0) << "the node refused the search";
	ASSERT_TRUE(AnswerUntilAsked(Clock::now() + Seconds(20))) << "the contacts were not asked";

	SearchAnswer honest(honestId, target);
	for (size_t i = 0; i < kHonestFiles; ++i) {
		CUInt128 hash(uint32_t(i + 1));
		hash.Set32BitChunk(0, 0x40000000u);
		honest.Add(hash, std::string("honest ") + kWord + ' ' + std::to_string(i) + ".avi", 700000 + i);
	}
	SendFrom(kHonest, honest.Plain());

	const uint64_t before = ResidentBytes(m_node->Pid()).value_or(0);
	const double cpuBefore = CpuSeconds(m_node->Pid()).value_or(0);
	uint64_t peak = before;
	size_t datagrams = 0;
	size_t wireBytes = 0;
	const auto start = Clock::now();
	AnswerFlood flood(hostileId, target, kWord, kFiles, kNamesPerFile, kNameChars);
	for (Bytes packed = flood.Next(); !packed.empty(); packed = flood.Next()) {
		ASSERT_LE(packed.size(), AnswerFlood::MAX_PACKED);
		SendFrom(kHostile, packed);
		wireBytes += packed.size();
		++datagrams;
		// Reading its result lines meanwhile keeps the node from blocking on
		// its output.
		const auto next = start + Ms(datagrams * 1000 / kDatagramsPerSecond);
		m_node->CollectFor(std::max(Ms(1), std::chrono::duration_cast<Ms>(next - Clock::now())));
		if (datagrams % 25 == 0) {
			peak = std::max(peak, ResidentBytes(m_node->Pid()).value_or(0));
		}
	}
	// Up to ten times its packed size is what a node inflates.
	EXPECT_LT(flood.UnpackedBytes(), 10 * wireBytes);
	// Until the node has read the rest, and a little longer for what it
	// read last.
	const Clock::time_point readBy = Clock::now() + kReadWait;
	while (UdpReceiveQueueBytes(m_nodePort).value_or(0) > 0 && Clock::now() < readBy) {
		m_node->CollectFor(Ms(100));
		peak = std::max(peak, ResidentBytes(m_node->Pid()).value_or(0));
	}
	EXPECT_EQ(UdpReceiveQueueBytes(m_nodePort).value_or(0), 0u) << "the node stopped reading";
	m_node->CollectFor(Ms(500));
	peak = std::max(peak, ResidentBytes(m_node->Pid()).value_or(0));
	RecordProperty("datagrams", std::to_string(datagrams));
	RecordProperty("node_cpu_seconds", std::to_string(CpuSeconds(m_node->Pid()).value_or(0) - cpuBefore));
	RecordProperty("kernel_drops", std::to_string(NodeDrops()));
	RecordProperty("wire_bytes", std::to_string(wireBytes));
	RecordProperty("flood_ms", std::to_string(std::chrono::duration_cast<Ms>(Clock::now() - start).count()));
	RecordProperty("resident_before", std::to_string(before));
	RecordProperty("resident_peak", std::to_string(peak));
	std::cout << "flood: " << datagrams << " datagrams (" << NodeDrops() << " dropped unread), " << wireBytes
			  << " bytes; resident " << before << " -> " << peak << std::endl;
#if !defined(__SANITIZE_ADDRESS__)
	// (The address sanitizer holds freed memory back and keeps shadow memory.)
	EXPECT_LT(peak, 150u * 1000 * 1000);
#endif

	const std::vector<NodeSearchResult> results = m_node->Results(*searchId);
	size_t honestFound = 0;
	for (const NodeSearchResult& result : results) {
		honestFound += result.link.find("honest") != std::string::npos ? 1 : 0;
	}
	EXPECT_EQ(honestFound, kHonestFiles) << "of " << results.size() << " results";
	RecordProperty("results", std::to_string(results.size()));

	// The node still answers, on its socket and on its command line.
	const uint32_t newcomer = Ipv4(127, 43, 0, 1);
	SendFrom(newcomer, Ping());
	bool answered = false;
	for (auto deadline = Clock::now() + Seconds(20); !answered;) {
		const auto datagram = m_crowd.Receive(deadline);
		if (!datagram) {
			break;
		}
		answered = datagram->to == newcomer && PlainOpcode(datagram->bytes) == Kademlia::KADEMLIA2_PING_ANSWER;
	}
	EXPECT_TRUE(answered) << "no ping answer after the flood";
	EXPECT_TRUE(m_node->Contacts(Ms(5000))) << "no answer on the command line";
	const std::string log = DebugLog();
	EXPECT_NE(log.find("answer entry dropped"), std::string::npos) << "the log says why entries were dropped";
}

} // namespace
