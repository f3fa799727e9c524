// Index entries: names and their popularity, publisher tracking and trust,
// the tag-list writers and matching against search expressions.

#include "IndexTestSupport.h"

#include "common/KadAssert.h"
#include "files/KadMemFile.h"
#include "net/SearchTerm.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <functional>

using namespace indextest;
using Kademlia::CSearchTerm;
using Kademlia::KadTagName;

namespace {

// Publisher ages are counted in seconds and the age of a trust value in milliseconds, so the tests
// move two independent clocks.
const uint64 START_SECONDS = 1000000;
const uint64 START_MS = 5000000;

class EntryTest : public ::testing::Test {
protected:
	// Entries register their publishers in static counts. Resetting them on both sides keeps one
	// test's publishers from changing the trust and the network counts seen by another.
	void SetUp() override { CKeyEntry::ResetGlobalPublishTracking(); }
	void TearDown() override { CKeyEntry::ResetGlobalPublishTracking(); }

	// A publish merged into the previous one, as the index does it.
	std::unique_ptr<CKeyEntry> Publish(const wxString& name, uint32 ip, CKeyEntry* previous)
	{
		std::unique_ptr<CKeyEntry> entry = KeywordPublish(Id(1), Id(2), name, 700, ip);
		// A null previous means a first publish. Otherwise the merge takes the publishers out of
		// previous, which the caller still owns and must keep alive until this returns.
		entry->MergeIPsAndFilenames(previous);
		return entry;
	}

