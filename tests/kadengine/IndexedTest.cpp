// The keyword and source index: what it accepts, the limits it keeps, and
// the search answers it sends.

#include "IndexTestSupport.h"

#include "common/KadAssert.h"
#include "kademlia/Indexed.h"
#include "net/Opcodes.h"
#include "net/SearchTerm.h"
#include "platform/Clock.h"
#include "sockets/KadUDPSocket.h"

#include <gtest/gtest.h>

#include <limits>

using namespace indextest;
using Kademlia::CIndexLimits;
using Kademlia::CIndexed;
using Kademlia::CSearchTerm;
using Kademlia::KadTagName;

namespace {

const uint64 START_SECONDS = 2000000;
const CUInt128 OWN_ID = Id(0x11111111, 0xAAAAAAAA);
const CUInt128 KEYWORD = Id(0x22222222, 0xAAAAAAAB);
const uint32 SEARCHER_IP = IP(192, 0, 2, 7);
const uint16 SEARCHER_PORT = 4672;
// Two different non-zero values, so the check on each packet shows that the searcher's own key was
// handed through.
const CKadUDPKey SEARCHER_KEY(0x1234, 0x5678);

// Each test builds its own index and publishes into it directly. The fake clock and the cleared
// publish tracking make lifetimes and trust values predictable.
class IndexTest : public ::testing::Test {
protected:
	// Trust depends on how many publishes share a /24 across all entries, and the tracking is
	// static. Leftovers from another test would lower the values expected here.
	void SetUp() override { CKeyEntry::ResetGlobalPublishTracking(); }

	// An index without files.
	std::unique_ptr<CIndexed> MakeIndex(const CIndexLimits& limits = CIndexLimits())
	{
		return std::unique_ptr<CIndexed>(new CIndexed(wxString(), OWN_ID, limits));
	}

	// Files 1..count under the keyword, each from its own /24.
	void PublishFiles(CIndexed& index, uint32 count, uint32 firstFile = 1)
	{
		for (uint32 i = firstFile; i < firstFile + count; ++i) {
			// The size follows the file number, so a test can select files by size: file 20 has
			// 1020. The two middle address bytes hold the number and keep the networks distinct
			// beyond 255 files.
			auto entry = KeywordPublish(KEYWORD, Id(i), wxString::Format(wxT("file %u.avi"), i), 1000 + i,
				IP(100, uint8(i >> 8), uint8(i), 1));
			uint8 load = 0;
			// A failure here returns from this helper only, and the message carries the file
			// number.
			ASSERT_TRUE(index.AddKeyword(KEYWORD, entry, Id(i), load)) << i;
		}
	}

	std::vector<int> KeywordAnswerCounts(CIndexed& index, uint16 start, const CSearchTerm* tree = nullptr)
	{
		// Every packet is checked for its envelope and its two leading IDs before the counts are
		// returned. The checks are EXPECT because ASSERT cannot be used in a function that returns
		// a value.
		RecordingSender sender;
		index.SendValidKeywordResult(sender, KEYWORD, tree, SEARCHER_IP, SEARCHER_PORT, start, SEARCHER_KEY);
		for (const SentAnswer& sent : sender.sent) {
			EXPECT_EQ(sent.opcode, Kademlia::KADEMLIA2_SEARCH_ANSWER);
			EXPECT_EQ(sent.ip, SEARCHER_IP);
			EXPECT_EQ(sent.port, SEARCHER_PORT);
			EXPECT_EQ(sent.key, SEARCHER_KEY);
			// The sender was given a null target ID.
			EXPECT_FALSE(sent.hasTarget);
			const Answer answer = ParseAnswer(sent);
			EXPECT_EQ(answer.own, OWN_ID);
			EXPECT_EQ(answer.target, KEYWORD);
		}
		return sender.Counts();
	}

