/*
 * Checks the log library from the registration of a module to the text that arrives on stdout and
 * in the log file. The usual path is to write settings, register a module, capture stdout while
 * printing, release the module and then read the file. That order matters: settings are taken in
 * at registration, and the release of the last module is what brings buffered records into the
 * file. Time comes from a clock that the tests advance by hand, which makes prefixes such as
 * 14:03:07 and the windows of the rate limit predictable.
 */
#include "DbgFormat.h"
#include "LogTestFixture.h"
#include "SyncLib.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The search goes on one character after the last hit, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& needle)
{
	size_t count = 0;
	for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
		++count;
	}
	return count;
}

// Replaces the first match alone and returns a text without a match unchanged, so prefix cases
// that have no placeholder or continuation line can pass through it too.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
	const size_t at = text.find(from);
	if (at != std::string::npos) {
		text.replace(at, from.size(), to);
	}
	return text;
}

} // namespace

// A record reaches an output when its level is neither above the module's level nor above that
// output's threshold. With module 9, stdout 9 and file 3, a record of level 5 passes 5 <= 9 twice
// but fails 5 <= 3, so it shows on stdout and not in the file.
struct ThresholdCase {
	const char* label;
	uint32_t moduleLevel;
	uint32_t stdoutThreshold;
	uint32_t fileThreshold;
	uint32_t recordLevel;
	bool toStdout;
	bool toFile;
};

class LogThresholdTest : public LogTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(LogThresholdTest, RecordReachesTheOutputsWhoseThresholdItPasses)
{
	Fresh([&] {
		const ThresholdCase& c = GetParam();
		// The settings have to be in place before the registration below, so that the first record
		// is already judged by them. A stored level of 256 acts as 0, which blocks even a record
		// of level 1.
		SetModule("T", "Log Level", c.moduleLevel);
		SetThreshold("Stdout", c.stdoutThreshold);
		SetThreshold("File", c.fileThreshold);
		DbgModule* module = DBGTOOL_Init("T");
		ASSERT_NE(module, nullptr);
		CaptureStdout();
		DBGTOOL_Print(module, c.recordLevel, "record %s", "text");
		const std::string out = GetCapturedStdout();
		// The release comes before the file is read, because records may sit in a buffer until the
		// library stops.
		DBGTOOL_Release(module);
		EXPECT_EQ(out.find("record text") != std::string::npos, c.toStdout) << out;
		EXPECT_EQ(ReadLog().find("record text") != std::string::npos, c.toFile);
	});
}

INSTANTIATE_TEST_SUITE_P(Cases, LogThresholdTest,
	::testing::Values(ThresholdCase{"failure with defaults", 4, 9, 9, 2, true, true},
		ThresholdCase{"success with defaults", 4, 9, 9, 4, true, true},
		ThresholdCase{"trace with defaults", 4, 9, 9, 5, false, false},
		ThresholdCase{"above file within stdout", 9, 9, 3, 5, true, false},
		ThresholdCase{"above stdout within file", 9, 3, 9, 5, false, true},
		ThresholdCase{"stdout switched off", 9, 0, 9, 1, false, true},
		ThresholdCase{"file switched off", 9, 9, 0, 1, true, false},
		ThresholdCase{"module level 256 acts as 0", 256, 9, 9, 1, false, false},
		ThresholdCase{"category 265 acts as 9", 9, 265, 265, 9, true, true}),
	[](const auto& info) {
		// GoogleTest accepts letters, digits and underscores in parameter names, so the spaces of
		// a label are replaced. Labels must still differ after that, as names have to be unique
		// within the suite. The cast keeps isalnum defined for negative char values.
		std::string name = info.param.label;
		for (char& ch : name) {
			ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
		}
		return name;
	});

struct LineFormCase {
	const char* label;
	const char* message;
	const char* stdoutText;
	const char* fileText;
};

class LogLineFormTest : public LogTest, public ::testing::WithParamInterface<LineFormCase> {};

