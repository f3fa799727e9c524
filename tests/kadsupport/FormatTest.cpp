/*
 * Feeds CFormat printf-style templates with arguments and compares both the finished text and the
 * assertion messages raised on the way. Most tests are tables handed to RunCases, which passes
 * each row to Format; there a variant keeps the argument's own type until it reaches operator%.
 * Tests that need types outside the variant, or a look at the formatter between two arguments,
 * drive CFormat directly. The last test turns to wide text encoded as UTF-8 bytes.
 */
#include "common/Format.h"
#include "common/KadAssert.h"
#include "common/TextConversion.h"
#include "defines/Types.h"
#include "files/Path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <string>
#include <variant>
#include <vector>

namespace {

using Arg = std::variant<wxString, wxChar, int, unsigned, long, unsigned long, long long,
	unsigned long long, double>;

// The tables hold UTF-8 literals, so rows with Chinese text are compared as characters and not as
// bytes.
wxString Wide(const char* utf8)
{
	return wxString::FromUTF8(utf8);
}

// Applies one % per argument in vector order and takes the text after the last. With no arguments
// the template passes through the formatter alone, so "%d items" comes back unchanged.
wxString Format(const wxString& format, const std::vector<Arg>& args)
{
	CFormat formatter(format);
	for (const Arg& arg : args) {
		// The generic lambda is compiled once per alternative, so 7 is fed as int and 7u as
		// unsigned. Converting to one common type here would lose the signedness the tables check.
		std::visit([&formatter](const auto& value) { formatter % value; }, arg);
	}
	return formatter.GetString();
}

// Keeps only the message texts, in the order raised, so one vector comparison checks their number,
// order and wording.
std::vector<wxString> Messages(const CKadAssertCapture& capture)
{
	std::vector<wxString> messages;
	for (const KadAssertion& seen : capture.Seen()) {
		messages.push_back(seen.msg);
	}
	return messages;
}

struct FormatCase {
	const char* format;
	// The literal picks the alternative: 3 is an int, 3u an unsigned, 1.5 a double.
	std::vector<Arg> args;
	const char* expected;
	// The messages expected in order. An empty list means that none may be raised.
	std::vector<const char*> assertions;
};

void RunCases(const std::vector<FormatCase>& cases)
{
	for (const FormatCase& c : cases) {
		SCOPED_TRACE(c.format);
		// A fresh capture for each row, made before Format runs, so that messages are caught and
		// cannot count towards the next row.
		CKadAssertCapture capture;
		EXPECT_EQ(Format(Wide(c.format), c.args), Wide(c.expected));
		std::vector<wxString> expected;
		for (const char* a : c.assertions) {
			expected.push_back(Wide(a));
		}
		EXPECT_EQ(Messages(capture), expected);
	}
}

} // namespace

// The conversion letter picks the notation, not the signedness: -1 under %u stays "-1", and
// 4294967295u under %d is not folded to -1. Integers are also accepted by floating-point fields,
// so 3 under %.1f gives "3.0".
TEST(Format, IntegersTakeTheirSignFromTheArgument)
{
	RunCases({
		{"%u.%u.%u.%u", {192u, 168u, 0u, 1u}, "192.168.0.1", {}},
		{"%02x", {171ull}, "ab", {}},
		{"%02x", {1ull}, "01", {}},
		{"%s", {7}, "7", {}},
		{"%s", {-7}, "-7", {}},
		{"%u", {-1}, "-1", {}},
		{"%d", {4294967295u}, "4294967295", {}},
		{"%i", {18446744073709551615ull}, "18446744073709551615", {}},
		{"%d", {static_cast<long long>(INT64_MIN)}, "-9223372036854775808", {}},
		{"%d", {-5L}, "-5", {}},
		{"%u", {5UL}, "5", {}},
		// A negative 32-bit value is widened with its sign: all 64 bits show.
		{"%x", {-1}, "ffffffffffffffff", {}},
		{"%X", {-2}, "FFFFFFFFFFFFFFFE", {}},
		{"%o", {8}, "10", {}},
		{"%x", {255u}, "ff", {}},
		{"%X", {3735928559u}, "DEADBEEF", {}},
		{"%.1f", {3}, "3.0", {}},
		{"%g", {1024u}, "1024", {}},
	});
}

