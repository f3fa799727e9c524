/*
 * Feeds CKeywordResult the tags of a keyword answer and checks what it reads, when it counts as
 * complete, which tags it refuses and which result tags it passes on. AnswerTags builds the input:
 * it writes the chosen tags to a memory file and parses them back, so the constructor gets them in
 * received form. Tags that come out through AppendResultTags are raw pointers, which OwnedTags
 * holds and frees. The word-matching tests need no tags and call static functions with split
 * words. The last test compares the bytes that written tags take with the bounds promised for
 * them.
 */
#include "kademlia/KeywordResult.h"

#include "common/KadException.h"
#include "files/KadMemFile.h"
#include "kademlia/SearchManager.h"
#include "tags/Tag.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using Kademlia::CKeywordResult;

namespace {

// Tags as an answer entry carries them: written in the Kad form and read back,
// so that every name arrives as a one-character text.
class AnswerTags {
public:
	// Every setter appends one tag and returns the object, so the order of a call chain is the
	// order on the wire. A name may be added twice, which the "last wins" rows rely on.
	AnswerTags& String(uint8 name, const wxString& value) { return Add(new CTagString(name, value)); }
	AnswerTags& Int(uint8 name, uint64 value) { return Add(new CTagVarInt(name, value)); }
	AnswerTags& Int32(uint8 name, uint32 value) { return Add(new CTagInt32(name, value)); }
	AnswerTags& Bsob(uint8 name, const std::vector<byte>& value)
	{
		// The length is passed as uint8, so a value may have at most 255 bytes.
		return Add(new CTagBsob(wxString(wxUniChar(name)), value.data(), uint8(value.size())));
	}

	// Serializes the tags and parses them back. The returned list belongs to this object: it ends
	// with it, and a further call frees its tags first.
	const TagPtrList& Received()
	{
		FreeTagPtrList(m_received);
		CKadMemFile wire;
		for (const std::unique_ptr<CTag>& tag : m_sent) {
			wire.WriteTag(*tag);
		}
		// Back to the start, or the first ReadTag would begin behind the last tag written.
		wire.Reset();
		// The tags are written without a count, so the number to read comes from m_sent.
		for (size_t i = 0; i < m_sent.size(); ++i) {
			// The list holds raw pointers; release() hands the tag over to m_received, which the
			// destructor frees.
			m_received.push_back(wire.ReadTag(true).release());
		}
		return m_received;
	}

	~AnswerTags() { FreeTagPtrList(m_received); }

private:
	AnswerTags& Add(CTag* tag)
	{
		m_sent.emplace_back(tag);
		return *this;
	}

	std::vector<std::unique_ptr<CTag>> m_sent;
	TagPtrList m_received;
};

// Frees the tags AppendResultTags put into the list, also when a failed ASSERT leaves the test
// early.
class OwnedTags {
public:
	~OwnedTags() { FreeTagPtrList(list); }
	TagPtrList list;
};

const wxString kName = wxT("Star.Wars.Episode.IV.avi");

// A tag holds its name as a number or as a text; both come out as one number, so a text of the
// single character 0xD1 gives 0xD1. With name ID 0 the text must not be empty, because its first
// character is read.
uint16 NameOf(const CTag& tag)
{
	return tag.GetNameID() != 0 ? tag.GetNameID() : uint16(tag.GetName()[0].GetValue());
}

} // namespace

TEST(KeywordResult, ReadsTheFileDescriptionOfAnAnswerEntry)
{
	AnswerTags tags;
	// 0x99 and 0x98 stand for names the result has no use for: they must be passed over without an
	// error and without touching the other values.
	tags.String(0x01, kName).Int(0x02, 734003200).String(0x03, wxT("Video")).String(0x04, wxT("avi"))
		.Int(0x15, 42).Int32(0x33, 0x05030064).String(0xD5, wxT("xvid")).Int(0x99, 7)
		.String(0x98, wxT("ignored"));
	const CKeywordResult result(tags.Received());
	EXPECT_TRUE(result.IsComplete());
	EXPECT_EQ(result.GetFileName(), kName);
	EXPECT_EQ(result.GetFileSize(), 734003200u);
	EXPECT_EQ(result.GetFileType(), wxT("Video"));
	EXPECT_EQ(result.GetFileFormat(), wxT("avi"));
	EXPECT_EQ(result.GetSources(), 42u);
	EXPECT_EQ(result.GetPublishInfo(), 0x05030064u);
}

