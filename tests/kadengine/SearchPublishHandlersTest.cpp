/*
 * Drives the handlers for publishes, searches and their answers with hand-built packets, and
 * checks what is stored, sent or thrown. A request goes through Handle into a real index in the
 * test's data directory, and the reply is parsed from the datagrams the fake socket recorded.
 * Answers to our own searches end in a recording fake instead. Recorded datagrams pile up until a
 * test clears them, so a test that searches twice has to empty the socket in between.
 * Parameterised suites cover distance, tag, responder and size rules.
 */
#include "ListenerTestSupport.h"

#include "common/KadAssert.h"
#include "kademlia/Entry.h"
#include "kademlia/Indexed.h"
#include "kademlia/KadTagIds.h"
#include "net/KadSearchAnswers.h"
#include "net/SearchPublishHandlers.h"
#include "utils/FileTime.h"
#include "utils/TickCount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Kademlia;
using listenertest::Bytes;
using listenertest::Payload;
using listenertest::SentDatagram;

namespace {

const uint32 kPeer = 0x5D0A0B0C; // 93.10.11.12, host order
const uint32 kOtherPeer = 0x5D0A0B0D;
const uint16 kPort = 4672;
// Default-constructed: stands for a sender that gave no key.
const CKadUDPKey kNoKey;

const char kCjkName[] = "\xE6\x98\x9F\xE7\x90\x83\xE5\xA4\xA7\xE6\x88\x98 \xE7\xAC\xAC\xE4\xB8\x80\xE9\x83\xA8.avi";

// The one-character name of a one-byte tag id, as the wire carries it.
wxString TagName(uint8 nameId)
{
	// The widening matters: given an 8-bit value, wxUniChar would convert it through the current
	// locale, while a 32-bit value is taken as the code point.
	return wxString(wxUniChar(wxUint32(nameId)));
}

bool HasName(const CTag& tag, uint8 nameId)
{
	// A parsed tag may carry its name as a number or as a one-character string. A zero number
	// means the string has to be compared.
	return tag.GetNameID() ? tag.GetNameID() == nameId : tag.GetName() == TagName(nameId);
}

struct ExpectedSender {
	CUInt128 target;
	uint32 ip;
	uint16 port;
};

struct DeliveredResult {
	CUInt128 target;
	CUInt128 answerID;
	size_t tagCount;
	wxString name;
	uint32 responderIP = 0;
};

// Searches that only record; a search "asked" the senders listed.
class FakeAnswers : public CKadSearchAnswers {
public:
	// Target, address and port all have to match. The address is compared in host order, as the
	// tests list it.
	bool ExpectsKeywordAnswer(const CUInt128& target, uint32 ip, uint16 port) const override
	{
		for (const ExpectedSender& s : asked) {
			if (s.target == target && s.ip == ip && s.port == port) {
				return true;
			}
		}
		return false;
	}
	void HandleResult(const CUInt128& target, const CUInt128& answerID, const TagPtrList& tags, uint32 ip) override
	{
		// Copies the count and the name out of the tags and keeps no pointer to them, so the
		// record does not depend on how long the caller's tags live. It records whatever arrives;
		// filtering by asked senders is left to the code under test.
		DeliveredResult result{target, answerID, tags.size(), wxString(), ip};
		for (const CTag* tag : tags) {
			if (HasName(*tag, TAG_ID_FILE_NAME) && tag->IsStr()) {
				result.name = tag->GetStr();
			}
		}
		delivered.push_back(result);
		// Runs after the result is recorded and while the packet is still being handled, so a test
		// can end a search between two entries.
		if (onResult) {
			onResult();
		}
	}
	std::vector<ExpectedSender> asked;
	std::vector<DeliveredResult> delivered;
	std::function<void()> onResult;
};

CTagString NameTag(const wxString& name)
{
	return CTagString(TagName(TAG_ID_FILE_NAME), name);
}

CTagVarInt IntTag(uint8 nameId, uint64 value)
{
	return CTagVarInt(TagName(nameId), value);
}

// One file of a keyword publish: its ID and tags.
Payload& PublishedFile(Payload& p, const CUInt128& fileID, const wxString& name, uint64 size)
{
	// The count byte of 2 has to agree with the two tags that follow. Callers write the keyword
	// and the number of files first.
	return p.ID(fileID).U8(2).Tag(NameTag(name)).Tag(IntTag(TAG_ID_FILE_SIZE, size));
}

class SearchPublishTest : public listenertest::ListenerTest {
protected:
	void SetUp() override
	{
		ListenerTest::SetUp();
		MakeIndex();
		CSearchPublishContext c;
		// The index is fetched anew at each call, so a test may drop or rebuild it without making
		// new handlers. A null result is one of the tested cases.
		c.index = [this] { return index.get(); };
		c.ownKadID = [this] { return ownID; };
		c.firewallTester = &tester;
		c.searches = &answers;
		handlers.reset(new CSearchPublishHandlers(c));
	}

	void TearDown() override
	{
		// The handlers go first because their context refers to the index and to objects of the
		// base fixture.
		handlers.reset();
		index.reset();
		ListenerTest::TearDown();
	}

	// The new index is constructed before reset destroys the old one. A test that wants the stored
	// files read back must therefore empty the pointer first.
	void MakeIndex() { index.reset(new CIndexed(DataDir(), ownID, limits)); }

	// A target whose distance to the own ID has this top word.
	CUInt128 Near(uint32 topWord, uint32 low = 7) const
	{
		// The ID is built from the XOR distance: top word as given, lowest word 7 by default. XOR
		// with the own ID then gives a target at exactly that distance, and different top words
		// give different targets.
		CUInt128 distance(low);
		distance.Set32BitChunk(0, topWord);
		return ownID ^ distance;
	}

	void Handle(uint8 opcode, const Bytes& payload, uint32 ip = kPeer, uint16 port = kPort,
		const CKadUDPKey& key = kNoKey)
	{
		// An empty vector may return a null data pointer, so a valid address is passed along with
		// the size of 0.
		static const byte none = 0;
		handlers->ProcessSearchPublishPacket(*listener, opcode, payload.empty() ? &none : payload.data(),
			uint32(payload.size()), ip, port, false, key);
	}

	// The text the handler threw, "end of data", or "" when it returned.
	std::string HandleError(uint8 opcode, const Bytes& payload, uint32 ip = kPeer, uint16 port = kPort,
		const CKadUDPKey& key = kNoKey)
	{
		return listenertest::ThrownText([&] { Handle(opcode, payload, ip, port, key); });
	}

	void PublishKeyword(const CUInt128& keyword, const CUInt128& fileID, const wxString& name, uint64 size,
		uint32 ip = kPeer)
	{
		Payload p;
		p.ID(keyword).U16(1);
		PublishedFile(p, fileID, name, size);
		Handle(KADEMLIA2_KEYWORD_PUBLISH_REQUEST, p.Get(), ip);
	}

	// A keyword search request without expression, or with one.
	void SearchKeyword(const CUInt128& keyword, uint16 start = 0, const Bytes& expression = Bytes())
	{
		Payload p;
		// The start field also carries the flag 0x8000 for an expression. It is not set here, so a
		// caller that passes an expression has to add it to start.
		p.ID(keyword).U16(start).Raw(expression);
		Handle(KADEMLIA2_KEYWORD_SEARCH_REQUEST, p.Get(), kOtherPeer);
	}