// A line feed inside the message starts a continuation line, indented differently for the two
// outputs. One at the very end adds no further line: "a" and "a\n" look the same in the log. An
// empty line in the middle is kept and consists of the indent alone, and an empty message still
// gives a prefix and a line feed.
TEST_P(LogLineFormTest, ContinuationLinesAreIndentedNineOnStdoutAndTenInTheFile)
{
	Fresh([&] {
		const LineFormCase& c = GetParam();
		DbgModule* module = DBGTOOL_Init("NatSdk");
		ASSERT_NE(module, nullptr);
		CaptureStdout();
		DBGTOOL_Print(module, 2, "%s", c.message);
		const std::string out = GetCapturedStdout();
		DBGTOOL_Release(module);
		EXPECT_EQ(out, c.stdoutText);
		EXPECT_EQ(ReadLog(), c.fileText);
	});
}

INSTANTIATE_TEST_SUITE_P(Cases, LogLineFormTest,
	::testing::Values(
		LineFormCase{"two lines", "a\nb", "14:03:07: <NatSdk><2> a\n         b\n",
			"14:03:07: <NatSdk><2> a\n          b\n"},
		LineFormCase{"trailing line feed", "a\n", "14:03:07: <NatSdk><2> a\n", "14:03:07: <NatSdk><2> a\n"},
		LineFormCase{"empty line between", "a\n\nb", "14:03:07: <NatSdk><2> a\n         \n         b\n",
			"14:03:07: <NatSdk><2> a\n          \n          b\n"},
		LineFormCase{"empty message", "", "14:03:07: <NatSdk><2> \n", "14:03:07: <NatSdk><2> \n"}),
	[](const auto& info) {
		std::string name = info.param.label;
		for (char& ch : name) {
			ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
		}
		return name;
	});

TEST_F(LogTest, OverlongMessageIsCutToALineOf4095Characters)
{
	Fresh([&] {
		SetThreshold("Stdout", 0);
		DbgModule* module = DBGTOOL_Init("NatSdk");
		ASSERT_NE(module, nullptr);
		// The prefix "14:03:07: <NatSdk><2> " takes 22 characters of the 4095, so 4073 of the 5000
		// letters remain. The line feed is added after the cut, which keeps the next record on a
		// line of its own.
		const std::string message(5000, 'm');
		DBGTOOL_Print(module, 2, "%s", message.c_str());
		DBGTOOL_Release(module);
		const std::string file = ReadLog();
		ASSERT_FALSE(file.empty());
		EXPECT_EQ(file.size(), 4096u) << "4095 characters and the line feed";
		EXPECT_EQ(file.back(), '\n');
		EXPECT_EQ(file.rfind("14:03:07: <NatSdk><2> mmm", 0), 0u);
	});
}

TEST_F(LogTest, RecordsCausedByTheNetworkAreRateLimitedPerSite)
{
	Fresh([&] {
		SetThreshold("Stdout", 0);
		DbgModule* module = DBGTOOL_Init("Udp");
		ASSERT_NE(module, nullptr);
		const int sent = 100;
		// The clock stands still during this loop, so all 100 rounds fall into one window. The
		// calls between begin and end have separate allowances: the success line, the failure line
		// and the dump are each cut to the limit, without using up each other's share.
		for (int i = 0; i < sent; ++i) {
			DBGTOOL_BeginRemoteInput();
			DBGTOOL_Log(module, DBG_LEVEL_SUCCESS, __FILE__, __LINE__, nullptr, "datagram %d succ!", i);
			DBGTOOL_Log(module, DBG_LEVEL_FAILURE, __FILE__, __LINE__, nullptr, "frame %d failure!", i);
			DBGTOOL_Dump(module, DBG_LEVEL_FAILURE, "blob", "ab", 2);
			DBGTOOL_EndRemoteInput();
			// The program's own records are not limited.
			DBGTOOL_Log(module, DBG_LEVEL_SUCCESS, __FILE__, __LINE__, nullptr, "own %d succ!", i);
		}
		// The window constant is in milliseconds while the clock is advanced in seconds. After
		// this step a new window is open for the records below.
		clock_.Advance(DBG_REMOTE_WINDOW_MS / 1000);
		DBGTOOL_BeginRemoteInput();
		DBGTOOL_BeginRemoteInput(); // nested: still remote after the inner end
		// Begin and end are counted as pairs. If this inner end switched the limit off, all 100
		// "late" lines would be written.
		DBGTOOL_EndRemoteInput();
		for (int i = 0; i < sent; ++i) {
			DBGTOOL_Log(module, DBG_LEVEL_SUCCESS, __FILE__, __LINE__, nullptr, "late %d succ!", i);
		}
		DBGTOOL_EndRemoteInput();
		DBGTOOL_Release(module);
		const std::string file = ReadLog();
		const size_t limit = DBG_REMOTE_LINES_PER_SITE;
		// Three sources end in "succ!": the limited datagram lines, the 100 unlimited own lines
		// and the limited late lines. With a limit of 10 that makes 10 + 100 + 10 = 120.
		EXPECT_EQ(Count(file, "succ!"), limit + sent + limit);
		EXPECT_EQ(Count(file, "datagram "), limit);
		EXPECT_EQ(Count(file, "frame "), limit) << "per site, not per module";
		EXPECT_EQ(Count(file, "own "), size_t(sent));
		EXPECT_EQ(Count(file, "late "), limit);
		EXPECT_EQ(Count(file, "blob"), limit);
		EXPECT_EQ(Count(file, "more lines of this kind were left out"), 0u)
			<< "a count goes out with the site's next record after the window";
		// Counting starts at 0, so the tenth and last line let through is number 9.
		EXPECT_NE(file.find("frame 9 failure!"), std::string::npos);
		EXPECT_EQ(file.find("frame 10 failure!"), std::string::npos);
	});
}

