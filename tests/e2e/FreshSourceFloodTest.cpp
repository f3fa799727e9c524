// A real headless node flooded from fresh loopback sources as fast as it
// reads them, first with pings, then with hellos: new peers' requests of the
// other kinds are answered during the flood, contacts that said hello before
// it are answered for every kind, the flooded one included, and everyone
// again right after it; at the rate the upload can answer, a new peer's ping
// has the odds of the flood's own.

#include "FloodedNodeFixture.h"
#include "FreshAddresses.h"
#include "KadIds.h"

#include "net/Opcodes.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <thread>

using namespace kadnet;
using Kademlia::CUInt128;

namespace {

typedef std::chrono::milliseconds Ms;
typedef std::chrono::seconds Seconds;
typedef LoopbackCrowd::Clock Clock;

// Sources besides the flood's and new peers': the one repeating IP.
const uint32_t kRepeater = Ipv4(127, 240, 0, 1);
const int kContacts = 40;

enum Kind { Ping, Hello, Lookup, KindCount };
const char* const kKindNames[] = {"ping", "hello", "lookup"};
const uint8_t kAnswerOpcodes[] = {Kademlia::KADEMLIA2_PING_ANSWER, Kademlia::KADEMLIA2_HELLO_ANSWER,
	Kademlia::KADEMLIA2_LOOKUP_ANSWER};

class FreshSourceFloodTest : public FloodedNodeFixture {
protected:
	FreshSourceFloodTest() : FloodedNodeFixture(41) {}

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
		AddProbe(ip, kAnswerOpcodes[kind], id, tally);
		Send(ip, Request(kind, id));
	}

	void Take(const LoopbackCrowd::Datagram& datagram) override
	{
		if (datagram.to == kRepeater) {
			KadPeerCrypt crypt(m_repeaterId);
			m_repeaterHelloAnswers += PlainOpcode(crypt.Open(datagram.bytes, NODE_IP)) == Kademlia::KADEMLIA2_HELLO_ANSWER;
		}
		FloodedNodeFixture::Take(datagram);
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
			FloodedNodeFixture::Report(what + " " + kKindNames[k], tallies[k], least);
		}
	}

	CUInt128 m_repeaterId;
	size_t m_repeaterHelloAnswers = 0;
};

TEST_F(FreshSourceFloodTest, FloodsOfFreshSourcesLeaveEveryoneElseTheirAnswers)
{
	ASSERT_NO_FATAL_FAILURE(GreetContacts(kContacts));
	const Bytes ping = kadnet::Ping();
	const auto fresh = [this] { return m_flood.Next(); };

	// Pings.
	Tally pingFloodNew[KindCount], pingFloodContacts[KindCount], afterPings[KindCount];
	const double pingRate = Flood(30, [&] { return ping; }, 0,
		ProbesInFlood(Ping, 0, pingFloodNew, pingFloodContacts), fresh);
	AwaitProbes();
	ProbesAfter(afterPings);

	// Hellos, and one IP's thirty among them.
	m_repeaterId = IdWithTopByte(uint8_t(m_random()), m_random);
	Tally helloFloodNew[KindCount], helloFloodContacts[KindCount], afterHellos[KindCount];
	const auto inHelloFlood = ProbesInFlood(Hello, kContacts / 2, helloFloodNew, helloFloodContacts);
	int repeated = 0;
	const double helloRate = Flood(30,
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
	const PingOdds odds = PingFloodWithNewPeers(15, 2000, [](double) {});
	const double floodShare = double(odds.floodAnswered) / double(odds.floodSent);
	const double newPeerShare = double(odds.newPeersAnswered) / double(odds.newPeersSent);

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
	std::cout << "at 2,000 pings a second: the flood's " << odds.floodAnswered << " of " << odds.floodSent
			  << " answered, new peers' " << odds.newPeersAnswered << " of " << odds.newPeersSent << std::endl;
	RecordProperty("flood_ping_share", std::to_string(floodShare));
	RecordProperty("new_peer_ping_share", std::to_string(newPeerShare));
	EXPECT_GT(odds.floodAnswered, 0u);
	EXPECT_GE(newPeerShare, 0.8 * floodShare);
}

} // namespace
