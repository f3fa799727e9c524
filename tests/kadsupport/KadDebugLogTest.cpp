// The engine's debug log: what peers can make it write stays short, rare
// and on lines of its own.

#include "common/KadAssert.h"
#include "common/KadDebugLog.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <wx/debug.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Gives each test an open log in a new folder and a clock that moves only when the test advances
// it. The log is reached through static calls and so is shared by the tests, which is why TearDown
// closes it.
class KadDebugLogTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// mkdtemp writes the chosen name over the X characters, so this has to be a writable array
		// and not a pointer to a literal.
		char folder[] = "/tmp/kaddebuglog-XXXXXX";
		ASSERT_NE(mkdtemp(folder), nullptr);
		m_folder = folder;
		ASSERT_TRUE(CKadDebugLog::Open(Path()));
	}

	void TearDown() override
	{
		// The log is closed before its folder is removed, so the next test's Open starts afresh.
		CKadDebugLog::Close();
		std::filesystem::remove_all(m_folder);
	}

	std::string Path() const { return m_folder + "/debug.log"; }

	std::vector<std::string> Lines(const std::string& path) const
	{
		// Reads the file while the log is usually still open, so the tests count on a line being
		// in the file once Write returns. A missing file gives an empty list.
		std::ifstream in(path);
		std::vector<std::string> lines;
		for (std::string line; std::getline(in, line);) {
			lines.push_back(line);
		}
		return lines;
	}
	std::vector<std::string> Lines() const { return Lines(Path()); }

	// The text after the time stamp.
	static std::string Text(const std::string& line) { return line.substr(line.find(" [") + 1); }

	platform::ScopedFakeClocks m_clocks{5000000, 5000};
	std::string m_folder;
};

TEST_F(KadDebugLogTest, EachTopicWritesTenLinesAMinuteAndThenCountsTheRest)
{
	for (int i = 0; i < 25; ++i) {
		CKadDebugLog::Write("flood", wxString::Format(wxT("line %d"), i));
		m_clocks.AdvanceMs(100);
	}
	// Another topic has its own allowance, so this goes out although "flood" has used up its
	// lines.
	CKadDebugLog::Write("other", wxT("a topic of its own"));
	m_clocks.AdvanceMs(60000);
	// The first write after the window brings out the count of dropped lines and then itself,
	// making 10 + 1 + 2 = 13 lines.
	CKadDebugLog::Write("flood", wxT("after the minute"));

	const std::vector<std::string> lines = Lines();
	ASSERT_EQ(lines.size(), 13u);
	for (int i = 0; i < 10; ++i) {
		EXPECT_EQ(Text(lines[size_t(i)]), "[flood] line " + std::to_string(i));
	}
	EXPECT_EQ(Text(lines[10]), "[other] a topic of its own");
	EXPECT_EQ(Text(lines[11]), "[flood] 15 more lines of this kind were left out");
	EXPECT_EQ(Text(lines[12]), "[flood] after the minute");
}

TEST_F(KadDebugLogTest, ALineGivenAsACallableIsMadeOnlyWhenItGoesOut)
{
	int made = 0;
	// Returns a callable that raises made when it runs, so the counter shows how often the log
	// really built a text.
	const auto line = [&made](int i) {
		return [&made, i] {
			++made;
			return wxString::Format(wxT("line %d"), i);
		};
	};
	for (int i = 0; i < 25; ++i) {
		CKadDebugLog::Write("flood", line(i));
	}
	EXPECT_EQ(made, int(CKadDebugLog::LINES_PER_TOPIC));
	// The clock stood still during the loop, so this lands exactly on the end of the window, and
	// that moment must already count as a new one.
	m_clocks.AdvanceMs(CKadDebugLog::TOPIC_WINDOW_MS);
	CKadDebugLog::Write("flood", line(25));
	EXPECT_EQ(made, int(CKadDebugLog::LINES_PER_TOPIC) + 1);

	const std::vector<std::string> lines = Lines();
	ASSERT_EQ(lines.size(), 12u);
	EXPECT_EQ(Text(lines[9]), "[flood] line 9");
	EXPECT_EQ(Text(lines[10]), "[flood] 15 more lines of this kind were left out");
	EXPECT_EQ(Text(lines[11]), "[flood] line 25");

	CKadDebugLog::Close();
	// With the log closed the callable must not run at all, so made stays where it was.
	CKadDebugLog::Write("closed", line(26));
	EXPECT_EQ(made, int(CKadDebugLog::LINES_PER_TOPIC) + 1);
}

