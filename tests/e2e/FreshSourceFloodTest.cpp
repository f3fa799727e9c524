// A real headless node flooded from fresh loopback sources as fast as it
// reads them, first with pings, then with hellos: new peers' requests of the
// other kinds are answered during the flood, contacts that said hello before
// it are answered for every kind, the flooded one included, and everyone
// again right after it; at the rate the upload can answer, a new peer's ping
// has the odds of the flood's own.

#include "KadIds.h"
#include "KadNodeProcess.h"
#include "KadPeerCrypt.h"
#include "KadRequests.h"
#include "KadTestNetwork.h"
#include "LoopbackCrowd.h"
#include "NodeDataFolder.h"
#include "UdpReceiveQueue.h"

#include "net/Opcodes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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
// Sources: the flood's, new peers', the contacts' and the one repeating IP.
const uint32_t kFloodBase = Ipv4(127, 1, 0, 0);
const uint32_t kFloodSpan = 199u << 16;
const uint32_t kNewPeerBase = Ipv4(127, 200, 0, 0);
const uint32_t kNewPeerSpan = 20u << 16;
const uint32_t kRepeater = Ipv4(127, 240, 0, 1);
const int kContacts = 40;
// How long an answer may take to count.
const Ms kAnswerWait(5000);

enum Kind { Ping, Hello, Lookup, KindCount };
const char* const kKindNames[] = {"ping", "hello", "lookup"};
const uint8_t kAnswerOpcodes[] = {Kademlia::KADEMLIA2_PING_ANSWER, Kademlia::KADEMLIA2_HELLO_ANSWER,
	Kademlia::KADEMLIA2_LOOKUP_ANSWER};

uint32_t ContactIp(int c)
{
	return Ipv4(127, 250, uint8_t(c), 1);
}

// Fresh addresses of a range, each used once, never a .0 or .255.
class FreshAddresses {
public:
	FreshAddresses(uint32_t base, uint32_t span) : m_base(base), m_span(span) {}
	uint32_t Next()
	{
		for (;;) {
			const uint32_t ip = m_base + m_next++ % m_span;
			if ((ip & 0xFF) != 0 && (ip & 0xFF) != 255) {
				return ip;
			}
		}
	}

private:
	uint32_t m_base;
	uint32_t m_span;
	uint32_t m_next = 0;
};

struct Tally {
	size_t asked = 0;
	size_t answered = 0;
	double Share() const { return asked ? double(answered) / double(asked) : 0; }
};

// A request waiting for its answer.
struct Probe {
	Kind kind;
	CUInt128 id; // the hello's, to open its answer
	Clock::time_point asked;
	Tally* tally;
	bool answered = false;
};

class FreshSourceFloodTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		char folder[] = "/tmp/kadfresh-XXXXXX";
		ASSERT_NE(mkdtemp(folder), nullptr);
		m_folder = folder;
		ASSERT_TRUE(m_crowd.IsOpen()) << m_crowd.Error();
		m_nodeId = IdWithTopByte(0x9C, m_random);
		NodeDataFolder data(m_folder + "/node");
		ASSERT_TRUE(data.Create());
		ASSERT_TRUE(data.WriteKadId(m_nodeId));
		// The node draws its port and binds it, drawing again when another
		// process holds it.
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

	void Send(uint32_t source, const Bytes& datagram) { m_crowd.SendFrom(source, kNodeIp, m_port, datagram); }

	Bytes Request(Kind kind, const CUInt128& id)
	{
		switch (kind) {
		case Ping:
			return kadnet::Ping();
		case Hello:
			return HelloRequest(id, m_crowd.Port());
		default:
			return LookupRequest(2, IdWithTopByte(uint8_t(m_random()), m_random), m_nodeId);
		}
	}

	// Sends a request of that kind from ip and waits for its answer; a
	// hello names id, or a fresh one.
	void Ask(uint32_t ip, Kind kind, Tally& tally, const CUInt128* ownId = nullptr)
	{
		const CUInt128 id = ownId ? *ownId : kind == Hello ? IdWithTopByte(uint8_t(m_random()), m_random) : CUInt128();
		m_probes.emplace(std::make_pair(ip, kAnswerOpcodes[kind]), Probe{kind, id, Clock::now(), &tally});
		++tally.asked;
		Send(ip, Request(kind, id));
	}

	// Reads what the node sent, without waiting; answers count for their
	// probes and, when a count is given, for the address ranges.
	void Drain()
	{
		while (const auto datagram = m_crowd.Receive(Clock::now())) {
			Take(*datagram);
		}
	}

	void Take(const LoopbackCrowd::Datagram& datagram)
	{
		if (datagram.bytes.size() >= 2 && PlainOpcode(datagram.bytes) == Kademlia::KADEMLIA2_PING_ANSWER) {
			const bool flood = datagram.to - kFloodBase < kFloodSpan;
			const bool newPeer = datagram.to - kNewPeerBase < kNewPeerSpan;
			(flood ? m_floodPingAnswers : newPeer ? m_newPeerPingAnswers : m_otherPingAnswers) += 1;
		}
		if (datagram.to == kRepeater) {
			KadPeerCrypt crypt(m_repeaterId);
			m_repeaterHelloAnswers += PlainOpcode(crypt.Open(datagram.bytes, kNodeIp)) == Kademlia::KADEMLIA2_HELLO_ANSWER;
		}
		for (uint8_t opcode : kAnswerOpcodes) {
			const auto it = m_probes.find(std::make_pair(datagram.to, opcode));
			if (it == m_probes.end() || it->second.answered) {
				continue;
			}
			Probe& probe = it->second;
			Bytes plain = datagram.bytes;
			if (PlainOpcode(plain) == 0) {
				KadPeerCrypt crypt(probe.id);
				plain = crypt.Open(datagram.bytes, kNodeIp);
			}
			if (PlainOpcode(plain) == opcode && datagram.received - probe.asked <= kAnswerWait) {
				probe.answered = true;
				++probe.tally->answered;
				m_probes.erase(it);
				return;
			}
		}
	}

	// Waits until every probe asked so far is answered or out of time.
	void AwaitProbes()
	{
		const Clock::time_point until = Clock::now() + kAnswerWait + Ms(500);
		while (Clock::now() < until) {
			if (const auto datagram = m_crowd.Receive(std::min(until, Clock::now() + Ms(100)))) {
				Take(*datagram);
			}
		}
		m_probes.clear();
	}

	// The contacts say hello, learn our verify key from the answer and
	// acknowledge it with that key, so that the node verifies them. A node
	// held up on a loaded machine reads the hellos in a burst and answers
	// only its strangers' share of them: those not answered say hello again.
	void GreetContacts()
	{
		for (int c = 0; c < kContacts; ++c) {
			m_contactIds.push_back(IdWithTopByte(uint8_t(m_random()), m_random));
			m_contactCrypt.emplace_back(m_contactIds.back());
		}
		int keyed = 0;
		for (const Clock::time_point until = Clock::now() + Seconds(60); keyed < kContacts && Clock::now() < until;) {
			for (int c = 0; c < kContacts; ++c) {
				if (m_contactCrypt[c].NodeKey() == 0) {
					Send(ContactIp(c), HelloRequest(m_contactIds[c], m_crowd.Port()));
					// No faster than strangers' hellos are answered.
					std::this_thread::sleep_for(Ms(100));
				}
			}
			while (const auto datagram = m_crowd.Receive(std::min(until, Clock::now() + Seconds(3)))) {
				for (int c = 0; c < kContacts; ++c) {
					if (datagram->to == ContactIp(c) && m_contactCrypt[c].NodeKey() == 0) {
						const Bytes plain = m_contactCrypt[c].Open(datagram->bytes, kNodeIp);
						if (PlainOpcode(plain) == Kademlia::KADEMLIA2_HELLO_ANSWER
							&& m_contactCrypt[c].NodeKey() != 0) {
							Send(ContactIp(c), m_contactCrypt[c].Seal(HelloAnswerAck(m_contactIds[c]), m_nodeId));
							++keyed;
						}
					}
				}
			}
		}
		ASSERT_EQ(keyed, kContacts) << "contacts that learnt the node's key";
		m_crowd.ReceiveUntilQuiet(Ms(1000), Clock::now() + Seconds(5));
	}

	// Floods from fresh addresses for that long, as fast as the node reads
	// (or at most perSecond), calling `at` with the seconds gone between
	// batches; returns the datagrams a second.
	double Flood(Seconds length, const std::function<Bytes()>& datagram, uint32_t perSecond,
		const std::function<void(double)>& at, const std::function<uint32_t()>& source)
	{
		const Clock::time_point start = Clock::now();
		size_t sent = 0;
		for (double gone = 0; gone < double(length.count());
			 gone = std::chrono::duration<double>(Clock::now() - start).count()) {
			for (int i = 0; i < 50; ++i, ++sent) {
				Send(source(), datagram());
			}
			if (perSecond != 0) {
				std::this_thread::sleep_until(start + Ms(sent * 1000 / perSecond));
			} else if (!AwaitUdpReceiveQueueBelow(m_port, 16 * 1024, Ms(10000))) {
				ADD_FAILURE() << "the node stopped reading";
				break;
			}
			Drain();
			at(gone);
		}
		return double(sent) / std::chrono::duration<double>(Clock::now() - start).count();
	}

	// In the last ten seconds of a flood: new peers' requests of the kinds
	// not flooded, and each contact of the range one request of each kind.
	std::function<void(double)> ProbesInFlood(Kind flooded, int firstContact, Tally* newPeers, Tally* contacts)
	{
		auto nextNewPeer = std::make_shared<double>(20);
		auto nextContact = std::make_shared<int>(0);
		return [=](double gone) {
			if (gone >= *nextNewPeer && gone < 29.5) {
				for (int k = 0; k < KindCount; ++k) {
					if (k != flooded) {
						Ask(m_newPeers.Next(), Kind(k), newPeers[k]);
					}
				}
				*nextNewPeer += 0.25;
			}
			if (gone >= 20 + 0.45 * *nextContact && *nextContact < kContacts / 2) {
				const int c = firstContact + *nextContact;
				for (int k = 0; k < KindCount; ++k) {
					Ask(ContactIp(c), Kind(k), contacts[k], &m_contactIds[c]);
				}
				++*nextContact;
			}
		};
	}

	// New peers of every kind, four a second each, for 15 s.
	void ProbesAfter(Tally* tallies)
	{
		const Clock::time_point start = Clock::now();
		for (int step = 0; step < 60; ++step) {
			for (int k = 0; k < KindCount; ++k) {
				Ask(m_newPeers.Next(), Kind(k), tallies[k]);
			}
			while (const auto datagram = m_crowd.Receive(start + Ms(250 * (step + 1)))) {
				Take(*datagram);
			}
		}
		AwaitProbes();
	}

	static void Report(const std::string& what, const Tally* tallies, double least)
	{
		for (int k = 0; k < KindCount; ++k) {
			if (tallies[k].asked == 0) {
				continue;
			}
			std::cout << what << " " << kKindNames[k] << ": " << tallies[k].answered << " of " << tallies[k].asked
					  << " answered" << std::endl;
			EXPECT_GE(tallies[k].Share(), least) << what << " " << kKindNames[k];
		}
	}

	std::string m_folder;
	std::mt19937 m_random{41};
	LoopbackCrowd m_crowd;
	CUInt128 m_nodeId;
	uint16_t m_port = 0;
	std::unique_ptr<KadNodeProcess> m_node;
	std::vector<CUInt128> m_contactIds;
	std::vector<KadPeerCrypt> m_contactCrypt;
	FreshAddresses m_flood{kFloodBase, kFloodSpan};
	FreshAddresses m_newPeers{kNewPeerBase, kNewPeerSpan};
	std::map<std::pair<uint32_t, uint8_t>, Probe> m_probes;
	CUInt128 m_repeaterId;
	size_t m_repeaterHelloAnswers = 0;
	size_t m_floodPingAnswers = 0;
	size_t m_newPeerPingAnswers = 0;
	size_t m_otherPingAnswers = 0;
};

