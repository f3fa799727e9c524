/*
 * Sends whole keyword answer packets through the publish handlers and checks which of them a
 * registered search accepts. SearchAsking() must run first: it brings a search to the point where
 * it has asked one contact. Answer() then builds a payload and Receive() delivers it as if from a
 * given address and port, after which the search's answer count tells whether it got through.
 */
#include "SearchTestSupport.h"

#include "files/KadMemFile.h"
#include "kademlia/KadTagIds.h"
#include "net/KadListenerContext.h"
#include "net/KademliaUDPListener.h"
#include "net/Opcodes.h"
#include "net/SearchManagerAnswers.h"
#include "net/SearchPublishHandlers.h"
#include "tags/Tag.h"

#include <gtest/gtest.h>

using namespace searchtest;

namespace {

const CUInt128 TARGET = MakeID(0x00800000u, 0x11111111u, 0x22222222u, 0x33333333u);
const CKadUDPKey KEY(0xCAFEF00Du, 0x01020304u);

// Keyword answers reach a real keyword search only from the contact it sent
// its keyword request to.
class SearchManagerAnswersTest : public SearchFixture {
protected:
	SearchManagerAnswersTest() : listener(Kademlia::CKadListenerContext())
	{
		Kademlia::CSearchPublishContext context;
		context.searches = &answers;
		handlers.reset(new Kademlia::CSearchPublishHandlers(context));
	}

	// A keyword search for "movie" that sent its keyword request to the
	// contact at ip.
	CSearch* SearchAsking(uint32 ip)
	{
		bool verified = true;
		// Differs from the target in the last bit only, which puts the contact at distance 1 from
		// it.
		const CUInt128 id = TARGET ^ MakeID(0, 0, 0, 1);
		EXPECT_TRUE(routing.Root().AddUnfiltered(ip, id, 4672, 4672, 8, KEY, verified, false, false));
		CContact* contact = routing.Root().LookupContact(id);
		std::unique_ptr<CSearch> owned(new CSearch(host, TARGET));
		owned->SetSearchKind(Kademlia::KEYWORD_SEARCH);
		owned->SetKeywordList({wxT("movie")});
		// Registering moves the ownership away, so the plain pointer is taken beforehand. It is
		// valid only while the search stays registered.
		CSearch* search = owned.get();
		EXPECT_TRUE(CSearchManager::RegisterSearch(std::move(owned)));
		// The contact first answers the lookup, naming no further contacts. Only after the three
		// seconds does Advance() send it the keyword request, which the check below confirms.
		search->ProcessResponse(contact->GetIPAddress(), contact->GetUDPPort(), LookupContactList());
		AdvanceSeconds(3);
		search->Advance();
		EXPECT_TRUE(search->IsExpectedResponder(ip, 4672));
		return search;
	}

	// A 0x3B answer of n matching files.
	static std::vector<byte> Answer(int n)
	{
		CKadMemFile p(256);
		// Neither the target nor the asked contact's ID, yet the answers count: the sender is
		// recognised by address and port.
		p.WriteUInt128(MakeID(0, 0, 0, 0x99));
		p.WriteUInt128(TARGET);
		p.WriteUInt16(uint16(n));
		for (int i = 0; i < n; ++i) {
			p.WriteUInt128(MakeID(0, 0, 0, uint32(i + 1)));
			// Must equal the number of tags written after it, or the reader would lose its place.
			p.WriteUInt8(2);
			// Every name contains "movie", the search's only word, so matching does not hold an
			// entry back.
			p.WriteTag(CTagString(wxString(wxChar(Kademlia::TAG_ID_FILE_NAME)), wxString::Format(wxT("movie %d.avi"), i)));
			p.WriteTag(CTagVarInt(wxString(wxChar(Kademlia::TAG_ID_FILE_SIZE)), 1000 + i));
		}
		return std::vector<byte>(p.GetBuffer(), p.GetBuffer() + p.GetLength());
	}

	void Receive(uint32 ip, uint16 port, const std::vector<byte>& payload)
	{
		handlers->ProcessSearchPublishPacket(listener, Kademlia::KADEMLIA2_SEARCH_ANSWER, payload.data(),
			uint32(payload.size()), ip, port, false, CKadUDPKey());
	}

	Kademlia::CKademliaUDPListener listener;
	Kademlia::CSearchManagerAnswers answers;
	// Declared last and so destroyed first, as it holds a pointer to answers.
	std::unique_ptr<Kademlia::CSearchPublishHandlers> handlers;
};

TEST_F(SearchManagerAnswersTest, OnlyTheAskedContactsAnswersCount)
{
	const uint32 asked = PublicIP(7);
	CSearch* search = SearchAsking(asked);
	ASSERT_EQ(0u, search->GetAnswerCount());

	struct Case {
		const char* name;
		uint32 ip;
		uint16 port;
		uint32 answers;
	};
	// The count adds up over one shared search, so the two senders that must be ignored come
	// before the accepted one.
	const Case cases[] = {
		{"other address", PublicIP(8), 4672, 0},
		{"other port", asked, 4673, 0},
		{"asked contact", asked, 4672, 3},
	};
	for (const Case& c : cases) {
		Receive(c.ip, c.port, Answer(3));
		EXPECT_EQ(c.answers, search->GetAnswerCount()) << c.name;
	}
}

TEST_F(SearchManagerAnswersTest, AnswerForEndedSearchIsDropped)
{
	const uint32 asked = PublicIP(7);
	SearchAsking(asked);
	CSearchManager::EndAllSearches();
	// Address and port are the right ones here, so the ended search is the only reason to drop the
	// packet, and handling it must not bring a search back.
	Receive(asked, 4672, Answer(2));
	EXPECT_EQ(0u, CSearchManager::GetSearchCount());
}

} // namespace
