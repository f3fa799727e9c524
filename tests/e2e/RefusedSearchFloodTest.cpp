// A real headless node holding 3,000 files under one keyword, searched for
// by strangers from fresh loopback sources at 5,000 a second for 30 s: the
// upload answers few of them, and the rest must cost the node no more than
// their refusal, so that it keeps reading (the kernel drops nothing, the node
// takes below half a core) and new peers' pings and lookups are answered.

#include "FloodedNodeFixture.h"
#include "KadIds.h"
#include "KeywordPublisher.h"
#include "ProcessUsage.h"
#include "UdpReceiveQueue.h"

#include "net/Opcodes.h"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <thread>

using namespace kadnet;
using Kademlia::CUInt128;

namespace {

typedef std::chrono::milliseconds Ms;
typedef std::chrono::seconds Seconds;

const size_t kFiles = 3000;
const size_t kFilesPerPublish = 200;
const uint32_t kSearchesPerSecond = 5000;
const Seconds kFloodLength(30);
// New peers ask one ping and one lookup this often.
const Ms kProbeEvery(100);

class RefusedSearchFloodTest : public FloodedNodeFixture {
protected:
	RefusedSearchFloodTest() : FloodedNodeFixture(48) {}

	void SetUp() override
	{
		FloodedNodeFixture::SetUp();
		m_keyword = IdWithTopByte(NODE_TOP, m_random);
	}

	// What the kernel dropped unread on the node's socket so far.
	uint64_t NodeDrops() const
	{
		const std::optional<UdpSocketCounts> counts = ReadUdpSocketCounts(m_port, NODE_IP);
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
			ASSERT_TRUE(publisher.Publish(NODE_IP, m_port, m_keyword, files, Ms(5000))) << publisher.LastError();
		}
		const auto counts = m_node->IndexCounts(Ms(5000));
		ASSERT_TRUE(counts);
		ASSERT_EQ(counts->first, kFiles);
	}

	// A new peer's request, whose plain answer of that opcode counts.
	void Ask(uint8_t answerOpcode, const Bytes& request, Tally& tally)
	{
		const uint32_t ip = m_newPeers.Next();
		AddProbe(ip, answerOpcode, CUInt128(), tally);
		Send(ip, request);
	}

	void Take(const LoopbackCrowd::Datagram& datagram) override
	{
		m_searchAnswers += PlainOpcode(datagram.bytes) == Kademlia::KADEMLIA2_SEARCH_ANSWER ? 1 : 0;
		FloodedNodeFixture::Take(datagram);
	}

	CUInt128 m_keyword;
	size_t m_searchAnswers = 0;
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
	const Clock::time_point start = Clock::now();
	Clock::time_point nextProbe = start;
	for (Clock::time_point now = start; now - start < kFloodLength; now = Clock::now()) {
		for (int i = 0; i < 25; ++i, ++sent) {
			Send(m_flood.Next(), search);
		}
		if (now >= nextProbe) {
			Ask(Kademlia::KADEMLIA2_PING_ANSWER, Ping(), pings);
			Ask(Kademlia::KADEMLIA2_LOOKUP_ANSWER,
				LookupRequest(2, IdWithTopByte(uint8_t(m_random()), m_random), m_nodeId), lookups);
			nextProbe += kProbeEvery;
		}
		Drain();
		std::this_thread::sleep_until(start + Ms(sent * 1000 / kSearchesPerSecond));
	}
	const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
	const double cpu = CpuSeconds(m_node->Pid()).value_or(0) - cpuBefore;
	AwaitProbes();
	const uint64_t drops = NodeDrops() - dropsBefore;

	const double cpuShare = cpu / seconds;
	std::cout << "flood: " << sent << " searches in " << seconds << " s (" << size_t(double(sent) / seconds)
			  << " a second), " << m_searchAnswers << " search answer datagrams; node CPU " << cpu << " s ("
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