TEST_F(FreshSourceFloodTest, FloodsOfFreshSourcesLeaveEveryoneElseTheirAnswers)
{
	ASSERT_NO_FATAL_FAILURE(GreetContacts());
	const Bytes ping = kadnet::Ping();
	const auto fresh = [this] { return m_flood.Next(); };

	// Pings.
	Tally pingFloodNew[KindCount], pingFloodContacts[KindCount], afterPings[KindCount];
	const double pingRate = Flood(Seconds(30), [&] { return ping; }, 0,
		ProbesInFlood(Ping, 0, pingFloodNew, pingFloodContacts), fresh);
	AwaitProbes();
	ProbesAfter(afterPings);

	// Hellos, and one IP's thirty among them.
	m_repeaterId = IdWithTopByte(uint8_t(m_random()), m_random);
	Tally helloFloodNew[KindCount], helloFloodContacts[KindCount], afterHellos[KindCount];
	const auto inHelloFlood = ProbesInFlood(Hello, kContacts / 2, helloFloodNew, helloFloodContacts);
	int repeated = 0;
	const double helloRate = Flood(Seconds(30),
		[&] { return HelloRequest(IdWithTopByte(uint8_t(m_random()), m_random), m_crowd.Port()); }, 0,
		[&](double gone) {
			inHelloFlood(gone);
			if (repeated < 30 && gone >= repeated) {
				Send(kRepeater, HelloRequest(m_repeaterId, m_crowd.Port()));
				++repeated;
			}
		},
		fresh);
	AwaitProbes();
	ProbesAfter(afterHellos);

	// Pings at the rate the upload answers, one source in ten a new peer
	// counted apart.
	m_crowd.ReceiveUntilQuiet(Ms(1000), Clock::now() + Seconds(5));
	m_floodPingAnswers = 0;
	m_newPeerPingAnswers = 0;
	size_t floodSent = 0;
	size_t newPeersSent = 0;
	Flood(Seconds(15), [&] { return ping; }, 2000, [](double) {},
		[&] {
			if (m_random() % 10 == 0) {
				++newPeersSent;
				return m_newPeers.Next();
			}
			++floodSent;
			return m_flood.Next();
		});
	m_crowd.ReceiveUntilQuiet(Ms(2000), Clock::now() + Seconds(10));
	Drain();
	const double floodShare = double(m_floodPingAnswers) / double(floodSent);
	const double newPeerShare = double(m_newPeerPingAnswers) / double(newPeersSent);

	std::cout << "ping flood: " << size_t(pingRate) << " datagrams a second; hello flood: " << size_t(helloRate)
			  << " a second" << std::endl;
	RecordProperty("ping_flood_per_second", std::to_string(size_t(pingRate)));
	RecordProperty("hello_flood_per_second", std::to_string(size_t(helloRate)));
	// (The rate is the machine's: a node reads 13,000-14,000 a second on an
	// idle core; it is reported, not asserted.)
	Report("in the ping flood, new peers'", pingFloodNew, 0.95);
	Report("in the ping flood, contacts'", pingFloodContacts, 0.95);
	Report("after the ping flood, new peers'", afterPings, 0.95);
	Report("in the hello flood, new peers'", helloFloodNew, 0.95);
	Report("in the hello flood, contacts'", helloFloodContacts, 0.95);
	Report("after the hello flood, new peers'", afterHellos, 0.95);
	std::cout << "one IP's " << repeated << " hellos: " << m_repeaterHelloAnswers << " answered" << std::endl;
	EXPECT_LE(m_repeaterHelloAnswers, 3u);
	std::cout << "at 2,000 pings a second: the flood's " << m_floodPingAnswers << " of " << floodSent
			  << " answered, new peers' " << m_newPeerPingAnswers << " of " << newPeersSent << std::endl;
	RecordProperty("flood_ping_share", std::to_string(floodShare));
	RecordProperty("new_peer_ping_share", std::to_string(newPeerShare));
	EXPECT_GT(m_floodPingAnswers, 0u);
	EXPECT_GE(newPeerShare, 0.8 * floodShare);
}

} // namespace