TEST(KeywordResult, SizeIsAnIntegerOrAnEightByteLittleEndianBsob)
{
	struct Row {
		const char* what;
		std::function<void(AnswerTags&)> size;
		uint64 expected;
	};
	// A bsob counts from its least significant byte: {16, 0, 0, 0, 1, 0, 0, 0} is 16 + 1 * 2^32 =
	// 4294967312. The row with 0xFFFFFFFF would show a sign extension, the one with 2^40 a cut to
	// 32 bits.
	const Row rows[] = {
		{"8-bit", [](AnswerTags& t) { t.Int(0x02, 200); }, 200},
		{"32-bit", [](AnswerTags& t) { t.Int32(0x02, 0xFFFFFFFF); }, 0xFFFFFFFFull},
		{"64-bit", [](AnswerTags& t) { t.Int(0x02, 1ull << 40); }, 1ull << 40},
		{"bsob", [](AnswerTags& t) { t.Bsob(0x02, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}); },
			0x0102030405060708ull},
		{"bsob of 2^32+16", [](AnswerTags& t) { t.Bsob(0x02, {16, 0, 0, 0, 1, 0, 0, 0}); }, 4294967312ull},
		{"last wins", [](AnswerTags& t) { t.Int(0x02, 5).Int(0x02, 6); }, 6},
	};
	for (const Row& row : rows) {
		AnswerTags tags;
		tags.String(0x01, kName);
		row.size(tags);
		const CKeywordResult result(tags.Received());
		EXPECT_TRUE(result.IsComplete()) << row.what;
		EXPECT_EQ(result.GetFileSize(), row.expected) << row.what;
	}
}

TEST(KeywordResult, EntryWithoutNameOrSizeIsIncomplete)
{
	struct Row {
		const char* what;
		std::function<void(AnswerTags&)> tags;
		bool complete;
	};
	// For the size the presence of the tag counts, not its value; for the name the text must not
	// be empty. A later name replaces an earlier one even when it is empty.
	const Row rows[] = {
		{"name and size", [](AnswerTags& t) { t.String(0x01, kName).Int(0x02, 1); }, true},
		{"size 0 still counts as sized", [](AnswerTags& t) { t.String(0x01, kName).Int(0x02, 0); }, true},
		{"no tags", [](AnswerTags&) {}, false},
		{"no size", [](AnswerTags& t) { t.String(0x01, kName).Int(0x15, 3); }, false},
		{"no name", [](AnswerTags& t) { t.Int(0x02, 100); }, false},
		{"empty name", [](AnswerTags& t) { t.String(0x01, wxString()).Int(0x02, 100); }, false},
		{"last name empty", [](AnswerTags& t) { t.String(0x01, kName).String(0x01, wxString()).Int(0x02, 1); },
			false},
	};
	for (const Row& row : rows) {
		AnswerTags tags;
		row.tags(tags);
		EXPECT_EQ(CKeywordResult(tags.Received()).IsComplete(), row.complete) << row.what;
	}
}

