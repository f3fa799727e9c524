// What the listener sends back to whoever sent it a datagram: bounded by
// the reply budget, and queued after everything else when the sender is a
// stranger to the routing table.

#include "ListenerTestSupport.h"

#include "kademlia/Indexed.h"
#include "kademlia/KeyEntry.h"
#include "net/KadSearchAnswers.h"
#include "net/ReplyBudget.h"
#include "net/SearchPublishHandlers.h"
#include "utils/TickCount.h"

#include <gtest/gtest.h>

#include <random>

using namespace Kademlia;
using listenertest::Bytes;
using listenertest::Payload;
using listenertest::SentDatagram;

namespace {

const uint32 kStranger = 0x5D0A0B0C; // 93.10.11.12, host order
const uint32 kContact = 0x5E0A0B0D;

class ListenerRepliesTest : public listenertest::ListenerTest {
protected:
	void SetUp() override
	{
		ListenerTest::SetUp();
		AddSearchPublish(noAnswers, DataDir());
	}

	// Files under keyword whose names are nameBytes random letters.
	void Store(const CUInt128& keyword, uint32 files, size_t nameBytes)
	{
		std::mt19937 random(5);
		for (uint32 f = 0; f < files; ++f) {
			const wxString name = listenertest::RandomLetters(random, nameBytes);
			std::unique_ptr<CKeyEntry> entry(new CKeyEntry());
			entry->m_uIP = 0x0B000000u + f;
			entry->m_uUDPPort = 4672;
			entry->m_uKeyID = keyword;
			entry->m_uSourceID = CUInt128(1000u + f);
			entry->m_uSize = 1000000 + f;
			entry->m_tLifetime = GetKadTimeSeconds() + 86400;
			entry->SetFileName(name + wxT(".avi"));
			uint8 load = 0;
			ASSERT_TRUE(index->AddKeyword(keyword, entry, entry->m_uSourceID, load));
		}
	}

	void Search(const CUInt128& keyword, uint16 start, uint32 from)
	{
		Receive(KADEMLIA2_KEYWORD_SEARCH_REQUEST, Payload().ID(keyword).U16(start).Get(), from);
	}

	// Wire bytes of the answers sent so far; none is obfuscated here.
	size_t AnswerBytes() const
	{
		size_t bytes = 0;
		for (const SentDatagram& d : socket.OfOpcode(KADEMLIA2_SEARCH_ANSWER)) {
			EXPECT_FALSE(d.hasTarget || d.key != 0);
			bytes += d.wire.size();
		}
		return bytes;
	}

