// Times in the index files are wall-clock seconds while the index keeps
// boot-based Kad seconds: a file must keep its meaning across a reboot.

#include "DataFolderFixture.h"
#include "IndexTestSupport.h"

#include "files/KadMemFile.h"
#include "kademlia/Indexed.h"
#include "platform/Clock.h"
#include "utils/FileTime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

using namespace indextest;
using Kademlia::CIndexed;

namespace {

// The two clocks start far apart, so a time written or read on the wrong one is off by 1699900000
// seconds and cannot pass by chance.
const uint64 BOOT = 100000;
const uint64 WALL = 1700000000;
const CUInt128 OWN_ID = Id(0x01020304, 0xA0B0C0D0);
const CUInt128 KEY = Id(7);
const CUInt128 FILE_ID = Id(8);
const CUInt128 SOURCE_FILE = Id(20);
const CUInt128 SOURCE_ID = Id(21);
const CUInt128 LOAD_KEY = Id(9);
const uint32 PUBLISHER = IP(1, 2, 3, 4);
const uint64 LOAD_SECONDS = 7200;

// The time fields of the three files, read back as stored.
struct StoredTimes {
	// The load file's header holds the time it was saved. The headers of the other two hold an
	// expiry for the whole file, next to the lifetime of the single record inside.
	uint32 loadSaveTime = 0;
	uint32 loadRecord = 0;
	uint32 sourceExpiry = 0;
	uint32 sourceLifetime = 0;
	uint32 keyExpiry = 0;
	uint32 keyLifetime = 0;
	uint32 lastPublish = 0;
};

class IndexFileTimeTest : public DataFolderTest {
protected:
	void SetUp() override
	{
		// The base fixture goes first, as it prepares the folder the index will use.
		DataFolderTest::SetUp();
		CKeyEntry::ResetGlobalPublishTracking();
	}

	// Building the index loads what the data folder holds, and destroying it writes the files
	// again. The tests use the lifetime of the returned pointer to control both.
	std::unique_ptr<CIndexed> Open() { return std::unique_ptr<CIndexed>(new CIndexed(DataDir(), OWN_ID)); }

	// One keyword entry with one publisher, one source and one load record,
	// published now; stopping the index writes them.
	void SaveOneOfEach()
	{
		// Destroyed when this function returns, so the files are complete once the caller goes on.
		// Files already in the folder would be loaded here first.
		auto index = Open();
		auto keyword = KeywordPublish(KEY, FILE_ID, wxT("a.avi"), 10, PUBLISHER);
		auto source = SourcePublish(SOURCE_FILE, SOURCE_ID, IP(5, 6, 7, 8), 4662, 4672);
		uint8 load = 0;
		ASSERT_TRUE(index->AddKeyword(KEY, keyword, FILE_ID, load));
		ASSERT_TRUE(index->AddSources(SOURCE_FILE, SOURCE_ID, source, load));
		// Takes a moment in Kad seconds and not a duration, so the current time is added.
		ASSERT_TRUE(index->AddLoad(LOAD_KEY, uint32(GetKadTimeSeconds() + LOAD_SECONDS)));
	}

	// A file's bytes, kept alive while a CKadMemFile reads them.
	struct FileBytes {
		// The reader points into bytes, and members are initialised in the order they are
		// declared, so bytes must stay declared before in. A copy of this struct would read from
		// the original's buffer.
		explicit FileBytes(const std::string& content) : bytes(content), in(Data(), uint32(bytes.size())) {}
		const byte* Data() const { return reinterpret_cast<const byte*>(bytes.data()); }
		const std::string bytes;
		CKadMemFile in;
	};

