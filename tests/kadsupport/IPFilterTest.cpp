/*
 * Takes CIPFilter from its files on disk to the answers of IsBlockedIP. The fixture makes a
 * temporary folder with "data" and "program" inside and points the settings at them; creating a
 * filter hands its load to a scheduler, and the result arrives only while the test's own thread
 * runs the event loop. Tests therefore create the filter, start the scheduler and then run the
 * loop until IsReady. They cover which addresses block, which files are read, written or unpacked,
 * when the engine is started, and what happens when the filter is deleted early.
 */
#include "utils/IPFilter.h"

#include "common/KadEventLoop.h"
#include "common/KadEventQueue.h"
#include "common/ThreadScheduler.h"
#include "common/ThreadTask.h"
#include "utils/KadEngineStarter.h"

#include "IPFilterTestSupport.h"
#include "KadDebugLogCapture.h"

#include <gtest/gtest.h>

#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ipfilter_test;
using namespace std::chrono_literals;

class WxEnvironment : public ::testing::Environment {
public:
	void SetUp() override { ASSERT_TRUE(wxInitialize()); }
	void TearDown() override { wxUninitialize(); }
};
// GoogleTest takes ownership of the environment, so it is not deleted here. The constant exists
// for its initialiser, which registers the environment before main runs the tests.
const ::testing::Environment* const g_wx = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

// The host's side: records engine starts and what the filter said then.
class FakeHost : public CKadEngineStarter {
public:
	// Questions the filter from inside the call, which proves that the new ranges were already in
	// force when the engine was told to start.
	void StartEngineWhenReady() override
	{
		++starts;
		if (filter) {
			blockedAtStart = filter->IsBlockedIP(NetIP(HostIP("1.2.3.4")));
			readyAtStart = filter->IsReady();
		}
	}

	// Not owned. While it is null, only the starts are counted.
	const CIPFilter* filter = nullptr;
	int starts = 0;
	bool blockedAtStart = false;
	bool readyAtStart = false;
};

class IPFilterTest : public ::testing::Test {
protected:
	// Both folders exist but are empty, so a test without files of its own loads no range.
	IPFilterTest()
	{
		folder.MakeFolder("data");
		folder.MakeFolder("program");
		settings.dataDir = folder.WxPath("data");
		settings.programDir = folder.WxPath("program");
	}

	// The load waits until the scheduler is started, which gives a test time to look at the
	// unloaded filter or change it.
	std::unique_ptr<CIPFilter> Make() { return std::make_unique<CIPFilter>(settings, host, &scheduler); }

	// A filter whose load has completed. A scheduler refuses a second load
	// while it still holds the first, so tests that load several times give
	// each load a scheduler of its own.
	std::unique_ptr<CIPFilter> Load() { return Load(scheduler); }
	std::unique_ptr<CIPFilter> Load(CThreadScheduler& on)
	{
		auto filter = std::make_unique<CIPFilter>(settings, host, &on);
		on.StartRunning();
		// Running the loop is what delivers the result; merely waiting would not make the filter
		// ready. EXPECT is used because ASSERT cannot leave a function that returns a value, so
		// after a timeout the filter comes back unready.
		EXPECT_TRUE(loop.RunUntil([&] { return filter->IsReady(); }, 20s));
		return filter;
	}

	static bool Blocked(const CIPFilter& filter, const char* ip) { return filter.IsBlockedIP(NetIP(HostIP(ip))); }

	// Members are destroyed in reverse order: the scheduler goes first and the folder last.
	// Filters are locals of the tests and are gone before either.
	FilterFolder folder;
	CIPFilterSettings settings;
	FakeHost host;
	CKadEventLoop loop;
	CThreadScheduler scheduler;
};

// A filter that is still loading blocks every address tried, so no contact slips through before
// the list is known. Once loaded without any list, the same addresses are open.
TEST_F(IPFilterTest, BlocksEverythingUntilLoadedThenNothingWhenEmpty)
{
	auto filter = Make();
	EXPECT_FALSE(filter->IsReady());
	for (const char* ip : {"0.0.0.0", "1.2.3.4", "255.255.255.255"}) {
		EXPECT_TRUE(Blocked(*filter, ip)) << ip;
	}
	scheduler.StartRunning();
	// The result is only taken over on the owning thread.
	std::this_thread::sleep_for(50ms);
	EXPECT_TRUE(Blocked(*filter, "1.2.3.4"));

	ASSERT_TRUE(loop.RunUntil([&] { return filter->IsReady(); }, 20s));
	for (const char* ip : {"0.0.0.0", "1.2.3.4", "255.255.255.255"}) {
		EXPECT_FALSE(Blocked(*filter, ip)) << ip;
	}
}