	// The results of every 0x3B answer sent so far, tags parsed.
	struct ParsedResult {
		CUInt128 id;
		std::vector<std::unique_ptr<CTag>> tags;
		// The count byte as sent, kept beside the parsed tags.
		uint8 writtenTagCount;
	};
	std::vector<ParsedResult> AnswerResults() const
	{
		std::vector<ParsedResult> all;
		for (const SentDatagram& d : socket.OfOpcode(KADEMLIA2_SEARCH_ANSWER)) {
			CKadMemFile in(d.payload.data(), uint32(d.payload.size()));
			// Two IDs come before the count in this kind of answer: the sender's and the target.
			// Neither is kept.
			in.ReadUInt128();
			in.ReadUInt128();
			const uint16 count = in.ReadUInt16();
			for (uint16 i = 0; i < count; ++i) {
				ParsedResult r;
				r.id = in.ReadUInt128();
				r.writtenTagCount = in.ReadUInt8();
				// A byte counter is enough: with the largest count, 255, it runs from 0 to 254 and
				// stops on reaching 255.
				for (uint8 t = 0; t < r.writtenTagCount; ++t) {
					r.tags.push_back(in.ReadTag(true));
				}
				all.push_back(std::move(r));
			}
			// Bytes left over would mean that a count in the packet is smaller than what was
			// really written.
			EXPECT_EQ(0u, in.GetAvailable());
		}
		return all;
	}

	// Returns the first match, or null. The pointer lives as long as the result it came from, and
	// duplicates go unseen, so tests that care about them count the tags.
	static const CTag* FindTag(const ParsedResult& r, uint8 nameId)
	{
		for (const auto& tag : r.tags) {
			if (HasName(*tag, nameId)) {
				return tag.get();
			}
		}
		return nullptr;
	}

	// Publish answers (0x4B) sent so far: target and load.
	std::vector<std::pair<CUInt128, uint8>> PublishAnswers() const
	{
		std::vector<std::pair<CUInt128, uint8>> out;
		for (const SentDatagram& d : socket.OfOpcode(KADEMLIA2_PUBLISH_ANSWER)) {
			// Sixteen bytes of target and one of load, with nothing after them.
			EXPECT_EQ(17u, d.payload.size());
			CKadMemFile in(d.payload.data(), uint32(d.payload.size()));
			const CUInt128 target = in.ReadUInt128();
			out.emplace_back(target, in.ReadUInt8());
		}
		return out;
	}