	// Expects exactly the records SaveOneOfEach writes.
	StoredTimes Stored() const
	{
		// Uses EXPECT because ASSERT cannot be used in a function that returns a value. Each read
		// moves the position on, so one field too many or too few upsets the checks after it.
		StoredTimes times;
		FileBytes loadFile(Content("load_index.dat"));
		CKadMemFile& load = loadFile.in;
		EXPECT_EQ(load.ReadUInt32(), 1u);
		times.loadSaveTime = load.ReadUInt32();
		EXPECT_EQ(load.ReadUInt32(), 1u);
		EXPECT_EQ(load.ReadUInt128(), LOAD_KEY);
		times.loadRecord = load.ReadUInt32();

		FileBytes srcFile(Content("src_index.dat"));
		CKadMemFile& src = srcFile.in;
		EXPECT_EQ(src.ReadUInt32(), 2u);
		times.sourceExpiry = src.ReadUInt32();
		EXPECT_EQ(src.ReadUInt32(), 1u);
		EXPECT_EQ(src.ReadUInt128(), SOURCE_FILE);
		EXPECT_EQ(src.ReadUInt32(), 1u);
		EXPECT_EQ(src.ReadUInt128(), SOURCE_ID);
		EXPECT_EQ(src.ReadUInt32(), 1u);
		times.sourceLifetime = src.ReadUInt32();

		FileBytes keyFile(Content("key_index.dat"));
		CKadMemFile& key = keyFile.in;
		EXPECT_EQ(key.ReadUInt32(), 3u);
		times.keyExpiry = key.ReadUInt32();
		// Of the three files, only this one also stores the index's own id.
		EXPECT_EQ(key.ReadUInt128(), OWN_ID);
		EXPECT_EQ(key.ReadUInt32(), 1u);
		EXPECT_EQ(key.ReadUInt128(), KEY);
		EXPECT_EQ(key.ReadUInt32(), 1u);
		EXPECT_EQ(key.ReadUInt128(), FILE_ID);
		EXPECT_EQ(key.ReadUInt32(), 1u);
		times.keyLifetime = key.ReadUInt32();
		EXPECT_EQ(key.ReadUInt32(), 1u); // names
		EXPECT_EQ(key.ReadString(true), wxT("a.avi"));
		key.ReadUInt32(); // popularity
		EXPECT_EQ(key.ReadUInt32(), 1u); // publishers
		EXPECT_EQ(key.ReadUInt32(), PUBLISHER);
		times.lastPublish = key.ReadUInt32();
		return times;
	}

	// The times SaveOneOfEach stores when run at wall time `wall`.
	static StoredTimes SavedAt(uint64 wall)
	{
		// Sources last 18000 seconds, keywords 86400. Since everything is published at the moment
		// of saving, a file's expiry equals that of its record. For WALL this gives 1700007200 for
		// the load record, 1700018000 for the source and 1700086400 for the keyword.
		StoredTimes times;
		times.loadSaveTime = uint32(wall);
		times.loadRecord = uint32(wall + LOAD_SECONDS);
		times.sourceExpiry = times.sourceLifetime = uint32(wall + 18000);
		times.keyExpiry = times.keyLifetime = uint32(wall + 86400);
		times.lastPublish = uint32(wall);
		return times;
	}

