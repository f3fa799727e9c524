/*
 * Checks that the text writer puts CRLF between lines and replaces its target only on Close. Each
 * test that opens a file works in its own FilterFolder and compares raw bytes; some also compare
 * the folder listing, where a leftover partial file would show up.
 */
#include "utils/TextFile.h"

#include "common/KadAssert.h"

#include "IPFilterTestSupport.h"

#include <gtest/gtest.h>

#include <wx/strconv.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using ipfilter_test::FilterFolder;

struct LinesCase {
	const char* name;
	std::vector<const char*> lines;
	std::string bytes;
};

// GoogleTest finds this overload by argument type and prints the case name instead of a dump of
// the struct.
void PrintTo(const LinesCase& c, std::ostream* os)
{
	*os << c.name;
}

class TextFileLines : public ::testing::TestWithParam<LinesCase> {};

// No line end follows the last line. LF, CR and CRLF inside a line each become one CRLF, and an
// empty first line leaves no trace: "" and "x" give just "x".
TEST_P(TextFileLines, AreSeparatedByCRLFNotTerminated)
{
	FilterFolder folder;
	CTextFile file;
	ASSERT_TRUE(file.OpenForWriting(folder.WxPath("out.txt")));
	for (const char* line : GetParam().lines) {
		EXPECT_TRUE(file.WriteLine(wxString::FromUTF8(line), wxConvUTF8));
	}
	EXPECT_TRUE(file.Close());
	EXPECT_EQ(folder.Read("out.txt"), GetParam().bytes);
	EXPECT_EQ(folder.List(), std::set<std::string>{"out.txt"});
}

INSTANTIATE_TEST_SUITE_P(Texts, TextFileLines,
	::testing::Values(LinesCase{"OneLine", {"# one"}, "# one"},
		LinesCase{"TwoLines", {"a", "b"}, "a\r\nb"},
		LinesCase{"LineEndsInsideBecomeCRLF", {"a\nb", "c\r\nd", "e\rf"}, "a\r\nb\r\nc\r\nd\r\ne\r\nf"},
		LinesCase{"EmptyFirstLine", {"", "x"}, "x"},
		LinesCase{"Utf8", {"\xE5\x9B\xBE"}, "\xE5\x9B\xBE"}),
	[](const ::testing::TestParamInfo<LinesCase>& info) { return std::string(info.param.name); });

// WriteLine fails an assertion and returns false; Close only returns false.
TEST(TextFile, WritingWithoutAnOpenFileFails)
{
	CKadAssertCapture asserts;
	CTextFile file;
	EXPECT_FALSE(file.WriteLine(wxT("x"), wxConvUTF8));
	EXPECT_TRUE(asserts.Saw(wxT("m_file.IsOpened()")));
	EXPECT_FALSE(file.Close());
}

TEST(TextFile, TargetAppearsOnlyOnClose)
{
	FilterFolder folder;
	folder.Write("old.txt", "old content");
	{
		CTextFile file;
		ASSERT_TRUE(file.OpenForWriting(folder.WxPath("old.txt")));
		EXPECT_TRUE(file.WriteLine(wxT("new"), wxConvUTF8));
		EXPECT_EQ(folder.Read("old.txt"), "old content");
		// Destroyed without Close: the old file stays, the partial one goes.
	}
	EXPECT_EQ(folder.Read("old.txt"), "old content");
	EXPECT_EQ(folder.List(), std::set<std::string>{"old.txt"});

	// The same steps with Close, which now replaces the old content.
	CTextFile file;
	ASSERT_TRUE(file.OpenForWriting(folder.WxPath("old.txt")));
	EXPECT_TRUE(file.WriteLine(wxT("new"), wxConvUTF8));
	EXPECT_TRUE(file.Close());
	EXPECT_EQ(folder.Read("old.txt"), "new");
}

TEST(TextFile, MissingFolderCannotBeOpened)
{
	FilterFolder folder;
	CTextFile file;
	EXPECT_FALSE(file.OpenForWriting(folder.WxPath("absent/out.txt")));
	EXPECT_FALSE(file.IsOpened());
}

} // namespace
