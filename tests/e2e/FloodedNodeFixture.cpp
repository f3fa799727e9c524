/*
 * Starts a node process, sends it datagrams from many loopback addresses and counts what comes
 * back. Flood alternates batches of sends with Drain, which passes each waiting datagram to Take;
 * Take matches it by destination address and opcode to an open probe and to the ping counters.
 * Probes are opened by AddProbe, usually from Flood's `at` callback, and settled by Take or
 * dropped by AwaitProbes. Everything runs in the calling thread, so answers are read only while
 * one of these methods is receiving.
 */
#include "FloodedNodeFixture.h"

#include "KadIds.h"
#include "NodeDataFolder.h"
#include "UdpReceiveQueue.h"

#include "net/Opcodes.h"

#include <filesystem>
#include <iostream>
#include <thread>

using namespace kadnet;

namespace {

typedef std::chrono::milliseconds Ms;
typedef std::chrono::seconds Seconds;

double SecondsSince(LoopbackCrowd::Clock::time_point start)
{
	return std::chrono::duration<double>(LoopbackCrowd::Clock::now() - start).count();
}

} // namespace

const uint32_t FloodedNodeFixture::NODE_IP = Ipv4(127, 0, 0, 1);
const uint32_t FloodedNodeFixture::FLOOD_BASE = Ipv4(127, 1, 0, 0);
const uint32_t FloodedNodeFixture::FLOOD_SPAN = 199u << 16;
const uint32_t FloodedNodeFixture::NEW_PEER_BASE = Ipv4(127, 200, 0, 0);
const uint32_t FloodedNodeFixture::NEW_PEER_SPAN = 20u << 16;

void FloodedNodeFixture::SetUp()
{
	char folder[] = "/tmp/kadflood-XXXXXX";
	ASSERT_NE(mkdtemp(folder), nullptr);
	m_folder = folder;
	ASSERT_TRUE(m_crowd.IsOpen()) << m_crowd.Error();
	m_nodeId = IdWithTopByte(NODE_TOP, m_random);
	NodeDataFolder data(m_folder + "/node");
	ASSERT_TRUE(data.Create());
	// The ID is fixed before the start because the test needs it later to seal packets to the
	// node.
	ASSERT_TRUE(data.WriteKadId(m_nodeId));
	// The node draws its port and binds it, drawing again when another
	// process holds it.
	m_node.reset(new KadNodeProcess(
		KadNodeLaunch{KadNodeProcess::DefaultProgram(), data.Path(), DottedIp(NODE_IP), 0, true, {}, {}}));
	std::string error;
	ASSERT_TRUE(m_node->Start(error)) << error;
	ASSERT_TRUE(m_node->WaitReady(Seconds(30))) << m_node->ErrorText();
	m_port = m_node->Port();
}

void FloodedNodeFixture::TearDown()
{
	// TearDown also runs when SetUp failed early, so there may be no node yet.
	if (m_node) {
		m_node->Quit(Seconds(30));
	}
	if (HasFailure()) {
		std::cout << "node folder kept in " << m_folder << std::endl;
	} else {
		std::filesystem::remove_all(m_folder);
	}
}

void FloodedNodeFixture::Take(const LoopbackCrowd::Datagram& datagram)
{
	if (PlainOpcode(datagram.bytes) == Kademlia::KADEMLIA2_PING_ANSWER) {
		m_floodPingAnswers += datagram.to - FLOOD_BASE < FLOOD_SPAN ? 1 : 0;
		m_newPeerPingAnswers += datagram.to - NEW_PEER_BASE < NEW_PEER_SPAN ? 1 : 0;
	}
	// The map is sorted by address, then opcode, so starting at opcode 0 visits all open probes of
	// this address.
	for (auto it = m_probes.lower_bound(std::make_pair(datagram.to, uint8_t(0)));
		 it != m_probes.end() && it->first.first == datagram.to; ++it) {
		Bytes plain = datagram.bytes;
		if (PlainOpcode(plain) == 0) {
			KadPeerCrypt crypt(it->second.id);
			plain = crypt.Open(datagram.bytes, NODE_IP);
		}
		if (PlainOpcode(plain) == it->first.second && datagram.received - it->second.asked <= ANSWER_WAIT) {
			++it->second.tally->answered;
			// One datagram settles one probe; returning at once also avoids stepping the erased
			// iterator.
			m_probes.erase(it);
			return;
		}
	}
}

void FloodedNodeFixture::AddProbe(uint32_t ip, uint8_t opcode, const Kademlia::CUInt128& id, Tally& tally)
{
	// A second probe with the same address and opcode replaces the open one, yet both count as
	// asked. The tally is kept by pointer and must outlive the probe.
	m_probes[std::make_pair(ip, opcode)] = Probe{id, Clock::now(), &tally};
	++tally.asked;
}

void FloodedNodeFixture::AwaitProbes()
{
	const Clock::time_point until = Clock::now() + ANSWER_WAIT + Ms(500);
	while (Clock::now() < until && !m_probes.empty()) {
		if (const auto datagram = m_crowd.Receive(std::min(until, Clock::now() + Ms(100)))) {
			Take(*datagram);
		}
	}
	m_probes.clear();
}