// Covers types for which Arg has no alternative, such as the 8- and 16-bit integers, bool, float
// and char. sint8(-1) under %x shows sixteen digits because it is widened with its sign, while
// uint8(255) under %d stays 255.
TEST(Format, EveryArgumentTypeFeedsByItsOwnKind)
{
	const struct {
		// Held by value, as the temporary formatters are gone once the table is built.
		wxString text;
		const wchar_t* expected;
	} cases[] = {
		{(CFormat(wxT("%x")) % sint8(-1)).GetString(), L"ffffffffffffffff"},
		{(CFormat(wxT("%u")) % sint16(-2)).GetString(), L"-2"},
		{(CFormat(wxT("%d")) % uint8(255)).GetString(), L"255"},
		{(CFormat(wxT("%d")) % uint16(65535)).GetString(), L"65535"},
		{(CFormat(wxT("%d")) % uint32(4000000000u)).GetString(), L"4000000000"},
		{(CFormat(wxT("%d")) % uint64(18000000000000000000ull)).GetString(), L"18000000000000000000"},
		{(CFormat(wxT("%x")) % sint32(-16)).GetString(), L"fffffffffffffff0"},
		{(CFormat(wxT("%d")) % sint64(-9000000000000000000ll)).GetString(), L"-9000000000000000000"},
		{(CFormat(wxT("%u")) % size_t(12)).GetString(), L"12"},
		{(CFormat(wxT("%d")) % true).GetString(), L"1"},
		{(CFormat(wxT("%.2f")) % 0.25f).GetString(), L"0.25"},
		{(CFormat(wxT("%c")) % 'x').GetString(), L"x"},
		{(CFormat(wxT("%s")) % wxT("literal")).GetString(), L"literal"},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(c.text, wxString(c.expected));
	}
}

// The field decides whether a value is a character or a number: the int 0x4E2D under %c prints the
// character, and the character 'A' under %d prints 65. Padding counts characters, so "[%3c]" puts
// two blanks before the x.
TEST(Format, CharactersComeOutWhole)
{
	RunCases({
		{"0x%02X", {wxChar(5)}, "0x05", {}},
		{"%c", {wxChar(0x4E2D)}, "中", {}},
		{"%s", {wxChar(0x6587)}, "文", {}},
		{"%c", {0x4E2D}, "中", {}},
		{"%c", {0x1F600u}, "\xF0\x9F\x98\x80", {}},
		{"%c%c", {wxChar('o'), wxChar('k')}, "ok", {}},
		{"[%3c]", {wxChar('x')}, "[  x]", {}},
		{"[%-3c]", {wxChar('x')}, "[x  ]", {}},
		{"%d", {wxChar('A')}, "65", {}},
		{"%x", {wxChar(0x4E2D)}, "4e2d", {}},
		{"%.1f", {wxChar('A')}, "65.0", {}},
	});
}

// Precision cuts first and width pads afterwards: "abcdef" under %6.2s becomes "ab" and then gains
// four blanks. Both count characters, so the two Chinese characters under %4s get two blanks
// although they take six bytes in UTF-8. A width below the text's length cuts nothing.
TEST(Format, TextsAreCutAndPadded)
{
	RunCases({
		{"[%-5s]", {wxString(wxT("ab"))}, "[ab   ]", {}},
		{"[%5s]", {wxString(wxT("ab"))}, "[   ab]", {}},
		{"%.1s", {wxString(wxT("ab"))}, "a", {}},
		{"[%6.2s]", {wxString(wxT("abcdef"))}, "[    ab]", {}},
		{"[%.0s]", {wxString(wxT("abc"))}, "[]", {}},
		{"[%1s]", {wxString(wxT("abc"))}, "[abc]", {}},
		{"键%s值", {Wide("中文")}, "键中文值", {}},
		{"[%4s]", {Wide("中文")}, "[  中文]", {}},
		{"%s", {wxString()}, "", {}},
	});
}