TEST_F(KadDebugLogTest, RemoteTextCannotForgeLinesOrWriteLongOnes)
{
	// Line feed, carriage return, escape and the control character 0x85 each become one '?', while
	// printable text of other scripts stays. The 5000 letters are cut to MAX_LINE_CHARS, which
	// doesn't count the topic.
	const struct {
		const char* what;
		wxString text;
		std::string logged;
	} cases[] = {
		{"line breaks", wxT("name\nforged [x] line\r"), "name?forged [x] line?"},
		{"control characters", wxString(wxT("a")) + wxUniChar(0x1B) + wxT("[2J") + wxUniChar(0x85), "a?[2J?"},
		{"long text", wxString(wxT('z'), 5000), std::string(CKadDebugLog::MAX_LINE_CHARS, 'z')},
		{"other scripts stay", wxString::FromUTF8("金盏花"), "金盏花"},
	};
	for (const auto& c : cases) {
		// Every case has its own topic, so the limit per topic can't swallow one.
		CKadDebugLog::Write(c.what, c.text);
	}
	const std::vector<std::string> lines = Lines();
	// A line break that got through would split an entry and raise this count.
	ASSERT_EQ(lines.size(), sizeof(cases) / sizeof(cases[0]));
	for (size_t i = 0; i < lines.size(); ++i) {
		SCOPED_TRACE(cases[i].what);
		EXPECT_EQ(Text(lines[i]), std::string("[") + cases[i].what + "] " + cases[i].logged);
	}
}

TEST_F(KadDebugLogTest, AFullFileMovesAsideAndANewOneBegins)
{
	const wxString text(wxT('x'), CKadDebugLog::MAX_LINE_CHARS);
	const std::string old = Path() + ".old";
	for (unsigned i = 1; !std::filesystem::exists(old); ++i) {
		// Ends the test if the file is never moved: at this count, twice MAX_FILE_BYTES of text
		// would have been written.
		ASSERT_LT(i, 2 * CKadDebugLog::MAX_FILE_BYTES / CKadDebugLog::MAX_LINE_CHARS);
		CKadDebugLog::Write("bulk", text);
		// Opens a new window after each full allowance, so no line is dropped and no count of
		// dropped lines gets into the file.
		if (i % CKadDebugLog::LINES_PER_TOPIC == 0) {
			m_clocks.AdvanceMs(CKadDebugLog::TOPIC_WINDOW_MS);
		}
	}
	CKadDebugLog::Write("last", wxT("in the new file"));
	const uint64 size = std::filesystem::file_size(old);
	EXPECT_GE(size, CKadDebugLog::MAX_FILE_BYTES);
	EXPECT_LT(size, CKadDebugLog::MAX_FILE_BYTES + 400);
	const std::vector<std::string> lines = Lines();
	// The bulk write during which the old file appeared is already the first line of the new one,
	// so the move comes before the write and loses nothing.
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(Text(lines.front()), "[bulk] " + std::string(text.utf8_str()));
	EXPECT_EQ(Text(lines.back()), "[last] in the new file");
}

TEST_F(KadDebugLogTest, AFailedCheckGoesToTheLogWithoutACallStack)
{
	InstallKadAssertHandler();
	wxFAIL_MSG(wxT("peer sent nonsense"));
	const std::vector<std::string> lines = Lines();
	// A call stack would add further lines, so a single line shows there is none.
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_NE(lines[0].find("[failed check] "), std::string::npos) << lines[0];
	EXPECT_NE(lines[0].find("KadDebugLogTest.cpp:"), std::string::npos) << lines[0];
	EXPECT_NE(lines[0].find("peer sent nonsense"), std::string::npos) << lines[0];
}

TEST_F(KadDebugLogTest, AClosedLogWritesNothing)
{
	// TearDown closes the log again, so Close has to accept a log that is already closed.
	CKadDebugLog::Close();
	EXPECT_FALSE(CKadDebugLog::IsOpen());
	CKadDebugLog::Write("any", wxT("lost"));
	EXPECT_TRUE(Lines().empty());
	// The parent folders don't exist and Open doesn't make them; a failed Open must leave the log
	// closed.
	EXPECT_FALSE(CKadDebugLog::Open(m_folder + "/no/such/folder/debug.log"));
	EXPECT_FALSE(CKadDebugLog::IsOpen());
}

} // namespace
