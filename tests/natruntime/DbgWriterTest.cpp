/*
 * Checks how the logging library names, fills, flushes, moves and closes its log files, judged
 * from the files on disk. Each test runs its body through Fresh and writes settings before the
 * first DBGTOOL_Init, so that the library starts with them. It then prints records, and reads the
 * files back after a release or by polling with WaitFor. Settings changed later take effect only
 * after clock_ is advanced, because the library works by that clock and not by real time.
 */
#include "LogTestFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace std::chrono_literals;

namespace {

// 1024 * 1024 bytes, exactly what a limitSize of 1 allows. A file holding this is at its limit
// before the first record arrives.
const std::string kOneMiB(1048576, 'x');

// Reads the file anew on each call, so it can serve as the condition that WaitFor polls.
bool Contains(const std::string& path, const std::string& text)
{
	return rtest::ReadFile(path).find(text) != std::string::npos;
}

} // namespace

class LogFileTest : public LogTest {
protected:
	// The suffix follows the complete name from LogFile, so index 2 gives that name plus
	// "_bak_2.log". The default date is the day on which the tests' clock starts.
	std::string Backup(int index, const char* date = "2014-05-13") const
	{
		return LogFile(date) + "_bak_" + std::to_string(index) + ".log";
	}
	// Needed where a test puts files in place before DBGTOOL_Init. A failed ASSERT leaves only
	// this helper, not the test that called it.
	void MakeFolder() const { ASSERT_EQ(system(("mkdir -p '" + LogFolder() + "'").c_str()), 0); }
};

TEST_F(LogFileTest, FullFileMovesToTheNextFreeBackupName)
{
	Fresh([&] {
		SetFile("limitSize", 1);
		SetFile("flushTime", 0);
		SetThreshold("Stdout", 0);
		MakeFolder();
		rtest::WriteFile(LogFile(), kOneMiB);
		// Takes index 1, so the search for a free name has to go on to 2 and must leave this file
		// untouched.
		rtest::WriteFile(Backup(1), "older backup");
		DbgModule* module = DBGTOOL_Init("Udp");
		ASSERT_NE(module, nullptr);
		DBGTOOL_Print(module, 2, "first");
		DBGTOOL_Print(module, 2, "second");
		DBGTOOL_Release(module);
		EXPECT_EQ(rtest::ReadFile(Backup(1)), "older backup");
		const std::string moved = rtest::ReadFile(Backup(2));
		// rfind with position 0 matches only at the start: the old megabyte must lead the backup,
		// with "first" appended behind it.
		EXPECT_EQ(moved.rfind(kOneMiB, 0), 0u);
		EXPECT_NE(moved.find("first"), std::string::npos);
		EXPECT_EQ(ReadLog(), "14:03:07: <Udp><2> second\n");
		// The index used is written back to the settings, where a later start finds it.
		EXPECT_EQ(GetDword("Log\\Category\\File", "bakIndex"), 2u);
	});
}

TEST_F(LogFileTest, BackupIndexFromTheSettingsStaysInForce)
{
	Fresh([&] {
		SetFile("limitSize", 1);
		SetFile("flushTime", 0);
		// Counting goes on from the stored value: 5 + 1 = 6, although the names 1 to 5 are all
		// free.
		SetFile("bakIndex", 5);
		SetThreshold("Stdout", 0);
		MakeFolder();
		rtest::WriteFile(LogFile(), kOneMiB);
		DbgModule* module = DBGTOOL_Init("Udp");
		DBGTOOL_Print(module, 2, "after restart");
		DBGTOOL_Release(module);
		EXPECT_TRUE(rtest::FileExists(Backup(6)));
		EXPECT_FALSE(rtest::FileExists(Backup(1)));
		EXPECT_EQ(GetDword("Log\\Category\\File", "bakIndex"), 6u);
	});
}

TEST_F(LogFileTest, SizeLimitZeroNeverMovesTheFile)
{
	Fresh([&] {
		// Zero turns the limit off, so both records are appended to a file that already holds a
		// megabyte.
		SetFile("limitSize", 0);
		SetFile("flushTime", 0);
		SetThreshold("Stdout", 0);
		MakeFolder();
		rtest::WriteFile(LogFile(), kOneMiB);
		DbgModule* module = DBGTOOL_Init("Udp");
		DBGTOOL_Print(module, 2, "one");
		DBGTOOL_Print(module, 2, "two");
		DBGTOOL_Release(module);
		EXPECT_FALSE(rtest::FileExists(Backup(1)));
		EXPECT_EQ(ReadLog(), kOneMiB + "14:03:07: <Udp><2> one\n14:03:07: <Udp><2> two\n");
	});
}