// The scheduler is not started, so the filter stays unloaded; being switched off must win over the
// blocking that this state brings.
TEST_F(IPFilterTest, SwitchedOffBlocksNothingEvenWhileLoading)
{
	settings.enabled = false;
	folder.Write("data/ipfilter.dat", "1.2.3.4 - 1.2.3.10 , 0 , x\n");
	auto filter = Make();
	EXPECT_FALSE(Blocked(*filter, "1.2.3.4"));
}

struct BlockCase {
	const char* name;
	std::string list;
	std::vector<const char*> blocked;
	std::vector<const char*> open;
};

void PrintTo(const BlockCase& c, std::ostream* os)
{
	*os << c.name;
}

class IPFilterBlocking : public IPFilterTest, public ::testing::WithParamInterface<BlockCase> {};

// Checks both sides of each range, as a list that blocked too much would pass a test of the
// blocked addresses alone.
TEST_P(IPFilterBlocking, BlocksExactlyTheRangesBelowTheLevel)
{
	folder.Write("data/ipfilter.dat", GetParam().list);
	auto filter = Load();
	for (const char* ip : GetParam().blocked) {
		EXPECT_TRUE(Blocked(*filter, ip)) << ip;
	}
	for (const char* ip : GetParam().open) {
		EXPECT_FALSE(Blocked(*filter, ip)) << ip;
	}
}