TEST_F(LogTest, LeftOutRecordsAreCountedWithTheSitesNextRecord)
{
	Fresh([&] {
		SetThreshold("Stdout", 0);
		DbgModule* module = DBGTOOL_Init("Udp");
		ASSERT_NE(module, nullptr);
		// Both rounds log from the same source line and so belong to one site. In round 0, 10 of
		// 25 lines are written and 15 are left out; the first record of round 1 then brings out
		// that count. The 15 left out in round 1 are not reported, since no later record of the
		// site follows, and so the count appears once.
		for (int round = 0; round < 2; ++round) {
			for (int i = 0; i < 25; ++i) {
				DBGTOOL_BeginRemoteInput();
				DBGTOOL_Log(module, DBG_LEVEL_FAILURE, __FILE__, __LINE__, nullptr, "round %d frame %d failure!", round,
					i);
				DBGTOOL_EndRemoteInput();
			}
			clock_.Advance(DBG_REMOTE_WINDOW_MS / 1000);
		}
		DBGTOOL_Release(module);
		const std::string file = ReadLog();
		EXPECT_EQ(Count(file, "15 more lines of this kind were left out"), 1u) << file;
		const size_t told = file.find("15 more lines");
		EXPECT_LT(file.find("round 0 frame 9 failure!"), told);
		EXPECT_LT(told, file.find("round 1 frame 0 failure!")) << "the count comes first";
		EXPECT_EQ(Count(file, "round 1 "), size_t(DBG_REMOTE_LINES_PER_SITE));
	});
}

TEST_F(LogTest, ExternalTextIsOnlyEverAnArgument)
{
	Fresh([&] {
		DbgModule* module = DBGTOOL_Init("NatSdk");
		ASSERT_NE(module, nullptr);
		CaptureStdout();
		// The conversions sit in the argument and must come out as plain characters. If the
		// finished message were used as a format again, %s and %n would read pointers that were
		// not passed, and %n would even write through one.
		DBGTOOL_Print(module, 2, "peer said: %s", "%s%n%x");
		const std::string out = GetCapturedStdout();
		DBGTOOL_Release(module);
		EXPECT_EQ(out, "14:03:07: <NatSdk><2> peer said: %s%n%x\n");
	});
}

// The flags listed are set on top of the defaults, so a case without flags still shows level and
// module. The setting names are matched as text and must stay exactly as spelled here, including
// "ffunciton".
struct PrefixCase {
	const char* label;
	std::vector<std::pair<const char*, uint32_t>> flags;
	bool withLocation;
	const char* func;
	std::string expected; // "{tid}" stands for the calling thread's id
};