	// Built before SetUp runs and put away with the fixture, so each test starts at START_SECONDS
	// whatever the one before did to the clock.
	platform::ScopedFakeClocks m_clocks{100000, START_SECONDS};
};

// "counts" has one number per packet. An empty list means that no packet is sent at all, not one
// with zero results.
struct PagingCase {
	uint32 matches;
	uint16 start;
	std::vector<int> counts;
};

// Packets hold up to 50 results and an answer stops at 300 results, counted after the skipped
// ones. 310 matches give six full packets from 0 and also from 10, where exactly 300 are left. 120
// matches from 10 leave 110, so 50, 50 and 10. Keyword and source searches share the table.
const PagingCase PAGING[] = {
	{0, 0, {}},
	{20, 0, {20}},
	{50, 0, {50}},
	{100, 0, {50, 50}},
	{120, 0, {50, 50, 20}},
	{310, 0, {50, 50, 50, 50, 50, 50}},
	{0, 10, {}},
	{20, 10, {10}},
	{50, 10, {40}},
	{100, 10, {50, 40}},
	{120, 10, {50, 50, 10}},
	{310, 10, {50, 50, 50, 50, 50, 50}},
};

TEST_F(IndexTest, KeywordAnswersArePagedInFifties)
{
	for (const PagingCase& c : PAGING) {
		// A new index for each case; otherwise the files of the earlier rows would add to the
		// matches.
		auto index = MakeIndex();
		PublishFiles(*index, c.matches);
		EXPECT_EQ(KeywordAnswerCounts(*index, c.start), c.counts) << c.matches << " matches from " << c.start;
	}
}

TEST_F(IndexTest, StartPositionSkipsMatchesAcrossBothTrustPasses)
{
	auto index = MakeIndex();
	// Files 1-11 share one /24 (trust 10/11 each), file 12 stands alone.
	for (uint32 i = 1; i <= 12; ++i) {
		// Eleven publishes share the trust of one network, so each gets 10/11, just below 1. File
		// 12 keeps the full 10.
		auto entry = KeywordPublish(KEYWORD, Id(i), wxT("a.avi"), 10, i <= 11 ? IP(7, 7, 7, uint8(i)) : IP(8, 8, 8, 8));
		uint8 load = 0;
		ASSERT_TRUE(index->AddKeyword(KEYWORD, entry, Id(i), load));
	}
	// Trust values are recalculated when they are ten minutes old.
	m_clocks.AdvanceMs(600001);
	RecordingSender sender;
	// The answer runs in two passes, trusted entries first: 12, 1, 2, 3 and so on. The start
	// position counts across both, so it must not begin anew in the second pass.
	index->SendValidKeywordResult(sender, KEYWORD, nullptr, SEARCHER_IP, SEARCHER_PORT, 3, SEARCHER_KEY);
	const std::vector<Result> results = AllResults(sender);
	// Trusted file 12 and files 1 and 2 are skipped.
	ASSERT_EQ(results.size(), 9u);
	// Files 3 to 11 remain, in ascending order.
	for (uint32 i = 0; i < 9; ++i) {
		EXPECT_EQ(results[i].id, Id(i + 3));
	}
}

TEST_F(IndexTest, TrustedEntriesAnswerFirst)
{
	auto index = MakeIndex();
	// Files 1-11 from one /24 count less than 1 each; 12 and 13 are alone
	// in theirs.
	for (uint32 i = 1; i <= 13; ++i) {
		const uint32 ip = i <= 11 ? IP(7, 7, 7, uint8(i)) : IP(9, uint8(i), 0, 1);
		auto entry = KeywordPublish(KEYWORD, Id(i), wxT("a.avi"), 10, ip);
		uint8 load = 0;
		ASSERT_TRUE(index->AddKeyword(KEYWORD, entry, Id(i), load));
	}
	// One millisecond more than ten minutes. Without this step the trust values worked out earlier
	// could still be in use, and the first eleven files might not yet count as shared.
	m_clocks.AdvanceMs(600001);
	RecordingSender sender;
	index->SendValidKeywordResult(sender, KEYWORD, nullptr, SEARCHER_IP, SEARCHER_PORT, 0, SEARCHER_KEY);
	const std::vector<Result> results = AllResults(sender);
	ASSERT_EQ(results.size(), 13u);
	// They were published last but answer first, so trust decides here and not the order of
	// publishing.
	EXPECT_EQ(results[0].id, Id(12));
	EXPECT_EQ(results[1].id, Id(13));
	for (uint32 i = 2; i < 13; ++i) {
		EXPECT_EQ(results[i].id, Id(i - 1));
		const CTag* info = results[i].Tag(Kademlia::TAG_ID_PUBLISH_INFO);
		ASSERT_NE(info, nullptr);
		// The low 16 bits hold the trust times 100, cut to a whole number: 10/11 is 0.909, hence
		// 90.
		EXPECT_EQ(info->GetInt() & 0xFFFF, 90u); // 10/11 trust
	}
}

TEST_F(IndexTest, SearchTreeFiltersKeywordAnswers)
{
	auto index = MakeIndex();
	// Sizes 1001 to 1030, of which 1021 to 1030 are greater than 1020. This gives the 10 matches.
	PublishFiles(*index, 30);
	std::unique_ptr<CSearchTerm> tree(new CSearchTerm(CSearchTerm::GREATER));
	tree->m_tag.reset(new CTagVarInt(KadTagName(Kademlia::TAG_ID_FILE_SIZE), 1020));
	// The index gets a plain pointer and the test keeps the tree, which it uses again for the
	// second search.
	EXPECT_EQ(KeywordAnswerCounts(*index, 0, tree.get()), std::vector<int>({10}));
	// The start position counts matches, not entries looked at: 10 matches less 4 leave 6.
	EXPECT_EQ(KeywordAnswerCounts(*index, 4, tree.get()), std::vector<int>({6}));
}

TEST_F(IndexTest, KeywordAnswersReadNoEntryPastTheSearchersRoom)
{
	// An entry read for an answer has its trust worked out again once that
	// is ten minutes old: an entry whose trust stays as it was was not read.
	const struct {
		// The smallest answer has 34 bytes of header, made of two IDs and a 16-bit count, and a
		// result of 17 bytes, made of an ID and a tag count without tags. With one byte less than
		// that on the wire, no result can fit.
		const char* what;
		uint32 room;
		bool answered;
	} cases[] = {
		{"no room", 0, false},
		{"a byte short of the smallest answer", KadWireBytes(34 + 17, true) - 1, false},
		{"room for some of the results", 1500, true},
		{"no bound", std::numeric_limits<uint32>::max(), true},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		// SetUp runs once for the whole test, so each case has to clear the tracking itself.
		CKeyEntry::ResetGlobalPublishTracking();
		auto index = MakeIndex();
		std::vector<const CKeyEntry*> entries;
		for (uint32 i = 1; i <= 120; ++i) {
			auto entry = KeywordPublish(KEYWORD, Id(i), wxString::Format(wxT("file %u.avi"), i), 1000 + i,
				IP(100, 0, uint8(i), 1));
			// Taken before AddKeyword moves the entry into the index. The pointer stays good
			// because every file is published once, so no later publish replaces an entry.
			entries.push_back(entry.get());
			uint8 load = 0;
			ASSERT_TRUE(index->AddKeyword(KEYWORD, entry, Id(i), load));
		}
		// More than ten minutes, so every entry is due and reading one leaves a new calculation
		// time on it.
		m_clocks.AdvanceMs(700000);
		std::vector<uint32> before;
		for (const CKeyEntry* entry : entries) {
			// Recorded after the clock moved but before the search, so that only the search can
			// change it.
			before.push_back(entry->GetLastTrustValueCalc());
		}

		RecordingSender sender;
		// RecordingSender takes each packet's wire size off this value, so the index sees the room
		// shrink as it sends.
		sender.room = c.room;
		index->SendValidKeywordResult(sender, KEYWORD, nullptr, SEARCHER_IP, SEARCHER_PORT, 0, SEARCHER_KEY);
		int results = 0;
		for (int count : sender.Counts()) {
			results += count;
		}
		size_t read = 0;
		for (size_t e = 0; e < entries.size(); ++e) {
			// A changed calculation time is the trace that the entry was read.
			read += entries[e]->GetLastTrustValueCalc() != before[e] ? 1 : 0;
		}
		EXPECT_EQ(results > 0, c.answered) << results << " results";
		// The result that did not fit is read too.
		EXPECT_LE(read, size_t(results) + 1);
		// Without room for an answer, not a single entry may be read. The work for a search stays
		// within what its answer may cost.
		EXPECT_EQ(read > 0, c.answered) << "what an answer reads shows";
		if (c.room != std::numeric_limits<uint32>::max()) {
			// With a limited room the answer has to stop before the last of the 120 files.
			EXPECT_LT(results, 120);
		}
	}
}

TEST_F(IndexTest, SearchForUnknownKeyOrFileSendsNothing)
{
	auto index = MakeIndex();
	// The index is not empty, so a search that fell back on some other key would show up.
	PublishFiles(*index, 3);
	RecordingSender sender;
	index->SendValidKeywordResult(sender, Id(77), nullptr, SEARCHER_IP, SEARCHER_PORT, 0, SEARCHER_KEY);
	index->AnswerSourceSearch(sender, Id(77), SEARCHER_IP, SEARCHER_PORT, 0, 0, SEARCHER_KEY);
	index->AnswerNotesSearch(sender, Id(77), SEARCHER_IP, SEARCHER_PORT, 0, SEARCHER_KEY);
	// One sender serves all three searches, so this covers keyword, source and notes alike.
	EXPECT_TRUE(sender.sent.empty());
}

TEST_F(IndexTest, KeywordResultCarriesTheFileAndItsTags)
{
	auto index = MakeIndex();
	const wxString cjk = wxString::FromUTF8("\xE6\xB5\x8B\xE8\xAF\x95\xE6\x96\x87\xE4\xBB\xB6 \xE7\x94\xB5\xE5\xBD\xB1.mkv");
	// The size needs more than 32 bits and must come back whole.
	auto entry = KeywordPublish(KEYWORD, Id(5), cjk, 0x123456789ull, IP(1, 2, 3, 4));
	entry->AddTag(std::unique_ptr<CTag>(new CTagString(KadTagName(0x03), wxT("Video"))));
	uint8 load = 0;
	ASSERT_TRUE(index->AddKeyword(KEYWORD, entry, Id(5), load));
	RecordingSender sender;
	index->SendValidKeywordResult(sender, KEYWORD, nullptr, SEARCHER_IP, SEARCHER_PORT, 0, SEARCHER_KEY);
	ASSERT_EQ(sender.sent.size(), 1u);
	const std::vector<Result> results = AllResults(sender);
	ASSERT_EQ(results.size(), 1u);
	EXPECT_EQ(results[0].id, Id(5));
	// Name, size, the tag added above and the publish information, which the index adds to the
	// answer itself.
	ASSERT_EQ(results[0].tags.size(), 4u);
	EXPECT_EQ(results[0].Tag(Kademlia::TAG_ID_FILE_NAME)->GetStr(), cjk);
	EXPECT_EQ(results[0].Tag(Kademlia::TAG_ID_FILE_SIZE)->GetInt(), 0x123456789ull);
	EXPECT_EQ(results[0].Tag(0x03)->GetStr(), wxT("Video"));
	EXPECT_EQ(results[0].Tag(Kademlia::TAG_ID_PUBLISH_INFO)->GetInt(), (1u << 24) | (1u << 16) | 1000u);
	// The name goes out as UTF-8, byte for byte.
	const std::string utf8(cjk.utf8_str());
	const std::string payload(sender.sent[0].payload.begin(), sender.sent[0].payload.end());
	EXPECT_NE(payload.find(utf8), std::string::npos);
}

TEST_F(IndexTest, KeywordPublishRefusals)
{
	auto index = MakeIndex();
	const struct {
		const char* what;
		// Each case takes a valid entry and changes one thing, so the refusal can only come from
		// that change.
		std::function<void(CKeyEntry&)> spoil;
	} cases[] = {
		{"size 0", [](CKeyEntry& e) { e.m_uSize = 0; }},
		{"lifetime passed", [](CKeyEntry& e) { e.m_tLifetime = GetKadTimeSeconds() - 1; }},
		{"254 list tags leave no room for the publish information",
			[](CKeyEntry& e) {
				for (int i = 0; i < 254; ++i) {
					e.AddTag(std::unique_ptr<CTag>(new CTagInt8(wxString(wxT("t")), 1)));
				}
			}},
		{"tags over 4 KiB",
			[](CKeyEntry& e) { e.AddTag(std::unique_ptr<CTag>(new CTagString(KadTagName(0x50), wxString(wxT('x'), 4100)))); }},
	};
	for (const auto& c : cases) {
		auto entry = KeywordPublish(KEYWORD, Id(1), wxT("a.avi"), 10, IP(1, 2, 3, 4));
		c.spoil(*entry);
		// An odd starting value shows that a refusal for bad content leaves the load alone. A
		// refusal for lack of room is different: it reports 100.
		uint8 load = 77;
		EXPECT_FALSE(index->AddKeyword(KEYWORD, entry, Id(1), load)) << c.what;
		// The entry is passed by reference and taken over only on success. After a refusal the
		// caller still owns it.
		EXPECT_TRUE(entry != nullptr) << c.what;
		EXPECT_EQ(load, 77) << c.what;
	}
	// Has a valid size and lifetime, so the lack of a name is what gets it refused.
	std::unique_ptr<CKeyEntry> nameless(new CKeyEntry());
	nameless->m_uSize = 10;
	nameless->m_tLifetime = GetKadTimeSeconds() + 100;
	uint8 load = 0;
	EXPECT_FALSE(index->AddKeyword(KEYWORD, nameless, Id(1), load));
	// A null entry is refused as well and must not be followed.
	std::unique_ptr<CKeyEntry> none;
	EXPECT_FALSE(index->AddKeyword(KEYWORD, none, Id(1), load));
	EXPECT_EQ(index->GetKeywordEntryCount(), 0u);
}

TEST_F(IndexTest, SecondPublishOfTheSameFileReplacesTheFirstAndKeepsItsHistory)
{
	auto index = MakeIndex();
	uint8 load = 0;
	auto first = KeywordPublish(KEYWORD, Id(1), wxT("a.avi"), 10, IP(1, 2, 3, 4));
	ASSERT_TRUE(index->AddKeyword(KEYWORD, first, Id(1), load));
	// The name differs only in case and the address is new. It must count as the same name with
	// one more publisher.
	auto second = KeywordPublish(KEYWORD, Id(1), wxT("A.AVI"), 10, IP(5, 6, 7, 8));
	ASSERT_TRUE(index->AddKeyword(KEYWORD, second, Id(1), load));
	// Another size is another entry.
	auto other = KeywordPublish(KEYWORD, Id(1), wxT("a.avi"), 11, IP(5, 6, 7, 8));
	// File ID and size together decide what is a republish. This one shares the ID but not the
	// size, so it does not merge.
	ASSERT_TRUE(index->AddKeyword(KEYWORD, other, Id(1), load));
	EXPECT_EQ(index->GetKeywordEntryCount(), 2u);

	RecordingSender sender;
	index->SendValidKeywordResult(sender, KEYWORD, nullptr, SEARCHER_IP, SEARCHER_PORT, 0, SEARCHER_KEY);
	const std::vector<Result> results = AllResults(sender);
	ASSERT_EQ(results.size(), 2u);
	// Newest first: the size-11 entry, then the merged size-10 one.
	EXPECT_EQ(results[0].Tag(Kademlia::TAG_ID_FILE_SIZE)->GetInt(), 11u);
	EXPECT_EQ(results[1].Tag(Kademlia::TAG_ID_FILE_SIZE)->GetInt(), 10u);
	// The spelling of the first publish is the one reported, although the later entry said
	// "A.AVI".
	EXPECT_EQ(results[1].Tag(Kademlia::TAG_ID_FILE_NAME)->GetStr(), wxT("a.avi"));
	// One name with popularity 2, two publishers.
	EXPECT_EQ(results[1].Tag(Kademlia::TAG_ID_PUBLISH_INFO)->GetInt() >> 16, (1u << 8) | 2u);
}

struct LoadCase {
	uint32 existingFiles;
	uint8 load;
};

TEST_F(IndexTest, KeywordLoadGrowsWithTheFilesUnderTheKeyword)
{
	CIndexLimits limits;
	limits.maxFilesPerKeyword = 10;
	limits.maxFilesPerKeywordRepublish = 8;
	// The load is the share of the limit in use before the publish: 5 of 10 files give 50. The
	// first file under a keyword reports 1, not 0.
	const LoadCase cases[] = {{0, 1}, {1, 10}, {5, 50}, {10, 100}};
	for (const LoadCase& c : cases) {
		auto index = MakeIndex(limits);
		PublishFiles(*index, c.existingFiles);
		auto entry = KeywordPublish(KEYWORD, Id(999), wxT("new.avi"), 5, IP(9, 9, 9, 9));
		uint8 load = 0;
		// With 10 files at a limit of 10 the publish is still taken and reports 100. Refusal
		// begins above the limit.
		EXPECT_TRUE(index->AddKeyword(KEYWORD, entry, Id(999), load)) << c.existingFiles;
		EXPECT_EQ(load, c.load) << c.existingFiles;
	}
}

// Each limit, scaled down: the publish that passes it and what it answers.
TEST_F(IndexTest, LimitsRefuseOrReuseAtTheirBounds)
{
	// The bounds are not all of one kind. Entries in all, files per keyword, and sources and notes
	// per file are compared before adding and let one more in, so a limit of 5 ends at 6 and one
	// of 3 at 4. The totals for sources and notes are exact: 6 and 4.
	CIndexLimits limits;
	limits.maxKeywordEntries = 5;
	limits.maxFilesPerKeyword = 3;
	limits.maxFilesPerKeywordRepublish = 2;
	limits.maxSourcesPerFile = 3;
	limits.maxNotesPerFile = 2;
	limits.maxSourceEntries = 6;
	limits.maxNotes = 4;

	{
		SCOPED_TRACE("keyword entries in all");
		auto index = MakeIndex(limits);
		// Six keywords with one file each reach the total without touching the limit per keyword.
		for (uint32 k = 0; k < 6; ++k) {
			auto entry = KeywordPublish(Id(k, 1), Id(1), wxT("a.avi"), 10, IP(1, 1, 1, 1));
			uint8 load = 0;
			ASSERT_TRUE(index->AddKeyword(Id(k, 1), entry, Id(1), load));
		}
		auto entry = KeywordPublish(Id(50, 1), Id(1), wxT("a.avi"), 10, IP(1, 1, 1, 1));
		uint8 load = 0;
		EXPECT_FALSE(index->AddKeyword(Id(50, 1), entry, Id(1), load));
		EXPECT_EQ(load, 100);
		EXPECT_EQ(index->GetKeywordEntryCount(), 6u);
	}
	{
		SCOPED_TRACE("files per keyword");
		auto index = MakeIndex(limits);
		PublishFiles(*index, 4);
		auto entry = KeywordPublish(KEYWORD, Id(9), wxT("a.avi"), 10, IP(1, 1, 1, 1));
		uint8 load = 0;
		EXPECT_FALSE(index->AddKeyword(KEYWORD, entry, Id(9), load));
		EXPECT_EQ(load, 100);
		// A republish of a known file is refused above its own bound.
		auto again = KeywordPublish(KEYWORD, Id(1), wxT("file 1.avi"), 1001, IP(1, 1, 1, 1));
		// Set back so that the 100 below comes from the second call and not from the first.
		load = 0;
		EXPECT_FALSE(index->AddKeyword(KEYWORD, again, Id(1), load));
		EXPECT_EQ(load, 100);
	}
	{
		SCOPED_TRACE("republish bound");
		auto index = MakeIndex(limits);
		// Two files are exactly the republish limit, so the republish goes through. Its load is
		// measured against the limit of 3 files: 2 * 100 / 3 gives 66.
		PublishFiles(*index, 2);
		auto again = KeywordPublish(KEYWORD, Id(1), wxT("file 1.avi"), 1001, IP(1, 1, 1, 1));
		uint8 load = 0;
		EXPECT_TRUE(index->AddKeyword(KEYWORD, again, Id(1), load));
		EXPECT_EQ(load, 66);
		// The third file is still allowed as a new one, but it lifts the count above the republish
		// limit of 2.
		PublishFiles(*index, 1, 3);
		again = KeywordPublish(KEYWORD, Id(1), wxT("file 1.avi"), 1001, IP(1, 1, 1, 1));
		EXPECT_FALSE(index->AddKeyword(KEYWORD, again, Id(1), load));
		EXPECT_EQ(load, 100);
	}
	{
		SCOPED_TRACE("sources per file reuse the oldest record");
		auto index = MakeIndex(limits);
		// The load comes from the records already there: 0 gives 1, then 1, 2 and 3 of 3 give 33,
		// 66 and 100. The fifth source finds four records and is put in place of the oldest, still
		// at 100.
		const uint8 loads[] = {1, 33, 66, 100, 100};
		for (uint32 s = 0; s < 5; ++s) {
			// Every source has its own ID and address, so none of them counts as a refresh of an
			// earlier one.
			auto entry = SourcePublish(Id(1), Id(s + 100), IP(5, 5, 5, uint8(s + 1)), 4662, 4672);
			uint8 load = 0;
			EXPECT_TRUE(index->AddSources(Id(1), Id(s + 100), entry, load)) << s;
			EXPECT_EQ(load, loads[s]) << s;
		}
		EXPECT_EQ(index->GetSourceEntryCount(), 4u);
		RecordingSender sender;
		index->AnswerSourceSearch(sender, Id(1), SEARCHER_IP, SEARCHER_PORT, 0, 0, SEARCHER_KEY);
		const std::vector<Result> results = AllResults(sender);
		ASSERT_EQ(results.size(), 4u);
		// Newest first; the first source's record now holds the fifth.
		EXPECT_EQ(results[0].id, Id(104));
		EXPECT_EQ(results[1].id, Id(103));
		EXPECT_EQ(results[3].id, Id(101));
	}
	{
		SCOPED_TRACE("source entries in all");
		auto index = MakeIndex(limits);
		// Six files with one source each fill the total while every file stays far below its own
		// limit.
		for (uint32 f = 0; f < 6; ++f) {
			auto entry = SourcePublish(Id(f + 1), Id(100), IP(5, 5, 5, 1), 4662, 4672);
			uint8 load = 0;
			ASSERT_TRUE(index->AddSources(Id(f + 1), Id(100), entry, load));
		}
		// A known file and an unknown one: at the total, a new source is refused for both, and no
		// old record is reused.
		for (uint32 f : {1u, 7u}) {
			auto entry = SourcePublish(Id(f), Id(200), IP(6, 6, 6, 6), 4662, 4672);
			uint8 load = 0;
			EXPECT_FALSE(index->AddSources(Id(f), Id(200), entry, load)) << f;
			EXPECT_EQ(load, 100);
		}
		// A known source still refreshes.
		auto entry = SourcePublish(Id(1), Id(100), IP(5, 5, 5, 1), 4662, 9999);
		uint8 load = 0;
		// A refresh takes no new place, so the full index still accepts it and the count stays at
		// 6.
		EXPECT_TRUE(index->AddSources(Id(1), Id(100), entry, load));
		EXPECT_EQ(index->GetSourceEntryCount(), 6u);
	}
	{
		SCOPED_TRACE("notes per file and in all");
		auto index = MakeIndex(limits);
		// With a limit of 2 notes the loads are 1, 50 and 100. The fourth note takes the place of
		// an old one, so three remain.
		const uint8 loads[] = {1, 50, 100, 100};
		for (uint32 n = 0; n < 4; ++n) {
			auto entry = NotePublish(Id(1), Id(n + 100), IP(5, 5, 5, uint8(n + 1)), wxT("fine"));
			uint8 load = 0;
			EXPECT_TRUE(index->AddNotes(Id(1), Id(n + 100), entry, load)) << n;
			EXPECT_EQ(load, loads[n]) << n;
		}
		EXPECT_EQ(index->GetNotesCount(), 3u);
		auto entry = NotePublish(Id(2), Id(100), IP(5, 5, 5, 1), wxT("fine"));
		uint8 load = 0;
		// Three notes under the first file and this one make 4, the limit for all notes.
		ASSERT_TRUE(index->AddNotes(Id(2), Id(100), entry, load));
		// The pointer was emptied when the previous note was accepted, so it needs a new entry.
		entry = NotePublish(Id(3), Id(100), IP(5, 5, 5, 1), wxT("fine"));
		EXPECT_FALSE(index->AddNotes(Id(3), Id(100), entry, load));
		EXPECT_EQ(load, 100);
	}
}

TEST_F(IndexTest, SourcePublishRefusals)
{
	auto index = MakeIndex();
	const struct {
		const char* what;
		std::function<void(CEntry&)> spoil;
		bool accepted;
	} cases[] = {
		{"complete", [](CEntry&) {}, true},
		{"IP 0", [](CEntry& e) { e.m_uIP = 0; }, false},
		{"TCP port 0", [](CEntry& e) { e.m_uTCPPort = 0; }, false},
		{"UDP port 0", [](CEntry& e) { e.m_uUDPPort = 0; }, false},
		{"lifetime passed", [](CEntry& e) { e.m_tLifetime = GetKadTimeSeconds() - 1; }, false},
	};
	// Each case publishes under its own file, so the accepted source of the first case cannot turn
	// a later one into a refresh.
	uint32 file = 1;
	for (const auto& c : cases) {
		auto entry = SourcePublish(Id(file), Id(100), IP(5, 5, 5, 1), 4662, 4672);
		c.spoil(*entry);
		uint8 load = 0;
		EXPECT_EQ(index->AddSources(Id(file), Id(100), entry, load), c.accepted) << c.what;
		// An emptied pointer means that the index took the entry over. It must happen exactly when
		// the publish is accepted.
		EXPECT_EQ(entry == nullptr, c.accepted) << c.what;
		++file;
	}
	std::unique_ptr<CEntry> bare(new CEntry());
	// Address, ports and lifetime are all filled in, so only the missing tags can be the cause of
	// the refusal.
	bare->m_uIP = 1;
	bare->m_uTCPPort = 1;
	bare->m_uUDPPort = 1;
	bare->m_tLifetime = GetKadTimeSeconds() + 10;
	uint8 load = 0;
	EXPECT_FALSE(index->AddSources(Id(50), Id(1), bare, load)) << "no tags";
}

TEST_F(IndexTest, SourceFromTheSameAddressAndPortIsRefreshed)
{
	auto index = MakeIndex();
	// The rows run against one index and build on each other: the third shares UDP port 1111 with
	// the second, not with the first. "records" is the number expected after the row.
	const struct {
		uint32 ip;
		uint16 tcp;
		uint16 udp;
		size_t records;
	} cases[] = {
		{IP(5, 5, 5, 1), 4662, 4672, 1},
		{IP(5, 5, 5, 1), 4662, 1111, 1}, // same TCP port
		{IP(5, 5, 5, 1), 2222, 1111, 1}, // same UDP port
		{IP(5, 5, 5, 1), 3333, 4444, 2}, // neither
		{IP(5, 5, 5, 2), 3333, 4444, 3}, // other address
	};
	for (const auto& c : cases) {
		auto entry = SourcePublish(Id(1), Id(uint32(c.records) + 100), c.ip, c.tcp, c.udp);
		uint8 load = 0;
		ASSERT_TRUE(index->AddSources(Id(1), entry->m_uSourceID, entry, load));
		RecordingSender sender;
		index->AnswerSourceSearch(sender, Id(1), SEARCHER_IP, SEARCHER_PORT, 0, 0, SEARCHER_KEY);
		const std::vector<Result> results = AllResults(sender);
		ASSERT_EQ(results.size(), c.records);
		// The newest publish stands first and carries its own port, also where it refreshed an
		// older record.
		EXPECT_EQ(results[0].Tag(Kademlia::TAG_ID_SOURCE_TCP_PORT)->GetInt(), c.tcp);
	}
}

TEST_F(IndexTest, SourceAnswersArePagedAndFilteredBySize)
{
	for (const PagingCase& c : PAGING) {
		auto index = MakeIndex();
		for (uint32 s = 0; s < c.matches; ++s) {
			auto entry = SourcePublish(Id(1), Id(s + 1), IP(5, 5, uint8(s >> 8), uint8(s)), 4662, 4672);
			uint8 load = 0;
			ASSERT_TRUE(index->AddSources(Id(1), Id(s + 1), entry, load));
		}
		RecordingSender sender;
		// Asks for size 1000, which is what SourcePublish gives every source by default, so none
		// is filtered out.
		index->AnswerSourceSearch(sender, Id(1), SEARCHER_IP, SEARCHER_PORT, c.start, 1000, SEARCHER_KEY);
		EXPECT_EQ(sender.Counts(), c.counts) << c.matches << " from " << c.start;
		RecordingSender other;
		// No source has size 999. The searcher gets no packet then, rather than an empty one.
		index->AnswerSourceSearch(other, Id(1), SEARCHER_IP, SEARCHER_PORT, 0, 999, SEARCHER_KEY);
		EXPECT_TRUE(other.sent.empty());
	}
}

TEST_F(IndexTest, NotesAnswerAtMost150)
{
	CIndexLimits limits;
	// Far above the 200 notes of the largest case, so the limit per file plays no part and only
	// the limit on the answer shows.
	limits.maxNotesPerFile = 1000;
	const struct {
		uint32 notes;
		std::vector<int> counts;
	} cases[] = {{0, {}}, {1, {1}}, {120, {50, 50, 20}}, {200, {50, 50, 50}}};
	for (const auto& c : cases) {
		auto index = MakeIndex(limits);
		for (uint32 n = 0; n < c.notes; ++n) {
			// The last address byte starts at 1 and every note has its own ID, so no note replaces
			// another.
			auto entry = NotePublish(Id(1), Id(n + 1), IP(5, 5, uint8(n >> 8), uint8(n + 1)), wxT("good"));
			uint8 load = 0;
			ASSERT_TRUE(index->AddNotes(Id(1), Id(n + 1), entry, load));
		}
		RecordingSender sender;
		index->AnswerNotesSearch(sender, Id(1), SEARCHER_IP, SEARCHER_PORT, 0, SEARCHER_KEY);
		EXPECT_EQ(sender.Counts(), c.counts) << c.notes;
	}
}

TEST_F(IndexTest, NoteFromTheSameAddressOrSourceReplacesTheOld)
{
	auto index = MakeIndex();
	uint8 load = 0;
	auto first = NotePublish(Id(1), Id(100), IP(5, 5, 5, 1), wxT("first"));
	ASSERT_TRUE(index->AddNotes(Id(1), Id(100), first, load));
	// New source ID but the same address: replaces the first note.
	auto sameIp = NotePublish(Id(1), Id(101), IP(5, 5, 5, 1), wxT("second"));
	ASSERT_TRUE(index->AddNotes(Id(1), Id(101), sameIp, load));
	// New address but the source ID of the second note: replaces that one. If either rule failed,
	// more than one result would come back.
	auto sameSource = NotePublish(Id(1), Id(101), IP(6, 6, 6, 6), wxT("third"));
	ASSERT_TRUE(index->AddNotes(Id(1), Id(101), sameSource, load));
	RecordingSender sender;
	index->AnswerNotesSearch(sender, Id(1), SEARCHER_IP, SEARCHER_PORT, 0, SEARCHER_KEY);
	const std::vector<Result> results = AllResults(sender);
	ASSERT_EQ(results.size(), 1u);
	EXPECT_EQ(results[0].Tag(0x36)->GetStr(), wxT("third"));
	EXPECT_EQ(index->GetNotesCount(), 1u);
}

TEST_F(IndexTest, CleanDropsExpiredEntriesWhenDueEvenWithoutSearches)
{
	auto index = MakeIndex();
	uint8 load = 0;
	auto shortKeyword = KeywordPublish(KEYWORD, Id(1), wxT("a.avi"), 10, IP(1, 1, 1, 1));
	// Shortened from a day so that it expires before the first cleaning is due.
	shortKeyword->m_tLifetime = START_SECONDS + 1000;
	ASSERT_TRUE(index->AddKeyword(KEYWORD, shortKeyword, Id(1), load));
	PublishFiles(*index, 1, 2);
	auto source = SourcePublish(Id(1), Id(100), IP(5, 5, 5, 1), 4662, 4672);
	ASSERT_TRUE(index->AddSources(Id(1), Id(100), source, load));
	auto note = NotePublish(Id(1), Id(100), IP(5, 5, 5, 1), wxT("fine"));
	ASSERT_TRUE(index->AddNotes(Id(1), Id(100), note, load));

	// The entry has been expired for 799 seconds, but cleaning runs every 1800, so this call must
	// leave it in place.
	m_clocks.AdvanceSeconds(1799);
	index->Clean();
	EXPECT_EQ(index->GetKeywordEntryCount(), 2u);
	m_clocks.AdvanceSeconds(1);
	index->Clean();
	EXPECT_EQ(index->GetKeywordEntryCount(), 1u);
	EXPECT_EQ(index->GetSourceEntryCount(), 1u);
	// The next time is counted from the cleaning just done: 1800 + 1800 seconds after the start.
	EXPECT_EQ(index->GetNextClean(), START_SECONDS + 3600);

	// Sources live five hours, notes a day.
	m_clocks.AdvanceSeconds(18000);
	// Now 19800 seconds after the start. The source expired at 18000, the note has most of its day
	// left.
	index->Clean();
	EXPECT_EQ(index->GetSourceEntryCount(), 0u);
	EXPECT_EQ(index->GetNotesCount(), 1u);
	// Comes to 88200 seconds in all, past the 86400 of the second keyword entry too.
	m_clocks.AdvanceSeconds(86400 - 18000);
	index->Clean();
	EXPECT_EQ(index->GetNotesCount(), 0u);
	EXPECT_EQ(index->GetKeywordEntryCount(), 0u);
	RecordingSender sender;
	index->AnswerNotesSearch(sender, Id(1), SEARCHER_IP, SEARCHER_PORT, 0, SEARCHER_KEY);
	index->SendValidKeywordResult(sender, KEYWORD, nullptr, SEARCHER_IP, SEARCHER_PORT, 0, SEARCHER_KEY);
	EXPECT_TRUE(sender.sent.empty());
	// Expired entries leave the global tracking when they are cleaned away, while the index itself
	// is still alive.
	EXPECT_EQ(CKeyEntry::GlobalPublishNetworks(), 0u);
}

TEST_F(IndexTest, LoadRecordsRefusePastTimesAndDuplicates)
{
	auto index = MakeIndex();
	EXPECT_FALSE(index->AddLoad(Id(1), uint32(START_SECONDS - 1)));
	// The current second is still allowed; one second earlier is not.
	EXPECT_TRUE(index->AddLoad(Id(1), uint32(START_SECONDS)));
	// Has to exist before the duplicate is added, because it collects the assertion report that
	// this raises.
	CKadAssertCapture capture;
	// The later time does not extend the record: a second load for the same key is refused, and
	// exactly one report is expected.
	EXPECT_FALSE(index->AddLoad(Id(1), uint32(START_SECONDS + 5)));
	EXPECT_EQ(capture.Seen().size(), 1u);
	EXPECT_EQ(index->GetLoadCount(), 1u);
}

TEST_F(IndexTest, NamesPerEntryAreCappedWhenPublishesMerge)
{
	CIndexLimits limits;
	// Small enough that the 21 names published below cannot all stay.
	limits.maxNamesPerEntry = 4;
	auto index = MakeIndex(limits);
	uint8 load = 0;
	// "popular" is published by three addresses, then many others with one
	// name each.
	for (uint32 i = 0; i < 3; ++i) {
		auto entry = KeywordPublish(KEYWORD, Id(1), wxT("popular.avi"), 10, IP(1, 1, 1, uint8(i + 1)));
		ASSERT_TRUE(index->AddKeyword(KEYWORD, entry, Id(1), load));
	}
	for (uint32 i = 0; i < 20; ++i) {
		// Every one of these names has popularity 1, so they compete for the places next to
		// "popular.avi", which has 3.
		auto entry = KeywordPublish(KEYWORD, Id(1), wxString::Format(wxT("n%u.avi"), i), 10, IP(2, 2, 2, uint8(i + 1)));
		ASSERT_TRUE(index->AddKeyword(KEYWORD, entry, Id(1), load));
	}
	RecordingSender sender;
	index->SendValidKeywordResult(sender, KEYWORD, nullptr, SEARCHER_IP, SEARCHER_PORT, 0, SEARCHER_KEY);
	const std::vector<Result> results = AllResults(sender);
	ASSERT_EQ(results.size(), 1u);
	// The most popular name survives twenty merges and is still the one reported.
	EXPECT_EQ(results[0].Tag(Kademlia::TAG_ID_FILE_NAME)->GetStr(), wxT("popular.avi"));
	EXPECT_EQ(results[0].Tag(Kademlia::TAG_ID_PUBLISH_INFO)->GetInt() >> 24, 4u);
}

} // namespace