INSTANTIATE_TEST_SUITE_P(Lists, IPFilterBlocking,
	::testing::Values(
		BlockCase{"Boundaries", "1.2.3.4 - 1.2.3.10 , 100 , text\n", {"1.2.3.4", "1.2.3.7", "1.2.3.10"},
			{"1.2.3.3", "1.2.3.11", "4.3.2.1"}},
		BlockCase{"Level127BlocksNothing", "1.2.3.4 - 1.2.3.10 , 127 , text\n", {}, {"1.2.3.4", "1.2.3.10"}},
		BlockCase{"Level126Blocks", "1.2.3.4 - 1.2.3.10 , 126 , text\n", {"1.2.3.4", "1.2.3.10"}, {"1.2.3.11"}},
		BlockCase{"P2pForm", "text:1.2.3.4-1.2.3.10\n", {"1.2.3.4", "1.2.3.10"}, {"1.2.3.3", "1.2.3.11"}},
		BlockCase{"RangeOfTwoChunks", "10.0.0.0 - 10.0.200.0 , 0 , x\n",
			{"10.0.0.0", "10.0.191.255", "10.0.192.0", "10.0.200.0"}, {"9.255.255.255", "10.0.200.1"}},
		BlockCase{"WholeAddressSpace", "0.0.0.0 - 255.255.255.255 , 0 , all\n",
			{"0.0.0.0", "127.0.0.1", "200.1.2.3", "255.255.255.255"}, {}},
		BlockCase{"TopAndBottomAddresses", "0.0.0.0 - 0.0.0.0 , 0 , a\n255.255.255.255 - 255.255.255.255 , 0 , b\n",
			{"0.0.0.0", "255.255.255.255"}, {"0.0.0.1", "255.255.255.254"}},
		BlockCase{"ReversedRangeIsIgnored", "1.2.3.10 - 1.2.3.4 , 0 , x\n", {}, {"1.2.3.4", "1.2.3.7", "1.2.3.10"}},
		BlockCase{"MalformedLinesDoNotStopTheLoad", "junk\n1.2.3.4 - 1.2.3.10 , 0100 , x\n5.5.5.5 - 5.5.5.5 , 0 , y\n",
			{"5.5.5.5"}, {"1.2.3.4"}},
		BlockCase{"LaterLineOverridesEarlier", "1.0.0.0 - 1.0.0.255 , 0 , a\n1.0.0.16 - 1.0.0.31 , 150 , b\n",
			{"1.0.0.15", "1.0.0.32"}, {"1.0.0.16", "1.0.0.31"}}),
	[](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// The static list is applied after the main one, so its level 200 opens addresses 10 to 20 in the
// range that level 0 blocks. The neighbours 9 and 21 show that only the overlap changes.
TEST_F(IPFilterTest, StaticFileTakesPrecedenceWhereItsLevelDiffers)
{
	folder.Write("data/ipfilter.dat", "1.2.3.0 - 1.2.3.255 , 0 , wide\n");
	folder.Write("data/ipfilter_static.dat", "1.2.3.10 - 1.2.3.20 , 200 , keep open\n");
	auto filter = Load();
	EXPECT_TRUE(Blocked(*filter, "1.2.3.9"));
	EXPECT_FALSE(Blocked(*filter, "1.2.3.10"));
	EXPECT_FALSE(Blocked(*filter, "1.2.3.20"));
	EXPECT_TRUE(Blocked(*filter, "1.2.3.21"));
}

// What counts is whether the data list gave a range, not whether that range blocks: a reversed one
// blocks nothing but still keeps the program list from being read.
TEST_F(IPFilterTest, ProgramFolderListIsReadOnlyWhenTheDataFolderGivesNoRange)
{
	struct Case {
		const char* name;
		std::string dataList; // empty: no file
		bool useProgramDirFile;
		bool programRangeBlocked;
	};
	const Case cases[] = {
		{"no data list", "", true, true},
		{"data list of comments", "# nothing here\n", true, true},
		{"data list with a range", "9.9.9.9 - 9.9.9.9 , 0 , x\n", true, false},
		{"data list with only a reversed range", "9.9.9.9 - 9.9.9.1 , 0 , x\n", true, false},
		{"program copy not allowed", "", false, false},
	};
	folder.Write("program/ipfilter.dat", "7.7.7.0 - 7.7.7.255 , 0 , program\n");
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// Clears the list of the round before. In the first round there is none, and the failure
		// is ignored.
		std::remove(folder.PathOf("data/ipfilter.dat").c_str());
		if (!c.dataList.empty()) {
			folder.Write("data/ipfilter.dat", c.dataList);
		}
		settings.useProgramDirFile = c.useProgramDirFile;
		// Declared before the filter, so the filter is destroyed while its scheduler still exists.
		CThreadScheduler own;
		auto filter = Load(own);
		EXPECT_EQ(Blocked(*filter, "7.7.7.7"), c.programRangeBlocked);
	}
}

TEST_F(IPFilterTest, StaticFileHeaderIsWrittenOnlyWhenMissing)
{
	const std::string header =
		"# This file is used to store ipfilter-ranges that should\r\n"
		"# never be overwritten by Quillmoor. If you wish to keep a custom\r\n"
		"# set of ipfilter-ranges that take precedence over ipfilter-\r\n"
		"# ranges aquired through the auto-update functionality, then\r\n"
		"# place them in this file. Quillmoor will not change this file.";
	auto first = Load();
	EXPECT_EQ(folder.Read("data/ipfilter_static.dat"), header);
	// Only the static file is created; a missing ipfilter.dat stays missing.
	EXPECT_EQ(folder.List("data"), std::set<std::string>{"ipfilter_static.dat"});
	// The first filter is gone before the file is changed, so the second load alone meets the new
	// content.
	first.reset();

	const std::string mine = "2.2.2.2 - 2.2.2.2 , 0 , mine\n";
	folder.Write("data/ipfilter_static.dat", mine);
	CThreadScheduler own;
	auto second = Load(own);
	EXPECT_EQ(folder.Read("data/ipfilter_static.dat"), mine);
	EXPECT_TRUE(Blocked(*second, "2.2.2.2"));
}

// Each file read leaves its summary in the debug log, the plural chosen by
// the count; a missing file leaves none.
TEST_F(IPFilterTest, EachReadFileLeavesItsLoadSummary)
{
	struct Case {
		const char* name;
		// Null leaves the file out, which differs from a list that holds only comments: that one
		// is read and reports 0 ranges.
		const char* list;    // null: no file
		const char* summary; // after "Loaded "; null: no line
	};
	const Case cases[] = {
		{"one range", "1.2.3.4 - 1.2.3.4 , 0 , x\n", "1 IP-range from '%s'."},
		{"a reversed range still counts", "9.9.9.9 - 9.9.9.1 , 0 , x\n", "1 IP-range from '%s'."},
		{"two ranges and a malformed line", "junk\n1.1.1.1 - 1.1.1.1 , 0 , a\ntext:2.2.2.2-2.2.2.3\n",
			"2 IP-ranges from '%s'. 1 malformed line was discarded."},
		{"only malformed lines", "junk\nmore junk\n", "0 IP-ranges from '%s'. 2 malformed lines were discarded."},
		{"only comments", "# nothing\n", "0 IP-ranges from '%s'."},
		{"no file", nullptr, nullptr},
	};
	const wxString path = folder.WxPath("data/ipfilter.dat");
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		std::remove(folder.PathOf("data/ipfilter.dat").c_str());
		if (c.list) {
			folder.Write("data/ipfilter.dat", c.list);
		}
		// Must exist before the load, which writes the lines it collects.
		CKadDebugLogCapture log;
		CThreadScheduler own;
		auto filter = Load(own);
		std::vector<wxString> summaries;
		for (const wxString& line : log.Lines()) {
			// The static list leaves a summary too; the quoted path tells the two apart.
			if (line.Contains(wxT("[ip filter] Loaded ")) && line.Contains(wxT("'") + path + wxT("'"))) {
				// Drops everything up to the first ']' and the blank after it, leaving text that
				// starts with "Loaded".
				summaries.push_back(line.AfterFirst(']').Mid(1));
			}
		}
		if (!c.summary) {
			EXPECT_TRUE(summaries.empty());
			continue;
		}
		ASSERT_EQ(summaries.size(), 1u);
		wxString expected = wxT("Loaded ") + wxString::FromUTF8(c.summary);
		expected.Replace(wxT("%s"), path);
		EXPECT_EQ(summaries[0], expected);
		// The static list is read after it, header and all.
		EXPECT_TRUE(log.Saw(wxT("Loaded 0 IP-ranges from '") + folder.WxPath("data/ipfilter_static.dat") + wxT("'.")));
	}
}