	listenertest::NoSearchAnswers noAnswers;
};

TEST_F(ListenerRepliesTest, OneSearchIsAnsweredWithinTheRequestBudget)
{
	const CUInt128 keyword = ownID ^ CUInt128(5u);
	Store(keyword, 300, 300);
	Search(keyword, 0, kStranger);
	const size_t bytes = AnswerBytes();
	EXPECT_LE(bytes, CReplyBudget::REQUEST_BYTES);
	EXPECT_GT(bytes, CReplyBudget::REQUEST_BYTES / 2) << "the budget is used, not just touched";
}

TEST_F(ListenerRepliesTest, OneAddressGetsItsBudgetAMinute)
{
	const CUInt128 keyword = ownID ^ CUInt128(5u);
	Store(keyword, 300, 300);
	for (uint16 start : {0, 60, 120}) {
		Search(keyword, start, kStranger);
	}
	EXPECT_LE(AnswerBytes(), CReplyBudget::ADDRESS_BYTES);

	socket.sent_.clear();
	clocks->AdvanceMs(CReplyBudget::ADDRESS_WINDOW_MS);
	clocks->AdvanceSeconds(CReplyBudget::ADDRESS_WINDOW_MS / 1000);
	Search(keyword, 180, kStranger);
	EXPECT_GT(AnswerBytes(), CReplyBudget::REQUEST_BYTES / 2);
}

TEST_F(ListenerRepliesTest, RepliesToUnverifiedSendersGoLast)
{
	const uint32 unverified = 0x5E0A0B0E;
	ASSERT_TRUE(routing->AddPlain(CUInt128(0x77u), kContact));
	bool verified = false;
	ASSERT_TRUE(routing->Root().AddUnfiltered(unverified, CUInt128(0x78u), 4672, 4672, 8, CKadUDPKey(), verified,
		false, false));
	struct Case {
		const char* what;
		std::function<void()> send;
		uint8 opcode;
		KadSendPriority priority;
	} cases[] = {
		{"a stranger's ping", [&] { Receive(KADEMLIA2_PING, Bytes(), kStranger); }, KADEMLIA2_PING_ANSWER,
			KadSendPriority::Stranger},
		{"a verified contact's ping", [&] { Receive(KADEMLIA2_PING, Bytes(), kContact); }, KADEMLIA2_PING_ANSWER,
			KadSendPriority::Normal},
		{"a contact's ping whose address is not verified", [&] { Receive(KADEMLIA2_PING, Bytes(), unverified); },
			KADEMLIA2_PING_ANSWER, KadSendPriority::Stranger},
		{"a stranger's ping with the key we gave it",
			[&] { Receive(KADEMLIA2_PING, Bytes(), kStranger + 1, 4672, true); }, KADEMLIA2_PING_ANSWER,
			KadSendPriority::Normal},
		{"our own request to a stranger", [&] { listener->Bootstrap(kStranger, 4672, 8, nullptr); },
			KADEMLIA2_BOOTSTRAP_REQUEST, KadSendPriority::Normal},
		{"a stranger's hello that makes it an unverified contact",
			[&] {
				Receive(KADEMLIA2_HELLO_REQUEST, Details(CUInt128(0x99u), 4662, 8).U8(0).Get(), kStranger + 2);
			},
			KADEMLIA2_HELLO_ANSWER, KadSendPriority::Stranger},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		socket.sent_.clear();
		c.send();
		const std::vector<SentDatagram> sent = socket.OfOpcode(c.opcode);
		ASSERT_EQ(sent.size(), 1u);
		EXPECT_EQ(sent[0].priority, c.priority);
	}
}

TEST_F(ListenerRepliesTest, RepliesTheSocketDroppedCostNothing)
{
	// Searches whose answers a full queue dropped leave the asker, and the
	// searches' upload share, all their room.
	const CUInt128 keyword = ownID ^ CUInt128(5u);
	Store(keyword, 300, 300);
	socket.dropping = true;
	// Two of the three searches a minute that an address may send.
	for (uint16 start : {0, 60}) {
		Search(keyword, start, kStranger);
	}
	EXPECT_GT(socket.dropped, 1u);
	socket.dropping = false;
	Search(keyword, 0, kStranger);
	EXPECT_GT(AnswerBytes(), CReplyBudget::REQUEST_BYTES / 2);
}

TEST_F(ListenerRepliesTest, AFloodOfStrangersPingsLeavesStrangersLookupsTheirShare)
{
	// Within a millisecond: the pings' share and the room the other pools
	// lend hold about 5,500 answers.
	const uint32 flood = 0x0A000000;
	for (uint32 n = 0; n < 20000; ++n) {
		Receive(KADEMLIA2_PING, Bytes(), flood + n);
	}
	const size_t pingAnswers = socket.OfOpcode(KADEMLIA2_PING_ANSWER).size();
	EXPECT_LT(pingAnswers, 7000u) << "the pings' share and what the others lend";
	const CUInt128 target(3u);
	Receive(KADEMLIA2_LOOKUP_REQUEST, Payload().U8(2).ID(target).ID(ownID).Get(), kStranger);
	EXPECT_EQ(socket.OfOpcode(KADEMLIA2_LOOKUP_ANSWER).size(), 1u);
	Receive(KADEMLIA2_PING, Bytes(), kStranger + 1);
	EXPECT_EQ(socket.OfOpcode(KADEMLIA2_PING_ANSWER).size(), pingAnswers) << "a stranger's ping in the flood";
	Receive(KADEMLIA2_PING, Bytes(), kStranger + 2, 4672, true);
	EXPECT_EQ(socket.OfOpcode(KADEMLIA2_PING_ANSWER).size(), pingAnswers + 1) << "a verified sender's ping";
}

} // namespace
