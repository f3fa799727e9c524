/*
 * Exercises atomic writing, committing a filled temporary file and size-limited reading on real
 * files in a temporary folder. Several write tests compare the folder listing as well as the
 * contents, so a leftover temporary file shows up as an extra name. Failures are checked through
 * the text that the optional reason argument receives.
 */
#include "platform/DataFile.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

class DataFiles : public ::testing::Test {
protected:
	std::vector<std::string> Names() const { return m_temp.Names(); }
	std::string File(const std::string& name) const { return m_temp.PathOf(name); }
	static mode_t ModeOf(const std::string& path)
	{
		struct stat st {};
		EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
		// Drops the file type bits, so the result compares directly with a plain mode.
		return st.st_mode & 07777;
	}

	// Must stand before m_folder, which is initialised from it: members are built in declaration
	// order.
	TempFolder m_temp;
	const std::string m_folder = m_temp.Path();
};

TEST_F(DataFiles, AtomicWriteSetsTheModeAndLeavesNoTemporaryFile)
{
	// This mask would cut 0755 to 0700 at creation, so a match shows that the mode is set
	// explicitly. The second round also changes the mode of an existing file.
	const mode_t oldMask = umask(077);
	const std::string path = File("Quillmoor.desktop");
	for (mode_t mode : {mode_t(0755), mode_t(0644)}) {
		ASSERT_TRUE(platform::WriteFileAtomically(path, "text", mode));
		EXPECT_EQ(ModeOf(path), mode) << "not cut by the umask";
	}
	// The mask belongs to the whole process, so it is put back before the test ends.
	umask(oldMask);
	EXPECT_EQ(ReadText(path), "text");
	EXPECT_EQ(Names(), std::vector<std::string>{"Quillmoor.desktop"});
}

TEST_F(DataFiles, WithoutAModeANewFileFollowsTheUmaskAndAnOldOneKeepsItsBits)
{
	const mode_t oldMask = umask(027);
	const std::string path = File("setting.ini");
	ASSERT_TRUE(platform::WriteFileAtomically(path, "first"));
	// 0666 with the bits of 027 taken away leaves 0640.
	EXPECT_EQ(ModeOf(path), mode_t(0640));
	// 0604 is not what the mask would give, so finding it after the second write shows the bits
	// were carried over to the new contents.
	ASSERT_EQ(chmod(path.c_str(), 0604), 0);
	ASSERT_TRUE(platform::WriteFileAtomically(path, "second"));
	umask(oldMask);
	EXPECT_EQ(ModeOf(path), mode_t(0604));
	EXPECT_EQ(ReadText(path), "second");
	EXPECT_EQ(Names(), std::vector<std::string>{"setting.ini"});
}

TEST_F(DataFiles, AtomicWriteIntoAMissingFolderFails)
{
	std::string reason;
	EXPECT_FALSE(platform::WriteFileAtomically(File("missing/Quillmoor.desktop"), "text", 0755, &reason));
	EXPECT_EQ(Names(), std::vector<std::string>{});
	EXPECT_EQ(reason,
		"cannot create a temporary file for " + File("missing/Quillmoor.desktop") + ": No such file or directory");
}

TEST_F(DataFiles, AtomicWriteOverAFolderKeepsIt)
{
	const std::string path = File("Quillmoor.desktop");
	// A file cannot be renamed over a directory, not even an empty one, so the write gets as far
	// as its last step and then has to remove its temporary file.
	ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
	std::string reason;
	EXPECT_FALSE(platform::WriteFileAtomically(path, "text", 0755, &reason));
	EXPECT_EQ(Names(), std::vector<std::string>{"Quillmoor.desktop"});
	EXPECT_EQ(reason.rfind("cannot rename " + path + ".tmp-", 0), 0u) << reason;
	EXPECT_NE(reason.find(" to " + path + ": Is a directory"), std::string::npos) << reason;
}

TEST_F(DataFiles, CommitOfAFilledTemporaryFileReplacesTheTarget)
{
	const std::string target = File("nodes.dat");
	const std::string temporary = target + ".new";
	WriteText(target, "old");
	const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, "new", 3), 3);
	// The call takes over the descriptor and closes it, so the test must not close it again.
	ASSERT_TRUE(platform::CommitTemporaryFile(fd, temporary, target));
	EXPECT_EQ(ReadText(target), "new");
	EXPECT_EQ(Names(), std::vector<std::string>{"nodes.dat"});
}

TEST_F(DataFiles, FailedCommitLeavesTheTemporaryFileAndTheTarget)
{
	const std::string target = File("nodes.dat");
	const std::string temporary = target + ".new";
	ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
	WriteText(target + "/inside", "kept");
	const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, "new", 3), 3);
	std::string reason;
	EXPECT_FALSE(platform::CommitTemporaryFile(fd, temporary, target, &reason));
	EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
	EXPECT_EQ(reason, "cannot rename " + temporary + " to " + target + ": Is a directory");
	// Unlike a failed WriteFileAtomically, a failed commit keeps the temporary file; removing it
	// stays with the caller.
	EXPECT_EQ(ReadText(temporary), "new");
	EXPECT_EQ(ReadText(target + "/inside"), "kept");
}

TEST_F(DataFiles, ReadsARegularFileUpToTheLimit)
{
	const std::string path = File("limit.dat");
	WriteText(path, "12345");
	// The old text shows that reading replaces the contents instead of appending. The limit is
	// inclusive: five bytes pass a limit of 5.
	std::string contents = "old";
	EXPECT_TRUE(platform::ReadDataFile(path, 5, contents));
	EXPECT_EQ(contents, "12345");
	WriteText(File("empty.dat"), "");
	EXPECT_TRUE(platform::ReadDataFile(File("empty.dat"), 5, contents));
	EXPECT_EQ(contents, "");
}

TEST_F(DataFiles, FilesThatCannotBeReadSayWhy)
{
	WriteText(File("large.dat"), "123456");
	// Nothing writes to this FIFO, so a plain blocking open for reading would hang the test
	// instead of failing it.
	ASSERT_EQ(mkfifo(File("fifo").c_str(), 0600), 0);
	struct Case {
		std::string path;
		std::string reason;
	} cases[] = {
		{File("missing.dat"), "cannot open " + File("missing.dat") + ": No such file or directory"},
		{File("large.dat"), File("large.dat") + " is larger than 5 bytes"},
		{File("fifo"), File("fifo") + " is no regular file"},
		{m_folder, m_folder + " is no regular file"},
	};
	for (const Case& c : cases) {
		std::string contents = "old";
		std::string reason;
		EXPECT_FALSE(platform::ReadDataFile(c.path, 5, contents, &reason)) << c.path;
		EXPECT_EQ(contents, "") << c.path;
		EXPECT_EQ(reason, c.reason);
	}
}

} // namespace