// A data folder that does not exist must not be made just to hold the static file's header, and
// the program list still steps in.
TEST_F(IPFilterTest, MissingDataFolderIsNeitherReadNorCreated)
{
	settings.dataDir = folder.WxPath("absent");
	folder.Write("program/ipfilter.dat", "7.7.7.7 - 7.7.7.7 , 0 , program\n");
	auto filter = Load();
	EXPECT_FALSE(folder.Exists("absent"));
	EXPECT_TRUE(Blocked(*filter, "7.7.7.7"));
}

// With an empty folder setting, a path made by plain joining would be the bare "ipfilter.dat",
// which the working directory holds here as bait.
TEST_F(IPFilterTest, NoFolderGivenReadsNothingFromTheWorkingDirectory)
{
	folder.Write("ipfilter.dat", "1.2.3.4 - 1.2.3.4 , 0 , x\n");
	char previous[4096];
	ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
	ASSERT_EQ(chdir(folder.Path().c_str()), 0);
	settings.dataDir.clear();
	settings.programDir.clear();
	auto filter = Load();
	// The working directory belongs to the whole process, so it is restored before the checks, and
	// with EXPECT so that they still run.
	EXPECT_EQ(chdir(previous), 0);
	EXPECT_FALSE(Blocked(*filter, "1.2.3.4"));
	EXPECT_FALSE(folder.Exists("ipfilter_static.dat"));
}

TEST_F(IPFilterTest, StartsTheEngineOnceWhenAskedBeforeTheLoadEnds)
{
	folder.Write("data/ipfilter.dat", "1.2.3.4 - 1.2.3.4 , 0 , x\n");
	auto filter = Make();
	host.filter = filter.get();
	// Set before the scheduler starts, so the wish is in place when the load ends. Carrying it out
	// clears it, which keeps the start to a single one.
	filter->SetStartWhenReady(true);
	scheduler.StartRunning();
	ASSERT_TRUE(loop.RunUntil([&] { return filter->IsReady(); }, 20s));
	EXPECT_EQ(host.starts, 1);
	EXPECT_TRUE(host.readyAtStart);
	EXPECT_TRUE(host.blockedAtStart);
	EXPECT_FALSE(filter->GetStartWhenReady());
}

TEST_F(IPFilterTest, DoesNotStartTheEngineUnasked)
{
	auto filter = Load();
	EXPECT_EQ(host.starts, 0);
}