TEST_F(LogFileTest, NewDateStartsANewFileAndTheBackupIndexAgain)
{
	Fresh([&] {
		SetFile("limitSize", 1);
		SetFile("flushTime", 0);
		SetFile("bakIndex", 5);
		SetThreshold("Stdout", 0);
		MakeFolder();
		rtest::WriteFile(LogFile("2014-05-14"), kOneMiB); // already full when the day begins
		DbgModule* module = DBGTOOL_Init("Udp");
		DBGTOOL_Print(module, 2, "day one");
		// The first record must be on disk before the clock moves, or it could land in the next
		// day's file.
		ASSERT_TRUE(rtest::WaitFor([&] { return Contains(LogFile(), "day one"); }));
		// A whole day leaves the time of day alone, hence 14:03:07 in the records of both dates.
		clock_.Advance(rtest::kDay);
		// The periodic check opens the new day's file; the full old one stays.
		ASSERT_TRUE(rtest::WaitFor([&] { return rtest::ProcessHasOpen(LogFile("2014-05-14")); }));
		// This record goes into the full file and is moved away with it as backup 1, so the next
		// one opens a fresh file.
		DBGTOOL_Print(module, 2, "day two a");
		DBGTOOL_Print(module, 2, "day two b");
		DBGTOOL_Release(module);
		EXPECT_EQ(ReadLog(), "14:03:07: <Udp><2> day one\n");
		EXPECT_TRUE(Contains(Backup(1, "2014-05-14"), "day two a"));
		// Index 6 would appear if the stored 5 were carried over to the new date.
		EXPECT_FALSE(rtest::FileExists(Backup(6, "2014-05-14")));
		EXPECT_EQ(ReadLog("2014-05-14"), "14:03:07: <Udp><2> day two b\n");
		EXPECT_EQ(GetDword("Log\\Category\\File", "bakIndex"), 1u);
	});
}

TEST_F(LogFileTest, FilesAreFlushedEveryFlushTimeSeconds)
{
	Fresh([&] {
		// flushTime is not set here, so the default applies; the step of 5 seconds below has to be
		// enough for it.
		SetThreshold("Stdout", 0);
		DbgModule* module = DBGTOOL_Init("Udp");
		DBGTOOL_Print(module, 2, "buffered");
		// The clock stands still: no flush period passes.
		EXPECT_FALSE(rtest::WaitFor([&] { return Contains(LogFile(), "buffered"); }, 1500ms));
		clock_.Advance(5);
		EXPECT_TRUE(rtest::WaitFor([&] { return Contains(LogFile(), "buffered"); }));
		DBGTOOL_Release(module);
	});
}

TEST_F(LogFileTest, FlushTimeAbove30IsTakenAs30)
{
	Fresh([&] {
		SetFile("flushTime", 100);
		SetThreshold("Stdout", 0);
		DbgModule* module = DBGTOOL_Init("Udp");
		DBGTOOL_Print(module, 2, "buffered");
		// With the cap at 30, second 29 must still show nothing and 29 + 1 = 30 must flush. An
		// uncapped 100 would fail the last check.
		clock_.Advance(29);
		EXPECT_FALSE(rtest::WaitFor([&] { return Contains(LogFile(), "buffered"); }, 1500ms));
		clock_.Advance(1);
		EXPECT_TRUE(rtest::WaitFor([&] { return Contains(LogFile(), "buffered"); }));
		DBGTOOL_Release(module);
	});
}

TEST_F(LogFileTest, FlushTimeZeroFlushesAfterEveryRecord)
{
	Fresh([&] {
		SetFile("flushTime", 0);
		SetThreshold("Stdout", 0);
		DbgModule* module = DBGTOOL_Init("Udp");
		DBGTOOL_Print(module, 2, "at once");
		EXPECT_TRUE(rtest::WaitFor([&] { return Contains(LogFile(), "at once"); }));
		DBGTOOL_Release(module);
	});
}

