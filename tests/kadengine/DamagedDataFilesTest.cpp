// A data file that is there but was not loaded is never overwritten: it is
// kept beside as "<name>.bad" before the new one is written, and the log
// says why it was not loaded. A FIFO or other special file in place of a
// data file neither blocks the node nor is read.

#include "DataFolderFixture.h"

#include "KadDebugLogCapture.h"
#include "kademlia/Indexed.h"
#include "kademlia/KadPreferences.h"
#include "platform/Clock.h"
#include "utils/FileTime.h"
#include "utils/TickCount.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using Kademlia::CIndexed;
using Kademlia::CKadPreferences;
using Kademlia::CUInt128;

namespace {

// Least significant byte first, so 0x01020304 becomes 04 03 02 01.
std::string U32(uint32 v)
{
	std::string out;
	for (int i = 0; i < 4; ++i) {
		out.push_back(char(v >> (8 * i)));
	}
	return out;
}

// Writes 16 bytes, chunk 0 first.
std::string Id(const CUInt128& id)
{
	std::string out;
	for (unsigned chunk = 0; chunk < 4; ++chunk) {
		out += U32(id.Get32BitChunk(chunk));
	}
	return out;
}

const CUInt128 OWN_ID(0x5151u);

using DamagedDataFiles = DataFolderTest;

TEST_F(DamagedDataFiles, PreferencesThatGaveNoIdAreKeptAside)
{
	// IP, two zero bytes, the ID and one more zero byte: 4 + 2 + 16 + 1 = 23, the size checked at
	// the end of each case.
	const std::string good = U32(0x01020304) + std::string(2, '\0') + Id(OWN_ID) + std::string(1, '\0');
	struct Case {
		const char* name;
		std::string content;
		bool kept;
	};
	// The truncated content stops 7 bytes into the ID. The zero id case has the full 23 bytes, so
	// only the ID's value can make it count as not loaded.
	const Case cases[] = {
		{"empty", "", true},
		{"truncated", good.substr(0, 13), true},
		{"zero id", U32(7) + std::string(19, '\0'), true},
		{"valid", good, false},
	};
	for (const Case& c : cases) {
		// A copy left by the previous case would otherwise hide a missing one, or fail the valid
		// case.
		std::filesystem::remove(PathOf("preferencesKad.dat.bad"));
		Put("preferencesKad.dat", c.content);
		CKadDebugLogCapture log;
		{
			// The inner scope destroys the object before the folder is checked, so anything its
			// destructor writes is already on disk.
			CKadPreferences prefs;
			EXPECT_EQ(prefs.IsFileNotLoaded(), c.kept) << c.name;
		}
		EXPECT_EQ(Exists("preferencesKad.dat.bad"), c.kept) << c.name;
		if (c.kept) {
			EXPECT_EQ(Content("preferencesKad.dat.bad"), c.content) << c.name;
			EXPECT_TRUE(log.Saw(wxT("preferencesKad.dat"))) << c.name << ": the log says why";
		}
		EXPECT_EQ(Content("preferencesKad.dat").size(), 23u) << c.name;
	}
}

TEST_F(DamagedDataFiles, IndexFilesThatWereNotLoadedAreKeptAside)
{
	// Expiry times in the files are compared with the clock, so it is fixed before they are
	// derived from it.
	platform::ScopedFakeClocks clocks(1000, 5000000);
	const uint32 future = KadTimeToFileTime(GetKadTimeSeconds() + 3600);
	const uint32 past = KadTimeToFileTime(GetKadTimeSeconds() - 10);
	struct Case {
		const char* name;
		const char* file;
		std::string content;
	};
	// The first three contents share one layout: version, expiry, owner ID, record count. They
	// differ from an acceptable header in one field each, so each refusal has a single cause. The
	// cut source file announces 3 entries and then ends.
	const Case cases[] = {
		{"keywords of another node", "key_index.dat", U32(3) + U32(future) + Id(CUInt128(0x77u)) + U32(0)},
		{"keywords of a newer version", "key_index.dat", U32(4) + U32(future) + Id(OWN_ID) + U32(0)},
		{"expired keywords", "key_index.dat", U32(3) + U32(past) + Id(OWN_ID) + U32(0)},
		{"damaged first keyword record", "key_index.dat",
			U32(3) + U32(future) + Id(OWN_ID) + U32(1) + Id(CUInt128(1u)) + U32(1) + Id(CUInt128(2u)) + U32(1)
				+ U32(future) + U32(0xFFFFFFFF) + std::string(40, '\x01')},
		{"sources cut short", "src_index.dat", U32(2) + U32(future) + U32(3)},
		{"load records of a newer version", "load_index.dat", U32(2) + U32(0) + U32(0)},
	};
	for (const Case& c : cases) {
		// One CIndexed handles all three files, so they are all cleared to leave the case's own
		// file as the sole input.
		for (const char* name : {"key_index.dat", "src_index.dat", "load_index.dat"}) {
			std::filesystem::remove(PathOf(name));
			std::filesystem::remove(PathOf(std::string(name) + ".bad"));
		}
		Put(c.file, c.content);
		// A new capture per case keeps an earlier case's message about the same file from
		// satisfying the check.
		CKadDebugLogCapture log;
		{
			CIndexed index(DataDir(), OWN_ID);
		}
		EXPECT_TRUE(log.Saw(wxString::FromUTF8(c.file))) << c.name << ": the log says why";
		EXPECT_EQ(Content(std::string(c.file) + ".bad"), c.content) << c.name;
		EXPECT_TRUE(Exists(c.file)) << c.name << ": the new file is written";
		// The others loaded (there were none) and need no copy.
		for (const char* name : {"key_index.dat", "src_index.dat", "load_index.dat"}) {
			if (std::string(name) != c.file) {
				EXPECT_FALSE(Exists(std::string(name) + ".bad")) << c.name << ": " << name;
			}
		}
	}
}

TEST_F(DamagedDataFiles, OnlyOneGenerationIsKept)
{
	Put("preferencesKad.dat", "first damage");
	{
		CKadPreferences prefs;
	}
	Put("preferencesKad.dat", "second damage");
	{
		CKadPreferences prefs;
	}
	EXPECT_EQ(Content("preferencesKad.dat.bad"), "second damage");
}

TEST_F(DamagedDataFiles, KeyIndexRemembersTheNodeIdItWasWrittenFor)
{
	platform::ScopedFakeClocks clocks(1000, 5000000);
	{
		CIndexed index(DataDir(), OWN_ID);
	}
	// The call is static and needs no CIndexed, so the owner can be learnt before an index is
	// opened with some ID.
	CUInt128 owner;
	ASSERT_TRUE(CIndexed::ReadKeyFileOwner(DataDir(), owner));
	EXPECT_EQ(owner, OWN_ID);
	clocks.AdvanceWallSeconds(2 * 86400);
	EXPECT_FALSE(CIndexed::ReadKeyFileOwner(DataDir(), owner)) << "an expired file names no owner";
	EXPECT_FALSE(CIndexed::ReadKeyFileOwner(DataDir() + wxT("absent/"), owner));
}

// Runs the loaders in a child process, so that a blocking open shows as a
// child that does not end.
bool LoadsWithoutBlocking(const wxString& dataDir)
{
	// The child works on its own copy of the settings, so loading them there does not change the
	// parent's.
	const pid_t child = fork();
	if (child == 0) {
		thePrefs::Load(dataDir);
		{
			CKadPreferences prefs;
			CIndexed index(dataDir, OWN_ID);
		}
		// Skips exit handlers and the flushing of output buffers inherited from the parent, which
		// could print the parent's text twice.
		_exit(0);
	}
	// Polls for about 10 s (200 times 50 ms). WNOHANG makes waitpid return at once while the child
	// still runs, so the test itself cannot hang on it.
	for (int i = 0; i < 200; ++i) {
		int status = 0;
		if (waitpid(child, &status, WNOHANG) == child) {
			return WIFEXITED(status) && WEXITSTATUS(status) == 0;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	kill(child, SIGKILL);
	// Collects the killed child, so that no zombie stays behind.
	waitpid(child, nullptr, 0);
	return false;
}

TEST_F(DamagedDataFiles, SpecialFilesNeitherBlockNorCountAsLoaded)
{
	const char* names[] = {"preferences.dat", "preferencesKad.dat", "key_index.dat", "src_index.dat",
		"load_index.dat"};
	for (const char* name : names) {
		// Opening a FIFO for reading normally waits for a writer, and none exists here.
		ASSERT_EQ(mkfifo(PathOf(name).c_str(), 0600), 0) << name;
	}
	EXPECT_TRUE(LoadsWithoutBlocking(DataDir()));
	for (const char* name : names) {
		if (std::string(name) == "preferences.dat") {
			continue; // never written, so never moved
		}
		struct stat info;
		ASSERT_EQ(stat(PathOf(std::string(name) + ".bad").c_str(), &info), 0) << name;
		// The FIFO itself must have been moved, not a regular file made in its place.
		EXPECT_TRUE(S_ISFIFO(info.st_mode)) << name;
		ASSERT_EQ(stat(PathOf(name).c_str(), &info), 0) << name;
		EXPECT_TRUE(S_ISREG(info.st_mode)) << name << ": written anew";
	}
}

} // namespace