// The archive on disk is replaced by its text, so a later load finds a plain list. Each round
// writes its own archive over the text left by the one before.
TEST_F(IPFilterTest, PackedListsAreUnpackedOnDiskAndRead)
{
	struct Case {
		const char* name;
		std::string packed;
		std::string text;
		const char* blocked;
	};
	const std::string p2p = "Org:5.6.7.0-5.6.7.255\n";
	const std::string list = "8.8.4.0 - 8.8.4.255 , 0 , x\n";
	const Case cases[] = {
		{"zip with guardian.p2p", MakeZip({{"guardian.p2p", p2p, true}}), p2p, "5.6.7.128"},
		{"zip with ipfilter.dat", MakeZip({{"ipfilter.dat", list, false}}), list, "8.8.4.4"},
		{"gzip", Gzip(list), list, "8.8.4.4"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		folder.Write("data/ipfilter.dat", c.packed);
		CThreadScheduler own;
		auto filter = Load(own);
		EXPECT_TRUE(Blocked(*filter, c.blocked));
		EXPECT_EQ(folder.Read("data/ipfilter.dat"), c.text);
	}
}

TEST_F(IPFilterTest, DamagedArchiveKeepsTheUsersFile)
{
	const std::string zip = MakeZip({{"ipfilter.dat", GeneratedList(300), true}});
	// The end of a zip holds its directory of entries, so half the file cannot be unpacked.
	const std::string truncated = zip.substr(0, zip.size() / 2);
	folder.Write("data/ipfilter.dat", truncated);
	folder.Write("program/ipfilter.dat", "7.7.7.7 - 7.7.7.7 , 0 , program\n");
	auto filter = Load();
	EXPECT_EQ(folder.Read("data/ipfilter.dat"), truncated);
	EXPECT_TRUE(Blocked(*filter, "7.7.7.7")) << "an unreadable archive gives no range";
	EXPECT_EQ(folder.List("data"), (std::set<std::string>{"ipfilter.dat", "ipfilter_static.dat"}));
}

// No scheduler is passed, so the load goes to the process-wide one, which Start sets running after
// the filter has been created.
TEST_F(IPFilterTest, ProcessWideSchedulerRunsTheLoad)
{
	folder.Write("data/ipfilter.dat", "1.2.3.4 - 1.2.3.4 , 0 , x\n");
	CIPFilter filter(settings, host);
	CThreadScheduler::Start();
	ASSERT_TRUE(loop.RunUntil([&] { return filter.IsReady(); }, 20s));
	EXPECT_TRUE(Blocked(filter, "1.2.3.4"));
	EXPECT_FALSE(Blocked(filter, "1.2.3.5"));
}

// Queued after the filter's load: once it runs, the load has ended.
class MarkerTask : public CThreadTask {
public:
	// Keeps a reference only: the promise must outlive the task.
	explicit MarkerTask(std::promise<void>& ran) : CThreadTask(wxT("marker"), wxEmptyString), m_ran(ran) {}

protected:
	// A promise can be set only once; a second run of the task would throw.
	void Entry() override { m_ran.set_value(); }

private:
	std::promise<void>& m_ran;
};

TEST_F(IPFilterTest, DeletedBeforeItsLoadRanNothingArrives)
{
	folder.Write("data/ipfilter.dat", "1.2.3.4 - 1.2.3.4 , 0 , x\n");
	// Deletes the filter while the scheduler is still idle, so its load has not begun.
	Make().reset();
	std::promise<void> ran;
	scheduler.Queue(std::make_unique<MarkerTask>(ran));
	scheduler.StartRunning();
	ASSERT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
	// Checked without running the loop, as the loop would use up an event that had been queued by
	// mistake.
	EXPECT_TRUE(CKadEventQueue::IsEmpty());
	EXPECT_EQ(host.starts, 0);
}

class IPFilterDeletedDuringLoad : public IPFilterTest, public ::testing::WithParamInterface<bool> {};

// Quitting during a large load: the destructor stops the running load and
// waits for it (its file is closed when the destructor returns), the user's
// file is left as it was, and no result reaches the deleted filter.
TEST_P(IPFilterDeletedDuringLoad, StopsTheLoadAndReceivesNothing)
{
	const bool packed = GetParam();
	// Large enough that the load is still busy when the test notices the open file.
	const std::string list = GeneratedList(300000);
	const std::string content = packed ? Gzip(list) : list;
	folder.Write("data/ipfilter.dat", content);
	const std::string path = folder.PathOf("data/ipfilter.dat");

	auto filter = Make();
	// With a start asked for, a result that still got through would show as a start of the engine.
	filter->SetStartWhenReady(true);
	scheduler.StartRunning();
	const auto deadline = std::chrono::steady_clock::now() + 20s;
	bool loading = false;
	// Polls until the load holds the file open, so that the deletion falls in the middle of
	// reading and not before it. The deadline keeps a load that never opens the file from hanging
	// the test.
	while (!(loading = ProcessHasOpen(path)) && std::chrono::steady_clock::now() < deadline) {
		std::this_thread::yield();
	}
	ASSERT_TRUE(loading) << "the load never opened the file";
	filter.reset();

	EXPECT_FALSE(ProcessHasOpen(path));
	EXPECT_TRUE(CKadEventQueue::IsEmpty());
	// Gives a late event the chance to be delivered before the starts are counted.
	loop.RunFor(100ms);
	EXPECT_EQ(host.starts, 0);
	if (packed) {
		EXPECT_EQ(folder.Read("data/ipfilter.dat"), content);
	}
	// No temporary file of an interrupted unpacking may remain beside the two lists.
	EXPECT_EQ(folder.List("data"), (std::set<std::string>{"ipfilter.dat", "ipfilter_static.dat"}));
}

INSTANTIATE_TEST_SUITE_P(Lists, IPFilterDeletedDuringLoad, ::testing::Values(false, true),
	[](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "Gzip" : "Text"); });