class LogPrefixTest : public LogTest, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(LogPrefixTest, FlagsShapeThePrefix)
{
	Fresh([&] {
		const PrefixCase& c = GetParam();
		for (const auto& flag : c.flags) {
			SetFormat(flag.first, flag.second);
		}
		DbgModule* module = DBGTOOL_Init("M");
		ASSERT_NE(module, nullptr);
		CaptureStdout();
		// DBGTOOL_Print passes no location, so the file and function flags have nothing to show
		// for it.
		if (c.withLocation) {
			DBGTOOL_Log(module, 2, "src/x.cpp", 42, c.func, "msg");
		} else {
			DBGTOOL_Print(module, 2, "msg");
		}
		const std::string out = GetCapturedStdout();
		DBGTOOL_Release(module);
		// The thread id is known only at run time. It is taken on the same thread that printed the
		// record, as another thread would give a different number.
		const std::string expected = Replace(c.expected, "{tid}", std::to_string(SYNC_GetCurrentThreadId()));
		EXPECT_EQ(out, expected);
		// The file holds the same text with the continuation indented by 10.
		EXPECT_EQ(ReadLog(), Replace(expected, "\n         msg", "\n          msg"));
	});
}

// Some flags depend on others: microseconds appear only together with milliseconds, and the file
// name only together with the line number. Whenever a location is shown, the message moves to a
// continuation line; if the function flag is on but no name is given, the message stays on the
// first line.
INSTANTIATE_TEST_SUITE_P(Cases, LogPrefixTest,
	::testing::Values(PrefixCase{"defaults", {}, false, nullptr, "14:03:07: <M><2> msg\n"},
		PrefixCase{"no level no module", {{"flevel", 0}, {"fmodule", 0}}, false, nullptr, "14:03:07: msg\n"},
		PrefixCase{"milliseconds", {{"ftms", 1}}, false, nullptr, "14:03:07:123: <M><2> msg\n"},
		PrefixCase{"microseconds", {{"ftms", 1}, {"ftus", 1}}, false, nullptr, "14:03:07:123:456: <M><2> msg\n"},
		PrefixCase{"microseconds alone add nothing", {{"ftus", 1}}, false, nullptr, "14:03:07: <M><2> msg\n"},
		PrefixCase{"thread id", {{"fthreadId", 1}}, false, nullptr, "14:03:07: [{tid}]<M><2> msg\n"},
		PrefixCase{"file and line", {{"ffile", 1}, {"fline", 1}}, true, nullptr,
			"14:03:07: <M><2> 42:src/x.cpp \n         msg\n"},
		PrefixCase{"file without line", {{"ffile", 1}}, true, nullptr, "14:03:07: <M><2> msg\n"},
		PrefixCase{"file and line on a print", {{"ffile", 1}, {"fline", 1}}, false, nullptr,
			"14:03:07: <M><2> msg\n"},
		PrefixCase{"function", {{"ffunciton", 1}}, true, "Init", "14:03:07: <M><2> (Init) \n         msg\n"},
		PrefixCase{"function not given", {{"ffunciton", 1}}, true, nullptr, "14:03:07: <M><2> msg\n"},
		PrefixCase{"all location", {{"ffile", 1}, {"fline", 1}, {"ffunciton", 1}}, true, "Init",
			"14:03:07: <M><2> 42:src/x.cpp (Init) \n         msg\n"},
		PrefixCase{"switch 256 acts as 0", {{"fmodule", 256}}, false, nullptr, "14:03:07: <2> msg\n"}),
	[](const auto& info) {
		std::string name = info.param.label;
		for (char& ch : name) {
			ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
		}
		return name;
	});

struct DumpCase {
	const char* label;
	std::vector<uint8_t> bytes;
	std::string expected;
};

class HexDumpLayoutTest : public ::testing::TestWithParam<DumpCase> {};

// A line has ten blanks, eight bytes, a dash, eight more bytes and then the text. Missing bytes
// are filled with blanks so that the text column stays put, but the text itself is not padded. A
// percent sign and the bytes 31, 128 and 255 become dots, while 127 and the blank are kept as they
// are.
TEST_P(HexDumpLayoutTest, KeepsTheFixedColumns)
{
	std::string out;
	DbgHexDump(GetParam().bytes.data(), uint32_t(GetParam().bytes.size()), &out);
	EXPECT_EQ(out, GetParam().expected);
}

