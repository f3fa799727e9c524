// A real headless node over loopback, as its contacts and honest strangers
// see it while spoofed sources flood it: contacts that seal their requests
// with the node's key are answered through a flood of sources that send two
// pings each; contacts known by address only (they said hello and answered
// the node's challenge, and send without the key) through floods of pings
// and of hellos, while their forged addresses get no more than the
// contacts' pool; and honest strangers get the whole upload when nobody
// floods, and their shares when someone does.

#include "FloodedNodeFixture.h"
#include "FreshAddresses.h"
#include "KadIds.h"
#include "KeywordPublisher.h"

#include "net/Opcodes.h"
#include "net/ReplyBudget.h"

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

// Sources besides the flood's and new peers': the publisher.
const uint32_t kPublisher = Ipv4(127, 230, 0, 1);

enum Kind { Ping, Hello, Lookup, Search, KindCount };
const char* const kKindNames[] = {"ping", "hello", "lookup", "keyword search"};
const uint8_t kAnswerOpcodes[] = {Kademlia::KADEMLIA2_PING_ANSWER, Kademlia::KADEMLIA2_HELLO_ANSWER,
	Kademlia::KADEMLIA2_LOOKUP_ANSWER, Kademlia::KADEMLIA2_SEARCH_ANSWER};

double SecondsSince(Clock::time_point start)
{
	return std::chrono::duration<double>(Clock::now() - start).count();
}

class TrustedSendersFloodTest : public FloodedNodeFixture {
protected:
	TrustedSendersFloodTest() : FloodedNodeFixture(47) {}

	Bytes Request(Kind kind, const CUInt128& id)
	{
		switch (kind) {
		case Ping:
			return kadnet::Ping();
		case Hello:
			return HelloRequest(id, m_crowd.Port());
		case Lookup:
			return LookupRequest(2, IdWithTopByte(uint8_t(m_random()), m_random), m_nodeId);
		default:
			return KeywordSearch(m_keyword);
		}
	}

	// Sends a request of that kind from ip and counts its answer when it
	// comes in time; contact c (or -1, a new peer) asks with its own ID,
	// sealed with the node's key when it has one and `sealed`.
	void Ask(uint32_t ip, Kind kind, Tally& tally, int c = -1, bool sealed = false)
	{
		const CUInt128 id = c >= 0 ? m_contactIds[size_t(c)] : IdWithTopByte(uint8_t(m_random()), m_random);
		const Bytes plain = Request(kind, id);
		AddProbe(ip, kAnswerOpcodes[kind], id, tally);
		Send(ip, sealed ? m_contactCrypt[size_t(c)].Seal(plain, m_nodeId) : plain);
	}

	void Take(const LoopbackCrowd::Datagram& datagram) override
	{
		m_bytesTo[datagram.to] += datagram.bytes.size();
		FloodedNodeFixture::Take(datagram);
	}

	// Reads what comes for that long.
	void ReadFor(Ms length)
	{
		const Clock::time_point until = Clock::now() + length;
		while (const auto datagram = m_crowd.Receive(until)) {
			Take(*datagram);
		}
	}

	// Calls ask(n) for n = 0, 1, ... at `every` seconds from `from` on,
	// while gone < until.
	static std::function<void(double)> Every(double from, double every, double until, std::function<void(int)> ask)
	{
		auto next = std::make_shared<int>(0);
		return [=](double gone) {
			while (gone >= from + every * *next && gone < until) {
				ask((*next)++);
			}
		};
	}

	static void Report(const std::string& what, const Tally* tallies, double least)
	{
		for (int k = 0; k < KindCount; ++k) {
			FloodedNodeFixture::Report(what + " " + kKindNames[k], tallies[k], least);
		}
	}

	// Files under m_keyword whose search answer is about that many bytes.
	void PublishKeyword(size_t answerBytes)
	{
		m_keyword = IdWithTopByte(NODE_TOP, m_random);
		KeywordPublisher publisher(kPublisher);
		std::vector<PublishedFile> files;
		for (size_t f = 0; f < answerBytes / 100; ++f) {
			files.push_back(PublishedFile{IdWithTopByte(uint8_t(m_random()), m_random),
				"file " + std::to_string(f) + " of the honest load " + std::string(40, char('a' + f % 26)) + ".avi",
				1000000 + f, uint32_t(f + 1)});
		}
		ASSERT_TRUE(publisher.Publish(NODE_IP, m_port, m_keyword, files, Ms(5000))) << publisher.LastError();
	}

	CUInt128 m_keyword;
	std::map<uint32_t, size_t> m_bytesTo;
};