// 2.25 is exact in binary, so %.1f meets a true tie and the expected 2.2 is the even neighbour.
TEST(Format, FloatingPoint)
{
	RunCases({
		{"(Float32)%f", {1.5}, "(Float32)1.500000", {}},
		{"%.2f", {3.14159}, "3.14", {}},
		{"%10.3f", {3.14159}, "     3.142", {}},
		{"%-8.1f|", {2.25}, "2.2     |", {}},
		{"%+.1f", {2.0}, "+2.0", {}},
		{"%e", {1234.5}, "1.234500e+03", {}},
		{"%G", {0.000012}, "1.2E-05", {}},
		{"%s", {0.5}, "0.5", {}},
		{"%a", {1.0}, "0x1p+0", {}},
	});
}

TEST(Format, LongConversionsAreNotCut)
{
	const wxString widest = (CFormat(wxT("%.3f")) % DBL_MAX).GetString();
	// DBL_MAX has 309 digits before the point; the other 4 are the point and three decimals.
	EXPECT_EQ(widest.length(), 309u + 4u);
	EXPECT_TRUE(widest.StartsWith(wxT("17976931348623157")));
	EXPECT_TRUE(widest.EndsWith(wxT(".000")));

	// Sign, zero, point and 990 decimals make 993 characters, so the width of 1000 adds seven
	// blanks in front.
	const wxString padded = (CFormat(wxT("%1000.990f")) % -0.5).GetString();
	EXPECT_EQ(padded.length(), 1000u);
	EXPECT_TRUE(padded.StartsWith(wxT("       -0.5000")));

	EXPECT_EQ((CFormat(wxT("%5000d")) % 1).GetString(), wxString(wxT(' '), 4999) + wxT("1"));
	// Precision counts digits without the sign: 199 zeros and the 1 make 200, and the minus comes
	// on top.
	EXPECT_EQ((CFormat(wxT("%.200d")) % -1).GetString(), wxT("-") + wxString(wxT('0'), 199) + wxT("1"));
}

// Width includes the sign, so -42 under %05d has room for two zeros: "-0042". In %8.3x the
// precision first makes "0ff", then five blanks fill the width. With %hhd, 300 prints whole, where
// C's printf would reduce it to 44.
TEST(Format, FlagsWidthAndPrecisionReachTheNumber)
{
	RunCases({
		{"[%5d]", {42}, "[   42]", {}},
		{"[%-5d]", {42}, "[42   ]", {}},
		{"[%05d]", {42}, "[00042]", {}},
		{"[%05d]", {-42}, "[-0042]", {}},
		{"%+d", {5}, "+5", {}},
		{"[% d]", {5}, "[ 5]", {}},
		{"%#x", {255}, "0xff", {}},
		{"%#o", {8u}, "010", {}},
		{"%.3d", {7}, "007", {}},
		{"%8.3x", {255u}, "     0ff", {}},
		{"%'d", {1234567}, "1234567", {}},
		{"%Id", {12}, "12", {}},
		{"%12u", {3u}, "           3", {}},
		// Length modifiers are checked and otherwise ignored.
		{"%hhd %hd %ld %lld %Lf %zu %jd %td %qd", {300, 70000, 1, 2, 1.5, 3u, 4, 5, 6},
			"300 70000 1 2 1.500000 3 4 5 6", {}},
		// The precision survives a length modifier after it.
		{"%.5lld", {42}, "00042", {}},
		{"%7.2lf", {1.0}, "   1.00", {}},
	});
}

