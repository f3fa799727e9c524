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

class NoSearches : public CKadSearchAnswers {
public:
	bool ExpectsKeywordAnswer(const CUInt128&, uint32, uint16) const override { return false; }
	void HandleResult(const CUInt128&, const CUInt128&, const TagPtrList&) override {}
};

class ListenerRepliesTest : public listenertest::ListenerTest {
protected:
	void SetUp() override
	{
		ListenerTest::SetUp();
		index.reset(new CIndexed(DataDir(), ownID));
		CSearchPublishContext c;
		c.index = [this] { return index.get(); };
		c.ownKadID = [this] { return ownID; };
		c.firewallTester = &tester;
		c.searches = &searches;
		handlers.reset(new CSearchPublishHandlers(c));
		context.searchPublish = handlers.get();
		listener.reset(new CKademliaUDPListener(context));
	}

	void TearDown() override
	{
		listener.reset();
		handlers.reset();
		index.reset();
		ListenerTest::TearDown();
	}

	// Files under keyword whose names are nameBytes random letters.
	void Store(const CUInt128& keyword, uint32 files, size_t nameBytes)
	{
		std::mt19937 random(5);
		std::uniform_int_distribution<int> letter(0, 25);
		for (uint32 f = 0; f < files; ++f) {
			wxString name;
			for (size_t i = 0; i < nameBytes; ++i) {
				name += wxUniChar('a' + letter(random));
			}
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

	std::unique_ptr<CIndexed> index;
	NoSearches searches;
	std::unique_ptr<CSearchPublishHandlers> handlers;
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

TEST_F(ListenerRepliesTest, RepliesToStrangersGoLast)
{
	ASSERT_TRUE(routing->AddPlain(CUInt128(0x77u), kContact));
	struct Case {
		const char* what;
		std::function<void()> send;
		uint8 opcode;
		KadSendPriority priority;
	} cases[] = {
		{"a stranger's ping", [&] { Receive(KADEMLIA2_PING, Bytes(), kStranger); }, KADEMLIA2_PING_ANSWER,
			KadSendPriority::Stranger},
		{"a contact's ping", [&] { Receive(KADEMLIA2_PING, Bytes(), kContact); }, KADEMLIA2_PING_ANSWER,
			KadSendPriority::Normal},
		{"our own request to a stranger", [&] { listener->Bootstrap(kStranger, 4672, 8, nullptr); },
			KADEMLIA2_BOOTSTRAP_REQUEST, KadSendPriority::Normal},
		{"a stranger's hello that makes it a contact",
			[&] {
				Receive(KADEMLIA2_HELLO_REQUEST, Details(CUInt128(0x99u), 4662, 8).U8(0).Get(), kStranger);
			},
			KADEMLIA2_HELLO_ANSWER, KadSendPriority::Normal},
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

} // namespace
