// The index files: what is written at stop, what a start reads back, and
// which files are ignored or survive damage.

#include "DataFolderFixture.h"
#include "IndexTestSupport.h"

#include "files/KadMemFile.h"
#include "kademlia/Indexed.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace indextest;
using Kademlia::CIndexed;
using Kademlia::KadTagName;

namespace {

// The fake wall clock starts here, and no test in this fixture moves it. Expiry times in the
// expected bytes can therefore be exact sums, such as START_SECONDS + 18000 for a source.
const uint64 START_SECONDS = 3000000;
// Written into the header of the key file. A start under another ID drops the keywords, as the
// "foreign Kad ID" case shows.
const CUInt128 OWN_ID = Id(0x01020304, 0xA0B0C0D0);
const uint32 SEARCHER_IP = IP(192, 0, 2, 7);
const CKadUDPKey SEARCHER_KEY(0, 0);

// Holds multi-byte UTF-8 characters, so its byte count and character count differ. A length field
// that counted characters would break the tests that use it.
const wxString CJK_NAME =
	wxString::FromUTF8("\xE7\x94\xB5\xE5\xBD\xB1 \xE6\xB5\x8B\xE8\xAF\x95 \xC3\x84rger.mkv");

// Low byte first: 18000 is 0x4650 and becomes 50 46 00 00. START_SECONDS is a uint64 and is
// narrowed to 32 bits here, which it fits.
std::string Le32(uint32 v)
{
	// The brace list keeps exactly four chars, zero bytes included. Building from a C string would
	// stop at the first zero.
	return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// Always 16 bytes: chunks 0 to 3 in that order, each low byte first.
std::string IdBytes(const CUInt128& id)
{
	std::string out;
	for (unsigned i = 0; i < 4; ++i) {
		out += Le32(id.Get32BitChunk(i));
	}
	return out;
}

// The length counts bytes, not characters, and has 16 bits, so the text must stay below 65536
// bytes. "a.avi" becomes 05 00 and its five bytes.
std::string Str16(const std::string& utf8)
{
	return std::string{char(utf8.size()), char(utf8.size() >> 8)} + utf8;
}

// A one-byte-named tag of the Kad form.
std::string NamedTag(uint8 type, uint8 name, const std::string& value)
{
	// The bytes 1, 0 are the 16-bit length of the name, so four bytes come before the value. The
	// value is appended as it is; the caller has to give it the width that the type calls for.
	return std::string{char(type), 1, 0, char(name)} + value;
}

// Each test works through the life of an index: Open reads the folder, the helpers publish and
// search, and destroying the index writes the files. The data folder comes from the base fixture
// and the clock from m_clocks, so file contents are repeatable.
class IndexFilesTest : public DataFolderTest {
protected:
	void SetUp() override
	{
		DataFolderTest::SetUp();
		// The tracking is static and outlives a test. Publishers left over from an earlier one
		// would change the trust values that answers carry.
		CKeyEntry::ResetGlobalPublishTracking();
	}

	// The constructor reads the files in the folder and the destructor writes them. That is why
	// tests end an index with a block or reset() before they look at a file or open the next one.
	std::unique_ptr<CIndexed> Open(const Kademlia::CIndexLimits& limits = Kademlia::CIndexLimits())
	{
		return std::unique_ptr<CIndexed>(new CIndexed(DataDir(), OWN_ID, limits));
	}

	// Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this helper; the
	// calling test goes on.
	static void Keyword(CIndexed& index, const CUInt128& key, const CUInt128& file, const wxString& name,
		uint64 size, uint32 ip)
	{
		auto entry = KeywordPublish(key, file, name, size, ip);
		uint8 load = 0;
		ASSERT_TRUE(index.AddKeyword(key, entry, file, load));
	}

	static void Source(CIndexed& index, const CUInt128& file, const CUInt128& source, uint32 ip)
	{
		auto entry = SourcePublish(file, source, ip, 4662, 4672);
		uint8 load = 0;
		ASSERT_TRUE(index.AddSources(file, source, entry, load));
	}

	// Every answer payload for the keyword, the results in a fixed order.
	static std::vector<std::string> KeywordResults(CIndexed& index, const CUInt128& key)
	{
		RecordingSender sender;
		// No search tree and start position 0, so no match is filtered out or skipped.
		index.SendValidKeywordResult(sender, key, nullptr, SEARCHER_IP, 4672, 0, SEARCHER_KEY);
		return ResultBytes(sender);
	}

	static std::vector<std::string> SourceResults(CIndexed& index, const CUInt128& file)
	{
		RecordingSender sender;
		// The size argument is 0, which leaves the size filter off: the sources carry size 1000
		// and are still found.
		index.AnswerSourceSearch(sender, file, SEARCHER_IP, 4672, 0, 0, SEARCHER_KEY);
		return ResultBytes(sender);
	}

	// Each result as bytes (id and tags as written), sorted.
	static std::vector<std::string> ResultBytes(const RecordingSender& sender)
	{
		std::vector<std::string> out;
		// AllResults parses each packet and throws on leftover bytes, so a malformed answer fails
		// the test here rather than in a comparison.
		for (const Result& result : AllResults(sender)) {
			CKadMemFile bytes;
			bytes.WriteUInt128(result.id);
			for (const auto& tag : result.tags) {
				bytes.WriteTag(*tag);
			}
			// The length is passed along because the bytes contain zeros.
			out.emplace_back(reinterpret_cast<const char*>(bytes.GetBuffer()), size_t(bytes.GetLength()));
		}
		// A start turns the stored lists round, so answers before and after a restart can differ
		// in order. Sorting leaves only the content to compare. The order of the tags within a
		// result still counts.
		std::sort(out.begin(), out.end());
		return out;
	}

	// As a member it is in place before SetUp runs and before any entry takes its lifetime from
	// the clock.
	platform::ScopedFakeClocks m_clocks{7000000, START_SECONDS};
};

TEST_F(IndexFilesTest, EmptyIndexWritesTheThreeHeaders)
{
	// Created and destroyed at once: the stop writes all three files even when there is nothing to
	// store.
	Open().reset();
	// Version, time and record count. The load file carries the time of the stop itself, while the
	// other two carry an expiry: five hours ahead for sources, a day for keywords.
	EXPECT_EQ(Content("load_index.dat"), Le32(1) + Le32(START_SECONDS) + Le32(0));
	EXPECT_EQ(Content("src_index.dat"), Le32(2) + Le32(START_SECONDS + 18000) + Le32(0));
	EXPECT_EQ(Content("key_index.dat"), Le32(3) + Le32(START_SECONDS + 86400) + IdBytes(OWN_ID) + Le32(0));
	// This name must not remain in the folder after a stop.
	EXPECT_FALSE(Exists("key_index.dat.new"));
}

TEST_F(IndexFilesTest, OneKeywordEntryIsWrittenByteForByte)
{
	{
		auto index = Open();
		Keyword(*index, Id(7), Id(8), wxT("a.avi"), 10, IP(1, 2, 3, 4));
		ASSERT_TRUE(index->AddLoad(Id(9), uint32(START_SECONDS + 50)));
		Source(*index, Id(20), Id(21), IP(5, 6, 7, 8));
	}
	// Ports as they stand in a 16-bit tag: 4662 is 0x1236, so 36 12, and 4672 is 0x1240, so 40 12.
	const std::string u16_4662 = std::string{char(0x36), char(0x12)};
	const std::string u16_4672 = std::string{char(0x40), char(0x12)};
	// Counts are nested: files, sources under the file, entries under the source. The entry has
	// five tags although SourcePublish adds four, because the size is written first as a tag of
	// its own: 1000 is 0x03E8, so E8 03. Integer tags take the width their value needs: one byte
	// for 1, two for the ports, four for the address.
	EXPECT_EQ(Content("src_index.dat"), Le32(2) + Le32(START_SECONDS + 18000) + Le32(1) + IdBytes(Id(20)) + Le32(1)
		+ IdBytes(Id(21)) + Le32(1) + Le32(START_SECONDS + 18000) + std::string(1, 5)
		+ NamedTag(0x08, 0x02, std::string{char(0xE8), char(0x03)}) + NamedTag(0x03, 0xFE, Le32(IP(5, 6, 7, 8)))
		+ NamedTag(0x09, 0xFF, std::string(1, 1)) + NamedTag(0x08, 0xFD, u16_4662) + NamedTag(0x08, 0xFC, u16_4672));
	// std::string(1, 2) is a single byte of value 2, the tag count. The name appears twice, once
	// in the tracked names with its popularity and once as a tag.
	const std::string entry = Le32(START_SECONDS + 86400)
		+ Le32(1) + Str16("a.avi") + Le32(1)          // names
		+ Le32(1) + Le32(IP(1, 2, 3, 4)) + Le32(START_SECONDS) // publishers
		+ std::string(1, 2) + NamedTag(0x02, 0x01, Str16("a.avi")) + NamedTag(0x09, 0x02, std::string(1, 10));
	// The own ID stands between the expiry and the keyword count; the source file has no such
	// field. Then come keyword, file and entry, each level with its count.
	EXPECT_EQ(Content("key_index.dat"), Le32(3) + Le32(START_SECONDS + 86400) + IdBytes(OWN_ID) + Le32(1)
		+ IdBytes(Id(7)) + Le32(1) + IdBytes(Id(8)) + Le32(1) + entry);
	EXPECT_EQ(Content("load_index.dat"), Le32(1) + Le32(START_SECONDS) + Le32(1) + IdBytes(Id(9))
		+ Le32(START_SECONDS + 50));
}

TEST_F(IndexFilesTest, HandWrittenKeyFileIsRead)
{
	const std::string cjk(CJK_NAME.utf8_str());
	// A length byte of 8, then the low half before the high half: 89ABCDEF and 1 make 0x189ABCDEF,
	// a size that does not fit in 32 bits.
	const std::string size8 = std::string(1, 8) + Le32(0x89ABCDEF) + Le32(0x1);
	// The name tag deliberately differs from the tracked name, so the answer shows which of the
	// two the loader uses.
	const std::string tags = std::string(1, 5) + NamedTag(0x02, 0x01, Str16("ignored.avi"))
		+ NamedTag(0x0A, 0x02, size8) + NamedTag(0x03, 0xFE, Le32(IP(9, 8, 7, 6)))
		+ NamedTag(0x08, 0xFC, std::string{char(0x40), char(0x12)}) + NamedTag(0x02, 0x03, Str16("Video"));
	// One tracked name with popularity 3, then one publisher last seen ten seconds before the
	// start.
	const std::string entry = Le32(START_SECONDS + 500) + Le32(1) + Str16(cjk) + Le32(3) + Le32(1)
		+ Le32(IP(1, 2, 3, 4)) + Le32(START_SECONDS - 10) + tags;
	// An expiry one second ahead is the tightest that still loads.
	Put("key_index.dat", Le32(3) + Le32(START_SECONDS + 1) + IdBytes(OWN_ID) + Le32(1) + IdBytes(Id(7)) + Le32(1)
		+ IdBytes(Id(8)) + Le32(1) + entry);

	auto index = Open();
	EXPECT_EQ(index->GetKeywordEntryCount(), 1u);
	RecordingSender sender;
	index->SendValidKeywordResult(sender, Id(7), nullptr, SEARCHER_IP, 4672, 0, SEARCHER_KEY);
	const std::vector<Result> results = AllResults(sender);
	ASSERT_EQ(results.size(), 1u);
	EXPECT_EQ(results[0].id, Id(8));
	// The tracked name wins over the tag "ignored.avi".
	EXPECT_EQ(results[0].Tag(Kademlia::TAG_ID_FILE_NAME)->GetStr(), CJK_NAME);
	EXPECT_EQ(results[0].Tag(Kademlia::TAG_ID_FILE_SIZE)->GetInt(), 0x189ABCDEFull);
	EXPECT_EQ(results[0].Tag(Kademlia::TAG_ID_SOURCE_IP)->GetInt(), IP(9, 8, 7, 6));
	EXPECT_EQ(results[0].Tag(0x03)->GetStr(), wxT("Video"));
	// One name of popularity 3, one publisher, trust 10.
	EXPECT_EQ(results[0].Tag(Kademlia::TAG_ID_PUBLISH_INFO)->GetInt(), (1u << 24) | (1u << 16) | 1000u);
}

TEST_F(IndexFilesTest, LoaderRulesDecideWhichFilesCount)
{
	// Has no name tag, only the size. The name comes from the tracked names.
	const std::string keyEntry = Le32(START_SECONDS + 500) + Le32(1) + Str16("a.avi") + Le32(1) + Le32(1)
		+ Le32(IP(1, 2, 3, 4)) + Le32(START_SECONDS) + std::string(1, 1) + NamedTag(0x09, 0x02, std::string(1, 10));
	const std::string keyBody = Le32(1) + IdBytes(Id(7)) + Le32(1) + IdBytes(Id(8)) + Le32(1) + keyEntry;
	const std::string srcTags = std::string(1, 3) + NamedTag(0x03, 0xFE, Le32(IP(5, 5, 5, 5)))
		+ NamedTag(0x08, 0xFD, std::string{char(0x36), char(0x12)}) + NamedTag(0x08, 0xFC, std::string{char(0x40), char(0x12)});
	const std::string srcBody = Le32(1) + IdBytes(Id(20)) + Le32(1) + IdBytes(Id(21)) + Le32(1)
		+ Le32(START_SECONDS + 500) + srcTags;
	// One record lies five seconds ahead and one five seconds back. Only the first may load, which
	// is why the cases expect 1 and not 2.
	const std::string loadBody = Le32(2) + IdBytes(Id(30)) + Le32(START_SECONDS + 5) + IdBytes(Id(31))
		+ Le32(START_SECONDS - 5);

	// The expiry must lie after the current second: START_SECONDS + 1 loads, START_SECONDS does
	// not. The load file is not judged by its header time, since 0 and 1 both load; its records
	// have their own times. Versions above 3, 2 and 1 for key, source and load are refused, while
	// key version 2 is still read, without names and publishers.
	const struct {
		const char* what;
		std::string key;
		std::string src;
		std::string load;
		uint32 keywords;
		uint32 sources;
		uint32 loads;
	} cases[] = {
		{"all current", Le32(3) + Le32(START_SECONDS + 1) + IdBytes(OWN_ID) + keyBody,
			Le32(2) + Le32(START_SECONDS + 1) + srcBody, Le32(1) + Le32(0) + loadBody, 1, 1, 1},
		{"expired", Le32(3) + Le32(START_SECONDS) + IdBytes(OWN_ID) + keyBody,
			Le32(2) + Le32(START_SECONDS) + srcBody, Le32(1) + Le32(1) + loadBody, 0, 0, 1},
		{"foreign Kad ID", Le32(3) + Le32(START_SECONDS + 1) + IdBytes(Id(1)) + keyBody, "", "", 0, 0, 0},
		{"too new", Le32(4) + Le32(START_SECONDS + 1) + IdBytes(OWN_ID) + keyBody,
			Le32(3) + Le32(START_SECONDS + 1) + srcBody, Le32(2) + Le32(0) + loadBody, 0, 0, 0},
		{"older key version without tracking",
			Le32(2) + Le32(START_SECONDS + 1) + IdBytes(OWN_ID) + Le32(1) + IdBytes(Id(7)) + Le32(1) + IdBytes(Id(8))
				+ Le32(1) + Le32(START_SECONDS + 500) + std::string(1, 2) + NamedTag(0x02, 0x01, Str16("a.avi"))
				+ NamedTag(0x09, 0x02, std::string(1, 10)),
			"", "", 1, 0, 0},
	};
	for (const auto& c : cases) {
		for (const char* name : {"key_index.dat", "src_index.dat", "load_index.dat"}) {
			// The index of the previous case wrote all three files when it stopped, and they would
			// otherwise be read here. Removing a file that does not exist is no error.
			std::filesystem::remove(PathOf(name));
		}
		// A case that gives no bytes for a file leaves it absent, which must load as nothing.
		if (!c.key.empty()) {
			Put("key_index.dat", c.key);
		}
		if (!c.src.empty()) {
			Put("src_index.dat", c.src);
		}
		if (!c.load.empty()) {
			Put("load_index.dat", c.load);
		}
		auto index = Open();
		EXPECT_EQ(index->GetKeywordEntryCount(), c.keywords) << c.what;
		EXPECT_EQ(index->GetSourceEntryCount(), c.sources) << c.what;
		EXPECT_EQ(index->GetLoadCount(), c.loads) << c.what;
		// The index goes first, because its entries give their share of the global tracking back
		// as they are destroyed. Clearing the tracking under live entries would upset the counts.
		index.reset();
		CKeyEntry::ResetGlobalPublishTracking();
	}
}

TEST_F(IndexFilesTest, DamagedFileLosesOnlyItself)
{
	{
		auto index = Open();
		Keyword(*index, Id(7), Id(8), wxT("a.avi"), 10, IP(1, 2, 3, 4));
		// Two files under one keyword, so that a cut in the second can show the first one
		// surviving.
		Keyword(*index, Id(7), Id(9), wxT("b.avi"), 11, IP(1, 2, 3, 5));
		Source(*index, Id(20), Id(21), IP(5, 5, 5, 5));
		ASSERT_TRUE(index->AddLoad(Id(30), uint32(START_SECONDS + 100)));
	}
	// The undamaged bytes, kept in memory because each case overwrites the files and each stop
	// rewrites them.
	const std::string key = Content("key_index.dat");
	const std::string src = Content("src_index.dat");
	const std::string load = Content("load_index.dat");

	// The offsets follow from the layout. In the key file, version, expiry and ID take 24 bytes,
	// so the keyword count is at 24 to 27. In the source file, 12 header bytes, a file ID, a
	// source count and a source ID put the entry count at 48 to 51. After it come four bytes of
	// lifetime and the tag count, so the first tag type is at 57.
	const struct {
		const char* what;
		std::string key;
		std::string src;
		std::string load;
		uint32 keywords;
		uint32 sources;
		uint32 loads;
	} cases[] = {
		{"load file cut short", key, src, load.substr(0, load.size() - 3), 2, 1, 0},
		{"load count beyond the end", key, src, Le32(1) + Le32(0) + Le32(0x0FFFFFFF), 2, 1, 0},
		{"key file cut in its second entry", key.substr(0, key.size() - 5), src, load, 1, 1, 1},
		{"key count beyond the end", key.substr(0, 24) + Le32(0xFFFFFFFF) + key.substr(28), src, load, 0, 1, 1},
		{"source file cut short", key, src.substr(0, src.size() - 1), load, 2, 0, 1},
		{"source entry count beyond the end", key, src.substr(0, 48) + Le32(0x7FFFFFFF) + src.substr(52), load, 2, 0, 1},
		{"garbage tag type", key, src.substr(0, 57) + "\x77" + src.substr(58), load, 2, 0, 1},
	};
	for (const auto& c : cases) {
		Put("key_index.dat", c.key);
		Put("src_index.dat", c.src);
		Put("load_index.dat", c.load);
		{
			// Ending this block writes what was loaded over the damaged files, and the next index
			// then reads that result.
			auto index = Open();
			EXPECT_EQ(index->GetKeywordEntryCount(), c.keywords) << c.what;
			EXPECT_EQ(index->GetSourceEntryCount(), c.sources) << c.what;
			EXPECT_EQ(index->GetLoadCount(), c.loads) << c.what;
		}
		// What loaded survives the next stop and start.
		auto again = Open();
		EXPECT_EQ(again->GetKeywordEntryCount(), c.keywords) << c.what;
		EXPECT_EQ(again->GetSourceEntryCount(), c.sources) << c.what;
		EXPECT_EQ(again->GetLoadCount(), c.loads) << c.what;
		again.reset();
		CKeyEntry::ResetGlobalPublishTracking();
	}
}

TEST_F(IndexFilesTest, RoundTripKeepsEveryEntry)
{
	std::vector<CUInt128> keys = {Id(100), Id(200), Id(300)};
	std::vector<std::vector<std::string>> keywordAnswers;
	std::vector<std::string> sourceAnswers;
	{
		auto index = Open();
		for (uint32 k = 0; k < keys.size(); ++k) {
			// Gives 5, 25 and 45 files, each published from its own /24.
			for (uint32 f = 0; f < 5 + k * 20; ++f) {
				Keyword(*index, keys[k], Id(f + 1), wxString::Format(wxT("file %u %u.avi"), k, f), 1000 + f,
					IP(10, uint8(k), uint8(f), 1));
			}
		}
		// History: republishes, other names, other sizes of one file.
		Keyword(*index, keys[0], Id(1), wxT("FILE 0 0.AVI"), 1000, IP(11, 0, 0, 1));
		Keyword(*index, keys[0], Id(1), CJK_NAME, 1000, IP(12, 0, 0, 1));
		Keyword(*index, keys[0], Id(1), CJK_NAME, 1000, IP(13, 0, 0, 1));
		// Same file ID but another size, so it becomes an entry of its own instead of merging.
		// This is the extra 1 in the total of 76.
		Keyword(*index, keys[0], Id(1), wxT("other size.avi"), 77, IP(14, 0, 0, 1));
		for (uint32 s = 0; s < 30; ++s) {
			Source(*index, Id(500), Id(600 + s), IP(20, 0, uint8(s), 1));
		}
		Source(*index, Id(501), Id(700), IP(21, 0, 0, 1));
		// Notes have no file. This one is accepted now and must be gone after the restart.
		auto note = NotePublish(Id(500), Id(1), IP(1, 1, 1, 1), wxT("not kept"));
		uint8 load = 0;
		ASSERT_TRUE(index->AddNotes(Id(500), Id(1), note, load));
		ASSERT_TRUE(index->AddLoad(Id(900), uint32(START_SECONDS + 10)));

		// Taken before the stop, as the reference for both restarts.
		for (const CUInt128& key : keys) {
			keywordAnswers.push_back(KeywordResults(*index, key));
		}
		sourceAnswers = SourceResults(*index, Id(500));
		EXPECT_EQ(index->GetKeywordEntryCount(), 5u + 25u + 45u + 1u);
	}
	const std::string firstKey = Content("key_index.dat");
	const std::string firstSrc = Content("src_index.dat");
	// The destroyed index has taken all its publishers out of the global tracking.
	EXPECT_EQ(CKeyEntry::GlobalPublishNetworks(), 0u);

	// Each pass reads the files and writes them again at its end, so the second pass reads what
	// the first one wrote.
	for (int restart = 0; restart < 2; ++restart) {
		auto index = Open();
		EXPECT_EQ(index->GetKeywordEntryCount(), 76u);
		EXPECT_EQ(index->GetSourceEntryCount(), 31u);
		EXPECT_EQ(index->GetLoadCount(), 1u);
		for (size_t k = 0; k < keys.size(); ++k) {
			EXPECT_EQ(KeywordResults(*index, keys[k]), keywordAnswers[k]) << k << " restart " << restart;
		}
		EXPECT_EQ(SourceResults(*index, Id(500)), sourceAnswers);
		RecordingSender notes;
		index->AnswerNotesSearch(notes, Id(500), SEARCHER_IP, 4672, 0, SEARCHER_KEY);
		EXPECT_TRUE(notes.sent.empty());
	}
	// Each start reverses the lists it reads, so two starts give the first
	// files back byte for byte.
	EXPECT_EQ(Content("key_index.dat"), firstKey);
	EXPECT_EQ(Content("src_index.dat"), firstSrc);
}

TEST_F(IndexFilesTest, CjkNameComesBackByteForByteAfterARestart)
{
	const std::string utf8(CJK_NAME.utf8_str());
	auto answerOf = [](CIndexed& index) {
		RecordingSender sender;
		index.SendValidKeywordResult(sender, Id(7), nullptr, SEARCHER_IP, 4672, 0, SEARCHER_KEY);
		// Anything but exactly one packet gives an empty vector. The check that "after" is not
		// empty keeps two failed searches from passing as equal.
		return sender.sent.size() == 1 ? sender.sent[0].payload : std::vector<byte>();
	};
	std::vector<byte> before;
	{
		auto index = Open();
		Keyword(*index, Id(7), Id(8), CJK_NAME, 10, IP(1, 2, 3, 4));
		before = answerOf(*index);
	}
	// The name is stored as plain UTF-8 bytes, not in some other encoding.
	EXPECT_NE(Content("key_index.dat").find(utf8), std::string::npos);
	auto index = Open();
	const std::vector<byte> after = answerOf(*index);
	ASSERT_FALSE(after.empty());
	EXPECT_EQ(after, before);
	const std::string payload(after.begin(), after.end());
	EXPECT_NE(payload.find(utf8), std::string::npos);
}

TEST_F(IndexFilesTest, NamesBeyondTheCapAreDroppedOnLoad)
{
	std::string names;
	for (uint32 i = 0; i < 600; ++i) {
		// The last name is the only popular one, so a loader that simply kept the first names
		// would lose it.
		names += Str16("n" + std::to_string(i)) + Le32(i == 599 ? 9 : 1);
	}
	const std::string entry = Le32(START_SECONDS + 500) + Le32(600) + names + Le32(1) + Le32(IP(1, 2, 3, 4))
		+ Le32(START_SECONDS) + std::string(1, 1) + NamedTag(0x09, 0x02, std::string(1, 10));
	const std::string file = Le32(3) + Le32(START_SECONDS + 1) + IdBytes(OWN_ID) + Le32(1) + IdBytes(Id(7))
		+ Le32(1) + IdBytes(Id(8)) + Le32(1) + entry;
	Kademlia::CIndexLimits roomy;
	// A byte budget of 1 MiB is far above what 600 short names need, so the cap on the count is
	// the one that takes effect.
	roomy.maxEntryBytes = 1 << 20;
	// For the byte cap, a name costs two length bytes, its text and four bytes of popularity: 8
	// for n0 to n9, 9 for n10 to n99, 10 for the rest. That is 80 + 810 + 10 = 900 with n599, and
	// 319 more make 4090. One more would pass 4096.
	const struct {
		const char* what;
		Kademlia::CIndexLimits limits;
		uint32 names;
	} cases[] = {
		{"name count", roomy, 512},
		// 4096 bytes hold n599, n0-n99 (900 bytes with their length and
		// popularity fields) and 319 names of 10 bytes.
		{"name bytes", Kademlia::CIndexLimits(), 420},
	};
	for (const auto& c : cases) {
		Put("key_index.dat", file);
		auto index = Open(c.limits);
		RecordingSender sender;
		index->SendValidKeywordResult(sender, Id(7), nullptr, SEARCHER_IP, 4672, 0, SEARCHER_KEY);
		const std::vector<Result> results = AllResults(sender);
		ASSERT_EQ(results.size(), 1u) << c.what;
		EXPECT_EQ(results[0].Tag(Kademlia::TAG_ID_FILE_NAME)->GetStr(), wxT("n599")) << c.what;
		// The name count has only eight bits in the publish information, so 512 shows as 0 and 420
		// as 164.
		EXPECT_EQ(results[0].Tag(Kademlia::TAG_ID_PUBLISH_INFO)->GetInt() >> 24, c.names % 256) << c.what;
		index.reset();
		CKeyEntry::ResetGlobalPublishTracking();
	}
}

TEST_F(IndexFilesTest, StoredTextIsUtf8WithALatin1Fallback)
{
	// In the second text the byte C4 is followed by "r", which cannot continue a UTF-8 sequence.
	// Read as Latin-1 it is U+00C4, in UTF-8 C3 84.
	const struct {
		std::string bytes;
		wxString text;
	} cases[] = {
		{"\xE7\x94\xB5\xE5\xBD\xB1.avi", wxString::FromUTF8("\xE7\x94\xB5\xE5\xBD\xB1.avi")},
		{"\xC4rger.avi", wxString::FromUTF8("\xC3\x84rger.avi")}, // not UTF-8: read as Latin-1
		{"plain.avi", wxT("plain.avi")},
	};
	for (const auto& c : cases) {
		// The same text as a tracked name and as a string tag value.
		const std::string tags =
			std::string(1, 2) + NamedTag(0x09, 0x02, std::string(1, 10)) + NamedTag(0x02, 0x03, Str16(c.bytes));
		const std::string entry = Le32(START_SECONDS + 500) + Le32(1) + Str16(c.bytes) + Le32(1) + Le32(1)
			+ Le32(IP(1, 2, 3, 4)) + Le32(START_SECONDS) + tags;
		Put("key_index.dat", Le32(3) + Le32(START_SECONDS + 1) + IdBytes(OWN_ID) + Le32(1) + IdBytes(Id(7))
			+ Le32(1) + IdBytes(Id(8)) + Le32(1) + entry);
		auto index = Open();
		RecordingSender sender;
		index->SendValidKeywordResult(sender, Id(7), nullptr, SEARCHER_IP, 4672, 0, SEARCHER_KEY);
		const std::vector<Result> results = AllResults(sender);
		ASSERT_EQ(results.size(), 1u) << c.bytes;
		EXPECT_EQ(results[0].Tag(Kademlia::TAG_ID_FILE_NAME)->GetStr(), c.text) << c.bytes;
		EXPECT_EQ(results[0].Tag(0x03)->GetStr(), c.text) << c.bytes;
		index.reset();
		CKeyEntry::ResetGlobalPublishTracking();
	}
}

} // namespace