TEST(KeywordResult, TagOfTheWrongTypeThrowsWithTheAccessorsText)
{
	struct Row {
		const char* what;
		std::function<void(AnswerTags&)> tags;
		const char* text;
	};
	// A bsob of four bytes is no size, since eight are required. The fields of a media file are
	// checked for their type just like name and size.
	const Row rows[] = {
		{"name as number", [](AnswerTags& t) { t.Int(0x01, 5); }, "String tag expected, but found "},
		{"size as text", [](AnswerTags& t) { t.String(0x02, wxT("5")); }, "Integer tag expected, but found "},
		{"size as short bsob", [](AnswerTags& t) { t.Bsob(0x02, {1, 2, 3, 4}); },
			"Integer tag expected, but found "},
		{"type as number", [](AnswerTags& t) { t.Int(0x03, 1); }, "String tag expected, but found "},
		{"format as number", [](AnswerTags& t) { t.Int(0x04, 1); }, "String tag expected, but found "},
		{"artist as number", [](AnswerTags& t) { t.Int(0xD0, 1); }, "String tag expected, but found "},
		{"length as text", [](AnswerTags& t) { t.String(0xD3, wxT("1")); }, "Integer tag expected, but found "},
		{"codec as number", [](AnswerTags& t) { t.Int(0xD5, 1); }, "String tag expected, but found "},
		{"sources as text", [](AnswerTags& t) { t.String(0x15, wxT("1")); }, "Integer tag expected, but found "},
		{"publish info as text", [](AnswerTags& t) { t.String(0x33, wxT("1")); },
			"Integer tag expected, but found "},
	};
	for (const Row& row : rows) {
		AnswerTags tags;
		// A valid name and size come first, so the tag the row adds is the one possible cause of
		// the exception.
		tags.String(0x01, kName).Int(0x02, 10);
		row.tags(tags);
		try {
			CKeywordResult result(tags.Received());
			ADD_FAILURE() << row.what << ": no exception";
		} catch (const CInvalidPacket& e) {
			// The message goes on with the type that was found, so just its fixed part is
			// compared.
			EXPECT_TRUE(e.what().Contains(row.text)) << row.what << ": " << e.what();
		}
	}
}

TEST(KeywordResult, SourceCountAboveTheBelievableLimitBecomesZero)
{
	const struct {
		uint32 sent;
		// 65500 is the last count kept. From 65501 on the result is 0 and not the limit itself.
		uint32 kept;
	} rows[] = {{0, 0}, {1, 1}, {65500, 65500}, {65501, 0}, {70000, 0}, {0xFFFFFFFF, 0}};
	for (const auto& row : rows) {
		AnswerTags tags;
		tags.String(0x01, kName).Int(0x02, 10).Int(0x15, row.sent);
		const CKeywordResult result(tags.Received());
		EXPECT_EQ(result.GetSources(), row.kept) << row.sent;
		OwnedTags out;
		result.AppendResultTags(out.list);
		// Name and size give no result tag, so the list is empty exactly when the source count was
		// dropped or was 0.
		EXPECT_EQ(out.list.empty(), row.kept == 0) << row.sent;
	}
}

TEST(KeywordResult, ResultTagsComeInTheirFixedOrderWithTheSmallestIntegerWidth)
{
	AnswerTags tags;
	// Scrambled on purpose: the order of the answer does not matter.
	tags.Int(0x15, 300).Int32(0xD4, 128).Int32(0xD3, 5400).String(0xD2, wxT("Title")).String(0xD1, wxT("Album"))
		.String(0xD0, wxT("Artist")).String(0x04, wxT("avi")).String(0x01, kName).Int(0x02, 10)
		.String(0x03, wxT("Video"));
	const CKeywordResult result(tags.Received());
	OwnedTags out;
	result.AppendResultTags(out.list);

	// Widths follow the value and not the width received: 5400 and 300 need 16 bits, while 128
	// came as 32 bits and leaves as 8. Name, size and type were sent too but have no row here.
	const struct {
		uint16 name;
		uint8 type;
	} expected[] = {
		{0x04, TAGTYPE_STRING}, {0xD0, TAGTYPE_STRING}, {0xD1, TAGTYPE_STRING}, {0xD2, TAGTYPE_STRING},
		{0xD3, TAGTYPE_UINT16}, {0xD4, TAGTYPE_UINT8}, {0x15, TAGTYPE_UINT16},
	};
	// Must stop the test on a mismatch, because the loop indexes expected with positions of
	// out.list.
	ASSERT_EQ(out.list.size(), std::size(expected));
	for (size_t i = 0; i < out.list.size(); ++i) {
		EXPECT_EQ(NameOf(*out.list[i]), expected[i].name) << i;
		EXPECT_EQ(out.list[i]->GetType(), expected[i].type) << i;
	}
	EXPECT_EQ(out.list[0]->GetStr(), wxT("avi"));
	EXPECT_EQ(out.list[3]->GetStr(), wxT("Title"));
	EXPECT_EQ(out.list[4]->GetInt(), 5400u);
	EXPECT_EQ(out.list[6]->GetInt(), 300u);
}

