// How far the listener trusts a datagram's sender, and what that buys: a
// sender that proved our key, a routing contact known by its address and
// port, and strangers each count on counters of their own, so that no
// flood of strangers refuses the first two.

#include "ListenerTestSupport.h"

#include "net/ReplyBudget.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Kademlia;
using listenertest::Bytes;
using listenertest::Payload;

namespace {

const uint32 kPeer = 0x5D0A0B0C;
const uint32 kContact = 0x5E0A0B0D;
const uint16 kContactPort = 4672;

class ListenerTrustTest : public listenertest::ListenerTest {
protected:
	// Pings from ip; how many were answered.
	size_t Pings(int count, uint32 ip, uint16 port, bool withKey)
	{
		const size_t before = socket.OfOpcode(KADEMLIA2_PING_ANSWER).size();
		for (int i = 0; i < count; ++i) {
			Receive(KADEMLIA2_PING, Bytes(), ip, port, withKey);
			clocks->AdvanceMs(1);
		}
		return socket.OfOpcode(KADEMLIA2_PING_ANSWER).size() - before;
	}
};

TEST_F(ListenerTrustTest, EachTierCountsItsSendersOnItsOwnCounters)
{
	// Three pings from one address as one tier, then three as another: two
	// of each are within the limit, wherever the first three counted.
	ASSERT_TRUE(routing->AddPlain(CUInt128(0x77u), kContact, kContactPort));
	struct Sender {
		uint32 ip;
		uint16 port;
		bool withKey;
	};
	struct Case {
		const char* what;
		Sender first;
		Sender then;
	} cases[] = {
		{"a stranger, then the same address with our key", {kPeer, 4672, false}, {kPeer, 4672, true}},
		{"with our key, then without", {kPeer + 1, 4672, true}, {kPeer + 1, 4672, false}},
		{"a contact's address from another port, then from its own", {kContact, 5000, false},
			{kContact, kContactPort, false}},
		{"a contact, then its address from another port", {kContact, kContactPort, false}, {kContact, 5001, false}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(Pings(3, c.first.ip, c.first.port, c.first.withKey), 2u);
		EXPECT_EQ(Pings(3, c.then.ip, c.then.port, c.then.withKey), 2u);
		clocks->AdvanceMs(10 * 60 * 1000);
		clocks->AdvanceSeconds(10 * 60);
	}
}

TEST_F(ListenerTrustTest, AContactsAddressFromAnotherPortIsAStranger)
{
	ASSERT_TRUE(routing->AddPlain(CUInt128(0x77u), kContact, kContactPort));
	struct Case {
		const char* what;
		uint16 port;
		bool withKey;
		KadSendPriority priority;
	} cases[] = {
		{"from the contact's port", kContactPort, false, KadSendPriority::Normal},
		{"from another port", 5000, false, KadSendPriority::Stranger},
		{"from another port with our key", 5001, true, KadSendPriority::Normal},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		socket.sent_.clear();
		Receive(KADEMLIA2_PING, Bytes(), kContact, c.port, c.withKey);
		const auto sent = socket.OfOpcode(KADEMLIA2_PING_ANSWER);
		ASSERT_EQ(sent.size(), 1u);
		EXPECT_EQ(sent[0].priority, c.priority);
	}
}

TEST_F(ListenerTrustTest, NoFloodOfStrangersRefusesProvedSendersOrKnownContacts)
{
	// 10,000 spoofed sources a second, two pings each a millisecond apart,
	// for 30 s; in its last ten seconds, senders with our key and contacts
	// known by address ping and look up, each within its limits.
	const int senders = 10;
	for (int c = 0; c < senders; ++c) {
		ASSERT_TRUE(routing->AddPlain(CUInt128(0x100u + uint32(c)), kContact + (uint32(c) << 8), kContactPort));
	}
	const Bytes lookup = Payload().U8(2).ID(CUInt128(3u)).ID(ownID).Get();
	size_t asked = 0;
	size_t answeredProved = 0;
	size_t answeredKnown = 0;
	uint32 source = 0x0A000000;
	for (int ms = 0; ms < 30000; ms += 2) {
		for (int s = 0; s < 20; ++s, ++source) {
			Receive(KADEMLIA2_PING, Bytes(), source);
		}
		clocks->AdvanceMs(1);
		for (int s = 0; s < 20; ++s) {
			Receive(KADEMLIA2_PING, Bytes(), source - 20 + uint32(s));
		}
		clocks->AdvanceMs(1);
		if (ms >= 20000 && ms % 1000 == 0) {
			const int c = (ms - 20000) / 1000;
			for (bool proved : {true, false}) {
				const uint32 ip = proved ? kPeer + uint32(c) : kContact + (uint32(c) << 8);
				const size_t before = socket.OfOpcode(KADEMLIA2_PING_ANSWER).size()
					+ socket.OfOpcode(KADEMLIA2_LOOKUP_ANSWER).size();
				Receive(KADEMLIA2_PING, Bytes(), ip, kContactPort, proved);
				Receive(KADEMLIA2_LOOKUP_REQUEST, lookup, ip, kContactPort, proved);
				const size_t answered = socket.OfOpcode(KADEMLIA2_PING_ANSWER).size()
					+ socket.OfOpcode(KADEMLIA2_LOOKUP_ANSWER).size() - before;
				(proved ? answeredProved : answeredKnown) += answered;
			}
			asked += 2;
		}
	}
	EXPECT_EQ(answeredProved, asked) << "senders with our key";
	EXPECT_EQ(answeredKnown, asked) << "contacts known by address";
}

TEST_F(ListenerTrustTest, AFullTableOfProvedSendersNeitherAdmitsBeyondTheLimitNorRefusesNewcomers)
{
	// Five times the table's places of senders with our key, a new one a
	// millisecond, three pings each: those without a place count as
	// strangers, and no one is answered more than twice.
	const uint32 senders = 5 * CKademliaUDPListener::PROVED_COUNTER_BUCKETS * CSenderFloodCounters::WAYS;
	const uint32 first = 0x0A000000;
	for (uint32 n = 0; n < senders; ++n) {
		for (int i = 0; i < 3; ++i) {
			Receive(KADEMLIA2_PING, Bytes(), first + n, 4672, true);
		}
		clocks->AdvanceMs(1);
	}
	std::vector<uint8> answers(senders, 0);
	for (const listenertest::SentDatagram& sent : socket.OfOpcode(KADEMLIA2_PING_ANSWER)) {
		const uint32 n = SwapIP(sent.ip) - first;
		ASSERT_LT(n, senders);
		++answers[n];
	}
	size_t twice = 0;
	for (uint32 n = 0; n < senders; ++n) {
		ASSERT_LE(answers[n], 2) << "sender " << n;
		twice += answers[n] == 2 ? 1 : 0;
	}
	EXPECT_GE(twice, senders * 99 / 100) << "senders within their limit";
}

} // namespace