void FloodedNodeFixture::Report(const std::string& what, const Tally& tally, double least)
{
	// With nothing asked, Share is 0 and would fail the check below.
	if (tally.asked == 0) {
		return;
	}
	std::cout << what << ": " << tally.answered << " of " << tally.asked << " answered" << std::endl;
	EXPECT_GE(tally.Share(), least) << what;
}

void FloodedNodeFixture::Send(uint32_t source, const Bytes& datagram)
{
	m_crowd.SendFrom(source, NODE_IP, m_port, datagram);
}

void FloodedNodeFixture::Drain()
{
	while (const auto datagram = m_crowd.Receive(Clock::now())) {
		Take(*datagram);
	}
}

bool FloodedNodeFixture::AwaitNodeRead()
{
	return AwaitUdpReceiveQueueBelow(m_port, 16 * 1024, Ms(10000), NODE_IP);
}

uint32_t FloodedNodeFixture::ContactIp(int c)
{
	// c is cut to eight bits, so contacts 256 apart would share an address.
	return Ipv4(127, 250, uint8_t(c), 1);
}

void FloodedNodeFixture::GreetContacts(int count)
{
	const size_t first = m_contactIds.size();
	for (int c = 0; c < count; ++c) {
		m_contactIds.push_back(IdWithTopByte(uint8_t(m_random()), m_random));
		m_contactCrypt.emplace_back(m_contactIds.back());
	}
	// A node held up on a loaded machine reads the hellos in a burst and
	// answers only its strangers' share of them: those not answered say
	// hello again.
	int keyed = 0;
	for (const Clock::time_point until = Clock::now() + Seconds(60); keyed < count && Clock::now() < until;) {
		for (int c = 0; c < count; ++c) {
			// Only contacts still without a key send again, so a round shrinks as answers arrive.
			if (m_contactCrypt[first + size_t(c)].NodeKey() == 0) {
				Send(ContactIp(c), HelloRequest(m_contactIds[first + size_t(c)], m_crowd.Port()));
				// No faster than strangers' hellos are answered.
				std::this_thread::sleep_for(Ms(100));
			}
		}
		while (const auto datagram = m_crowd.Receive(std::min(until, Clock::now() + Seconds(3)))) {
			for (int c = 0; c < count; ++c) {
				KadPeerCrypt& crypt = m_contactCrypt[first + size_t(c)];
				if (datagram->to == ContactIp(c) && crypt.NodeKey() == 0) {
					const Bytes plain = crypt.Open(datagram->bytes, NODE_IP);
					// Opening the answer is what sets the node's key; the acknowledgement needs
					// it, so it can be sent only now.
					if (PlainOpcode(plain) == Kademlia::KADEMLIA2_HELLO_ANSWER && crypt.NodeKey() != 0) {
						Send(ContactIp(c), crypt.Seal(HelloAnswerAck(m_contactIds[first + size_t(c)]), m_nodeId));
						++keyed;
					}
				}
			}
		}
	}
	ASSERT_EQ(keyed, count) << "contacts that learnt the node's key";
	// Discards leftover answers so that they are not counted in what the test does next.
	m_crowd.ReceiveUntilQuiet(Ms(1000), Clock::now() + Seconds(5));
}

double FloodedNodeFixture::Flood(double seconds, const std::function<Bytes()>& datagram, uint32_t perSecond,
	const std::function<void(double)>& at, const std::function<uint32_t()>& source)
{
	const Clock::time_point start = Clock::now();
	size_t sent = 0;
	for (double gone = 0; gone < seconds; gone = SecondsSince(start)) {
		for (int i = 0; i < 50; ++i, ++sent) {
			Send(source(), datagram());
		}
		if (perSecond != 0) {
			// The time is reckoned from the start, not from the last batch, so a late batch is
			// caught up. At 2000 a second the first 50 datagrams are due by 25 ms, the next by 50
			// ms.
			std::this_thread::sleep_until(start + Ms(sent * 1000 / perSecond));
		} else if (!AwaitNodeRead()) {
			ADD_FAILURE() << "the node stopped reading";
			break;
		}
		Drain();
		at(gone);
	}
	return double(sent) / SecondsSince(start);
}

FloodedNodeFixture::PingOdds FloodedNodeFixture::PingFloodWithNewPeers(double seconds, uint32_t perSecond,
	const std::function<void(double)>& at)
{
	// Answers to earlier requests are thrown away before the counters go to zero, or they would
	// raise the shares.
	m_crowd.ReceiveUntilQuiet(Ms(1000), Clock::now() + Seconds(5));
	m_floodPingAnswers = 0;
	m_newPeerPingAnswers = 0;
	PingOdds odds;
	const Bytes ping = kadnet::Ping();
	Flood(seconds, [&] { return ping; }, perSecond, at, [&] {
		if (m_random() % 10 == 0) {
			++odds.newPeersSent;
			return m_newPeers.Next();
		}
		++odds.floodSent;
		return m_flood.Next();
	});
	// Returns at once when `at` opened no probes; the loop after it then gathers the late ping
	// answers through Take.
	AwaitProbes();
	for (const LoopbackCrowd::Datagram& late : m_crowd.ReceiveUntilQuiet(Ms(2000), Clock::now() + Seconds(10))) {
		Take(late);
	}
	odds.floodAnswered = m_floodPingAnswers;
	odds.newPeersAnswered = m_newPeerPingAnswers;
	return odds;
}