TEST(KeywordResult, AbsentOrEmptyValuesAddNoResultTag)
{
	AnswerTags tags;
	// Empty texts and zero numbers are treated like absent tags, which leaves the album alone.
	tags.String(0x01, kName).Int(0x02, 10).String(0x04, wxString()).String(0xD0, wxString()).String(0xD1, wxT("Album"))
		.Int(0xD3, 0).Int(0xD4, 0).Int(0x15, 0);
	const CKeywordResult result(tags.Received());
	OwnedTags out;
	result.AppendResultTags(out.list);
	ASSERT_EQ(out.list.size(), 1u);
	EXPECT_EQ(NameOf(*out.list[0]), 0xD1);
}

TEST(KeywordResult, ResultTagsKeepTheirOneCharacterNamesOnTheWire)
{
	AnswerTags tags;
	tags.String(0x01, kName).Int(0x02, 10).String(0x04, wxT("avi")).Int(0x15, 9);
	OwnedTags out;
	// The result is a temporary that is gone after this statement, so the appended tags must not
	// depend on it.
	CKeywordResult(tags.Received()).AppendResultTags(out.list);
	CKadMemFile record;
	for (const CTag* tag : out.list) {
		ASSERT_TRUE(tag->WriteTagToFile(&record));
	}
	record.Reset();
	// Each constructor call reads one tag and moves the file on, so these two lines must stay in
	// the order of the result tags.
	EXPECT_EQ(CTag(record, true).GetNameID(), 0x04);
	EXPECT_EQ(CTag(record, true).GetNameID(), 0x15);
}

TEST(KeywordResult, EveryKeywordWordMustBeAWholeWordOfTheNameAsOftenAsGiven)
{
	typedef std::vector<wxString> Words;
	struct Row {
		const char* what;
		Words keywords;
		Words nameWords;
		bool accepted;
	};
	// One occurrence in the name can satisfy one keyword word: "abc abc" needs two of them.
	// Without keyword words there is nothing to miss, so any name passes.
	const Row rows[] = {
		{"both words", {wxT("star"), wxT("wars")}, {wxT("star"), wxT("wars"), wxT("episode"), wxT("avi")}, true},
		{"other order", {wxT("wars"), wxT("star")}, {wxT("star"), wxT("wars")}, true},
		{"glued words", {wxT("star"), wxT("wars")}, {wxT("starwars"), wxT("avi")}, false},
		{"word inside a word", {wxT("war")}, {wxT("wars")}, false},
		{"one missing", {wxT("star"), wxT("trek")}, {wxT("star"), wxT("wars")}, false},
		{"twice but once in the name", {wxT("abc"), wxT("abc")}, {wxT("abc"), wxT("def"), wxT("avi")}, false},
		{"twice and twice", {wxT("abc"), wxT("abc")}, {wxT("abc"), wxT("abc"), wxT("avi")}, true},
		{"case ignored", {wxT("star")}, {wxT("STAR")}, true},
		{"Latin-1 case ignored", {wxT("\u00E4rger")}, {wxT("\u00C4RGER")}, true},
		{"CJK word", {wxT("\u4E2D\u6587")}, {wxT("\u4E2D\u6587"), wxT("avi")}, true},
		{"CJK word missing", {wxT("\u4E2D\u6587")}, {wxT("\u4E2D"), wxT("avi")}, false},
		{"no keyword words", {}, {wxT("avi")}, true},
		{"empty name", {wxT("abc")}, {}, false},
	};
	for (const Row& row : rows) {
		// Name words come first and keyword words second. Both have the same type, so swapped
		// arguments would still compile.
		EXPECT_EQ(CKeywordResult::HasEveryWord(row.nameWords, row.keywords), row.accepted) << row.what;
	}
}