// Reads the public list in its text form independently of the scanner.
struct PublicRange {
	uint32_t start;
	uint32_t end;
};

// A file that cannot be opened gives an empty list, which the caller catches by its count.
std::vector<PublicRange> ReadPublicList(const std::string& path)
{
	std::vector<PublicRange> ranges;
	std::FILE* file = std::fopen(path.c_str(), "r");
	if (!file) {
		return ranges;
	}
	char line[512];
	while (std::fgets(line, sizeof(line), file)) {
		unsigned a[4], b[4], level;
		// Nine conversions mean two full addresses and a level; anything less is reported as a
		// failure and not skipped, so the expected ranges cannot quietly shrink.
		if (std::sscanf(line, "%u.%u.%u.%u - %u.%u.%u.%u , %u", &a[0], &a[1], &a[2], &a[3], &b[0], &b[1], &b[2],
				&b[3], &level) == 9) {
			// Level 0 is below the blocking limit, which lets the test expect each range to block.
			EXPECT_EQ(level, 0u);
			ranges.push_back({(a[0] << 24) | (a[1] << 16) | (a[2] << 8) | a[3],
				(b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]});
		} else {
			ADD_FAILURE() << "unexpected line: " << line;
		}
	}
	std::fclose(file);
	return ranges;
}

TEST_F(IPFilterTest, PublicListLoadsCompletelyAndBlocksExactlyItsRanges)
{
	const std::string source = QUILL_TESTDATA_DIR "/ipfilter-public.dat";
	std::vector<PublicRange> ranges = ReadPublicList(source);
	// Stops at once if the file is missing or read in part, as the loops below would otherwise
	// pass with too few ranges.
	ASSERT_EQ(ranges.size(), 29665u);

	std::ifstream in(source, std::ios::binary);
	folder.Write("data/ipfilter.dat", std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
	auto filter = Load();

	// Every range blocks from its first to its last address...
	for (const PublicRange& r : ranges) {
		ASSERT_TRUE(filter->IsBlockedIP(NetIP(r.start))) << r.start;
		ASSERT_TRUE(filter->IsBlockedIP(NetIP(r.end))) << r.end;
		// Adding half the length to the start cannot overflow, whereas start + end can exceed 32
		// bits.
		ASSERT_TRUE(filter->IsBlockedIP(NetIP(r.start + (r.end - r.start) / 2))) << r.start;
	}
	// ...and the address just outside each joined run of ranges is open.
	std::sort(ranges.begin(), ranges.end(), [](const PublicRange& x, const PublicRange& y) { return x.start < y.start; });
	std::vector<PublicRange> runs;
	for (const PublicRange& r : ranges) {
		if (!runs.empty() && uint64_t(r.start) <= uint64_t(runs.back().end) + 1) {
			// A range may lie inside the run: after 10 to 50, a range of 20 to 30 must not pull
			// the end back to 30.
			runs.back().end = std::max(runs.back().end, r.end);
		} else {
			runs.push_back(r);
		}
	}
	for (const PublicRange& run : runs) {
		// The lowest address has no neighbour below and the highest none above; subtracting or
		// adding 1 there would wrap to the other end of the address space.
		if (run.start > 0) {
			ASSERT_FALSE(filter->IsBlockedIP(NetIP(run.start - 1))) << run.start - 1;
		}
		if (run.end < 0xFFFFFFFFu) {
			ASSERT_FALSE(filter->IsBlockedIP(NetIP(run.end + 1))) << run.end + 1;
		}
	}
}

} // namespace