namespace {

// Values wrap after 255, since the sum is cut back to one byte.
std::vector<uint8_t> Range(uint8_t first, size_t count)
{
	std::vector<uint8_t> bytes(count);
	for (size_t i = 0; i < count; ++i) {
		bytes[i] = uint8_t(first + i);
	}
	return bytes;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Layouts, HexDumpLayoutTest,
	::testing::Values(DumpCase{"none", {}, ""},
		DumpCase{"three bytes", {0x41, 0x42, 0x0A},
			"          41 42 0A                -                           AB.\n"},
		DumpCase{"full line", Range(0x30, 16),
			"          30 31 32 33 34 35 36 37 - 38 39 3A 3B 3C 3D 3E 3F   01234567 89:;<=>?\n"},
		DumpCase{"nine bytes", Range(0x41, 9),
			"          41 42 43 44 45 46 47 48 - 49                        ABCDEFGH I\n"},
		DumpCase{"percent and controls", {37, 127, 31, 128, 32, 255},
			"          25 7F 1F 80 20 FF       -                           .\x7f.. .\n"},
		DumpCase{"two lines", Range(0x61, 18),
			"          61 62 63 64 65 66 67 68 - 69 6A 6B 6C 6D 6E 6F 70   abcdefgh ijklmnop\n"
			"          71 72                   -                           qr\n"}),
	[](const auto& info) {
		std::string name = info.param.label;
		for (char& ch : name) {
			ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
		}
		return name;
	});

TEST(HexDumpLayoutTest, FullLinesAreEightyCharacters)
{
	std::string out;
	const std::vector<uint8_t> bytes = Range(0, 64);
	DbgHexDump(bytes.data(), uint32_t(bytes.size()), &out);
	// The width adds up as 10 blanks, 23 for the first eight bytes, 3 for the dash with its
	// blanks, 23 for the other eight, 3 blanks, 17 for the text with its gap, and the line feed:
	// 80. The dash is therefore at 10 + 23 + 1 = 34, counted from 0.
	ASSERT_EQ(out.size(), 4u * 80u);
	for (size_t line = 0; line < 4; ++line) {
		EXPECT_EQ(out[line * 80 + 79], '\n');
		EXPECT_EQ(out[line * 80 + 34], '-');
	}
}

TEST_F(LogTest, DumpWritesItsHeaderAndLinesToBothOutputs)
{
	Fresh([&] {
		DbgModule* module = DBGTOOL_Init("Udp");
		ASSERT_NE(module, nullptr);
		const uint8_t data[] = {0x41, 0x42, 0x0A};
		CaptureStdout();
		// A null title gives the header "Binary Format". With a size of 0 the header is written
		// alone, whereas null data suppresses the header too, even when a size is given.
		DBGTOOL_Dump(module, 2, nullptr, data, sizeof(data));
		DBGTOOL_Dump(module, 2, "empty", data, 0);
		DBGTOOL_Dump(module, 2, "none", nullptr, 3); // no data: nothing at all
		const std::string out = GetCapturedStdout();
		DBGTOOL_Release(module);
		const std::string expected =
			"14:03:07: <Udp><2> Binary Format \n"
			"          41 42 0A                -                           AB.\n"
			"14:03:07: <Udp><2> empty \n";
		// Dump lines bring their own indent of ten, so unlike continuation lines they are the same
		// in both outputs.
		EXPECT_EQ(out, expected);
		EXPECT_EQ(ReadLog(), expected);
	});
}

TEST_F(LogTest, DumpHeaderIsCutTo255Characters)
{
	Fresh([&] {
		SetThreshold("Stdout", 0);
		DbgModule* module = DBGTOOL_Init("Udp");
		ASSERT_NE(module, nullptr);
		const std::string title(400, 't');
		const uint8_t byte = 0x41;
		DBGTOOL_Dump(module, 2, title.c_str(), &byte, 1);
		DBGTOOL_Release(module);
		const std::string file = ReadLog();
		const size_t headerEnd = file.find("          41");
		ASSERT_NE(headerEnd, std::string::npos) << file.substr(0, 300);
		// The prefix counts towards the 255, so less than that is left for the title. The bytes
		// follow right after the cut header and are not lost with it.
		EXPECT_EQ(headerEnd, 255u);
	});
}

// A second registration of a name raises the start count for good (the
// library then runs to the end of the process), so these run in a child.
TEST_F(LogTest, RegistrationsOfOneNameShareTheHandle)
{
	// The block hands its verdict back as the exit status, because expectations inside the child
	// would not reach the parent. std::exit does not destroy the fixture, so the temporary folder
	// is removed by hand. Two registrations need two releases: after the first one the count is 1
	// and the module must still print.
	EXPECT_EXIT(
		{
			DbgModule* first = DBGTOOL_Init("Udp");
			DbgModule* second = DBGTOOL_Init("Udp");
			bool ok = first && first == second && first->refCount.load() == 2;
			DBGTOOL_Release(first);
			ok = ok && first->refCount.load() == 1;
			CaptureStdout();
			DBGTOOL_Print(first, 2, "still registered");
			ok = ok && GetCapturedStdout().find("still registered") != std::string::npos;
			DBGTOOL_Release(first);
			ok = ok && DBGTOOL_Init(nullptr) == nullptr;
			temp_.RemoveNow();
			std::exit(ok ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}

TEST_F(LogTest, LongNamesAreStoredAsTheirFirst31Characters)
{
	// A lookup compares the full name given with the stored, cut one. 40 letters never equal the
	// 31 stored, so each such registration makes a new module. A name of exactly 31 letters does
	// match and returns one of the two existing modules.
	EXPECT_EXIT(
		{
			const std::string name(40, 'n');
			DbgModule* first = DBGTOOL_Init(name.c_str());
			bool ok = first && std::string(first->name) == std::string(31, 'n');
			// The cut name no longer equals the name given: a new module.
			DbgModule* second = DBGTOOL_Init(name.c_str());
			ok = ok && second && second != first;
			DbgModule* cut = DBGTOOL_Init(std::string(31, 'n').c_str());
			ok = ok && (cut == first || cut == second);
			temp_.RemoveNow();
			std::exit(ok ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}

TEST_F(LogTest, ExtraReleaseOfAModuleDoesNotStopTheLibraryForOthers)
{
	Fresh([&] {
		DbgModule* keeper = DBGTOOL_Init("Keeper");
		DbgModule* other = DBGTOOL_Init("Other");
		ASSERT_NE(keeper, nullptr);
		ASSERT_NE(other, nullptr);
		DBGTOOL_Release(other);
		// Two modules are registered, so if this call were counted as well, the library would
		// reach zero users and stop while the keeper still needs it.
		DBGTOOL_Release(other); // one release too many
		CaptureStdout();
		DBGTOOL_Print(keeper, 2, "keeper logs on");
		EXPECT_NE(GetCapturedStdout().find("keeper logs on"), std::string::npos);
		DBGTOOL_Release(keeper);
		EXPECT_NE(ReadLog().find("keeper logs on"), std::string::npos);
	});
}

TEST_F(LogTest, ReleasedModuleLogsNothingAndIsRevivedByName)
{
	Fresh([&] {
		// The keeper holds the library running, so what is tested below is the release of one
		// module and not the stop of the whole library.
		DbgModule* keeper = DBGTOOL_Init("Keeper");
		DbgModule* module = DBGTOOL_Init("Udp");
		ASSERT_NE(module, nullptr);
		DBGTOOL_Release(module);
		CaptureStdout();
		DBGTOOL_Print(module, 2, "after release");
		EXPECT_EQ(GetCapturedStdout(), "");
		// The handle stays in place after its release, which is why the same pointer comes back.
		// Its count starts again at 1 and does not continue from an older value.
		EXPECT_EQ(DBGTOOL_Init("Udp"), module);
		EXPECT_EQ(module->refCount.load(), 1);
		DBGTOOL_Release(module);
		DBGTOOL_Release(keeper);
	});
}

struct DefaultCase {
	const char* subkey;
	const char* name;
	uint32_t value;
};

TEST_F(LogTest, MissingSettingsAreWrittenBackWithTheirDefaults)
{
	Fresh([&] {
		DbgModule* module = DBGTOOL_Init("Udp");
		ASSERT_NE(module, nullptr);
		EXPECT_EQ(module->level.load(), 4);
		DBGTOOL_Release(module);
		// The entry for DbgTool is there although the test does not register that name: the
		// library has a module of its own.
		const DefaultCase cases[] = {{"Log", "Query Interval", 5}, {"Log\\Format", "ftms", 0},
			{"Log\\Format", "ftus", 0}, {"Log\\Format", "flevel", 1}, {"Log\\Format", "fmodule", 1},
			{"Log\\Format", "ffile", 0}, {"Log\\Format", "fline", 0}, {"Log\\Format", "ffunciton", 0},
			{"Log\\Format", "fthreadId", 0}, {"Log\\Category\\Stdout", "Log Level", 9},
			{"Log\\Category\\IdeDebug", "Log Level", 9}, {"Log\\Category\\File", "Log Level", 9},
			{"Log\\Category\\Net", "Log Level", 9}, {"Log\\Category\\File", "limitSize", 256},
			{"Log\\Category\\File", "bufSize", 1}, {"Log\\Category\\File", "flushTime", 5},
			{"Log\\Category\\File", "package", 0}, {"Log\\Category\\File", "keepDay", 90},
			{"Log\\Module\\Udp", "Log Level", 4}, {"Log\\Module\\Udp", "Separated Log", 0},
			{"Log\\Module\\DbgTool", "Log Level", 4}};
		for (const DefaultCase& c : cases) {
			EXPECT_EQ(GetDword(c.subkey, c.name), c.value) << c.subkey << " " << c.name;
		}
		char text[300];
		ASSERT_TRUE(REG_GetString("Log\\Category\\File", "namePrefix", text, sizeof(text)));
		EXPECT_STREQ(text, "Quillmoor");
		ASSERT_TRUE(REG_GetString("Log\\Category\\File", "folder", text, sizeof(text)));
		EXPECT_EQ(std::string(text), LogFolder());
		// The backup index is only written after a move.
		EXPECT_EQ(GetDword("Log\\Category\\File", "bakIndex"), 0xDEADu);
		// A settings key is a folder below the registry root, and its values are kept in a file
		// inside that folder.
		EXPECT_TRUE(rtest::FileExists(temp_ / "registry/Apps/Quillmoor/Log/Format/.values"));
	});
}

TEST_F(LogTest, MistypedValueIsReplacedByItsDefault)
{
	Fresh([&] {
		// The text "1" is stored where a number is expected. The result 0 shows that it is
		// replaced by the default and not converted.
		REG_SetString("Log\\Format", "ftms", "1");
		DbgModule* module = DBGTOOL_Init("Udp");
		DBGTOOL_Release(module);
		EXPECT_EQ(GetDword("Log\\Format", "ftms"), 0u);
	});
}

TEST_F(LogTest, OverlongStoredTextGivesTheDefaultAndIsKept)
{
	Fresh([&] {
		// 40 characters are too long for the library but fit the 64 bytes read back below. In
		// contrast to a value of the wrong type, a text that is too long is left in the settings.
		const std::string prefix(40, 'p');
		REG_SetString("Log\\Category\\File", "namePrefix", prefix.c_str());
		DbgModule* module = DBGTOOL_Init("Udp");
		DBGTOOL_Print(module, 2, "line");
		DBGTOOL_Release(module);
		EXPECT_NE(ReadLog().find("line"), std::string::npos) << "the default prefix names the file";
		char text[64];
		ASSERT_TRUE(REG_GetString("Log\\Category\\File", "namePrefix", text, sizeof(text)));
		EXPECT_EQ(std::string(text), prefix) << "the operator's value must not be overwritten";
	});
}

TEST_F(LogTest, UnwritableSettingsRootStillLogsWithDefaults)
{
	Fresh([&] {
		// A path below a regular file cannot be created, so the settings can be neither read nor
		// written there. Unlike a permission, this also holds for a privileged user.
		rtest::WriteFile(temp_ / "plainfile", "x");
		testsupport::ScopedEnv blocked(REG_ROOT_ENV, temp_ / "plainfile/registry");
		DbgModule* module = DBGTOOL_Init("Udp");
		ASSERT_NE(module, nullptr);
		CaptureStdout();
		DBGTOOL_Print(module, 2, "defaults");
		EXPECT_EQ(GetCapturedStdout(), "14:03:07: <Udp><2> defaults\n");
		DBGTOOL_Release(module);
		EXPECT_NE(ReadLog().find("defaults"), std::string::npos);
	});
}

TEST_F(LogTest, RecordsOfManyThreadsAllReachTheFile)
{
	Fresh([&] {
		SetThreshold("Stdout", 0);
		DbgModule* module = DBGTOOL_Init("Udp");
		ASSERT_NE(module, nullptr);
		std::vector<std::thread> threads;
		for (int t = 0; t < 4; ++t) {
			// The counter is captured by value because the loop goes on changing it while the
			// thread runs.
			threads.emplace_back([module, t] {
				for (int i = 0; i < 500; ++i) {
					DBGTOOL_Print(module, 2, "thread %d record %d", t, i);
				}
			});
		}
		for (auto& thread : threads) {
			thread.join();
		}
		// The module is released after the joins, since a record printed on a released module
		// would be dropped and the total would fall short.
		DBGTOOL_Release(module);
		const std::string file = ReadLog();
		EXPECT_EQ(Count(file, " record "), 2000u);
		// 4 threads with 500 records make 2000. The equal number of line feeds shows that no
		// record was broken up or left without its end.
		EXPECT_EQ(Count(file, "\n"), 2000u);
	});
}

TEST_F(LogTest, ProcessExitWritesQueuedRecordsAndFlushesTheFile)
{
	Fresh([&] {
		const pid_t child = fork();
		ASSERT_GE(child, 0);
		if (child == 0) {
			SetThreshold("Stdout", 0);
			DbgModule* module = DBGTOOL_Init("Udp");
			for (int i = 0; i < 200; ++i) {
				DBGTOOL_Print(module, 2, "exit record %d", i);
			}
			// std::exit runs the exit handlers, which _exit would skip, and these are what the
			// test depends on.
			std::exit(0); // never released: the exit itself must drain
		}
		int status = 0;
		// The file is read after the child has ended, since its last records are written during
		// the exit.
		ASSERT_EQ(waitpid(child, &status, 0), child);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
		const std::string content = ReadLog();
		EXPECT_EQ(Count(content, "exit record "), 200u);
		EXPECT_NE(content.find("exit record 199\n"), std::string::npos);
	});
}

TEST_F(LogTest, LevelsChangedInTheSettingsApplyAtTheNextReading)
{
	Fresh([&] {
		DbgModule* module = DBGTOOL_Init("Udp");
		ASSERT_NE(module, nullptr);
		CaptureStdout();
		// Level 5 is above the default module level of 4, so this record is dropped.
		DBGTOOL_Print(module, 5, "trace before");
		SetModule("Udp", "Log Level", 9);
		SetFormat("fmodule", 0);
		clock_.Advance(5); // one query interval
		// The settings are read again in the background, so the new level is waited for and not
		// expected at once.
		EXPECT_TRUE(rtest::WaitFor([&] { return module->level.load() == 9; }));
		DBGTOOL_Print(module, 5, "trace after");
		const std::string out = GetCapturedStdout();
		DBGTOOL_Release(module);
		EXPECT_EQ(out.find("trace before"), std::string::npos);
		// Five seconds after 14:03:07 the prefix shows 14:03:12, and the module name is gone
		// because its flag was switched off together with the level change.
		EXPECT_NE(out.find("14:03:12: <5> trace after"), std::string::npos) << out;
	});
}

TEST_F(LogTest, RegistrationsRacingWithRecordsStaySound)
{
	Fresh([&] {
		SetThreshold("Stdout", 0);
		DbgModule* keeper = DBGTOOL_Init("Keeper");
		ASSERT_NE(keeper, nullptr);
		std::vector<std::thread> threads;
		for (int t = 0; t < 4; ++t) {
			threads.emplace_back([t] {
				// Four threads share two names, so registrations and releases of the same module
				// overlap while the main thread keeps logging through another one.
				const std::string name = "M" + std::to_string(t % 2);
				for (int i = 0; i < 200; ++i) {
					DbgModule* module = DBGTOOL_Init(name.c_str());
					DBGTOOL_Print(module, 2, "%s record %d", name.c_str(), i);
					DBGTOOL_Release(module);
				}
			});
		}
		for (int i = 0; i < 400; ++i) {
			DBGTOOL_Print(keeper, 2, "keeper record %d", i);
		}
		for (auto& thread : threads) {
			thread.join();
		}
		DBGTOOL_Release(keeper);
		// Overlapping registrations of one name keep the library running, so
		// the file may still be buffered: let flush periods pass.
		EXPECT_TRUE(rtest::WaitFor([&] {
			// Five seconds is the default flush time, so each poll lets one more period pass
			// before the file is counted again.
			clock_.Advance(5);
			return Count(ReadLog(), "keeper record ") == 400u;
		}));
	});
}