	CIndexLimits limits;
	std::unique_ptr<CIndexed> index;
	FakeAnswers answers;
	std::unique_ptr<CSearchPublishHandlers> handlers;
};

// --- Publishing ------------------------------------------------------------

TEST_F(SearchPublishTest, KeywordPublishIsStoredAndAnswered)
{
	const CUInt128 keyword = Near(0x10);
	Payload p;
	p.ID(keyword).U16(2);
	PublishedFile(p, CUInt128(1), wxT("first.avi"), 1000);
	PublishedFile(p, CUInt128(2), wxT("second.avi"), 2000);
	Handle(KADEMLIA2_KEYWORD_PUBLISH_REQUEST, p.Get());

	EXPECT_EQ(2u, index->GetKeywordEntryCount());
	const auto published = PublishAnswers();
	// Two files in one publish still give a single answer.
	ASSERT_EQ(1u, published.size());
	EXPECT_EQ(keyword, published[0].first);
	EXPECT_EQ(0, published[0].second); // the second file's: 1 source * 100 / 50000
	const SentDatagram answer = socket.OfOpcode(KADEMLIA2_PUBLISH_ANSWER)[0];
	// The datagram keeps the address in network order, whereas the handlers are called with host
	// order.
	EXPECT_EQ(listenertest::NetOrder(kPeer), answer.ip);
	EXPECT_EQ(kPort, answer.port);
	EXPECT_FALSE(answer.hasTarget);
}

TEST_F(SearchPublishTest, KeywordPublishWithoutFilesAnswersLoadZero)
{
	// A file count of zero is no error and is not ignored: the answer goes out with load 0.
	Handle(KADEMLIA2_KEYWORD_PUBLISH_REQUEST, Payload().ID(Near(1)).U16(0).Get());
	const auto published = PublishAnswers();
	ASSERT_EQ(1u, published.size());
	EXPECT_EQ(0, published[0].second);
}

TEST_F(SearchPublishTest, RefusedKeywordEntryIsNotStoredButAnswered)
{
	// No size: the index refuses the entry.
	Payload p;
	p.ID(Near(1)).U16(1).ID(CUInt128(1)).U8(1).Tag(NameTag(wxT("nosize.avi")));
	Handle(KADEMLIA2_KEYWORD_PUBLISH_REQUEST, p.Get());
	EXPECT_EQ(0u, index->GetKeywordEntryCount());
	// The answer does not depend on whether the index took the entry. A publish from too far away,
	// by contrast, gets none.
	EXPECT_EQ(1u, PublishAnswers().size());
}

// topWord is the upper 32 bits of the distance to the own ID, and ip is the sender in host order.
struct DistanceCase {
	const char* name;
	uint32 topWord;
	uint32 ip;
	bool stored;
};

class PublishDistanceTest : public SearchPublishTest, public ::testing::WithParamInterface<DistanceCase> {};

TEST_P(PublishDistanceTest, FarTargetsAreStoredOnlyFromTheLan)
{
	const DistanceCase& c = GetParam();
	const CUInt128 target = Near(c.topWord);
	// The same target goes through all three publish kinds, so the distance rule is checked on
	// each of them with one case.
	PublishKeyword(target, CUInt128(5), wxT("file.avi"), 100, c.ip);
	Handle(KADEMLIA2_SOURCE_PUBLISH_REQUEST,
		Payload().ID(target).ID(CUInt128(9)).U8(2).Tag(IntTag(TAG_ID_SOURCE_TYPE, 1)).Tag(IntTag(TAG_ID_SOURCE_TCP_PORT, 4662)).Get(),
		c.ip);
	Handle(KADEMLIA2_NOTES_PUBLISH_REQUEST,
		Payload().ID(target).ID(CUInt128(9)).U8(1).Tag(NameTag(wxT("note"))).Get(), c.ip);

	EXPECT_EQ(c.stored ? 1u : 0u, index->GetKeywordEntryCount());
	EXPECT_EQ(c.stored ? 1u : 0u, index->GetSourceEntryCount());
	EXPECT_EQ(c.stored ? 1u : 0u, index->GetNotesCount());
	// A publish refused for its distance gets silence, not an answer with load 0.
	EXPECT_EQ(c.stored ? 3u : 0u, PublishAnswers().size());
}

INSTANTIATE_TEST_SUITE_P(SearchPublish, PublishDistanceTest, ::testing::Values(
	DistanceCase{"Own", 0, kPeer, true},
	DistanceCase{"AtTheLimit", 0x1000000, kPeer, true},
	DistanceCase{"JustBeyondFromPublic", 0x1000001, kPeer, false},
	DistanceCase{"FarFromPublic", 0xFFFFFFFF, kPeer, false},
	DistanceCase{"FarFrom10", 0x80000000, 0x0A000005, true},
	DistanceCase{"FarFrom172_16", 0x80000000, 0xAC100001, true},
	DistanceCase{"FarFrom192_168", 0x80000000, 0xC0A80102, true},
	DistanceCase{"FarFrom172_32", 0x80000000, 0xAC200001, false}),
	[](const ::testing::TestParamInfo<DistanceCase>& info) { return std::string(info.param.name); });

TEST_F(SearchPublishTest, PublishesAreIgnoredWhileFirewalled)
{
	// Being firewalled stops all three publish kinds, although the target is near enough to be
	// stored otherwise.
	tester.firewalled = true;
	PublishKeyword(Near(1), CUInt128(5), wxT("file.avi"), 100);
	Handle(KADEMLIA2_SOURCE_PUBLISH_REQUEST,
		Payload().ID(Near(1)).ID(CUInt128(9)).U8(1).Tag(IntTag(TAG_ID_SOURCE_TYPE, 1)).Get());
	Handle(KADEMLIA2_NOTES_PUBLISH_REQUEST, Payload().ID(Near(1)).ID(CUInt128(9)).U8(1).Tag(NameTag(wxT("n"))).Get());
	// Not even read: an empty payload is no error either.
	EXPECT_EQ("", HandleError(KADEMLIA2_KEYWORD_PUBLISH_REQUEST, Bytes()));
	EXPECT_EQ(0u, index->GetKeywordEntryCount());
	EXPECT_EQ(0u, index->GetSourceEntryCount());
	EXPECT_EQ(0u, index->GetNotesCount());
	EXPECT_TRUE(socket.sent_.empty());
}

TEST_F(SearchPublishTest, BadTagInALaterFileKeepsTheEarlierOnesAndSendsNoAnswer)
{
	const CUInt128 keyword = Near(1);
	Payload p;
	p.ID(keyword).U16(2);
	PublishedFile(p, CUInt128(1), wxT("good.avi"), 1000);
	// A name that is not a string.
	p.ID(CUInt128(2)).U8(1).Tag(IntTag(TAG_ID_FILE_NAME, 5));
	// Each file is stored as soon as it is read. The throw at the second one leaves the first in
	// the index, but the answer comes after the last file and is never reached.
	EXPECT_NE("", HandleError(KADEMLIA2_KEYWORD_PUBLISH_REQUEST, p.Get()));
	EXPECT_EQ(1u, index->GetKeywordEntryCount());
	EXPECT_TRUE(PublishAnswers().empty());
}

TEST_F(SearchPublishTest, KeywordSizeTagMayBeAnEightByteBsob)
{
	const CUInt128 keyword = Near(1);
	// The lowest byte comes first, so the 1 at index 4 stands for 1 shifted left by 32 bits.
	const byte size[8] = {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}; // 2^32
	Payload p;
	p.ID(keyword).U16(1).ID(CUInt128(1)).U8(2).Tag(NameTag(wxT("big.iso")))
		.Tag(CTagBsob(TagName(TAG_ID_FILE_SIZE), size, 8));
	Handle(KADEMLIA2_KEYWORD_PUBLISH_REQUEST, p.Get());
	SearchKeyword(keyword);
	const auto results = AnswerResults();
	ASSERT_EQ(1u, results.size());
	const CTag* sizeTag = FindTag(results[0], TAG_ID_FILE_SIZE);
	ASSERT_TRUE(sizeTag);
	// The size went in as raw bytes but comes back as an integer tag. The value is above 32 bits,
	// so a truncated size would show as 0.
	EXPECT_EQ(uint64(1) << 32, sizeTag->GetInt());
}

// A file-size tag of one of the forms peers and stored files use.
struct SizeTagForm {
	// TEXT writes the number as decimal digits in a string tag. The BSOB forms hold raw bytes,
	// eight or just the low four.
	enum Kind { INTEGER, BSOB8, BSOB4, TEXT } kind;
	uint64 value;
};

std::unique_ptr<CTag> SizeTagOf(const SizeTagForm& form)
{
	const wxString name = TagName(TAG_ID_FILE_SIZE);
	byte bytes[8];
	for (int i = 0; i < 8; ++i) {
		// Lowest byte first, so the four-byte form below gets the low half of the value simply by
		// taking the first four.
		bytes[i] = byte(form.value >> (8 * i));
	}
	switch (form.kind) {
	case SizeTagForm::INTEGER:
		return std::unique_ptr<CTag>(new CTagVarInt(name, form.value));
	case SizeTagForm::BSOB8:
		return std::unique_ptr<CTag>(new CTagBsob(name, bytes, 8));
	case SizeTagForm::BSOB4:
		return std::unique_ptr<CTag>(new CTagBsob(name, bytes, 4));
	case SizeTagForm::TEXT:
		// Leaves the switch for the return at the end, so each kind reaches a return.
		break;
	}
	return std::unique_ptr<CTag>(new CTagString(name, wxString::Format(wxT("%llu"), (unsigned long long)form.value)));
}

// One stored keyword entry: lifetime, tracking block (no names, one
// publisher), a name tag and the size tags.
Payload& StoredEntry(Payload& p, const CUInt128& fileID, const std::vector<std::unique_ptr<CTag>>& sizeTags,
	const CTag& name)
{
	// One reading of the clock serves both the publisher's time and the expiry, which lies 1000
	// ahead so that the entry is still alive when the index loads it.
	const uint32 now = KadTimeToFileTime(GetKadTimeSeconds());
	p.ID(fileID).U32(1).U32(now + 1000).U32(0).U32(1).U32(kOtherPeer).U32(now);
	// The name tag comes on top of the size tags, hence the 1 in the count. A wrong count would
	// shift the reading of whatever follows.
	p.U8(uint8(1 + sizeTags.size())).Tag(name);
	for (const auto& tag : sizeTags) {
		p.Tag(*tag);
	}
	return p;
}

// A stored entry's size tags each set its size (the last stays, and a tag
// that is no size ends the file's loading as any read error does); a
// published entry's first size tag sets it and later ones are dropped.
TEST_F(SearchPublishTest, SizeTagsOfStoredAndOfPublishedEntries)
{
	typedef SizeTagForm F;
	const uint64 big = uint64(1) << 32;
	// Cannot clash with a size in the table. For stored entries 0 means that this entry alone was
	// refused, while this value means that loading stopped there.
	const uint64 refused = ~uint64(0);
	// With sizes 10 and 20 a stored entry ends at 20 and a published one stays at 10. A leading
	// zero does not count as a publish's first size, so 0 then 20 gives 20 both ways. A trailing
	// zero wipes the stored size and the entry is refused. A text tag after a valid size stops the
	// loading, but the publish has its size already and drops it.
	const struct {
		const char* what;
		std::vector<SizeTagForm> tags;
		// The loaded entry's size, 0 when the index refused it, refused when
		// the loading ended at it.
		uint64 stored;
		// The published entry's size, refused when the publish was.
		uint64 published;
	} cases[] = {
		{"one", {{F::INTEGER, 10}}, 10, 10},
		{"two", {{F::INTEGER, 10}, {F::INTEGER, 20}}, 20, 10},
		{"zero then a size", {{F::INTEGER, 0}, {F::INTEGER, 20}}, 20, 20},
		{"a size then zero", {{F::INTEGER, 10}, {F::INTEGER, 0}}, 0, 10},
		{"an 8-byte bsob then an integer", {{F::BSOB8, big}, {F::INTEGER, 20}}, 20, big},
		{"an integer then an 8-byte bsob", {{F::INTEGER, 10}, {F::BSOB8, big + 5}}, big + 5, 10},
		{"text-typed", {{F::TEXT, 10}}, refused, refused},
		{"a size then a text-typed one", {{F::INTEGER, 10}, {F::TEXT, 20}}, refused, 10},
		{"a 4-byte bsob", {{F::BSOB4, 10}}, refused, refused},
	};
	const CUInt128 storedKeyword = Near(1);
	const CUInt128 publishedKeyword = Near(2);
	const CUInt128 before(1), file(2), after(3);
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<std::unique_ptr<CTag>> sizeTags;
		for (const SizeTagForm& form : c.tags) {
			sizeTags.push_back(SizeTagOf(form));
		}
		std::vector<std::unique_ptr<CTag>> one;
		// A plain valid size for the two neighbours, so that what happens to them tells only about
		// the entry in the middle.
		one.push_back(SizeTagOf({F::INTEGER, 1}));

		// The entry between two plain ones, in a file the index reads.
		index.reset();
		// Removed after the old index is gone, so a file it may have left cannot reach the new
		// one. The last round's published entry disappears with it.
		std::filesystem::remove(PathOf("key_index.dat"));
		Payload stored;
		// The closing 3 announces the three entries below, and the time an hour ahead keeps the
		// file from being out of date.
		stored.U32(3).U32(KadTimeToFileTime(GetKadTimeSeconds() + 3600)).ID(ownID).U32(1).ID(storedKeyword).U32(3);
		StoredEntry(stored, before, one, NameTag(wxT("before.avi")));
		StoredEntry(stored, file, sizeTags, NameTag(wxT("case.avi")));
		StoredEntry(stored, after, one, NameTag(wxT("after.avi")));
		const Bytes bytes = stored.Get();
		// Has to be in place before the next line, because the index reads its file while it is
		// being built.
		Put("key_index.dat", std::string(bytes.begin(), bytes.end()));
		MakeIndex();
		// Drops the answers of the previous round, which AnswerResults would otherwise parse
		// again.
		socket.sent_.clear();
		SearchKeyword(storedKeyword);
		std::map<CUInt128, uint64> loaded;
		for (const ParsedResult& result : AnswerResults()) {
			loaded[result.id] = FindTag(result, TAG_ID_FILE_SIZE)->GetInt();
		}
		EXPECT_EQ(loaded.count(before), 1u) << "what came before is kept";
		// Tells the two failures apart: a size of 0 costs just that entry and the one behind it
		// still loads, whereas a tag of a wrong form costs the one behind it as well.
		EXPECT_EQ(loaded.count(after), c.stored == refused ? 0u : 1u);
		EXPECT_EQ(loaded.count(file), c.stored == refused || c.stored == 0 ? 0u : 1u);
		if (loaded.count(file) > 0) {
			EXPECT_EQ(loaded[file], c.stored);
		}

		Payload published;
		// Sends the same size tags over the network path, under a second keyword, so that the
		// loaded entries do not mix with the published one.
		published.ID(publishedKeyword).U16(1).ID(file).U8(uint8(1 + sizeTags.size())).Tag(NameTag(wxT("case.avi")));
		for (const auto& tag : sizeTags) {
			published.Tag(*tag);
		}
		// The publish must throw exactly when the table says refused; an accepted one returns
		// without text.
		EXPECT_EQ(HandleError(KADEMLIA2_KEYWORD_PUBLISH_REQUEST, published.Get()).empty(), c.published != refused);
		socket.sent_.clear();
		SearchKeyword(publishedKeyword);
		const auto results = AnswerResults();
		ASSERT_EQ(results.size(), c.published == refused ? 0u : 1u);
		if (!results.empty()) {
			EXPECT_EQ(FindTag(results[0], TAG_ID_FILE_SIZE)->GetInt(), c.published);
		}
	}
}

