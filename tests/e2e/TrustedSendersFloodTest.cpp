// A real headless node over loopback, as its contacts and honest strangers
// see it while spoofed sources flood it: contacts that seal their requests
// with the node's key are answered through a flood of sources that send two
// pings each; contacts known by address only (they said hello and answered
// the node's challenge, and send without the key) through floods of pings
// and of hellos, while their forged addresses get no more than the
// contacts' pool; and honest strangers get the whole upload when nobody
// floods, and their shares when someone does.

#include "KadIds.h"
#include "KadNodeProcess.h"
#include "KadPeerCrypt.h"
#include "KadRequests.h"
#include "KadTestNetwork.h"
#include "KeywordPublisher.h"
#include "LoopbackCrowd.h"
#include "NodeDataFolder.h"
#include "UdpReceiveQueue.h"

#include "net/Opcodes.h"
#include "net/ReplyBudget.h"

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
// Sources: the flood's, new peers', the contacts' and the publisher's.
const uint32_t kFloodBase = Ipv4(127, 1, 0, 0);
const uint32_t kFloodSpan = 199u << 16;
const uint32_t kNewPeerBase = Ipv4(127, 200, 0, 0);
const uint32_t kNewPeerSpan = 20u << 16;
const uint32_t kPublisher = Ipv4(127, 230, 0, 1);
const uint8_t kTop = 0x9C;
// How long an answer may take to count.
const Ms kAnswerWait(5000);

enum Kind { Ping, Hello, Lookup, Search, KindCount };
const char* const kKindNames[] = {"ping", "hello", "lookup", "keyword search"};
const uint8_t kAnswerOpcodes[] = {Kademlia::KADEMLIA2_PING_ANSWER, Kademlia::KADEMLIA2_HELLO_ANSWER,
	Kademlia::KADEMLIA2_LOOKUP_ANSWER, Kademlia::KADEMLIA2_SEARCH_ANSWER};

uint32_t ContactIp(int c)
{
	return Ipv4(127, 250, uint8_t(c), 1);
}