TEST_F(TrustedSendersFloodTest, ContactsWithTheKeyAreAnsweredThroughAFloodOfTwoPingsASource)
{
	const int contacts = 40;
	ASSERT_NO_FATAL_FAILURE(GreetContacts(contacts));
	// Each contact asks a ping, a hello and a lookup sealed with the key
	// during the flood, and again in the 15 s after it.
	Tally inFlood[KindCount], contactsIn[KindCount], contactsAfter[KindCount], after[KindCount];
	const auto contactsAsk = [&](Tally* tallies) {
		return [this, tallies](int c) {
			for (Kind k : {Ping, Hello, Lookup}) {
				Ask(ContactIp(c), k, tallies[k], c, true);
			}
		};
	};
	const auto inContacts = Every(4, 0.6, 4 + 0.6 * (contacts - 0.5), contactsAsk(contactsIn));
	const auto inNewPeers = Every(4, 0.25, 29.5, [&](int) {
		for (Kind k : {Hello, Lookup}) {
			Ask(m_newPeers.Next(), k, inFlood[k]);
		}
	});
	uint32_t twice = 0;
	size_t sent = 0;
	const Bytes ping = kadnet::Ping();
	const double rate = Flood(30, [&] { return ping; }, 0,
		[&](double gone) {
			inContacts(gone);
			inNewPeers(gone);
		},
		[&] { return sent++ % 2 == 0 ? (twice = m_flood.Next()) : twice; });
	std::cout << "flood of two pings a source: " << size_t(rate) << " pings a second" << std::endl;
	// (The rate is the machine's, at least 10,000 on an idle core; it is
	// reported, not asserted.)
	RecordProperty("two_ping_flood_per_second", std::to_string(size_t(rate)));

	// The 15 s after the flood: the contacts again; then new peers of every
	// kind, four a second each, for 10 s.
	const Clock::time_point end = Clock::now();
	AwaitProbes();
	const auto afterContacts = contactsAsk(contactsAfter);
	for (int c = 0; c < contacts; ++c) {
		afterContacts(c);
		ReadFor(Ms(200));
	}
	std::this_thread::sleep_until(end + Seconds(15));
	for (int step = 0; step < 40; ++step) {
		for (Kind k : {Ping, Hello, Lookup}) {
			Ask(m_newPeers.Next(), k, after[k]);
		}
		ReadFor(Ms(250));
	}
	AwaitProbes();

	Report("in the flood, new peers'", inFlood, 0.95);
	Report("in the flood, keyed contacts'", contactsIn, 0.95);
	Report("after the flood, keyed contacts'", contactsAfter, 0.95);
	Report("from 15 s after the flood, new peers'", after, 0.95);
}

TEST_F(TrustedSendersFloodTest, ContactsKnownByAddressKeepTheirAnswersAndTheirForgersOnlyTheirPool)
{
	const int contacts = 20;
	ASSERT_NO_FATAL_FAILURE(GreetContacts(contacts));
	const auto contactsAsk = [&](Tally* tallies) {
		return [this, tallies](int c) {
			for (Kind k : {Ping, Hello, Lookup}) {
				Ask(ContactIp(c), k, tallies[k], c);
			}
		};
	};
	// Floods of one datagram a source for 20 s; in their last 15 s each
	// contact asks every kind without the key.
	Tally pingFlood[KindCount], helloFlood[KindCount];
	const Bytes ping = kadnet::Ping();
	const auto fresh = [this] { return m_flood.Next(); };
	const double pingRate = Flood(20, [&] { return ping; }, 0, Every(5, 0.7, 5 + 0.7 * (contacts - 0.5), contactsAsk(pingFlood)), fresh);
	AwaitProbes();
	const double helloRate =
		Flood(20, [&] { return HelloRequest(IdWithTopByte(uint8_t(m_random()), m_random), m_crowd.Port()); }, 0,
			Every(5, 0.7, 5 + 0.7 * (contacts - 0.5), contactsAsk(helloFlood)), fresh);
	AwaitProbes();
	std::cout << "ping flood: " << size_t(pingRate) << " a second; hello flood: " << size_t(helloRate) << " a second"
			  << std::endl;
	Report("in the ping flood, contacts known by address", pingFlood, 0.95);
	Report("in the hello flood, contacts known by address", helloFlood, 0.95);

	// The contacts' addresses and port forged, without the key, flooding
	// pings for 15 s; new peers ask meanwhile.
	m_crowd.ReceiveUntilQuiet(Ms(1000), Clock::now() + Seconds(5));
	m_bytesTo.clear();
	Tally strangers[KindCount];
	int forged = 0;
	const Clock::time_point start = Clock::now();
	Flood(15, [&] { return ping; }, 0,
		Every(1, 0.25, 14.5,
			[&](int) {
				for (Kind k : {Ping, Hello, Lookup}) {
					Ask(m_newPeers.Next(), k, strangers[k]);
				}
			}),
		[&] { return ContactIp(forged++ % contacts); });
	AwaitProbes();
	const double seconds = SecondsSince(start);
	size_t toContacts = 0;
	for (int c = 0; c < contacts; ++c) {
		toContacts += m_bytesTo[ContactIp(c)];
	}
	const double rate = Kademlia::CReplyBudget::DEFAULT_UPLOAD_RATE;
	const double pool = rate * Kademlia::CReplyBudget::KNOWN_POOL_PERCENT / 100 * seconds
		+ 2 * Kademlia::CReplyBudget::REQUEST_BYTES;
	std::cout << "forged contacts' " << forged << " pings: " << toContacts << " bytes answered in " << seconds
			  << " s (their pool: " << size_t(pool) << ")" << std::endl;
	EXPECT_LE(double(toContacts), pool);
	Report("beside forged contacts, new peers'", strangers, 0.95);
}