TEST_F(LogFileTest, SeparatedModuleWritesItsOwnFilesUntilSwitchedBack)
{
	Fresh([&] {
		SetFile("flushTime", 0);
		SetThreshold("Stdout", 0);
		SetModule("Udp", "Separated Log", 1);
		DbgModule* udp = DBGTOOL_Init("Udp");
		DbgModule* sdk = DBGTOOL_Init("NatSdk");
		ASSERT_NE(udp, nullptr);
		ASSERT_NE(sdk, nullptr);
		// A separated module gets a folder and a file prefix of its own name.
		const std::string own = LogFolder() + "/Udp/Udp-2014-05-13.log";
		DBGTOOL_Print(udp, 2, "own record");
		DBGTOOL_Print(sdk, 2, "common record");
		ASSERT_TRUE(rtest::WaitFor([&] { return Contains(own, "own record"); }));

		SetModule("Udp", "Separated Log", 0);
		clock_.Advance(5); // one query interval
		int probe = 0;
		// The new setting is picked up some time after the clock step, so probes are repeated
		// until one reaches the common file. Earlier ones may still go to the module's own file.
		EXPECT_TRUE(rtest::WaitFor([&] {
			DBGTOOL_Print(udp, 2, "probe %d", probe++);
			return Contains(LogFile(), "probe");
		}));
		EXPECT_FALSE(rtest::ProcessHasOpen(own)) << "switched off: its own file is closed";
		DBGTOOL_Release(udp);
		DBGTOOL_Release(sdk);
		EXPECT_FALSE(Contains(own, "common record"));
		EXPECT_TRUE(Contains(LogFile(), "common record"));
		EXPECT_FALSE(Contains(LogFile(), "own record"));
	});
}

TEST_F(LogFileTest, LastReleaseClosesTheModulesOwnFile)
{
	Fresh([&] {
		SetFile("flushTime", 0);
		SetThreshold("Stdout", 0);
		SetModule("Udp", "Separated Log", 1);
		// A second module keeps the library in use, so releasing Udp closes its own file without
		// shutting down the common one.
		DbgModule* keeper = DBGTOOL_Init("Keeper");
		DbgModule* udp = DBGTOOL_Init("Udp");
		const std::string own = LogFolder() + "/Udp/Udp-2014-05-13.log";
		DBGTOOL_Print(udp, 2, "own record");
		ASSERT_TRUE(rtest::WaitFor([&] { return Contains(own, "own record"); }));
		EXPECT_TRUE(rtest::ProcessHasOpen(own));
		DBGTOOL_Release(udp);
		// Checked without waiting: the file must be closed by the time the release returns.
		EXPECT_FALSE(rtest::ProcessHasOpen(own));
		EXPECT_TRUE(rtest::ProcessHasOpen(LogFile())) << "the common file stays open";
		DBGTOOL_Release(keeper);
	});
}

TEST_F(LogFileTest, FileThresholdZeroClosesTheFileAtTheNextReading)
{
	Fresh([&] {
		SetFile("flushTime", 0);
		SetThreshold("Stdout", 0);
		DbgModule* module = DBGTOOL_Init("Udp");
		DBGTOOL_Print(module, 2, "before");
		ASSERT_TRUE(rtest::WaitFor([&] { return Contains(LogFile(), "before"); }));
		SetThreshold("File", 0);
		clock_.Advance(5);
		// Waiting for the close proves that the new threshold is in force before "after" is
		// printed; otherwise that record could still be written.
		ASSERT_TRUE(rtest::WaitFor([&] { return !rtest::ProcessHasOpen(LogFile()); }));
		DBGTOOL_Print(module, 2, "after");
		DBGTOOL_Release(module);
		EXPECT_EQ(ReadLog(), "14:03:07: <Udp><2> before\n");
	});
}

TEST_F(LogFileTest, LongFolderAndPrefixStillNameTheFile)
{
	Fresh([&] {
		std::string folder = temp_ / "long";
		while (folder.size() < 259) {
			folder += "/abcdefghij";
		}
		// The loop adds 11 characters at a time and may overshoot, so the path is cut to exactly
		// 259.
		folder.resize(259);
		const std::string prefix(31, 'p');
		REG_SetString("Log\\Category\\File", "folder", folder.c_str());
		REG_SetString("Log\\Category\\File", "namePrefix", prefix.c_str());
		SetThreshold("Stdout", 0);
		DbgModule* module = DBGTOOL_Init("Udp");
		DBGTOOL_Print(module, 2, "long name");
		DBGTOOL_Release(module);
		// The full path has 259 + 1 + 31 + 15 = 306 characters, and no part of it may be cut off.
		EXPECT_TRUE(Contains(folder + "/" + prefix + "-2014-05-13.log", "long name"));
	});
}