TEST(KeywordResult, FileNamesAreMatchedAsTheSplitWordsOfTheName)
{
	using Kademlia::CSearchManager;
	struct Row {
		const wchar_t* keyword;
		const wchar_t* fileName;
		bool accepted;
	};
	const Row rows[] = {
		{L"star wars", L"Star.Wars.Episode.IV.avi", true},
		{L"STAR WARS", L"star_wars-episode(iv).avi", true},
		{L"star wars", L"starwars.avi", false},
		{L"abc abc", L"abc.def.avi", false},
		{L"abc abc", L"abc abc.avi", true},
		{L"avi", L"Star.Wars.avi", true},
		{L"\u00C4rger", L"\u00E4RGER im B\u00FCro.mkv", true},
		{L"\u4E2D\u6587", L"[\u4E2D\u6587]\u7535\u5F71.rmvb", true},
		{L"\u4E2D\u6587", L"\u4E2D\u6587\u7535\u5F71.rmvb", false},
		{L"iii", L"\u0130\u0130\u0130.avi", true},
		{L"avi", L"ab.cd.avi", true},
		{L"aaa bbb ccc ddd eee fff ggg hhh iii", L"iii hhh ggg fff eee ddd ccc bbb aaa.avi", true},
		{L"aaa bbb ccc ddd eee fff ggg hhh iii iii", L"iii hhh ggg fff eee ddd ccc bbb aaa.avi", false},
		{L"aaa bbb ccc ddd eee fff ggg hhh iii iii", L"iii hhh ggg fff eee ddd ccc bbb aaa iii.avi", true},
	};
	for (const Row& row : rows) {
		const std::vector<wxString> keywords = CSearchManager::SplitKeywords(row.keyword);
		EXPECT_EQ(CKeywordResult::HasEveryWord(CSearchManager::SplitKeywords(row.fileName), keywords), row.accepted)
			<< wxString(row.keyword) << " / " << wxString(row.fileName);
		// The direct check on the file name must agree with splitting the name first and comparing
		// the words.
		EXPECT_EQ(CKeywordResult::NameHasEveryWord(row.fileName, keywords), row.accepted)
			<< wxString(row.keyword) << " / " << wxString(row.fileName);
	}
}

TEST(KeywordResult, TagBytesBoundsHoldWhatTheTagsTakeAsWritten)
{
	// Texts of one- to four-byte UTF-8 characters, one that UTF-8 cannot
	// carry (a lone surrogate, written as Latin-1), and the widest numbers.
	const wxString texts[] = {
		wxString(),
		wxT("avi"),
		wxString::FromUTF8("\xC3\xA9t\xC3\xA9"),
		wxString::FromUTF8("\xE6\x98\xA0\xE7\x94\xBB"),
		wxString::FromUTF8("\xF0\x9F\x8E\xAC\xF0\x9F\x8E\xA5"),
		wxString(wxUniChar(0xD800)),
		wxString(wxT('x'), 300),
	};
	for (const wxString& text : texts) {
		// The text goes into four tags at once, so a bound too small for one tag adds up. 65000
		// sources stay below the believable limit; a larger count would drop the tag and make the
		// check easier.
		AnswerTags tags;
		tags.String(0x01, kName)
			.Int(0x02, 10)
			.String(0x04, text)
			.String(0xD0, text)
			.String(0xD1, text)
			.String(0xD2, text)
			.Int32(0xD3, 0xFFFFFFFF)
			.Int32(0xD4, 0xFFFFFFFF)
			.Int(0x15, 65000);
		const CKeywordResult result(tags.Received());
		CKadMemFile written;
		result.ForEachResultTag([&written](const CTag& tag) { written.WriteTag(tag); });
		// The bound may be generous but not too small; equality is not asked for.
		EXPECT_LE(written.GetLength(), result.ResultTagBytesBound()) << text.length();

		CKadMemFile textTag;
		textTag.WriteTag(CTagString(0x03, text));
		EXPECT_LE(textTag.GetLength(), CFileDataIO::WrittenTextTagBytesBound(text.length())) << text.length();
	}
	CKadMemFile numberTag;
	// The largest 64-bit value, so that the number takes its full eight bytes.
	numberTag.WriteTag(CTagInt64(0x02, 0xFFFFFFFFFFFFFFFFull));
	EXPECT_LE(numberTag.GetLength(), CFileDataIO::kWrittenIntegerTagBytesBound);
}
