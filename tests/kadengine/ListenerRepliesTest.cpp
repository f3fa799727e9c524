// What the listener sends back to whoever sent it a datagram: bounded by
// the reply budget, and queued after everything else when the sender is a
// stranger to the routing table.

#include "ListenerTestSupport.h"

#include "kademlia/Indexed.h"
#include "kademlia/KeyEntry.h"
#include "net/KadSearchAnswers.h"
#include "net/ReplyBudget.h"
#include "net/SearchPublishHandlers.h"
#include "sockets/KadUDPSocket.h"
#include "utils/TickCount.h"

#include <gtest/gtest.h>

#include <algorithm>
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

	// Files under keyword whose names are nameBytes random letters; kept
	// (when given) gets the entries.
	void Store(const CUInt128& keyword, uint32 files, size_t nameBytes, std::vector<const CKeyEntry*>* kept = nullptr)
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
			if (kept) {
				kept->push_back(entry.get());
			}
			uint8 load = 0;
			ASSERT_TRUE(index->AddKeyword(keyword, entry, entry->m_uSourceID, load));
		}
	}

	void Search(const CUInt128& keyword, uint16 start, uint32 from, bool validReceiverKey = false)
	{
		Receive(KADEMLIA2_KEYWORD_SEARCH_REQUEST, Payload().ID(keyword).U16(start).Get(), from, 4672,
			validReceiverKey);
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

TEST_F(ListenerRepliesTest, AStrangersSearchThatItsShareRefusesReadsNothingOfTheIndex)
{
	// An entry read for an answer has its trust worked out again once that
	// is ten minutes old: an entry whose trust stays as it was was not read.
	const CUInt128 keyword = ownID ^ CUInt128(5u);
	const CUInt128 other = ownID ^ CUInt128(6u);
	std::vector<const CKeyEntry*> entries;
	Store(keyword, 300, 100, &entries);
	Store(other, 300, 100);
	clocks->AdvanceMs(700000);
	const auto unread = [&] {
		return size_t(std::count_if(entries.begin(), entries.end(),
			[&](const CKeyEntry* e) { return uint32(GetTickCountMs()) - e->GetLastTrustValueCalc() > 600000; }));
	};
	ASSERT_EQ(unread(), entries.size());

	// Strangers' searches for the other keyword until the upload refuses one.
	uint32 stranger = kStranger;
	for (size_t answers = 0; stranger < kStranger + 100; ++stranger) {
		Search(other, 0, stranger);
		const size_t now = socket.OfOpcode(KADEMLIA2_SEARCH_ANSWER).size();
		if (now == answers) {
			break;
		}
		answers = now;
	}
	ASSERT_LT(stranger, kStranger + 100) << "the searches' upload is never spent";

	socket.sent_.clear();
	Search(keyword, 0, stranger + 1);
	EXPECT_TRUE(socket.sent_.empty());
	EXPECT_EQ(unread(), entries.size()) << "entries read for a refused search";
	Search(keyword, 0, stranger + 2, true);
	EXPECT_FALSE(socket.OfOpcode(KADEMLIA2_SEARCH_ANSWER).empty()) << "a proved sender's search";
	EXPECT_LT(unread(), entries.size());
}

TEST_F(ListenerRepliesTest, ALookupAnswerHoldsTheContactsThatFitTheAddresssRoom)
{
	// Contacts across the ID space, answered ones.
	std::mt19937 random(9);
	for (uint32 n = 0; n < 200; ++n) {
		CUInt128 id;
		for (unsigned chunk = 0; chunk < 4; ++chunk) {
			id.Set32BitChunk(chunk, uint32(random()));
		}
		if (routing->AddPlain(id, 0x5F000001u + (n << 8))) {
			routing->Root().LookupContact(id)->RefreshType();
		}
	}
	const auto lookup = [&](uint32 from) {
		socket.sent_.clear();
		Receive(KADEMLIA2_LOOKUP_REQUEST, Payload().U8(31).ID(CUInt128(3u)).ID(ownID).Get(), from, 4672, true);
		return socket.OfOpcode(KADEMLIA2_LOOKUP_ANSWER);
	};
	const std::vector<SentDatagram> whole = lookup(kContact);
	ASSERT_EQ(whole.size(), 1u);
	EXPECT_EQ(whole[0].payload[16], 31) << "an answer that fits is whole";

	// A proved sender's searches spend most of its address's minute.
	const CUInt128 keyword = ownID ^ CUInt128(5u);
	Store(keyword, 300, 300);
	for (uint16 start : {0, 30, 60, 90}) {
		// The fourth once the flood limit lets it in, within the same minute.
		if (start == 90) {
			clocks->AdvanceMs(21000);
		}
		Search(keyword, start, kStranger, true);
	}
	const size_t spent = AnswerBytes();
	ASSERT_LE(spent, CReplyBudget::ADDRESS_BYTES);
	const uint32 room = uint32(CReplyBudget::ADDRESS_BYTES - spent);
	const uint32 bare = KadWireBytes(17, false);
	ASSERT_LT(room, bare + 31 * 25) << "the searches left room for a whole answer";

	const std::vector<SentDatagram> cut = lookup(kStranger);
	if (room < bare) {
		EXPECT_TRUE(cut.empty());
	} else {
		ASSERT_EQ(cut.size(), 1u);
		EXPECT_EQ(cut[0].payload[16], (room - bare) / 25);
		EXPECT_LE(cut[0].wire.size(), room);
	}
}

} // namespace