	// With a slack of 0 the times must be equal. The comparison is made in double, so a smaller
	// actual time does not wrap around as an unsigned difference would.
	static void ExpectTimes(const StoredTimes& actual, const StoredTimes& expected, uint32 slack = 0)
	{
		EXPECT_NEAR(actual.loadSaveTime, expected.loadSaveTime, slack);
		EXPECT_NEAR(actual.loadRecord, expected.loadRecord, slack);
		EXPECT_NEAR(actual.sourceExpiry, expected.sourceExpiry, slack);
		EXPECT_NEAR(actual.sourceLifetime, expected.sourceLifetime, slack);
		EXPECT_NEAR(actual.keyExpiry, expected.keyExpiry, slack);
		EXPECT_NEAR(actual.keyLifetime, expected.keyLifetime, slack);
		EXPECT_NEAR(actual.lastPublish, expected.lastPublish, slack);
	}
};

TEST_F(IndexFileTimeTest, SavedFilesHoldWallClockTimes)
{
	platform::ScopedFakeClocks clocks(0, BOOT);
	clocks.SetWallSeconds(WALL);
	SaveOneOfEach();
	ExpectTimes(Stored(), SavedAt(WALL));
}

TEST_F(IndexFileTimeTest, FileFromBeforeARebootKeepsTheRemainingLifetimes)
{
	{
		// The inner block ends the first pair of fake clocks before the second is set up, and the
		// index inside is already written by then.
		platform::ScopedFakeClocks clocks(0, BOOT);
		clocks.SetWallSeconds(WALL);
		SaveOneOfEach();
	}
	// An hour later, after a reboot: the boot clock restarted far below the
	// times the index held before.
	platform::ScopedFakeClocks clocks(0, 5000);
	clocks.SetWallSeconds(WALL + 3600);
	{
		// Closing this index rewrites the files, and those are what the test reads afterwards.
		auto index = Open();
		EXPECT_EQ(index->GetKeywordEntryCount(), 1u);
		EXPECT_EQ(index->GetSourceEntryCount(), 1u);
		EXPECT_EQ(index->GetLoadCount(), 1u);
	}
	// Written again from the loaded index, every time is what it was, with
	// the files' own expiry renewed from now.
	StoredTimes expected = SavedAt(WALL);
	// Only the three header times move with the new save. The record times and the last publish
	// stay as they were at WALL.
	expected.loadSaveTime = uint32(WALL + 3600);
	expected.sourceExpiry = uint32(WALL + 3600 + 18000);
	expected.keyExpiry = uint32(WALL + 3600 + 86400);
	ExpectTimes(Stored(), expected);
}

TEST_F(IndexFileTimeTest, LoadedEntriesExpireWhenTheirWallTimeComes)
{
	{
		platform::ScopedFakeClocks clocks(0, BOOT);
		clocks.SetWallSeconds(WALL);
		SaveOneOfEach();
	}
	// Closing the index in each round rewrites these files, so their first contents are kept and
	// put back before the next round.
	const std::string keyFile = Content("key_index.dat");
	const std::string sourceFile = Content("src_index.dat");
	// After the reboot the source has 18000 - 3600 seconds left.
	const struct {
		uint64 afterLoad;
		uint32 sources;
	} cases[] = {
		{14400 - 1, 1},
		{14400 + 1, 0},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.afterLoad);
		Put("key_index.dat", keyFile);
		Put("src_index.dat", sourceFile);
		// With Kad time at 10 and 14400 seconds left, the source has to expire at Kad second
		// 14410, far below the 118000 it had before the reboot.
		platform::ScopedFakeClocks clocks(0, 10);
		clocks.SetWallSeconds(WALL + 3600);
		auto index = Open();
		ASSERT_EQ(index->GetSourceEntryCount(), 1u);
		// The cases stay one second to either side of the limit and leave the exact moment open.
		clocks.AdvanceSeconds(c.afterLoad);
		index->Clean();
		EXPECT_EQ(index->GetSourceEntryCount(), c.sources);
		// The keyword has 86400 - 3600 = 82800 seconds left and outlasts both cases.
		EXPECT_EQ(index->GetKeywordEntryCount(), 1u);
	}
}

// Load records, sources and keywords run out in that order as the gap grows. At exactly 18000 and
// 86400 seconds the source and keyword files already count as expired.
TEST_F(IndexFileTimeTest, FilesPastTheirWallExpiryLoadNothing)
{
	// A boot clock far below the saved times, as after a reboot: only the
	// wall clock tells which files and records are out of date.
	const struct {
		uint64 wallLater;
		uint32 keywords;
		uint32 sources;
		uint32 loads;
	} cases[] = {
		{LOAD_SECONDS - 1, 1, 1, 1},
		{LOAD_SECONDS + 1, 1, 1, 0},
		{18000, 1, 0, 0},
		{86400, 0, 0, 0},
		{10 * 86400, 0, 0, 0},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.wallLater);
		for (const char* name : {"key_index.dat", "src_index.dat", "load_index.dat"}) {
			// Without this, saving would first load the previous round's files, rewritten when its
			// index closed, and the records would no longer be one of each.
			std::filesystem::remove(PathOf(name));
		}
		{
			platform::ScopedFakeClocks clocks(0, BOOT);
			clocks.SetWallSeconds(WALL);
			SaveOneOfEach();
		}
		platform::ScopedFakeClocks clocks(0, 60);
		clocks.SetWallSeconds(WALL + c.wallLater);
		CKeyEntry::ResetGlobalPublishTracking();
		auto index = Open();
		EXPECT_EQ(index->GetKeywordEntryCount(), c.keywords);
		EXPECT_EQ(index->GetSourceEntryCount(), c.sources);
		EXPECT_EQ(index->GetLoadCount(), c.loads);
		// The index goes before the reset, so its entries take their publishers out of the counts
		// while these still exist.
		index.reset();
		CKeyEntry::ResetGlobalPublishTracking();
	}
}

