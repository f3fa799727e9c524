// A real node searching on loopback, asked to answer by two saved contacts
// that the test plays over one UDP socket: an honest one with a few files,
// and a hostile one that floods the search with 5,000 files under 101 names
// of about 1,000 characters each, in packed datagrams of up to 16 KiB, 250
// a second. The node stays under 150 MB resident through the flood, shows
// the honest files and still answers afterwards.

#include "AnswerFlood.h"
#include "KadIds.h"
#include "KadNodeProcess.h"
#include "KadRequests.h"
#include "KadTestNetwork.h"
#include "LoopbackCrowd.h"
#include "NodeDataFolder.h"
#include "ProcessUsage.h"

#include "net/Opcodes.h"
#include "sockets/Packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

using namespace kadnet;

namespace {

typedef std::chrono::milliseconds Ms;
typedef std::chrono::seconds Seconds;
typedef std::chrono::steady_clock Clock;

const Seconds kStartWait(30);
const Seconds kExitWait(30);
const uint32_t kNodeIp = Ipv4(127, 0, 0, 1);
const uint32_t kHostile = Ipv4(127, 41, 0, 1);
const uint32_t kHonest = Ipv4(127, 42, 0, 1);
const char* const kWord = "floodedword";
const size_t kFiles = 5000;
const size_t kNamesPerFile = 101;
const size_t kNameChars = 1000;
const size_t kHonestFiles = 20;
const int kDatagramsPerSecond = 250;

// Datagrams the kernel dropped for the UDP socket bound to 127.0.0.1:port,
// as /proc/net/udp counts them.
std::optional<uint64_t> KernelDrops(uint16_t port)
{
	std::ifstream in("/proc/net/udp");
	char local[32];
	std::snprintf(local, sizeof(local), "0100007F:%04X", unsigned(port));
	for (std::string line; std::getline(in, line);) {
		if (line.find(local) != std::string::npos) {
			std::istringstream fields(line);
			std::string field;
			for (int i = 0; i < 12 && fields >> field;) {
				++i;
			}
			uint64_t drops = 0;
			if (fields >> drops) {
				return drops;
			}
		}
	}
	return std::nullopt;
}

class KadNodeHostileAnswersTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		char folder[] = "/tmp/kadanswers-XXXXXX";
		ASSERT_NE(mkdtemp(folder), nullptr);
		m_folder = folder;
		ASSERT_TRUE(m_crowd.IsOpen()) << m_crowd.Error();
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

	void Send(uint32_t from, const Bytes& datagram) { m_crowd.SendFrom(from, kNodeIp, m_node->Port(), datagram); }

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
				Send(datagram->to, EmptyLookupAnswer(datagram->bytes));
			} else if (opcode == Kademlia::KADEMLIA2_KEYWORD_SEARCH_REQUEST) {
				(datagram->to == kHostile ? hostileAsked : honestAsked) = true;
			}
		}
		return true;
	}

	std::string m_folder;
	LoopbackCrowd m_crowd;
	std::unique_ptr<KadNodeProcess> m_node;
};

TEST_F(KadNodeHostileAnswersTest, FloodOfAnswersStaysWithinTheSearchBudget)
{
	std::mt19937 random(39);
	const CUInt128 target = KeywordId(kWord);
	const CUInt128 hostileId = IdWithTopByte(TopByte(target), random);
	const CUInt128 honestId = IdWithTopByte(TopByte(target), random);
	NodeDataFolder data(m_folder + "/node");
	ASSERT_TRUE(data.Create());
	ASSERT_TRUE(data.WriteKadId(IdWithTopByte(uint8_t(TopByte(target) ^ 0x80), random)));
	// Version 5: requests come plain, so the test reads their opcodes.
	ASSERT_TRUE(data.WriteContacts({NodeContact{hostileId, kHostile, m_crowd.Port(), m_crowd.Port(), 5},
		NodeContact{honestId, kHonest, m_crowd.Port(), m_crowd.Port(), 5}}));
	const uint16_t port = KadTestNetwork::FreeUdpPort(kNodeIp);
	ASSERT_NE(port, 0);
	m_node.reset(new KadNodeProcess(
		KadNodeLaunch{KadNodeProcess::DefaultProgram(), data.Path(), DottedIp(kNodeIp), port, true, {}, {}}));
	std::string error;
	ASSERT_TRUE(m_node->Start(error)) << error;
	ASSERT_TRUE(m_node->WaitReady(kStartWait)) << m_node->ErrorText();

	// A ping from a contact is the recent contact a search needs.
	Send(kHonest, Ping());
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
	Send(kHonest, honest.Plain());

	const uint64_t before = ResidentBytes(m_node->Pid()).value_or(0);
	const double cpuBefore = CpuSeconds(m_node->Pid()).value_or(0);
	uint64_t peak = before;
	size_t datagrams = 0;
	size_t wireBytes = 0;
	const auto start = Clock::now();
	AnswerFlood flood(hostileId, target, kWord, kFiles, kNamesPerFile, kNameChars);
	for (Bytes packed = flood.Next(); !packed.empty(); packed = flood.Next()) {
		ASSERT_LE(packed.size(), AnswerFlood::MAX_PACKED);
		Send(kHostile, packed);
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
	// Until the node has read the rest.
	for (int i = 0; i < 6; ++i) {
		m_node->CollectFor(Ms(500));
		peak = std::max(peak, ResidentBytes(m_node->Pid()).value_or(0));
	}
	RecordProperty("datagrams", std::to_string(datagrams));
	RecordProperty("node_cpu_seconds", std::to_string(CpuSeconds(m_node->Pid()).value_or(0) - cpuBefore));
	RecordProperty("kernel_drops", std::to_string(KernelDrops(port).value_or(0)));
	RecordProperty("wire_bytes", std::to_string(wireBytes));
	RecordProperty("flood_ms",
		std::to_string(std::chrono::duration_cast<Ms>(Clock::now() - start).count()));
	RecordProperty("resident_before", std::to_string(before));
	RecordProperty("resident_peak", std::to_string(peak));
	std::cout << "flood: " << datagrams << " datagrams (" << KernelDrops(port).value_or(0) << " dropped unread), "
			  << wireBytes << " bytes; resident " << before << " -> " << peak << std::endl;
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
	std::cout << results.size() << " results shown" << std::endl;

	// The node still answers, on its socket and on its command line.
	const uint32_t newcomer = Ipv4(127, 43, 0, 1);
	Send(newcomer, Ping());
	bool answered = false;
	for (auto deadline = Clock::now() + Seconds(5); !answered;) {
		const auto datagram = m_crowd.Receive(deadline);
		if (!datagram) {
			break;
		}
		answered = datagram->to == newcomer && PlainOpcode(datagram->bytes) == Kademlia::KADEMLIA2_PING_ANSWER;
	}
	EXPECT_TRUE(answered) << "no ping answer after the flood";
	EXPECT_TRUE(m_node->Contacts(Ms(5000))) << "no answer on the command line";
	const std::string log = [this] {
		std::ifstream in(m_folder + "/node/debug.log");
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}();
	EXPECT_NE(log.find("answer entry dropped"), std::string::npos) << "the log says why entries were dropped";
}

} // namespace
