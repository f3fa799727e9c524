// A real headless node holding 3,000 files under one keyword, searched for
// by strangers from fresh loopback sources at 5,000 a second for 30 s: the
// upload answers few of them, and the rest must cost the node no more than
// their refusal, so that it keeps reading (the kernel drops nothing, the node
// takes below half a core) and new peers' pings and lookups are answered.

#include "FreshAddresses.h"
#include "KadIds.h"
#include "KadNodeProcess.h"
#include "KadRequests.h"
#include "KeywordPublisher.h"
#include "LoopbackCrowd.h"
#include "NodeDataFolder.h"
#include "ProcessUsage.h"
#include "UdpReceiveQueue.h"

#include "net/Opcodes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <thread>

using namespace kadnet;
using Kademlia::CUInt128;

namespace {

typedef std::chrono::milliseconds Ms;
typedef std::chrono::seconds Seconds;
typedef LoopbackCrowd::Clock Clock;

const uint32_t kNodeIp = Ipv4(127, 0, 0, 1);
const uint8_t kTop = 0x6B;
const size_t kFiles = 3000;
const size_t kFilesPerPublish = 200;
const uint32_t kSearchesPerSecond = 5000;
const Seconds kFloodLength(30);
// New peers ask one ping and one lookup this often.
const Ms kProbeEvery(100);
const Ms kAnswerWait(5000);
// Sources: the flood's and new peers'.
const uint32_t kFloodBase = Ipv4(127, 1, 0, 0);
const uint32_t kFloodSpan = 199u << 16;
const uint32_t kNewPeerBase = Ipv4(127, 200, 0, 0);
const uint32_t kNewPeerSpan = 20u << 16;

struct Tally {
	size_t asked = 0;
	size_t answered = 0;
};

class RefusedSearchFloodTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		char folder[] = "/tmp/kadrefused-XXXXXX";
		ASSERT_NE(mkdtemp(folder), nullptr);
		m_folder = folder;
		ASSERT_TRUE(m_crowd.IsOpen()) << m_crowd.Error();
		m_nodeId = IdWithTopByte(kTop, m_random);
		m_keyword = IdWithTopByte(kTop, m_random);
		NodeDataFolder data(m_folder + "/node");
		ASSERT_TRUE(data.Create());
		ASSERT_TRUE(data.WriteKadId(m_nodeId));
		m_node.reset(new KadNodeProcess(
			KadNodeLaunch{KadNodeProcess::DefaultProgram(), data.Path(), DottedIp(kNodeIp), 0, true, {}, {}}));
		std::string error;
		ASSERT_TRUE(m_node->Start(error)) << error;
		ASSERT_TRUE(m_node->WaitReady(Seconds(30))) << m_node->ErrorText();
		m_port = m_node->Port();
	}

	void TearDown() override
	{
		if (m_node) {
			m_node->Quit(Seconds(30));
		}
		if (HasFailure()) {
			std::cout << "node folder kept in " << m_folder << std::endl;
		} else {
			std::filesystem::remove_all(m_folder);
		}
	}

	// What the kernel dropped unread on the node's socket so far.
	uint64_t NodeDrops() const
	{
		const std::optional<UdpSocketCounts> counts = ReadUdpSocketCounts(m_port, kNodeIp);
		EXPECT_TRUE(counts.has_value()) << "the node's socket";
		return counts ? counts->drops : 0;
	}

	void PublishFiles()
	{
		KeywordPublisher publisher(Ipv4(127, 20, 0, 1));
		for (size_t first = 0; first < kFiles; first += kFilesPerPublish) {
			std::vector<PublishedFile> files;
			for (size_t f = first; f < first + kFilesPerPublish; ++f) {
				files.push_back(PublishedFile{IdWithTopByte(uint8_t(m_random()), m_random),
					"refused flood file " + std::to_string(f) + ".avi", 1000000 + f, uint32_t(f % 50 + 1)});
			}
			ASSERT_TRUE(publisher.Publish(kNodeIp, m_port, m_keyword, files, Ms(5000))) << publisher.LastError();
		}
		const auto counts = m_node->IndexCounts(Ms(5000));
		ASSERT_TRUE(counts);
		ASSERT_EQ(counts->first, kFiles);
	}

	void Ask(uint8_t answerOpcode, const Bytes& request, Tally& tally)
	{
		const uint32_t ip = m_newPeers.Next();
		m_probes.emplace(std::make_pair(ip, answerOpcode), std::make_pair(Clock::now(), &tally));
		++tally.asked;
		m_crowd.SendFrom(ip, kNodeIp, m_port, request);
	}

	void Take(const LoopbackCrowd::Datagram& datagram)
	{
		const auto it = m_probes.find(std::make_pair(datagram.to, PlainOpcode(datagram.bytes)));
		if (it != m_probes.end()) {
			if (datagram.received - it->second.first <= kAnswerWait) {
				++it->second.second->answered;
			}
			m_probes.erase(it);
		}
	}

	std::string m_folder;
	std::mt19937 m_random{48};
	LoopbackCrowd m_crowd;
	CUInt128 m_nodeId;
	CUInt128 m_keyword;
	uint16_t m_port = 0;
	std::unique_ptr<KadNodeProcess> m_node;
	FreshAddresses m_flood{kFloodBase, kFloodSpan};
	FreshAddresses m_newPeers{kNewPeerBase, kNewPeerSpan};
	// The address and answer opcode of each probe, when it was asked and
	// what it counts for.
	std::map<std::pair<uint32_t, uint8_t>, std::pair<Clock::time_point, Tally*>> m_probes;
};

