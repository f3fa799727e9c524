// The record the result callback receives: UTF-16 texts cut to 1023 units
// without splitting a surrogate pair, NUL-terminated, zeros after the NUL.

#include "SearchResultRecord.h"

#include "files/KadMemFile.h"
#include "kademlia/SearchFile.h"
#include "tags/Tag.h"
#include "utils/MD4Hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// 1023 units of text and the NUL.
const size_t kUnits = 1024;

// Stops at the first NUL, so comparing its result says nothing about the units after it; ZeroTail
// checks those.
std::u16string Text(const char16_t* units)
{
	return std::u16string(units);
}

// Every unit from the text's NUL to the end of the array is 0.
bool ZeroTail(const char16_t* units, size_t capacity)
{
	// The search for the NUL has no bound, so the array must already hold one.
	size_t i = std::char_traits<char16_t>::length(units);
	for (; i < capacity; ++i) {
		if (units[i] != 0) {
			return false;
		}
	}
	return true;
}

wxString Repeat(wxUniChar c, size_t count)
{
	return wxString(c, count);
}

TEST(SearchResultText, CutsAt1023UnitsAndNeverSplitsAPair)
{
	// Above U+FFFF, so it takes two UTF-16 units, D83D and DE00.
	const wxUniChar smile(0x1F600);
	// The limit is 1023 units. After 1021 letters a pair ends exactly there; after 1022 it would
	// need unit 1024, so it is dropped, and the b behind it must not move into the free unit.
	const struct {
		const char* name;
		wxString text;
		std::u16string expected;
	} cases[] = {
		{"empty", wxString(), u""},
		{"short", wxT("film.avi"), u"film.avi"},
		{"2000 Latin letters", Repeat('a', 2000), std::u16string(1023, u'a')},
		{"2000 Chinese characters", Repeat(wxUniChar(0x7535), 2000), std::u16string(1023, u'\x7535')},
		{"a pair that fits in the last two units", Repeat('a', 1021) + smile,
			std::u16string(1021, u'a') + u"\xD83D\xDE00"},
		{"a pair at the cut is dropped whole", Repeat('a', 1022) + smile + wxT("b"), std::u16string(1022, u'a')},
		{"pairs all the way", Repeat(smile, 600), [] {
			 std::u16string s;
			 // 600 pairs are 1200 units. 511 pairs fill 1022, and the one unit left cannot hold
			 // another pair.
			 for (int i = 0; i < 511; ++i) {
				 s += u"\xD83D\xDE00";
			 }
			 return s;
		 }()},
		{"a lone surrogate becomes U+FFFD", wxString(wxUniChar(0xD800)) + wxT("x"), u"\xFFFDx"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		char16_t out[kUnits];
		// Fills the array with 0xFFFF units, so a tail that CopyUtf16Text left unwritten fails
		// ZeroTail.
		std::memset(out, 0xFF, sizeof(out));
		CopyUtf16Text(c.text, out, kUnits);
		EXPECT_EQ(Text(out), c.expected);
		EXPECT_TRUE(ZeroTail(out, kUnits));
	}
}

TEST(SearchResultText, ASmallArrayKeepsItsNul)
{
	char16_t out[4];
	CopyUtf16Text(wxT("abcdef"), out, 4);
	EXPECT_EQ(Text(out), u"abc");
	// With room for one unit only the NUL fits. out[0] still holds 'a' from the call before, so a
	// zero proves it was written.
	CopyUtf16Text(wxT("abcdef"), out, 1);
	EXPECT_EQ(out[0], 0);
}

TEST(SearchResultRecordFill, EveryFieldIsSetAndEveryTailZeroed)
{
	_SEARCHRESULT record;
	std::memset(&record, 0xFF, sizeof(record));
	// Here the link is passed in ready-made and is simply cut at its end. The file size needs more
	// than 32 bits, so a narrowed field would show.
	FillSearchResult(Repeat('n', 2000), Repeat('l', 1500), wxT("0123456789ABCDEF0123456789ABCDEF"), 42,
		0x123456789ABCull, record);
	EXPECT_EQ(Text(record.name), std::u16string(1023, u'n'));
	EXPECT_EQ(Text(record.ed2kLink), std::u16string(1023, u'l'));
	EXPECT_EQ(Text(record.hashHex), u"0123456789ABCDEF0123456789ABCDEF");
	EXPECT_TRUE(ZeroTail(record.name, kUnits));
	EXPECT_TRUE(ZeroTail(record.ed2kLink, kUnits));
	EXPECT_TRUE(ZeroTail(record.hashHex, kUnits));
	EXPECT_EQ(record.sourceCount, 42u);
	EXPECT_EQ(record.fileSize, 0x123456789ABCull);
}

// A found file as the search list builds it from a keyword answer.
std::unique_ptr<CSearchFile> FoundFile(const wxString& name, uint64 size, uint32 sources)
{
	const byte hash[16] = {0x31, 0xd6, 0xcf, 0xe0, 0xd1, 0x6a, 0xe9, 0x31, 0xb7, 0x3c, 0x59, 0xd7, 0xe0, 0xc0, 0x89, 0xc0};
	CKadMemFile record;
	// The fields must be written in the order the CSearchFile constructor reads them, with the 3
	// matching the number of tags that follow.
	record.WriteHash(CMD4Hash(hash));
	record.WriteUInt32(0);
	record.WriteUInt16(0);
	record.WriteUInt32(3);
	record.WriteTag(CTagString(0x01, name));
	record.WriteTag(CTagInt64(0x02, size));
	record.WriteTag(CTagVarInt(0x15, sources));
	// Goes back to the start, so that the constructor reads from the hash on.
	record.Reset();
	return std::unique_ptr<CSearchFile>(new CSearchFile(record, true, 9));
}

TEST(SearchResultRecordFill, FromAFoundFile)
{
	// The space stays in the name but becomes %20 in the link. The size is above 4294967295, the
	// largest 32-bit value.
	const std::unique_ptr<CSearchFile> file = FoundFile(wxT("two words.mkv"), 5000000000ull, 12);
	_SEARCHRESULT record;
	std::memset(&record, 0xFF, sizeof(record));
	FillSearchResult(*file, record);
	EXPECT_EQ(Text(record.name), u"two words.mkv");
	EXPECT_EQ(Text(record.ed2kLink), u"ed2k://|file|two%20words.mkv|5000000000|31D6CFE0D16AE931B73C59D7E0C089C0|/");
	EXPECT_EQ(Text(record.hashHex), u"31D6CFE0D16AE931B73C59D7E0C089C0");
	EXPECT_EQ(record.sourceCount, 12u);
	EXPECT_EQ(record.fileSize, 5000000000ull);
	EXPECT_TRUE(ZeroTail(record.hashHex, kUnits));
}

// The name keeps its extension (its category) and the link its size and
// hash: 1023 units of name, and 971 of name in the link beside the 52 of
// "ed2k://|file|", "|700|", the hash and "|/".
TEST(SearchResultRecordFill, ALongNameIsShortenedKeepingItsExtensionAndTheLinkItsSizeAndHash)
{
	const std::unique_ptr<CSearchFile> file = FoundFile(Repeat(wxUniChar(0x4E2D), 2000) + wxT(".avi"), 700, 1);
	_SEARCHRESULT record;
	FillSearchResult(*file, record);
	// 1019 characters and the four units of .avi make 1023.
	EXPECT_EQ(Text(record.name), std::u16string(1019, u'\x4E2D') + u".avi");
	// The fixed parts take 52 of 1023 units, leaving 971 for the name: 967 characters and .avi.
	// The characters appear unescaped, one unit apiece.
	EXPECT_EQ(Text(record.ed2kLink),
		u"ed2k://|file|" + std::u16string(967, u'\x4E2D') + u".avi|700|31D6CFE0D16AE931B73C59D7E0C089C0|/");
	EXPECT_EQ(Text(record.hashHex), u"31D6CFE0D16AE931B73C59D7E0C089C0");
	EXPECT_TRUE(ZeroTail(record.name, kUnits));
	EXPECT_TRUE(ZeroTail(record.ed2kLink, kUnits));
}

} // namespace