// One source publish and the ports its answer should show. The port fields are not looked at when
// stored is false.
struct SourceCase {
	const char* name;
	std::function<Payload(Payload)> tags; // after the source ID
	bool stored;
	uint16 udpPort;                       // the entry's UDP port tag as answered
	uint16 tcpPort;
};

class SourcePublishTest : public SearchPublishTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SourcePublishTest, TagsMakeTheSource)
{
	const SourceCase& c = GetParam();
	const CUInt128 fileID = Near(2);
	Payload p;
	p.ID(fileID).ID(CUInt128(0x55));
	// The sender's port 5000 is used in none of the tags, so a 5000 in the answer can only be the
	// fallback to the sender's own port.
	Handle(KADEMLIA2_SOURCE_PUBLISH_REQUEST, c.tags(p).Get(), kPeer, 5000);
	EXPECT_EQ(c.stored ? 1u : 0u, index->GetSourceEntryCount());
	// A source that is not stored is not answered either, unlike a keyword entry that the index
	// refuses.
	EXPECT_EQ(c.stored ? 1u : 0u, PublishAnswers().size());
	if (!c.stored) {
		return;
	}
	Handle(KADEMLIA2_SOURCE_SEARCH_REQUEST, Payload().ID(fileID).U16(0).U32(0).U32(0).Get(), kOtherPeer);
	const auto results = AnswerResults();
	ASSERT_EQ(1u, results.size());
	EXPECT_EQ(CUInt128(0x55), results[0].id);
	const CTag* ip = FindTag(results[0], TAG_ID_SOURCE_IP);
	ASSERT_TRUE(ip);
	// The publish contains no address tag. The one in the answer was made from the sender's
	// address, so a source is listed under the address it published from.
	EXPECT_EQ(kPeer, ip->GetInt());
	// Counted by hand because FindTag stops at the first match. The entry must have one UDP port
	// even when the publish had two, or had an unusable one that was replaced.
	int udpTags = 0;
	for (const auto& tag : results[0].tags) {
		udpTags += HasName(*tag, TAG_ID_SOURCE_UDP_PORT) ? 1 : 0;
	}
	EXPECT_EQ(1, udpTags);
	EXPECT_EQ(c.udpPort, FindTag(results[0], TAG_ID_SOURCE_UDP_PORT)->GetInt());
	EXPECT_EQ(c.tcpPort, FindTag(results[0], TAG_ID_SOURCE_TCP_PORT)->GetInt());
	int types = 0;
	for (const auto& tag : results[0].tags) {
		types += HasName(*tag, TAG_ID_SOURCE_TYPE) ? 1 : 0;
	}
	EXPECT_EQ(1, types);
}