TEST_F(RefusedSearchFloodTest, StrangersSearchesForABigKeywordCostTheNodeOnlyTheirRefusal)
{
	ASSERT_NO_FATAL_FAILURE(PublishFiles());
	m_crowd.ReceiveUntilQuiet(Ms(500), Clock::now() + Seconds(5));

	const Bytes search = KeywordSearch(m_keyword);
	const uint64_t dropsBefore = NodeDrops();
	const double cpuBefore = CpuSeconds(m_node->Pid()).value_or(0);
	Tally pings, lookups;
	size_t sent = 0;
	size_t searchAnswers = 0;
	const Clock::time_point start = Clock::now();
	Clock::time_point nextProbe = start;
	for (Clock::time_point now = start; now - start < kFloodLength; now = Clock::now()) {
		for (int i = 0; i < 25; ++i, ++sent) {
			m_crowd.SendFrom(m_flood.Next(), kNodeIp, m_port, search);
		}
		if (now >= nextProbe) {
			Ask(Kademlia::KADEMLIA2_PING_ANSWER, Ping(), pings);
			Ask(Kademlia::KADEMLIA2_LOOKUP_ANSWER,
				LookupRequest(2, IdWithTopByte(uint8_t(m_random()), m_random), m_nodeId), lookups);
			nextProbe += kProbeEvery;
		}
		while (const auto datagram = m_crowd.Receive(Clock::now())) {
			searchAnswers += PlainOpcode(datagram->bytes) == Kademlia::KADEMLIA2_SEARCH_ANSWER ? 1 : 0;
			Take(*datagram);
		}
		std::this_thread::sleep_until(start + Ms(sent * 1000 / kSearchesPerSecond));
	}
	const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
	const double cpu = CpuSeconds(m_node->Pid()).value_or(0) - cpuBefore;
	for (const Clock::time_point until = Clock::now() + kAnswerWait; Clock::now() < until;) {
		if (const auto datagram = m_crowd.Receive(until)) {
			Take(*datagram);
		}
	}
	const uint64_t drops = NodeDrops() - dropsBefore;

	const double cpuShare = cpu / seconds;
	std::cout << "flood: " << sent << " searches in " << seconds << " s (" << size_t(double(sent) / seconds)
			  << " a second), " << searchAnswers << " search answer datagrams; node CPU " << cpu << " s ("
			  << 100 * cpuShare << " % of a core), " << drops << " dropped by the kernel unread" << std::endl;
	std::cout << "new peers' pings: " << pings.answered << " of " << pings.asked << " answered, lookups: "
			  << lookups.answered << " of " << lookups.asked << std::endl;
	RecordProperty("searches_per_second", std::to_string(size_t(double(sent) / seconds)));
	RecordProperty("node_cpu_share", std::to_string(cpuShare));
	RecordProperty("kernel_drops", std::to_string(drops));
	RecordProperty("pings_answered", std::to_string(pings.answered) + "/" + std::to_string(pings.asked));
	RecordProperty("lookups_answered", std::to_string(lookups.answered) + "/" + std::to_string(lookups.asked));
	EXPECT_GE(double(sent) / seconds, 0.9 * kSearchesPerSecond) << "the flood ran slower than asked";
	EXPECT_EQ(drops, 0u);
	EXPECT_LT(cpuShare, 0.5);
	EXPECT_GE(double(pings.answered), 0.95 * double(pings.asked));
	EXPECT_GE(double(lookups.answered), 0.95 * double(lookups.asked));
}

} // namespace
