/*
 * Converts text between UTF-8 and named code pages in both directions and compares exact bytes. A
 * table of texts runs through both functions. The other tests cover what cannot be converted: a
 * character or byte sequence without a counterpart yields a question mark, while an unknown code
 * page name yields no result at all.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

using platform::CodePageToUtf8;
using platform::Utf8ToCodePage;

namespace {

struct Conversion {
	const char* name;
	std::string codePage;
	std::string utf8;
	std::string bytes;
};

class CodePageRoundTrip : public ::testing::TestWithParam<Conversion> {};

} // namespace

TEST_P(CodePageRoundTrip, ConvertsBothWays)
{
	const Conversion& c = GetParam();
	EXPECT_EQ(Utf8ToCodePage(c.utf8, c.codePage), c.bytes);
	EXPECT_EQ(CodePageToUtf8(c.bytes, c.codePage), c.utf8);
}

// The last argument names each case after its row, so row names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Texts, CodePageRoundTrip,
	::testing::Values(
		Conversion {"Empty", "GBK", "", ""},
		Conversion {"Ascii", "GBK", "abc 123|=,", "abc 123|=,"},
		// 中文 in GBK: two bytes per character.
		Conversion {"Chinese", "GBK", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},
		Conversion {"Mixed", "GBK", "a\xE4\xB8\xAD" "b", "a\xD6\xD0" "b"},
		Conversion {"WindowsName", "CP936", "\xE6\x96\x87", "\xCE\xC4"},
		Conversion {"Latin1", "ISO-8859-1", "caf\xC3\xA9", "caf\xE9"}),
	[](const auto& info) { return info.param.name; });

TEST(CodePage, UnmappableCharactersBecomeQuestionMarks)
{
	// A snowman and an emoji have no GBK form; the neighbours survive.
	EXPECT_EQ(Utf8ToCodePage("a\xE2\x98\x83" "b\xF0\x9F\x98\x80", "GBK"), "a?b?");
	EXPECT_EQ(Utf8ToCodePage("\xE4\xB8\xAD", "ISO-8859-1"), "?");
}

TEST(CodePage, InvalidInputBecomesQuestionMarks)
{
	const struct {
		const char* name;
		std::string codePage;
		std::string input;
		std::string toCodePage;
	} cases[] = {
		{"stray continuation byte", "GBK", "a\x80" "b", "a?b"},
		{"cut-off sequence at the end", "GBK", "a\xE4\xB8", "a?"},
		{"bad lead byte", "GBK", "\xFF" "x", "?x"},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(Utf8ToCodePage(c.input, c.codePage), c.toCodePage) << c.name;
	}
	// A GBK lead byte without its second byte, and one followed by a byte
	// that cannot follow it.
	EXPECT_EQ(CodePageToUtf8("a\xD6", "GBK"), "a?");
	// Only the last byte is pinned: how the broken pair is replaced is left open, but the text
	// after it must survive.
	EXPECT_EQ(CodePageToUtf8("\xD6\x7F" "c", "GBK").value().back(), 'c');
}

TEST(CodePage, LongTextsConvertWhole)
{
	std::string utf8;
	std::string gbk;
	// Each round adds 4 bytes of UTF-8 and 3 of GBK, so the texts reach 20000 and 15000 bytes.
	for (int i = 0; i < 5000; ++i) {
		utf8 += "\xE4\xB8\xAD" "x";
		gbk += "\xD6\xD0" "x";
	}
	EXPECT_EQ(Utf8ToCodePage(utf8, "GBK"), gbk);
	EXPECT_EQ(CodePageToUtf8(gbk, "GBK"), utf8);
}

TEST(CodePage, UnknownCodePageIsRefused)
{
	EXPECT_FALSE(platform::IsKnownCodePage("NO-SUCH-CODEPAGE"));
	EXPECT_TRUE(platform::IsKnownCodePage("GBK"));
	EXPECT_EQ(Utf8ToCodePage("abc", "NO-SUCH-CODEPAGE"), std::nullopt);
	EXPECT_EQ(CodePageToUtf8("abc", "NO-SUCH-CODEPAGE"), std::nullopt);
}