INSTANTIATE_TEST_SUITE_P(SearchPublish, SourcePublishTest, ::testing::Values(
	SourceCase{"Complete", [](Payload p) {
		return p.U8(3).Tag(IntTag(TAG_ID_SOURCE_TYPE, 1)).Tag(IntTag(TAG_ID_SOURCE_TCP_PORT, 4662))
			.Tag(IntTag(TAG_ID_SOURCE_UDP_PORT, 4672));
	}, true, 4672, 4662},
	SourceCase{"NoUdpPortTagTakesTheSendersPort", [](Payload p) {
		return p.U8(2).Tag(IntTag(TAG_ID_SOURCE_TYPE, 1)).Tag(IntTag(TAG_ID_SOURCE_TCP_PORT, 4662));
	}, true, 5000, 4662},
	SourceCase{"ZeroUdpPortTagIsDiscarded", [](Payload p) {
		// Zero does not count as a port. If it did, it would be the first of its kind and block
		// the sender's port.
		return p.U8(3).Tag(IntTag(TAG_ID_SOURCE_TYPE, 1)).Tag(IntTag(TAG_ID_SOURCE_TCP_PORT, 4662))
			.Tag(IntTag(TAG_ID_SOURCE_UDP_PORT, 0));
	}, true, 5000, 4662},
	SourceCase{"StringUdpPortTagIsDiscarded", [](Payload p) {
		// A port as text is dropped without an error, and the rest of the publish is still used.
		return p.U8(3).Tag(IntTag(TAG_ID_SOURCE_TYPE, 1)).Tag(IntTag(TAG_ID_SOURCE_TCP_PORT, 4662))
			.Tag(CTagString(TagName(TAG_ID_SOURCE_UDP_PORT), wxT("9")));
	}, true, 5000, 4662},
	SourceCase{"FirstOfEachKindWins", [](Payload p) {
		// Each second tag has another value than the first, so the answer shows which one was
		// kept: UDP port 4673 and not 2, TCP port 4662 and not 1.
		return p.U8(6).Tag(IntTag(TAG_ID_SOURCE_TYPE, 1)).Tag(IntTag(TAG_ID_SOURCE_TYPE, 4))
			.Tag(IntTag(TAG_ID_SOURCE_TCP_PORT, 4662)).Tag(IntTag(TAG_ID_SOURCE_TCP_PORT, 1))
			.Tag(IntTag(TAG_ID_SOURCE_UDP_PORT, 4673)).Tag(IntTag(TAG_ID_SOURCE_UDP_PORT, 2));
	}, true, 4673, 4662},
	SourceCase{"NoSourceType", [](Payload p) {
		return p.U8(1).Tag(IntTag(TAG_ID_SOURCE_TCP_PORT, 4662));
	}, false, 0, 0},
	SourceCase{"NoTcpPortIsRefusedByTheIndex", [](Payload p) {
		return p.U8(1).Tag(IntTag(TAG_ID_SOURCE_TYPE, 1));
	}, false, 0, 0}),
	[](const ::testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

TEST_F(SearchPublishTest, NotesPublishIsStoredAndFound)
{
	const CUInt128 fileID = Near(3);
	// The file comes first and the publishing source second. The source's ID is what a search
	// later returns as the result's ID.
	Handle(KADEMLIA2_NOTES_PUBLISH_REQUEST,
		Payload().ID(fileID).ID(CUInt128(0x66)).U8(3).Tag(NameTag(wxT("movie.avi")))
			.Tag(IntTag(TAG_ID_FILE_SIZE, 700)).Tag(CTagString(wxString(wxT("\x36")), wxT("good"))).Get());
	EXPECT_EQ(1u, index->GetNotesCount());
	ASSERT_EQ(1u, PublishAnswers().size());
	EXPECT_EQ(fileID, PublishAnswers()[0].first);

	// The size travels as two 32-bit halves, low half first: 700 and then 0.
	Handle(KADEMLIA2_NOTES_SEARCH_REQUEST, Payload().ID(fileID).U32(700).U32(0).Get(), kOtherPeer);
	const auto results = AnswerResults();
	ASSERT_EQ(1u, results.size());
	EXPECT_EQ(CUInt128(0x66), results[0].id);
	EXPECT_EQ(wxString(wxT("movie.avi")), FindTag(results[0], TAG_ID_FILE_NAME)->GetStr());
	EXPECT_EQ(700u, FindTag(results[0], TAG_ID_FILE_SIZE)->GetInt());
}

// --- Text and caps ---------------------------------------------------------

TEST_F(SearchPublishTest, CjkFileNameComesBackByteForByte)
{
	const CUInt128 keyword = Near(4);
	const wxString name = wxString::FromUTF8(kCjkName);
	PublishKeyword(keyword, CUInt128(0x77), name, 123456);
	// The name tag exactly as the publisher wrote it.
	const Bytes published = Payload().Tag(NameTag(name)).Get();

	auto answeredBytes = [&]() {
		const std::vector<SentDatagram> sent = socket.OfOpcode(KADEMLIA2_SEARCH_ANSWER);
		EXPECT_EQ(1u, sent.size());
		// On no answer it returns empty bytes, so a missing packet shows as a failed check rather
		// than a crash.
		return sent.empty() ? Bytes() : sent.back().payload;
	};
	SearchKeyword(keyword);
	Bytes answered = answeredBytes();
	EXPECT_NE(answered.end(), std::search(answered.begin(), answered.end(), published.begin(), published.end()));
	ASSERT_EQ(1u, AnswerResults().size());
	// The temporary list lives until the end of the statement, so the tag found in it is still
	// valid when its text is read.
	EXPECT_EQ(name, FindTag(AnswerResults()[0], TAG_ID_FILE_NAME)->GetStr());

	// And after a restart of the index.
	index.reset();
	MakeIndex();
	socket.sent_.clear();
	SearchKeyword(keyword);
	answered = answeredBytes();
	EXPECT_NE(answered.end(), std::search(answered.begin(), answered.end(), published.begin(), published.end()));

	// A search word in the same script finds it.
	socket.sent_.clear();
	const wxString word = wxString::FromUTF8("\xE6\x98\x9F\xE7\x90\x83\xE5\xA4\xA7\xE6\x88\x98");
	Payload expr;
	expr.U8(0x01);
	const std::string utf8(word.utf8_str());
	// The length counts UTF-8 bytes, not characters: four characters of three bytes make 12.
	expr.U16(uint16(utf8.size())).Raw(Bytes(utf8.begin(), utf8.end()));
	// 0x8000 is the expression flag with a start position of 0.
	SearchKeyword(keyword, 0x8000, expr.Get());
	EXPECT_EQ(1u, AnswerResults().size());
}

TEST_F(SearchPublishTest, NameThatIsNotUtf8IsReadAsLatin1)
{
	const CUInt128 keyword = Near(5);
	Payload p;
	// String tag 0x01 whose value bytes are "caf\xE9.avi" (Latin-1).
	const Bytes value{'c', 'a', 'f', 0xE9, '.', 'a', 'v', 'i'};
	// The tag is written by hand, with type, name length, name, value length and value, because
	// the tag helpers start from a wxString and not from raw bytes.
	p.ID(keyword).U16(1).ID(CUInt128(1)).U8(2).U8(TAGTYPE_STRING).U16(1).U8(TAG_ID_FILE_NAME)
		.U16(uint16(value.size())).Raw(value).Tag(IntTag(TAG_ID_FILE_SIZE, 10));
	Handle(KADEMLIA2_KEYWORD_PUBLISH_REQUEST, p.Get());
	SearchKeyword(keyword);
	const auto results = AnswerResults();
	ASSERT_EQ(1u, results.size());
	EXPECT_EQ(wxString(wxT("caf\u00E9.avi")), FindTag(results[0], TAG_ID_FILE_NAME)->GetStr());
}

struct TagCapCase {
	const char* name;
	uint8 opcode;
	// Chosen so that the full cases send 255 tags, the most one byte can count: 2 + 253 for
	// keywords and notes, 3 + 252 for sources.
	int extraTags; // other tags besides what the kind needs
};

class TagCapTest : public SearchPublishTest, public ::testing::WithParamInterface<TagCapCase> {};

// However many tags a publish carries, its entry is answered with every tag
// counted in one byte.
TEST_P(TagCapTest, StoredEntriesStayWritable)
{
	const TagCapCase& c = GetParam();
	const CUInt128 key = Near(6);
	Payload p;
	uint8 searchOpcode = 0;
	Payload search;
	switch (c.opcode) {
	case KADEMLIA2_KEYWORD_PUBLISH_REQUEST:
		p.ID(key).U16(1).ID(CUInt128(1)).U8(uint8(2 + c.extraTags)).Tag(NameTag(wxT("a.avi"))).Tag(IntTag(TAG_ID_FILE_SIZE, 9));
		searchOpcode = KADEMLIA2_KEYWORD_SEARCH_REQUEST;
		search.ID(key).U16(0);
		break;
	case KADEMLIA2_SOURCE_PUBLISH_REQUEST:
		// Type and TCP port are what the index needs. A UDP port is left out, so one has to be
		// added to an entry that may be full already.
		p.ID(key).ID(CUInt128(1)).U8(uint8(3 + c.extraTags)).Tag(IntTag(TAG_ID_SOURCE_TYPE, 1))
			.Tag(IntTag(TAG_ID_SOURCE_TCP_PORT, 4662)).Tag(IntTag(TAG_ID_FILE_SIZE, 9));
		searchOpcode = KADEMLIA2_SOURCE_SEARCH_REQUEST;
		// The size is given as 0, and the entry published with size 9 is still expected in the
		// answer.
		search.ID(key).U16(0).U32(0).U32(0);
		break;
	default:
		p.ID(key).ID(CUInt128(1)).U8(uint8(2 + c.extraTags)).Tag(NameTag(wxT("a.avi"))).Tag(IntTag(TAG_ID_FILE_SIZE, 9));
		searchOpcode = KADEMLIA2_NOTES_SEARCH_REQUEST;
		search.ID(key).U32(0).U32(0);
		break;
	}
	for (int i = 0; i < c.extraTags; ++i) {
		// Each name is different, so no tag can be dropped as a repeat and the number sent is the
		// number the handler has to deal with.
		p.Tag(CTagVarInt(wxString::Format(wxT("t%d"), i), uint64(i)));
	}
	{
		// Lives just for the publish and the search, the two steps that may write an entry with a
		// tag list that is too long.
		CKadAssertCapture asserts;
		Handle(c.opcode, p.Get());
		Handle(searchOpcode, search.Get(), kOtherPeer);
		EXPECT_FALSE(asserts.Saw(wxT("count <= 0xFF"))) << "entry written with a cut tag list";
	}
	const auto results = AnswerResults();
	ASSERT_EQ(1u, results.size());
	// A full source publish of 255 tags would reach 257 with its address and UDP port, which one
	// byte would wrap to 1. The surplus has to be kept out before the entry is written.
	EXPECT_LE(results[0].tags.size(), 255u);
	EXPECT_EQ(results[0].writtenTagCount, results[0].tags.size());
}

INSTANTIATE_TEST_SUITE_P(SearchPublish, TagCapTest, ::testing::Values(
	TagCapCase{"KeywordFew", KADEMLIA2_KEYWORD_PUBLISH_REQUEST, 3},
	TagCapCase{"KeywordFull", KADEMLIA2_KEYWORD_PUBLISH_REQUEST, 253},
	TagCapCase{"SourceFull", KADEMLIA2_SOURCE_PUBLISH_REQUEST, 252},
	TagCapCase{"NotesFull", KADEMLIA2_NOTES_PUBLISH_REQUEST, 253}),
	[](const ::testing::TestParamInfo<TagCapCase>& info) { return std::string(info.param.name); });

// --- Searching -------------------------------------------------------------

TEST_F(SearchPublishTest, ExpressionWordsAndStartPositionReachTheIndex)
{
	const CUInt128 keyword = Near(7);
	for (uint32 i = 0; i < 10; ++i) {
		PublishKeyword(keyword, CUInt128(100 + i), wxString::Format(wxT("Hello World %u.mp3"), i), 1000 + i);
	}
	for (uint32 i = 0; i < 4; ++i) {
		PublishKeyword(keyword, CUInt128(200 + i), wxString::Format(wxT("Hello There %u.mp3"), i), 1000 + i);
	}
	Payload expr;
	// Fifteen is the byte length of the text. The stored names have a number between "World" and
	// ".mp3", so a match must come from the separate words, not from the text as a whole.
	expr.U8(0x01).U16(15).Raw(Bytes{'H', 'e', 'l', 'l', 'o', ' ', 'W', 'o', 'r', 'l', 'd', '.', 'm', 'p', '3'});
	// The flag 0x8000 plus start 5: ten names match the words, the first five are skipped and five
	// remain. The "There" entries must not use up any of the skipped places.
	SearchKeyword(keyword, 0x8005, expr.Get());
	const auto results = AnswerResults();
	EXPECT_EQ(5u, results.size());
	for (const auto& r : results) {
		// The lowest word tells the groups apart: 100 to 109 are the "World" files, 200 to 203 the
		// others.
		EXPECT_TRUE(r.id.Get32BitChunk(3) >= 100 && r.id.Get32BitChunk(3) < 110);
	}
	// Without the expression flag the low bits still give the start.
	socket.sent_.clear();
	SearchKeyword(keyword, 0x0005);
	// All 14 files count now, and 14 less the 5 skipped is 9.
	EXPECT_EQ(9u, AnswerResults().size());
}

TEST_F(SearchPublishTest, AnswersGoToTheSearcherWithItsKey)
{
	const CUInt128 keyword = Near(8);
	PublishKeyword(keyword, CUInt128(1), wxT("x.avi"), 5);
	// The key is made for our public address. Its value is read back for the same address below,
	// and must be the one the answer is sent with.
	const CKadUDPKey key(0x1234, thePrefs::GetPublicIP());
	Handle(KADEMLIA2_KEYWORD_SEARCH_REQUEST, Payload().ID(keyword).U16(0).Get(), kOtherPeer, 6000, key);
	const auto sent = socket.OfOpcode(KADEMLIA2_SEARCH_ANSWER);
	ASSERT_EQ(1u, sent.size());
	EXPECT_EQ(listenertest::NetOrder(kOtherPeer), sent[0].ip);
	EXPECT_EQ(6000, sent[0].port);
	EXPECT_EQ(key.GetKeyValue(thePrefs::GetPublicIP()), sent[0].key);
}

TEST_F(SearchPublishTest, InvalidExpressionIsRefused)
{
	Payload deep;
	for (int i = 0; i < 24; ++i) {
		// Each round writes an operator and its left operand, and the next round becomes the right
		// operand. The final "b" completes the last one, so the expression is well formed and is
		// refused for its depth alone.
		deep.U8(0x00).U8(0x00).U8(0x01).U16(1).U8('a');
	}
	deep.U8(0x01).U16(1).U8('b');
	CKadAssertCapture asserts;
	const std::vector<std::pair<const char*, Bytes>> cases = {
		{"24 nested operators", deep.Get()},
		{"comparison byte 6", Payload().U8(0x03).U32(5).U8(6).U16(1).U8(0x02).Get()},
		{"unknown lead byte", Payload().U8(0x05).Get()},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.first);
		// Each case gives the same text, whichever rule it breaks. The flag 0x8000 is needed for
		// the expression to be read at all.
		EXPECT_EQ("Invalid search expression",
			HandleError(KADEMLIA2_KEYWORD_SEARCH_REQUEST, Payload().ID(Near(8)).U16(0x8000).Raw(c.second).Get()));
	}
	EXPECT_TRUE(socket.sent_.empty());
}

TEST_F(SearchPublishTest, SearchesWithoutAnIndexAreIgnored)
{
	index.reset();
	EXPECT_EQ("", HandleError(KADEMLIA2_KEYWORD_SEARCH_REQUEST, Payload().ID(Near(1)).U16(0).Get()));
	EXPECT_EQ("", HandleError(KADEMLIA2_SOURCE_SEARCH_REQUEST, Payload().ID(Near(1)).U16(0).U32(0).U32(0).Get()));
	EXPECT_EQ("", HandleError(KADEMLIA2_NOTES_SEARCH_REQUEST, Payload().ID(Near(1)).U32(0).U32(0).Get()));
	// The same publish without files gets an answer when there is an index. Without one it stays
	// silent.
	EXPECT_EQ("", HandleError(KADEMLIA2_KEYWORD_PUBLISH_REQUEST, Payload().ID(Near(1)).U16(0).Get()));
	EXPECT_TRUE(socket.sent_.empty());
}

// --- Search answers --------------------------------------------------------

// An answer entry: ID and a name and size.
Payload& AnswerEntry(Payload& p, const CUInt128& id, const wxString& name)
{
	return p.ID(id).U8(2).Tag(NameTag(name)).Tag(IntTag(TAG_ID_FILE_SIZE, 77));
}

Bytes Kad2Answer(const CUInt128& target, int entries)
{
	Payload p;
	// The sender's ID comes first and the target second. The older form below has the target
	// alone, and this is the only difference between the two.
	p.ID(CUInt128(0xABC)).ID(target).U16(uint16(entries));
	for (int i = 0; i < entries; ++i) {
		AnswerEntry(p, CUInt128(uint32(i + 1)), wxString::Format(wxT("file %d.avi"), i));
	}
	return p.Get();
}

Bytes LegacyAnswer(const CUInt128& target, int entries)
{
	Payload p;
	p.ID(target).U16(uint16(entries));
	for (int i = 0; i < entries; ++i) {
		AnswerEntry(p, CUInt128(uint32(i + 1)), wxString::Format(wxT("file %d.avi"), i));
	}
	return p.Get();
}

struct ResponderCase {
	const char* name;
	uint32 ip;
	uint16 port;
	bool delivered;
};

class ResponderTest : public SearchPublishTest, public ::testing::WithParamInterface<ResponderCase> {};

TEST_P(ResponderTest, KeywordAnswersOnlyFromAskedAddresses)
{
	const ResponderCase& c = GetParam();
	const CUInt128 target(0x4242);
	answers.asked.push_back({target, kPeer, kPort});
	// Both forms of the answer follow the same rule for the sender. A foreign sender is no error:
	// the packet is dropped without a text.
	for (uint8 opcode : {KADEMLIA2_SEARCH_ANSWER, KADEMLIA_SEARCH_ANSWER}) {
		SCOPED_TRACE(int(opcode));
		// Results of the first form would otherwise be counted with the second.
		answers.delivered.clear();
		const Bytes payload = opcode == KADEMLIA2_SEARCH_ANSWER ? Kad2Answer(target, 3) : LegacyAnswer(target, 3);
		EXPECT_EQ("", HandleError(opcode, payload, c.ip, c.port));
		ASSERT_EQ(c.delivered ? 3u : 0u, answers.delivered.size());
		if (c.delivered) {
			EXPECT_EQ(target, answers.delivered[0].target);
			EXPECT_EQ(CUInt128(1), answers.delivered[0].answerID);
			EXPECT_EQ(2u, answers.delivered[0].tagCount);
			EXPECT_EQ(wxString(wxT("file 2.avi")), answers.delivered[2].name);
			EXPECT_EQ(c.ip, answers.delivered[2].responderIP) << "the responder goes with each entry";
		}
	}
}

INSTANTIATE_TEST_SUITE_P(SearchPublish, ResponderTest, ::testing::Values(
	ResponderCase{"Asked", kPeer, kPort, true},
	ResponderCase{"OtherAddress", kOtherPeer, kPort, false},
	ResponderCase{"OtherPort", kPeer, kPort + 1, false}),
	[](const ::testing::TestParamInfo<ResponderCase>& info) { return std::string(info.param.name); });

TEST_F(SearchPublishTest, AnswerForNoSearchIsReadCompletelyAndDropped)
{
	// The whole answer is read, so a bad tag at the end still throws.
	EXPECT_EQ("", HandleError(KADEMLIA2_SEARCH_ANSWER, Kad2Answer(CUInt128(0x9999), 4)));
	Bytes broken = Kad2Answer(CUInt128(0x9999), 1);
	// The offset is 51: two IDs of 16 bytes, the two-byte count, the entry's ID of 16 and its
	// one-byte tag count.
	broken[16 + 16 + 2 + 16 + 1] = 0x0E; // type byte of the first tag
	EXPECT_NE("", HandleError(KADEMLIA2_SEARCH_ANSWER, broken));
	EXPECT_TRUE(answers.delivered.empty());
}

TEST_F(SearchPublishTest, TruncatedAnswerDeliversTheResultsBeforeTheBreak)
{
	const CUInt128 target(0x4242);
	answers.asked.push_back({target, kPeer, kPort});
	Bytes answer = Kad2Answer(target, 3);
	answer.resize(answer.size() - 3); // into the last result's size tag
	EXPECT_EQ("end of data", HandleError(KADEMLIA2_SEARCH_ANSWER, answer));
	// Entries are handed on one by one as they are read, so the two complete ones have arrived
	// before the third runs out of data.
	EXPECT_EQ(2u, answers.delivered.size());
}

TEST_F(SearchPublishTest, SearchEndingDuringAnAnswerGetsNoMoreResults)
{
	const CUInt128 target(0x4242);
	answers.asked.push_back({target, kPeer, kPort});
	// Stands for a search that ends while its answer is being read. The handler has to ask again
	// before each entry, so the second and third are not delivered.
	answers.onResult = [this] { answers.asked.clear(); };
	Handle(KADEMLIA2_SEARCH_ANSWER, Kad2Answer(target, 3));
	EXPECT_EQ(1u, answers.delivered.size());
}

struct SizeCase {
	const char* name;
	uint8 opcode;
	Bytes payload;
	std::string error;
};

class AnswerSizeTest : public SearchPublishTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(AnswerSizeTest, CountsAndLengthsAreChecked)
{
	const SizeCase& c = GetParam();
	// Target 1 is expected from this sender, so the entries are rejected for their size and not
	// because nobody asked.
	answers.asked.push_back({CUInt128(1), kPeer, kPort});
	EXPECT_EQ(c.error, HandleError(c.opcode, c.payload));
	EXPECT_TRUE(answers.delivered.empty());
}

// The older form is refused at 36 bytes. At 37 it claims two entries, which need at least 17 bytes
// each for ID and tag count, 34 in all, while 19 are left. In the newer form 60000 entries have no
// bytes behind them, and 255 tags cannot fit into 20. An empty packet fails earlier, at the first
// read.
INSTANTIATE_TEST_SUITE_P(SearchPublish, AnswerSizeTest, ::testing::Values(
	SizeCase{"Legacy36Bytes", KADEMLIA_SEARCH_ANSWER, Payload().ID(CUInt128(1)).U16(1).ID(CUInt128(2)).Raw(Bytes(2, 0)).Get(),
		"***NOTE: Received wrong size (36) packet in Kademlia::CKademliaUDPListener::ProcessSearchResponse"},
	SizeCase{"LegacyCountBeyondTheBytes", KADEMLIA_SEARCH_ANSWER, Payload().ID(CUInt128(1)).U16(2).ID(CUInt128(2)).U8(0).Raw(Bytes(2, 0)).Get(),
		"***NOTE: Received wrong size (37) packet in Kademlia::CKademliaUDPListener::ProcessSearchResponse"},
	SizeCase{"Kad2CountBeyondTheBytes", KADEMLIA2_SEARCH_ANSWER, Payload().ID(CUInt128(3)).ID(CUInt128(1)).U16(60000).Get(),
		"***NOTE: Received wrong size (34) packet in Kademlia::CKademliaUDPListener::HandleKad2SearchAnswer"},
	SizeCase{"Kad2TagCountBeyondTheBytes", KADEMLIA2_SEARCH_ANSWER, Payload().ID(CUInt128(3)).ID(CUInt128(1)).U16(1).ID(CUInt128(2)).U8(255).Raw(Bytes(20, 0)).Get(),
		"***NOTE: Received wrong size (71) packet in Kademlia::CKademliaUDPListener::HandleKad2SearchAnswer"},
	SizeCase{"Kad2Empty", KADEMLIA2_SEARCH_ANSWER, Bytes(), "end of data"}),
	[](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST_F(SearchPublishTest, PublishCountsAreChecked)
{
	const CUInt128 key = Near(1);
	const std::vector<std::pair<uint8, Bytes>> cases = {
		{KADEMLIA2_KEYWORD_PUBLISH_REQUEST, Payload().ID(key).U16(1000).ID(CUInt128(1)).U8(0).Get()},
		{KADEMLIA2_KEYWORD_PUBLISH_REQUEST, Payload().ID(key).U16(1).ID(CUInt128(1)).U8(200).Raw(Bytes(40, 0)).Get()},
		{KADEMLIA2_SOURCE_PUBLISH_REQUEST, Payload().ID(key).ID(CUInt128(1)).U8(100).Raw(Bytes(10, 0)).Get()},
		{KADEMLIA2_NOTES_PUBLISH_REQUEST, Payload().ID(key).ID(CUInt128(1)).U8(100).Raw(Bytes(10, 0)).Get()},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(int(c.first));
		// The target is near and the node is not firewalled, so nothing but the counts can stop
		// these publishes: 1000 files in 17 bytes, 200 tags in 40, and 100 tags in 10.
		EXPECT_NE(std::string::npos, HandleError(c.first, c.second).find("wrong size"));
	}
	EXPECT_EQ(0u, index->GetKeywordEntryCount());
	EXPECT_TRUE(socket.sent_.empty());
}

TEST_F(SearchPublishTest, NotesAnswerOnlyAfterANotesRequest)
{
	const CUInt128 target(0x4242);
	const Bytes answer = LegacyAnswer(target, 2);
	EXPECT_EQ("***NOTE: Received unrequested response packet, size (" + std::to_string(answer.size())
			+ ") in Kademlia::CKademliaUDPListener::ProcessSearchNotesResponse",
		HandleError(KADEMLIA2_NOTES_SEARCH_ANSWER, answer));
	// The size is checked before the request: a packet of 36 bytes is reported for its size
	// although nobody asked for it.
	EXPECT_NE(std::string::npos,
		HandleError(KADEMLIA2_NOTES_SEARCH_ANSWER, Bytes(answer.begin(), answer.begin() + 36)).find("wrong size (36)"));
	Requested(kPeer, KADEMLIA_NOTES_SEARCH_REQUEST);
	EXPECT_EQ("", HandleError(KADEMLIA2_NOTES_SEARCH_ANSWER, answer));
	// No sender is listed as asked here. Notes are admitted by the tracked request, not by the
	// check that keyword answers go through.
	EXPECT_EQ(2u, answers.delivered.size());
}

// --- Publish answers -------------------------------------------------------

TEST_F(SearchPublishTest, LegacyPublishAnswerNeedsItsRequest)
{
	const CUInt128 target(0x31);
	// Fifteen bytes are one short of a target ID, so the size is reported before the missing
	// request.
	EXPECT_NE(std::string::npos, HandleError(KADEMLIA_PUBLISH_ANSWER, Bytes(15, 0)).find("wrong size (15)"));
	EXPECT_EQ("***NOTE: Received unrequested response packet, size (17) in Kademlia::CKademliaUDPListener::ProcessPublishResponse",
		HandleError(KADEMLIA_PUBLISH_ANSWER, Payload().ID(target).U8(40).Get()));

	// Each request admits one answer, with or without its load byte.
	Requested(kPeer, KADEMLIA_PUBLISH_REQUEST);
	Requested(kPeer, KADEMLIA_PUBLISH_REQUEST);
	EXPECT_EQ("", HandleError(KADEMLIA_PUBLISH_ANSWER, Payload().ID(target).U8(40).Get()));
	EXPECT_EQ("", HandleError(KADEMLIA_PUBLISH_ANSWER, Payload().ID(target).Get()));
	// Two requests were noted and two answers have used them up, so the third is refused although
	// it equals the second.
	EXPECT_NE(std::string::npos, HandleError(KADEMLIA_PUBLISH_ANSWER, Payload().ID(target).Get()).find("unrequested"));
	EXPECT_TRUE(socket.sent_.empty());
}

// The optional byte after the load carries the wish for an acknowledgement. ack tells whether one
// is expected, which also depends on the key.
struct Publish2Case {
	const char* name;
	uint8 requested; // 0: none
	Bytes payload;
	CKadUDPKey key;
	bool accepted;
	bool ack;
};

class Publish2AnswerTest : public SearchPublishTest, public ::testing::WithParamInterface<Publish2Case> {};

TEST_P(Publish2AnswerTest, NeedsItsRequestAndAcknowledges)
{
	const Publish2Case& c = GetParam();
	if (c.requested) {
		Requested(kPeer, c.requested);
	}
	const std::string error = HandleError(KADEMLIA2_PUBLISH_ANSWER, c.payload, kPeer, kPort, c.key);
	if (c.accepted) {
		EXPECT_EQ("", error);
	} else if (!c.requested) {
		EXPECT_NE(std::string::npos, error.find("unrequested response packet")) << error;
		EXPECT_NE(std::string::npos, error.find("Process2PublishResponse"));
	} else {
		EXPECT_EQ("end of data", error);
	}
	const auto acks = socket.OfOpcode(KADEMLIA2_PUBLISH_ANSWER_ACK);
	ASSERT_EQ(c.ack ? 1u : 0u, acks.size());
	if (c.ack) {
		// The acknowledgement is an opcode without any data, sent back to the answering peer.
		EXPECT_TRUE(acks[0].payload.empty());
		EXPECT_EQ(listenertest::NetOrder(kPeer), acks[0].ip);
	}
}

// Any key that is not empty will do, as an acknowledgement is sent only to a peer whose key is
// known.
const CKadUDPKey kSomeKey(0x77, 0x01020304);

// Bit 0 of the option byte asks for the acknowledgement: 1 brings one, while 0xFE sets each of the
// other bits and brings none. Without a key the answer is still accepted but not acknowledged. The
// load byte is required, so a bare target ends in "end of data".
INSTANTIATE_TEST_SUITE_P(SearchPublish, Publish2AnswerTest, ::testing::Values(
	Publish2Case{"Unrequested", 0, Payload().ID(CUInt128(0x31)).U8(12).Get(), kSomeKey, false, false},
	Publish2Case{"AfterKeywordPublish", KADEMLIA2_KEYWORD_PUBLISH_REQUEST, Payload().ID(CUInt128(0x31)).U8(12).Get(), kSomeKey, true, false},
	Publish2Case{"AfterSourcePublish", KADEMLIA2_SOURCE_PUBLISH_REQUEST, Payload().ID(CUInt128(0x31)).U8(12).Get(), kSomeKey, true, false},
	Publish2Case{"AfterNotesPublishAckWanted", KADEMLIA2_NOTES_PUBLISH_REQUEST, Payload().ID(CUInt128(0x31)).U8(12).U8(1).Get(), kSomeKey, true, true},
	Publish2Case{"AckWantedWithoutKey", KADEMLIA2_KEYWORD_PUBLISH_REQUEST, Payload().ID(CUInt128(0x31)).U8(12).U8(1).Get(), CKadUDPKey(), true, false},
	Publish2Case{"OtherOptionBits", KADEMLIA2_KEYWORD_PUBLISH_REQUEST, Payload().ID(CUInt128(0x31)).U8(12).U8(0xFE).Get(), kSomeKey, true, false},
	Publish2Case{"NoLoadByte", KADEMLIA2_SOURCE_PUBLISH_REQUEST, Payload().ID(CUInt128(0x31)).Get(), kSomeKey, false, false}),
	[](const ::testing::TestParamInfo<Publish2Case>& info) { return std::string(info.param.name); });

// --- Through the listener --------------------------------------------------

TEST_F(SearchPublishTest, ListenerRoutesTheOpcodesHere)
{
	// Set before the listener is built from the context. The fixture's own listener was made
	// without these handlers, so it is replaced.
	context.searchPublish = handlers.get();
	listener.reset(new CKademliaUDPListener(context));
	const CUInt128 keyword = Near(9);
	Payload p;
	p.ID(keyword).U16(1);
	PublishedFile(p, CUInt128(1), wxT("routed.avi"), 10);
	// Receive goes in through the listener, unlike Handle, which calls the handlers directly. One
	// answer of each kind shows that both opcodes were passed on.
	Receive(KADEMLIA2_KEYWORD_PUBLISH_REQUEST, p.Get(), kPeer);
	Receive(KADEMLIA2_KEYWORD_SEARCH_REQUEST, Payload().ID(keyword).U16(0).Get(), kOtherPeer);
	EXPECT_EQ(1u, PublishAnswers().size());
	EXPECT_EQ(1u, AnswerResults().size());
	// Our own 0x4B answer is no request: the peer's 0x4B back is unrequested.
	EXPECT_NE(std::string::npos,
		ReceiveError(KADEMLIA2_PUBLISH_ANSWER, Payload().ID(keyword).U8(0).Get(), kPeer).find("unrequested"));
}

} // namespace