double SecondsSince(Clock::time_point start)
{
	return std::chrono::duration<double>(Clock::now() - start).count();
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

struct Probe {
	CUInt128 id; // the asker's, to open its answer
	Clock::time_point asked;
	Tally* tally;
};

class TrustedSendersFloodTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		char folder[] = "/tmp/kadtrust-XXXXXX";
		ASSERT_NE(mkdtemp(folder), nullptr);
		m_folder = folder;
		ASSERT_TRUE(m_crowd.IsOpen()) << m_crowd.Error();
		m_nodeId = IdWithTopByte(kTop, m_random);
		NodeDataFolder data(m_folder + "/node");
		ASSERT_TRUE(data.Create());
		ASSERT_TRUE(data.WriteKadId(m_nodeId));
		m_port = KadTestNetwork::FreeUdpPort(kNodeIp);
		ASSERT_NE(m_port, 0);
		m_node.reset(new KadNodeProcess(
			KadNodeLaunch{KadNodeProcess::DefaultProgram(), data.Path(), DottedIp(kNodeIp), m_port, true, {}, {}}));
		std::string error;
		ASSERT_TRUE(m_node->Start(error)) << error;
		ASSERT_TRUE(m_node->WaitReady(Seconds(30))) << m_node->ErrorText();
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
		m_probes[std::make_pair(ip, kAnswerOpcodes[kind])] = Probe{id, Clock::now(), &tally};
		++tally.asked;
		Send(ip, sealed ? m_contactCrypt[size_t(c)].Seal(plain, m_nodeId) : plain);
	}

	void Drain()
	{
		while (const auto datagram = m_crowd.Receive(Clock::now())) {
			Take(*datagram);
		}
	}

	void Take(const LoopbackCrowd::Datagram& datagram)
	{
		m_bytesTo[datagram.to] += datagram.bytes.size();
		if (datagram.bytes.size() >= 2 && PlainOpcode(datagram.bytes) == Kademlia::KADEMLIA2_PING_ANSWER) {
			const bool flood = datagram.to - kFloodBase < kFloodSpan;
			const bool newPeer = datagram.to - kNewPeerBase < kNewPeerSpan;
			(flood ? m_floodPingAnswers : newPeer ? m_newPeerPingAnswers : m_otherPingAnswers) += 1;
		}
		for (uint8_t opcode : kAnswerOpcodes) {
			const auto it = m_probes.find(std::make_pair(datagram.to, opcode));
			if (it == m_probes.end()) {
				continue;
			}
			Bytes plain = datagram.bytes;
			if (PlainOpcode(plain) == 0) {
				KadPeerCrypt crypt(it->second.id);
				plain = crypt.Open(datagram.bytes, kNodeIp);
			}
			if (PlainOpcode(plain) == opcode && datagram.received - it->second.asked <= kAnswerWait) {
				++it->second.tally->answered;
				m_probes.erase(it);
				return;
			}
		}
	}

	// Reads until every probe is answered or out of time.
	void AwaitProbes()
	{
		const Clock::time_point until = Clock::now() + kAnswerWait + Ms(500);
		while (Clock::now() < until && !m_probes.empty()) {
			if (const auto datagram = m_crowd.Receive(std::min(until, Clock::now() + Ms(100)))) {
				Take(*datagram);
			}
		}
		m_probes.clear();
	}

	// Reads what comes for that long.
	void ReadFor(Ms length)
	{
		const Clock::time_point until = Clock::now() + length;
		while (const auto datagram = m_crowd.Receive(until)) {
			Take(*datagram);
		}
	}

	// Contacts say hello, learn the node's key from its answer and
	// acknowledge it sealed with that key, so that the node verifies their
	// addresses.
	void GreetContacts(int count)
	{
		for (int c = 0; c < count; ++c) {
			m_contactIds.push_back(IdWithTopByte(uint8_t(m_random()), m_random));
			m_contactCrypt.emplace_back(m_contactIds.back());
			Send(ContactIp(c), HelloRequest(m_contactIds.back(), m_crowd.Port()));
			std::this_thread::sleep_for(Ms(50));
		}
		int keyed = 0;
		for (const Clock::time_point until = Clock::now() + Seconds(20); keyed < count && Clock::now() < until;) {
			const auto datagram = m_crowd.Receive(until);
			if (!datagram) {
				break;
			}
			for (int c = 0; c < count; ++c) {
				if (datagram->to == ContactIp(c) && m_contactCrypt[size_t(c)].NodeKey() == 0) {
					const Bytes plain = m_contactCrypt[size_t(c)].Open(datagram->bytes, kNodeIp);
					if (PlainOpcode(plain) == Kademlia::KADEMLIA2_HELLO_ANSWER && m_contactCrypt[size_t(c)].NodeKey() != 0) {
						Send(ContactIp(c), m_contactCrypt[size_t(c)].Seal(HelloAnswerAck(m_contactIds[size_t(c)]), m_nodeId));
						++keyed;
					}
				}
			}
		}
		ASSERT_EQ(keyed, count) << "contacts that learnt the node's key";
		m_crowd.ReceiveUntilQuiet(Ms(1000), Clock::now() + Seconds(5));
	}

	// Sends datagrams from sources for that long, as fast as the node reads
	// (perSecond 0) or at that rate, calling `at` with the seconds gone
	// between batches of ten; returns the datagrams a second.
	double Flood(double seconds, const std::function<Bytes()>& datagram, uint32_t perSecond,
		const std::function<void(double)>& at, const std::function<uint32_t()>& source)
	{
		const Clock::time_point start = Clock::now();
		size_t sent = 0;
		for (double gone = 0; gone < seconds; gone = SecondsSince(start)) {
			for (int i = 0; i < 10; ++i, ++sent) {
				Send(source(), datagram());
			}
			if (perSecond != 0) {
				std::this_thread::sleep_until(start + Ms(sent * 1000 / perSecond));
			} else if (sent % 50 == 0 && !AwaitUdpReceiveQueueBelow(m_port, 16 * 1024, Ms(10000))) {
				ADD_FAILURE() << "the node stopped reading";
				break;
			}
			Drain();
			at(gone);
		}
		return double(sent) / SecondsSince(start);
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
			if (tallies[k].asked == 0) {
				continue;
			}
			std::cout << what << " " << kKindNames[k] << ": " << tallies[k].answered << " of " << tallies[k].asked
					  << " answered" << std::endl;
			EXPECT_GE(tallies[k].Share(), least) << what << " " << kKindNames[k];
		}
	}

	// Files under m_keyword whose search answer is about that many bytes.
	void PublishKeyword(size_t answerBytes)
	{
		m_keyword = IdWithTopByte(kTop, m_random);
		KeywordPublisher publisher(kPublisher);
		std::vector<PublishedFile> files;
		for (size_t f = 0; f < answerBytes / 100; ++f) {
			files.push_back(PublishedFile{IdWithTopByte(uint8_t(m_random()), m_random),
				"file " + std::to_string(f) + " of the honest load " + std::string(40, char('a' + f % 26)) + ".avi",
				1000000 + f, uint32_t(f + 1)});
		}
		ASSERT_TRUE(publisher.Publish(kNodeIp, m_port, m_keyword, files, Ms(5000))) << publisher.LastError();
	}

	std::string m_folder;
	std::mt19937 m_random{47};
	LoopbackCrowd m_crowd;
	CUInt128 m_nodeId;
	CUInt128 m_keyword;
	uint16_t m_port = 0;
	std::unique_ptr<KadNodeProcess> m_node;
	std::vector<CUInt128> m_contactIds;
	std::vector<KadPeerCrypt> m_contactCrypt;
	FreshAddresses m_flood{kFloodBase, kFloodSpan};
	FreshAddresses m_newPeers{kNewPeerBase, kNewPeerSpan};
	std::map<std::pair<uint32_t, uint8_t>, Probe> m_probes;
	std::map<uint32_t, size_t> m_bytesTo;
	size_t m_floodPingAnswers = 0;
	size_t m_newPeerPingAnswers = 0;
	size_t m_otherPingAnswers = 0;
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
	const auto inContacts = Every(4, 0.6, 29.5, contactsAsk(contactsIn));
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
	RecordProperty("two_ping_flood_per_second", std::to_string(size_t(rate)));
	EXPECT_GE(rate, 10000) << "the node reads at least that fast";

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
	const double pingRate = Flood(20, [&] { return ping; }, 0, Every(5, 0.7, 19.5, contactsAsk(pingFlood)), fresh);
	AwaitProbes();
	const double helloRate =
		Flood(20, [&] { return HelloRequest(IdWithTopByte(uint8_t(m_random()), m_random), m_crowd.Port()); }, 0,
			Every(5, 0.7, 19.5, contactsAsk(helloFlood)), fresh);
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
	m_floodPingAnswers = 0;
	m_newPeerPingAnswers = 0;
	size_t floodSent = 0;
	size_t newPeersSent = 0;
	Tally inFlood[KindCount];
	const Bytes ping = kadnet::Ping();
	Flood(15, [&] { return ping; }, 2000,
		Every(1, 0.25, 14.5,
			[&](int) {
				for (Kind k : {Hello, Lookup}) {
					Ask(m_newPeers.Next(), k, inFlood[k]);
				}
			}),
		[&] {
			if (m_random() % 10 == 0) {
				++newPeersSent;
				return m_newPeers.Next();
			}
			++floodSent;
			return m_flood.Next();
		});
	AwaitProbes();
	m_crowd.ReceiveUntilQuiet(Ms(2000), Clock::now() + Seconds(10));
	const double floodShare = double(m_floodPingAnswers) / double(floodSent);
	const double newPeerShare = double(m_newPeerPingAnswers) / double(newPeersSent);
	Report("in a flood of 2,000 pings a second, new peers'", inFlood, 0.95);
	std::cout << "at 2,000 pings a second: the flood's " << m_floodPingAnswers << " of " << floodSent
			  << " answered, new peers' " << m_newPeerPingAnswers << " of " << newPeersSent << std::endl;
	EXPECT_GT(m_floodPingAnswers, 0u);
	EXPECT_GE(newPeerShare, 0.8 * floodShare);
}

} // namespace