// "%%" yields a percent sign and uses up no argument, so 5 reaches the %d in "%%%d%%". Numbered
// fields pick by position and may repeat: "%1$s-%1$s" fills both from a single argument.
TEST(Format, PercentSignsAndPositions)
{
	RunCases({
		{"100%% sure", {}, "100% sure", {}},
		{"%%%d%%", {5}, "%5%", {}},
		{"%%%%", {}, "%%", {}},
		{"%2$s %1$s", {wxString(wxT("x")), wxString(wxT("y"))}, "y x", {}},
		{"%1$s-%1$s", {wxString(wxT("a"))}, "a-a", {}},
		{"%2$d/%1$d/%3$d", {1, 2, 3}, "2/1/3", {}},
		{"%1$5d|", {7}, "    7|", {}},
		{"%1$-3d|", {7}, "7  |", {}},
		{"no fields", {1, wxString(wxT("x"))}, "no fields", {}},
	});
}

// Running out of arguments, or having too many, raises no assertion. A field whose argument never
// came stays as written, as "%3$s" does after two arguments.
TEST(Format, MissingArgumentsLeaveTheirFieldsAndExtraOnesAreIgnored)
{
	RunCases({
		{"Loaded %u IP-ranges from '%s'.", {3u}, "Loaded 3 IP-ranges from '%s'.", {}},
		{"%d items", {}, "%d items", {}},
		{"%d", {1, 2, 3}, "1", {}},
		{"%3$s", {wxString(wxT("a")), wxString(wxT("b"))}, "%3$s", {}},
		{"", {1}, "", {}},
	});
}

// A refused argument is still used up: in "%5.1f|%d" the text is spent on the first field, and 4
// lands in the second.
TEST(Format, MismatchedArgumentKeepsTheField)
{
	RunCases({
		{"%u", {wxString(wxT("abc"))}, "%u", {"String value passed for non-string format field: %u"}},
		{"%5.1f|%d", {wxString(wxT("abc")), 4}, "%5.1f|4",
			{"String value passed for non-string format field: %5.1f"}},
		{"%d", {1.5}, "%d", {"Floating-point value passed for non-floating-point format field: %d"}},
		{"%c", {2.0}, "%c", {"Floating-point value passed for non-floating-point format field: %c"}},
		{"%p", {5}, "%p", {"Integer value passed for non-integer format field: %p"}},
		{"%p", {5u}, "%p", {"Integer value passed for non-integer format field: %p"}},
		{"%p", {wxChar('a')}, "%p", {"Character value passed to non-character format field: %p"}},
	});
}

// These fields take their argument although they print nothing from it: "%n|%d" with 5 and 6 ends
// as "%n|6".
TEST(Format, UnsupportedConversionsStayAsWritten)
{
	RunCases({
		{"%S", {wxString(wxT("x"))}, "%S", {"Not supported conversion type in format field: %S"}},
		{"%C", {wxChar('x')}, "%C", {"Not supported conversion type in format field: %C"}},
		{"%n|%d", {5, 6}, "%n|6", {"Not supported conversion type in format field: %n"}},
	});
}

// Unlike a mismatched field, a malformed one takes no argument: in "%llld|%d" the 1 goes to the
// second field. "%5%" gives two messages, since its last '%' both ends the first specifier and
// begins another that the text leaves unfinished.
TEST(Format, MalformedSpecifiersStayLiteral)
{
	RunCases({
		// Two flags: the field is dropped and the next argument goes on.
		{"%-05d|%d", {1, 2}, "%-05d|1", {"Invalid format specifier: %-05d"}},
		{"abc%5", {1}, "abc%5", {"Incomplete format specifier: %5"}},
		{"%", {}, "%", {"Incomplete format specifier: %"}},
		{"x%-", {}, "x%-", {"Incomplete format specifier: %-"}},
		// A '%' inside a specifier abandons it and starts a new one.
		{"%-%d", {3}, "%-3", {"Invalid format specifier: %-%"}},
		{"%5%", {}, "%5%", {"Invalid format specifier: %5%", "Incomplete format specifier: %"}},
		{"%llld|%d", {1}, "%llld|1", {"Invalid format specifier: %llld"}},
		{"%hld", {1}, "%hld", {"Invalid format specifier: %hld"}},
		{"%l5d", {1}, "%l5d", {"Invalid format specifier: %l5d"}},
		{"%5-d", {1}, "%5-d", {"Invalid format specifier: %5-d"}},
		{"%0$d", {1}, "%0$d", {"Invalid format specifier: %0$d"}},
		{"%1.2.3f", {1.0}, "%1.2.3f", {"Invalid format specifier: %1.2.3f"}},
		{"%-+d", {1}, "%-+d", {"Invalid format specifier: %-+d"}},
		{"%[d", {1}, "%[d", {"Invalid format specifier: %[d"}},
		// Numbers too large for the printf layer are refused, not wrapped.
		{"%99999999999d", {1}, "%99999999999d", {"Invalid format specifier: %99999999999d"}},
	});
}