TEST_F(TrustedSendersFloodTest, HonestStrangersHaveTheWholeUploadAndTheirSharesUnderAFlood)
{
	const double upload = Kademlia::CReplyBudget::DEFAULT_UPLOAD_RATE;
	ASSERT_NO_FATAL_FAILURE(PublishKeyword(2000));
	// One search tells the size of its answer.
	Tally one[KindCount];
	m_bytesTo.clear();
	const uint32_t first = m_newPeers.Next();
	Ask(first, Search, one[Search]);
	AwaitProbes();
	ASSERT_EQ(one[Search].answered, 1u);
	const double answerBytes = double(m_bytesTo[first]);
	const double searchesPerSecond = upload / 2 / answerBytes;
	std::cout << "a search answer: " << answerBytes << " bytes; " << searchesPerSecond << " searches a second"
			  << std::endl;

	// Loads of fresh addresses, 10 s each: each kind alone, then pings and
	// hellos together.
	struct Load {
		const char* what;
		std::vector<std::pair<Kind, double>> perSecond;
	};
	const Load loads[] = {
		{"pings at 400/s", {{Ping, 400}}},
		{"hellos at 60/s", {{Hello, 60}}},
		{"searches to half the upload", {{Search, searchesPerSecond}}},
		{"pings and hellos together", {{Ping, 400}, {Hello, 60}}},
	};
	for (const Load& load : loads) {
		Tally tallies[KindCount];
		const Clock::time_point start = Clock::now();
		std::vector<size_t> asked(load.perSecond.size(), 0);
		for (double gone = 0; gone < 10; gone = SecondsSince(start)) {
			for (size_t l = 0; l < load.perSecond.size(); ++l) {
				while (double(asked[l]) < gone * load.perSecond[l].second) {
					Ask(m_newPeers.Next(), load.perSecond[l].first, tallies[load.perSecond[l].first]);
					++asked[l];
				}
			}
			ReadFor(Ms(2));
		}
		AwaitProbes();
		Report(std::string("honest load, ") + load.what + ":", tallies, 0.95);
		m_crowd.ReceiveUntilQuiet(Ms(1000), Clock::now() + Seconds(5));
	}

	// 2,000 pings a second from fresh sources for 15 s, one in ten of them
	// a new peer counted apart; new peers' hellos and lookups meanwhile.
	Tally inFlood[KindCount];
	const PingOdds odds = PingFloodWithNewPeers(15, 2000, Every(1, 0.25, 14.5, [&](int) {
		for (Kind k : {Hello, Lookup}) {
			Ask(m_newPeers.Next(), k, inFlood[k]);
		}
	}));
	const double floodShare = double(odds.floodAnswered) / double(odds.floodSent);
	const double newPeerShare = double(odds.newPeersAnswered) / double(odds.newPeersSent);
	Report("in a flood of 2,000 pings a second, new peers'", inFlood, 0.95);
	std::cout << "at 2,000 pings a second: the flood's " << odds.floodAnswered << " of " << odds.floodSent
			  << " answered, new peers' " << odds.newPeersAnswered << " of " << odds.newPeersSent << std::endl;
	EXPECT_GT(odds.floodAnswered, 0u);
	EXPECT_GE(newPeerShare, 0.8 * floodShare);
}

} // namespace