// Runs without fake clocks. Both clocks are read in whole seconds, so the offset between them may
// differ by one between two readings, and a small tolerance is needed.
TEST_F(IndexFileTimeTest, RoundTripOnTheRealClocksKeepsLifetimesWithinASecond)
{
	SaveOneOfEach();
	const StoredTimes first = Stored();
	EXPECT_NEAR(double(first.loadSaveTime), double(platform::WallTimeSeconds()), 2.0);
	// Loads the files and writes them straight back.
	Open().reset();
	// The wider slack is for the headers, which are renewed at each save. The records are held to
	// one second below.
	ExpectTimes(Stored(), first, 2);
	const StoredTimes second = Stored();
	EXPECT_NEAR(second.keyLifetime, first.keyLifetime, 1u);
	EXPECT_NEAR(second.sourceLifetime, first.sourceLifetime, 1u);
	EXPECT_NEAR(second.loadRecord, first.loadRecord, 1u);
	EXPECT_NEAR(second.lastPublish, first.lastPublish, 1u);
}

// The offset is WALL - 1000, so Kad second 0 becomes WALL - 1000. A result too large for the
// 32-bit field stops at its maximum instead of wrapping.
TEST(FileTime, ConvertsThroughTheOffsetBetweenTheClocks)
{
	platform::ScopedFakeClocks clocks(0, 1000);
	clocks.SetWallSeconds(WALL);
	const struct {
		uint64 kad;
		uint32 file;
	} cases[] = {
		{1000, uint32(WALL)},
		{1000 + 86400, uint32(WALL + 86400)},
		{0, uint32(WALL - 1000)},
		{0xFFFFFFFFull * 2, 0xFFFFFFFFu}, // beyond the field: clamped
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.kad);
		EXPECT_EQ(KadTimeToFileTime(c.kad), c.file);
	}
	EXPECT_EQ(FileTimeToKadTime(uint32(WALL)), 1000u);
	EXPECT_EQ(FileTimeToKadTime(uint32(WALL + 50)), 1050u);
	// Before the Kad clock started.
	EXPECT_EQ(FileTimeToKadTime(uint32(WALL - 1000)), 0u);
	// This lies long before the Kad clock started and would give a negative time, so it becomes 0.
	EXPECT_EQ(FileTimeToKadTime(5), 0u);
	EXPECT_EQ(FileTimeToKadTime(0), 0u);
}

// The offset is negative here, 100 - 5000 = -4900. Kad second 4000 would become -900 and is held
// at 0, while 5050 becomes 150.
TEST(FileTime, WallClockBehindTheKadClockClampsAtZero)
{
	platform::ScopedFakeClocks clocks(0, 5000);
	clocks.SetWallSeconds(100);
	EXPECT_EQ(KadTimeToFileTime(4000), 0u);
	EXPECT_EQ(KadTimeToFileTime(5050), 150u);
	EXPECT_EQ(FileTimeToKadTime(150), 5050u);
	// Going back adds 4900, which takes the largest file time beyond 32 bits, so Kad time has to
	// be 64 bits wide.
	EXPECT_EQ(FileTimeToKadTime(0xFFFFFFFFu), 0xFFFFFFFFull + 4900);
}

} // namespace