// "%m" is filled from errno but still counts as the first position, so argument 1 is dropped and 2
// and 3 fill the %d fields.
TEST(Format, ErrorTextConversionTakesNoArgumentButKeepsItsPosition)
{
	CKadAssertCapture capture;
	// Set directly before the formatter is built, as a library call in between could change it.
	errno = 5;
	CFormat format(wxT("%m|%d|%d"));
	format % 1 % 2 % 3;
	EXPECT_EQ(format.GetString(), wxT("Unable to get error description for error 5|2|3"));
	EXPECT_EQ(Messages(capture),
		std::vector<wxString>{wxT("Unable to get error description for error 5.")});
}

// Width and precision treat a path as text: "data/..." is cut to "da" and padded to five.
TEST(Format, PathIsFedAsItsPrintableText)
{
	const CPath path(Wide("data/节点.dat"));
	EXPECT_EQ((CFormat(wxT("Loaded from '%s'.")) % path).GetString(), Wide("Loaded from 'data/节点.dat'."));
	EXPECT_EQ((CFormat(wxT("[%-5.2s]")) % path).GetString(), wxT("[da   ]"));
}

TEST(Format, NullFormatIsEmpty)
{
	CFormat format(static_cast<const wxChar*>(nullptr));
	format % 1;
	EXPECT_EQ(format.GetString(), wxString());
}

// Taking the text does not end the feeding: open fields show as written, and the next argument
// goes on where the last one stopped.
TEST(Format, ResultCanBeTakenBetweenArguments)
{
	CFormat format(wxT("%s=%d"));
	EXPECT_EQ(format.GetString(), wxT("%s=%d"));
	format % wxString(wxT("port"));
	EXPECT_EQ(format.GetString(), wxT("port=%d"));
	format % 4672;
	EXPECT_EQ(format.GetString(), wxT("port=4672"));
}

// Each value that is no valid code point, be it a lone surrogate or one above 0x10FFFF, becomes a
// single '?', and the text after it is still encoded. The replacement raises no assertion.
TEST(WideToCharBuffer, EncodesUtf8AndMarksWhatCannotBeEncoded)
{
	const struct {
		std::wstring text;
		std::string expected;
	} cases[] = {
		{L"", ""},
		{L"abc", "abc"},
		{L"\x4E2D\x6587", "\xE4\xB8\xAD\xE6\x96\x87"},
		{L"\x10FFFF", "\xF4\x8F\xBF\xBF"},
		{L"\x1F600!", "\xF0\x9F\x98\x80!"},
		{std::wstring(L"a") + wchar_t(0xD800) + L"b", "a?b"},
		{std::wstring(1, wchar_t(0xDFFF)), "?"},
		{std::wstring(L"x") + wchar_t(0x110000) + L"\x4E2D", "x?\xE4\xB8\xAD"},
		{std::wstring(L"\xE9") + wchar_t(-1), "\xC3\xA9?"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.expected);
		CKadAssertCapture capture;
		const std::string bytes = WideToCharBuffer(wxString(c.text.data(), c.text.size()));
		EXPECT_EQ(bytes, c.expected);
		EXPECT_EQ(bytes.c_str()[bytes.size()], '\0');
		EXPECT_TRUE(capture.Seen().empty());
	}
}