	platform::ScopedFakeClocks m_clocks{START_MS, START_SECONDS};
};

// An entry whose names and publishers come from a tracking block.
std::unique_ptr<CKeyEntry> EntryWithTracking(const std::vector<std::pair<wxString, uint32>>& names,
	const std::vector<uint32>& publishers)
{
	CKadMemFile block;
	// The order is fixed by the reader: name count, then a name and its popularity for each,
	// publisher count, then an address and its last publish time for each.
	block.WriteUInt32(uint32(names.size()));
	for (const auto& name : names) {
		block.WriteString(name.first, encUtf8, 2);
		block.WriteUInt32(name.second);
	}
	block.WriteUInt32(uint32(publishers.size()));
	for (uint32 ip : publishers) {
		block.WriteUInt32(ip);
		// Publishers are dated now, so that none is too old to count.
		block.WriteUInt32(uint32(GetKadTimeSeconds()));
	}
	// Reading goes on from the current position, which is the end of the block after writing.
	block.Seek(0);
	std::unique_ptr<CKeyEntry> entry(new CKeyEntry());
	// The tracking block carries no file size, so it is set by hand.
	entry->m_uSize = 700;
	entry->ReadPublishTrackingDataFromFile(block);
	return entry;
}

// A later name must be strictly more popular to win. With a at 1, b at 3 and c at 3, b replaces a,
// but c only equals b and loses. An entry without names gives an empty string.
TEST_F(EntryTest, CommonNameIsTheMostPopularAndTheEarlierOnATie)
{
	const struct {
		std::vector<std::pair<wxString, uint32>> names;
		wxString common;
	} cases[] = {
		{{}, wxString()},
		{{{wxT("a.avi"), 1}}, wxT("a.avi")},
		{{{wxT("a.avi"), 2}, {wxT("b.avi"), 2}}, wxT("a.avi")},
		{{{wxT("a.avi"), 1}, {wxT("b.avi"), 3}, {wxT("c.avi"), 3}}, wxT("b.avi")},
	};
	for (const auto& c : cases) {
		const auto entry = EntryWithTracking(c.names, {IP(1, 2, 3, 4)});
		EXPECT_EQ(entry->GetCommonFileName(), c.common);
	}
}

// The wait counts from the latest publish and not from the first. With a gap of 14399 the third
// publish comes 17999 seconds after the first, yet popularity stays 1, because the second publish
// restarted the wait. A gap of exactly 14400 is enough.
TEST_F(EntryTest, RepublishBySameAddressRaisesPopularityOnlyAfterFourHours)
{
	const struct {
		uint64 gapAfterSecond;
		uint32 popularity;
	} cases[] = {{0, 1}, {14399, 1}, {14400, 2}, {80000, 2}};
	for (const auto& c : cases) {
		// Earlier cases moved the clock on, so each one goes back to the same start.
		m_clocks.SetSeconds(START_SECONDS);
		auto first = Publish(wxT("x.avi"), IP(1, 2, 3, 4), nullptr);
		m_clocks.AdvanceSeconds(3600);
		// The name differs only in case, and the merge treats it as the same name.
		auto second = Publish(wxT("X.AVI"), IP(1, 2, 3, 4), first.get());
		ASSERT_EQ(second->GetFileNames().size(), 1u);
		EXPECT_EQ(second->GetFileNames()[0].popularity, 1u);
		m_clocks.AdvanceSeconds(c.gapAfterSecond);
		auto third = Publish(wxT("x.avi"), IP(1, 2, 3, 4), second.get());
		ASSERT_EQ(third->GetFileNames().size(), 1u) << c.gapAfterSecond;
		EXPECT_EQ(third->GetFileNames()[0].popularity, c.popularity) << c.gapAfterSecond;
		EXPECT_EQ(third->PublisherCount(), 1u);
		// A republish refreshes the publisher's time even when it does not raise the popularity.
		EXPECT_EQ(third->GetPublishers()->back().lastPublish, GetKadTimeSeconds());
		// Three entries are alive here, but a merge hands the publisher on instead of registering
		// it again, so it counts once.
		EXPECT_EQ(CKeyEntry::GlobalPublishersOf(IP(1, 2, 3, 4)), 1u);
	}
}

TEST_F(EntryTest, OtherPublishersAddPopularityAndNewNames)
{
	auto first = Publish(wxT("Movie.avi"), IP(1, 2, 3, 4), nullptr);
	auto second = Publish(wxT("movie.AVI"), IP(5, 6, 7, 8), first.get());
	auto third = Publish(wxT("other.avi"), IP(9, 9, 9, 9), second.get());
	ASSERT_EQ(third->GetFileNames().size(), 2u);
	// The spelling that came first is kept when a later publish differs only in case.
	EXPECT_EQ(third->GetFileNames()[0].name, wxT("Movie.avi"));
	EXPECT_EQ(third->GetFileNames()[0].popularity, 2u);
	EXPECT_EQ(third->GetFileNames()[1].name, wxT("other.avi"));
	EXPECT_EQ(third->GetFileNames()[1].popularity, 1u);
	EXPECT_EQ(third->PublisherCount(), 3u);
	// The previous entries gave their publishers away.
	EXPECT_FALSE(first->HasPublishers());
	EXPECT_FALSE(second->HasPublishers());
	EXPECT_EQ(third->GetCommonFileName(), wxT("Movie.avi"));
}

TEST_F(EntryTest, TrustCountsEachSlash24Once)
{
	// Two publishers share a /24 and nobody else publishes there.
	auto a = Publish(wxT("x.avi"), IP(10, 1, 1, 1), nullptr);
	auto b = Publish(wxT("x.avi"), IP(10, 1, 1, 2), a.get());
	auto c = Publish(wxT("x.avi"), IP(20, 2, 2, 2), b.get());
	EXPECT_DOUBLE_EQ(c->GetTrustValue(), 20.0);
	// Host 200 never published: the lookup goes by /24, so it gives the count of the whole
	// network.
	EXPECT_EQ(CKeyEntry::GlobalPublishersOf(IP(10, 1, 1, 200)), 2u);
	// Entries a and b are still alive, but their publishers moved on with the merges, so freeing c
	// empties the global counts.
	c.reset();
	EXPECT_EQ(CKeyEntry::GlobalPublishNetworks(), 0u);
}

// The cached value is kept up to and including 600000 milliseconds and replaced one millisecond
// later. A change elsewhere in the same /24 therefore shows only with a delay.
TEST_F(EntryTest, TrustIsRecalculatedOnlyAfterTenMinutes)
{
	auto entry = Publish(wxT("x.avi"), IP(10, 1, 1, 1), nullptr);
	EXPECT_DOUBLE_EQ(entry->CurrentTrustValue(), 10.0);
	// Another entry's publisher in the same /24 halves the share.
	auto other = Publish(wxT("y.avi"), IP(10, 1, 1, 9), nullptr);
	m_clocks.AdvanceMs(600000);
	EXPECT_DOUBLE_EQ(entry->CurrentTrustValue(), 10.0);
	m_clocks.AdvanceMs(1);
	// The network now has two publishers in the global count, so this entry's share is 10 / 2.
	EXPECT_DOUBLE_EQ(entry->CurrentTrustValue(), 5.0);
	// The time of the calculation is kept in 32 bits, hence the cast of the expected value.
	EXPECT_EQ(entry->GetLastTrustValueCalc(), uint32(START_MS + 600001));
}

TEST_F(EntryTest, TrustRecalculationSurvivesTheMillisecondWrap)
{
	// The clock starts 100 milliseconds short of the largest 32-bit value, so the next advance of
	// 1000 wraps a 32-bit time to 899. The age has to come from an unsigned difference, since
	// comparing the two times directly would put the later one first.
	m_clocks.SetMs(0xFFFFFFFFull - 100);
	auto entry = Publish(wxT("x.avi"), IP(10, 1, 1, 1), nullptr);
	auto other = Publish(wxT("y.avi"), IP(10, 1, 1, 9), nullptr);
	m_clocks.AdvanceMs(1000);
	// The other publisher is already registered by now, so a value of 10 can only stem from the
	// merge that created the entry, before the network was shared.
	EXPECT_DOUBLE_EQ(entry->CurrentTrustValue(), 10.0);
	// The value is now 601000 milliseconds old, past the ten-minute limit.
	m_clocks.AdvanceMs(600000);
	EXPECT_DOUBLE_EQ(entry->CurrentTrustValue(), 5.0);
}

TEST_F(EntryTest, HundredAndFirstPublisherPushesOutTheOldest)
{
	std::unique_ptr<CKeyEntry> entry;
	for (uint32 i = 0; i < 101; ++i) {
		// The old entry may be passed and overwritten in one statement, because the assignment
		// frees it only after the merge is done.
		entry = Publish(wxT("x.avi"), IP(30, uint8(i), 0, 1), entry.get());
	}
	EXPECT_EQ(entry->PublisherCount(), 100u);
	// The list runs from oldest to newest, so the publisher with i = 0 went and the one with i = 1
	// moved to the front.
	EXPECT_EQ(entry->GetPublishers()->front().ip, IP(30, 1, 0, 1));
	// Dropping a publisher from an entry must also lower the global count. Otherwise its /24 would
	// keep lowering the trust of other entries.
	EXPECT_EQ(CKeyEntry::GlobalPublishersOf(IP(30, 0, 0, 1)), 0u);
	EXPECT_EQ(CKeyEntry::GlobalPublishersOf(IP(30, 100, 0, 1)), 1u);
	EXPECT_EQ(CKeyEntry::GlobalPublishNetworks(), 100u);
}

// The first publisher reaches 50000 + 36400 = 86400 seconds, exactly a day, and stays. One second
// more removes it, while the second publisher is then only 36401 seconds old.
TEST_F(EntryTest, PublishersOlderThanADayAreDropped)
{
	auto entry = Publish(wxT("x.avi"), IP(40, 0, 0, 1), nullptr);
	m_clocks.AdvanceSeconds(50000);
	entry = Publish(wxT("x.avi"), IP(41, 0, 0, 1), entry.get());
	m_clocks.AdvanceSeconds(36400);
	entry->DropOldPublishers();
	EXPECT_EQ(entry->PublisherCount(), 2u);
	m_clocks.AdvanceSeconds(1);
	entry->DropOldPublishers();
	ASSERT_EQ(entry->PublisherCount(), 1u);
	EXPECT_EQ(entry->GetPublishers()->front().ip, IP(41, 0, 0, 1));
	EXPECT_EQ(CKeyEntry::GlobalPublishersOf(IP(40, 0, 0, 1)), 0u);
}

TEST_F(EntryTest, PublishInfoTagPacksNamesPublishersAndTrust)
{
	const struct {
		size_t names;
		size_t publishers; // each in its own /24
		// The top byte is the number of names, the next one the number of publishers, and the low
		// 16 bits are the trust in hundredths. A name count above 255 wraps: 300 leaves 44. A
		// trust of 1000 becomes 100000, of which 34464 remains.
		uint32 expected;
	} cases[] = {
		{1, 1, (1u << 24) | (1u << 16) | 1000},
		{300, 2, (44u << 24) | (2u << 16) | 2000},
		// Trust 1000 is 100000 hundredths; the tag keeps the low 16 bits.
		{3, 100, (3u << 24) | (100u << 16) | (100000u & 0xFFFF)},
	};
	for (const auto& c : cases) {
		std::vector<std::pair<wxString, uint32>> names;
		for (size_t i = 0; i < c.names; ++i) {
			names.emplace_back(wxString::Format(wxT("name%zu.avi"), i), 1);
		}
		std::vector<uint32> publishers;
		for (size_t i = 0; i < c.publishers; ++i) {
			publishers.push_back(IP(50, uint8(i), 0, 1));
		}
		// The entry is freed at the end of each round and takes its publishers out of the global
		// counts. Otherwise the next case, which uses the same networks, would get a lower trust.
		auto entry = EntryWithTracking(names, publishers);
		CKadMemFile out;
		entry->WriteTagListWithPublishInfo(out);
		out.Seek(0);
		const uint8 count = out.ReadUInt8();
		// The count includes the publish info tag, which must follow the name and the size.
		ASSERT_EQ(count, 3) << c.names;
		EXPECT_EQ(KadTagName(*out.ReadTag(true)), KadTagName(Kademlia::TAG_ID_FILE_NAME));
		EXPECT_EQ(KadTagName(*out.ReadTag(true)), KadTagName(Kademlia::TAG_ID_FILE_SIZE));
		const std::unique_ptr<CTag> info = out.ReadTag(true);
		EXPECT_EQ(KadTagName(*info), KadTagName(Kademlia::TAG_ID_PUBLISH_INFO));
		EXPECT_EQ(info->GetInt(), c.expected) << c.names << " names, " << c.publishers << " publishers";
		// Nothing may be left over, or the count byte and the tags written would disagree.
		EXPECT_EQ(out.GetAvailable(), 0u);
	}
}

TEST_F(EntryTest, TagListHoldsNameSizeThenListTagsInOrder)
{
	auto entry = KeywordPublish(Id(1), Id(2), wxT("a.mp3"), 0x12345, IP(1, 1, 1, 1));
	entry->AddTag(std::unique_ptr<CTag>(new CTagString(KadTagName(0x03), wxT("Audio"))));
	entry->AddTag(std::unique_ptr<CTag>(new CTagVarInt(0x15, 7)));
	// Name and size are not in the tag list but count as tags, so two added tags make four.
	EXPECT_EQ(entry->TagCount(), 4u);
	CKadMemFile out;
	entry->WriteTagListInc(out, 0);
	out.Seek(0);
	ASSERT_EQ(out.ReadUInt8(), 4);
	const auto name = out.ReadTag(true);
	EXPECT_EQ(name->GetStr(), wxT("a.mp3"));
	const auto size = out.ReadTag(true);
	EXPECT_EQ(size->GetInt(), 0x12345u);
	// 0x12345 does not fit in 16 bits, and the size reads back as a 32-bit tag.
	EXPECT_EQ(size->GetType(), TAGTYPE_UINT32);
	EXPECT_EQ(out.ReadTag(true)->GetStr(), wxT("Audio"));
	EXPECT_EQ(out.ReadTag(true)->GetInt(), 7u);
	EXPECT_EQ(out.GetAvailable(), 0u);
}

// The count is a single byte, so a list that is too long has to be cut. Name, size, 300 tags and
// the announced extra one make 303. The writer puts out 254 tags and a count of 255, which leaves
// room for the tag the caller adds.
TEST_F(EntryTest, TagListNeverClaimsMoreThan255Tags)
{
	auto entry = KeywordPublish(Id(1), Id(2), wxT("a.mp3"), 10, IP(1, 1, 1, 1));
	for (int i = 0; i < 300; ++i) {
		entry->AddTag(std::unique_ptr<CTag>(new CTagVarInt(0x20, uint64(i))));
	}
	// Has to be in place before the write, which is expected to trip an assertion.
	CKadAssertCapture capture;
	CKadMemFile out;
	entry->WriteTagListInc(out, 1);
	// The 1 passed to the writer announced this tag. The caller must then really write it, or the
	// count would be one too high.
	out.WriteTag(CTagVarInt(Kademlia::TAG_ID_PUBLISH_INFO, 1));
	// Compares the text of the asserted condition, so rewording that condition in the writer
	// breaks this test.
	EXPECT_TRUE(capture.Saw(wxT("count <= 0xFF")));
	out.Seek(0);
	ASSERT_EQ(out.ReadUInt8(), 255);
	for (int i = 0; i < 255; ++i) {
		out.ReadTag(true);
	}
	EXPECT_EQ(out.GetAvailable(), 0u);
}

// The string tag named 0x15 comes first but is passed over, and of the two integer tags the
// earlier one wins. Name 0x02 gives 999 without such a tag in the list, taken from the entry's
// size. The value is checked only when the call reports a find.
TEST_F(EntryTest, IntTagValueFindsIntegerTagsAndFallsBackToSizeForSizeOnly)
{
	auto entry = KeywordPublish(Id(1), Id(2), wxT("a.mp3"), 999, IP(1, 1, 1, 1));
	entry->AddTag(std::unique_ptr<CTag>(new CTagString(KadTagName(0x15), wxT("text"))));
	entry->AddTag(std::unique_ptr<CTag>(new CTagVarInt(0x15, 7)));
	entry->AddTag(std::unique_ptr<CTag>(new CTagVarInt(0x15, 8)));
	const struct {
		uint8 name;
		bool found;
		uint64 value;
	} cases[] = {{0x15, true, 7}, {0x02, true, 999}, {0x16, false, 0}};
	for (const auto& c : cases) {
		uint64 value = 0;
		EXPECT_EQ(entry->IntTagValue(KadTagName(c.name), value), c.found) << int(c.name);
		if (c.found) {
			EXPECT_EQ(value, c.value);
		}
	}
}

TEST_F(EntryTest, DuplicateIsAPlainEntryWithItsOwnTags)
{
	auto entry = Publish(wxT("a.mp3"), IP(1, 1, 1, 1), nullptr);
	entry->AddTag(std::unique_ptr<CTag>(new CTagString(KadTagName(0x03), wxT("Audio"))));
	std::unique_ptr<CEntry> copy = entry->Duplicate();
	EXPECT_FALSE(copy->IsKeyEntry());
	EXPECT_EQ(copy->GetCommonFileName(), wxT("a.mp3"));
	ASSERT_EQ(copy->GetTagList().size(), 1u);
	// Compares addresses: the copy needs a tag object of its own.
	EXPECT_NE(copy->GetTagList()[0].get(), entry->GetTagList()[0].get());
	// The original goes first, so the text read next must belong to the copy.
	entry.reset();
	EXPECT_EQ(copy->GetTagList()[0]->GetStr(), wxT("Audio"));
	// The copy holds no publishers.
	EXPECT_EQ(CKeyEntry::GlobalPublishNetworks(), 0u);
}

// The least popular name goes first, and on a tie the later one. Cutting to three removes a with
// 1, then e, which ties with c at 2. The rest keep their order and are not sorted by popularity.
TEST_F(EntryTest, LimitFileNamesKeepsTheMostPopular)
{
	auto entry = EntryWithTracking({{wxT("a"), 1}, {wxT("b"), 5}, {wxT("c"), 2}, {wxT("d"), 5}, {wxT("e"), 2}},
		{IP(1, 1, 1, 1)});
	entry->LimitFileNames(3, 4096);
	ASSERT_EQ(entry->GetFileNames().size(), 3u);
	EXPECT_EQ(entry->GetFileNames()[0].name, wxT("b"));
	EXPECT_EQ(entry->GetFileNames()[1].name, wxT("c"));
	EXPECT_EQ(entry->GetFileNames()[2].name, wxT("d"));
	// A byte budget drops the least popular until it fits, never the last.
	entry->LimitFileNames(3, 1);
	// One byte is too small for even one name. First c goes, then d as the later of the two names
	// at 5, and b stays although it exceeds the budget.
	ASSERT_EQ(entry->GetFileNames().size(), 1u);
	EXPECT_EQ(entry->GetFileNames()[0].name, wxT("b"));
}

// Each block is eight bytes long and ends after its two counts. Three names, for instance, are
// announced with only four bytes left, so reading must throw instead of running past the end or
// trusting the count.
TEST_F(EntryTest, TrackingBlockWithACountBeyondTheDataIsRefused)
{
	const struct {
		uint32 names;
		uint32 publishers;
	} cases[] = {{0x10000000, 0}, {0, 0x7FFFFFFF}, {3, 0}};
	for (const auto& c : cases) {
		CKadMemFile block;
		block.WriteUInt32(c.names);
		block.WriteUInt32(c.publishers);
		block.Seek(0);
		CKeyEntry entry;
		EXPECT_ANY_THROW(entry.ReadPublishTrackingDataFromFile(block)) << c.names << " " << c.publishers;
		// Checked while the entry is still alive: a failed read must not leave publishers
		// registered.
		EXPECT_EQ(CKeyEntry::GlobalPublishNetworks(), 0u);
	}
}

// Search expressions: every node type against two entries.
std::unique_ptr<CSearchTerm> Words(std::vector<wxString> words)
{
	// The words are stored as given. Matching does not lower-case them, so callers pass lower-case
	// words unless they want a mismatch.
	std::unique_ptr<CSearchTerm> term(new CSearchTerm(CSearchTerm::KEYWORDS));
	term->m_words = std::move(words);
	return term;
}

std::unique_ptr<CSearchTerm> StrTag(uint8 name, const wxString& value)
{
	std::unique_ptr<CSearchTerm> term(new CSearchTerm(CSearchTerm::STRING_TAG));
	term->m_tag.reset(new CTagString(KadTagName(name), value));
	return term;
}

std::unique_ptr<CSearchTerm> Compare(CSearchTerm::EType type, uint8 name, uint64 value)
{
	std::unique_ptr<CSearchTerm> term(new CSearchTerm(type));
	term->m_tag.reset(new CTagVarInt(KadTagName(name), value));
	return term;
}

// Takes the tag name as text, because the float tag in the test entry is named by a word and not
// by a one-byte code.
std::unique_ptr<CSearchTerm> CompareFloat(CSearchTerm::EType type, const wxString& name, float value)
{
	std::unique_ptr<CSearchTerm> term(new CSearchTerm(type));
	term->m_tag.reset(new CTagFloat(name, value));
	return term;
}

// The new node takes over both subtrees, so a term cannot be used in two places.
std::unique_ptr<CSearchTerm> Bool(CSearchTerm::EType type, std::unique_ptr<CSearchTerm> left,
	std::unique_ptr<CSearchTerm> right)
{
	std::unique_ptr<CSearchTerm> term(new CSearchTerm(type));
	term->m_left = std::move(left);
	term->m_right = std::move(right);
	return term;
}

TEST_F(EntryTest, MatchesSearchTreeOverEveryNodeType)
{
	// The word abc occurs only inside XABCY, so a match shows that words are found as parts of the
	// lower-cased name and not just as whole words.
	auto movie = KeywordPublish(Id(1), Id(2), wxT("Some.Movie.XABCY.avi"), 700, IP(1, 1, 1, 1));
	movie->AddTag(std::unique_ptr<CTag>(new CTagString(KadTagName(0x03), wxT("Video"))));
	movie->AddTag(std::unique_ptr<CTag>(new CTagVarInt(0x15, 5)));
	movie->AddTag(std::unique_ptr<CTag>(new CTagFloat(wxT("rating"), 3.0f)));
	// Has neither an extension nor added tags. Cases that match both entries therefore rest on the
	// size alone.
	auto noDot = KeywordPublish(Id(1), Id(3), wxT("README"), 700, IP(1, 1, 1, 1));

	typedef CSearchTerm T;
	// These build a new term on each call, since a tree consumes its subtrees. The word in yes
	// matches only the movie, the one in no matches neither entry.
	auto yes = [] { return Words({wxT("abc")}); };
	auto no = [] { return Words({wxT("zzz")}); };
	// A comparison fails when the tag is absent, even for NOT_EQUAL. NOT takes two operands and
	// means left without right, so it fails when left fails. The 64-bit case would fail with
	// signed numbers, where the largest value reads as -1.
	const struct {
		const char* what;
		// A factory rather than a finished term: terms can only be moved, and nothing can be moved
		// out of a const array.
		std::function<std::unique_ptr<CSearchTerm>()> term;
		bool movie;
		bool noDot;
	} cases[] = {
		{"no tree node", [] { return std::unique_ptr<CSearchTerm>(); }, false, false},
		{"word in lower-cased name", [] { return Words({wxT("abc")}); }, true, false},
		{"all words", [] { return Words({wxT("abc"), wxT("movie"), wxT(".avi")}); }, true, false},
		{"one word missing", [] { return Words({wxT("abc"), wxT("zzz")}); }, false, false},
		{"no words", [] { return Words({}); }, false, false},
		{"upper-case word", [] { return Words({wxT("ABC")}); }, false, false},
		{"file type by extension", [] { return StrTag(0x04, wxT("AVI")); }, true, false},
		{"other file type", [] { return StrTag(0x04, wxT("mp3")); }, false, false},
		{"string tag ignoring case", [] { return StrTag(0x03, wxT("video")); }, true, false},
		{"string tag other value", [] { return StrTag(0x03, wxT("audio")); }, false, false},
		{"string tag absent", [] { return StrTag(0x05, wxT("video")); }, false, false},
		{"size >= equal", [] { return Compare(T::GREATER_EQUAL, 0x02, 700); }, true, true},
		{"size >= above", [] { return Compare(T::GREATER_EQUAL, 0x02, 701); }, false, false},
		{"size <= equal", [] { return Compare(T::LESS_EQUAL, 0x02, 700); }, true, true},
		{"size <= below", [] { return Compare(T::LESS_EQUAL, 0x02, 699); }, false, false},
		{"size > below", [] { return Compare(T::GREATER, 0x02, 699); }, true, true},
		{"size > equal", [] { return Compare(T::GREATER, 0x02, 700); }, false, false},
		{"size < above", [] { return Compare(T::LESS, 0x02, 701); }, true, true},
		{"size < equal", [] { return Compare(T::LESS, 0x02, 700); }, false, false},
		{"size = equal", [] { return Compare(T::EQUAL, 0x02, 700); }, true, true},
		{"size = other", [] { return Compare(T::EQUAL, 0x02, 1); }, false, false},
		{"size <> other", [] { return Compare(T::NOT_EQUAL, 0x02, 1); }, true, true},
		{"size <> equal", [] { return Compare(T::NOT_EQUAL, 0x02, 700); }, false, false},
		{"unsigned 64-bit compare", [] { return Compare(T::LESS, 0x02, 0xFFFFFFFFFFFFFFFFull); }, true, true},
		{"integer tag", [] { return Compare(T::EQUAL, 0x15, 5); }, true, false},
		{"integer tag absent", [] { return Compare(T::NOT_EQUAL, 0x16, 5); }, false, false},
		{"float tag", [] { return CompareFloat(T::GREATER_EQUAL, wxT("rating"), 2.5f); }, true, false},
		{"float tag below", [] { return CompareFloat(T::LESS, wxT("rating"), 2.5f); }, false, false},
		{"comparison with a string tag",
			[] {
				// The movie has a tag with this very name and value, yet an ordering node compares
				// numbers only, so a string tag matches nothing.
				std::unique_ptr<CSearchTerm> term(new CSearchTerm(T::EQUAL));
				term->m_tag.reset(new CTagString(KadTagName(0x03), wxT("Video")));
				return term;
			},
			false, false},
		{"AND both", [=] { return Bool(T::AND, yes(), yes()); }, true, false},
		{"AND right fails", [=] { return Bool(T::AND, yes(), no()); }, false, false},
		{"AND left fails", [=] { return Bool(T::AND, no(), yes()); }, false, false},
		{"OR right", [=] { return Bool(T::OR, no(), yes()); }, true, false},
		{"OR neither", [=] { return Bool(T::OR, no(), no()); }, false, false},
		{"NOT right fails", [=] { return Bool(T::NOT, yes(), no()); }, true, false},
		{"NOT right matches", [=] { return Bool(T::NOT, yes(), yes()); }, false, false},
		{"NOT left fails", [=] { return Bool(T::NOT, no(), no()); }, false, false},
		{"nested", [=] { return Bool(T::AND, Compare(T::EQUAL, 0x02, 700), Bool(T::OR, no(), StrTag(0x04, wxT("avi")))); },
			true, false},
	};
	for (const auto& c : cases) {
		// The first case gives a null term, which has to match nothing.
		const std::unique_ptr<CSearchTerm> term = c.term();
		EXPECT_EQ(movie->MatchesSearchTree(term.get()), c.movie) << c.what;
		EXPECT_EQ(noDot->MatchesSearchTree(term.get()), c.noDot) << c.what;
	}
}

TEST_F(EntryTest, CjkWordsMatchCjkNames)
{
	auto entry = KeywordPublish(Id(1), Id(2), wxString::FromUTF8("\xE7\x94\xB5\xE5\xBD\xB1 \xC3\x84rger.avi"), 7,
		IP(1, 1, 1, 1));
	const std::unique_ptr<CSearchTerm> cjk = Words({wxString::FromUTF8("\xE7\x94\xB5\xE5\xBD\xB1")});
	// The name has the capital form of the first letter and the word the small one, so
	// lower-casing has to reach beyond ASCII.
	const std::unique_ptr<CSearchTerm> latin = Words({wxString::FromUTF8("\xC3\xA4rger")});
	EXPECT_TRUE(entry->MatchesSearchTree(cjk.get()));
	EXPECT_TRUE(entry->MatchesSearchTree(latin.get()));
}

} // namespace
