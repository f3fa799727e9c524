// Putting a zip package over an installation folder: all of it, with the
// right modes, or nothing.

#include "update/PackageInstaller.h"

#include "TestFolder.h"
#include "ZipBuilder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using update::PackageInstaller;
using updatetest::Exists;
using updatetest::ModeOf;
using updatetest::ReadFile;
using updatetest::TestFolder;
using updatetest::WriteFile;
using updatetest::ZipBuilder;

namespace {

// Every entry below a folder: its mode and, for a file, its contents.
std::map<std::string, std::string> Snapshot(const std::string& folder, const std::string& below = "")
{
	// Keys are paths below the first folder, such as "/data/nodes.dat". The recursion keeps that
	// folder and only lengthens the second argument, so inner entries can be merged as they are.
	// Two snapshots are equal only when names, modes and file contents all agree.
	std::map<std::string, std::string> entries;
	DIR* dir = opendir((folder + below).c_str());
	// A folder that cannot be opened counts as one without entries.
	if (dir == nullptr) {
		return entries;
	}
	while (const dirent* entry = readdir(dir)) {
		const std::string name = entry->d_name;
		if (name == "." || name == "..") {
			continue;
		}
		const std::string relative = below + "/" + name;
		const std::string path = folder + relative;
		struct stat st {};
		// lstat looks at a link itself, so a link to a folder is not descended into.
		lstat(path.c_str(), &st);
		if (S_ISDIR(st.st_mode)) {
			// The mode is written in decimal: 0755 gives "folder 493", and a file of mode 0644
			// holding "old nodes" gives "420 old nodes".
			entries[relative] = "folder " + std::to_string(st.st_mode & 07777);
			for (const auto& inner : Snapshot(folder, relative)) {
				entries.insert(inner);
			}
		} else {
			entries[relative] = std::to_string(st.st_mode & 07777) + " " + ReadFile(path);
		}
	}
	closedir(dir);
	return entries;
}

// Each test starts with a small installation: two programs, a data file and a settings file. It
// writes a package beside that folder, calls Run() and compares the folder with what it expects.
// The package lies outside Install(), so snapshots of the installation never contain it.
class PackageInstallerTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(mkdir(Install().c_str(), 0755), 0);
		ASSERT_EQ(mkdir((Install() + "/data").c_str(), 0755), 0);
		WriteFile(Install() + "/Quillmoor", "old main", 0755);
		WriteFile(Install() + "/update", "old update", 0755);
		WriteFile(Install() + "/data/nodes.dat", "old nodes");
		// No package here replaces this file, so it shows whether the user's own files survive an
		// update.
		WriteFile(Install() + "/setting.ini", "[Option]\nSkinName=3\n");
	}

	std::string Install() const { return m_root / "install"; }
	std::string Package() const { return m_root / "package.zip"; }

	bool Run(std::string& reason)
	{
		// A new installer for each run, so a case that fails leaves no state in it for the next.
		// The list names the programs, which get mode 0755 whatever the package says.
		PackageInstaller installer(Install(), {"Quillmoor", "update"});
		return installer.UnzipPackage(Package(), reason);
	}

	// Nothing of the work folder is left beside the programs.
	void ExpectNoWorkFolder()
	{
		// The search covers the whole relative path, so a work folder left deeper down is found
		// too.
		for (const auto& entry : Snapshot(Install())) {
			EXPECT_EQ(entry.first.find("/.update-"), std::string::npos) << entry.first;
		}
	}

	TestFolder m_root;
};

} // namespace

TEST_F(PackageInstallerTest, ReplacesWhatThePackageHoldsAndKeepsTheRest)
{
	ASSERT_TRUE(ZipBuilder(Package())
					.Add("Quillmoor", "new main", 0100644) // the zip's mode does not matter for the programs
					.Add("update", "new update", 0100600)
					.Folder("translations/")
					.Add("translations/quillmoor_zh.qm", "qm")
					.Add("data/nodes.dat", "new nodes", 0100666)
					.Add("data/extra/list.txt", "list") // its folders have no entries of their own
					.Add("tools/helper", "#!/bin/sh\n", 0100755)
					.Add("tools/update", "not the program", 0100600)
					.Close());
	std::string reason;
	ASSERT_TRUE(Run(reason)) << reason;

	EXPECT_EQ(ReadFile(Install() + "/Quillmoor"), "new main");
	EXPECT_EQ(ReadFile(Install() + "/update"), "new update");
	EXPECT_EQ(ModeOf(Install() + "/Quillmoor"), 0755u);
	EXPECT_EQ(ModeOf(Install() + "/update"), 0755u);
	EXPECT_EQ(ReadFile(Install() + "/data/nodes.dat"), "new nodes");
	// The package says 0666 here, but the file must not stay writable for everyone. For ordinary
	// files only the execute permission carries over: tools/helper comes with 0755 and keeps it.
	EXPECT_EQ(ModeOf(Install() + "/data/nodes.dat"), 0644u);
	EXPECT_EQ(ReadFile(Install() + "/data/extra/list.txt"), "list");
	EXPECT_EQ(ModeOf(Install() + "/translations"), 0755u);
	EXPECT_EQ(ReadFile(Install() + "/translations/quillmoor_zh.qm"), "qm");
	EXPECT_EQ(ModeOf(Install() + "/tools/helper"), 0755u);
	EXPECT_EQ(ModeOf(Install() + "/tools/update"), 0644u); // only the programs at the top
	EXPECT_EQ(ReadFile(Install() + "/setting.ini"), "[Option]\nSkinName=3\n");
	ExpectNoWorkFolder();
}

TEST_F(PackageInstallerTest, TheRunningUpdateProgramCanBeReplaced)
{
	// A running program's file is replaced by a new one, never written into:
	// the running copy keeps its own.
	const std::string program = Install() + "/update";
	ASSERT_EQ(unlink(program.c_str()), 0);
	// A copy of a real binary plays the update program, as the test needs a process that runs from
	// this very path.
	WriteFile(program, ReadFile("/bin/sleep"), 0755);
	const pid_t running = fork();
	if (running == 0) {
		// The 30 seconds outlast the installation. execl returns only on failure, and _exit then
		// ends the child without running the test program's exit handlers.
		execl(program.c_str(), "update", "30", static_cast<char*>(nullptr));
		_exit(127);
	}
	ASSERT_TRUE(ZipBuilder(Package()).Add("update", "new update").Close());
	std::string reason;
	EXPECT_TRUE(Run(reason)) << reason;
	EXPECT_EQ(ReadFile(program), "new update");
	// Signal 0 delivers nothing; it only asks whether the process exists.
	EXPECT_EQ(kill(running, 0), 0) << "the running copy goes on";
	// Killed and reaped, so that no process outlives the test.
	kill(running, SIGKILL);
	waitpid(running, nullptr, 0);
}

TEST_F(PackageInstallerTest, ARefusedPackageChangesNothing)
{
	struct Case {
		const char* name;
		std::function<void(ZipBuilder&)> build;
		const char* reason; // a part of the reason
	};
	// Several packages put good entries before the bad one. An installer that wrote while it read
	// would already have replaced Quillmoor by the time it met "../x" in the third place.
	const Case cases[] = {
		{"parent in the third entry",
			[](ZipBuilder& zip) { zip.Add("Quillmoor", "new").Add("data/a.dat", "a").Add("../x", "x"); }, "\"..\""},
		{"parent inside", [](ZipBuilder& zip) { zip.Add("data/../../x", "x"); }, "\"..\""},
		{"absolute", [](ZipBuilder& zip) { zip.Add("Quillmoor", "new").Add("/tmp/x", "x"); }, "absolute"},
		{"dot", [](ZipBuilder& zip) { zip.Add("./Quillmoor", "new"); }, "\".\""},
		{"empty component", [](ZipBuilder& zip) { zip.Add("data//x", "x"); }, "empty"},
		{"backslash", [](ZipBuilder& zip) { zip.Add("..\\x", "x"); }, "backslash"},
		{"control character", [](ZipBuilder& zip) { zip.Add("a\nb", "x"); }, "control"},
		{"invalid UTF-8", [](ZipBuilder& zip) { zip.Add("\xC0\xAF" "x", "x"); }, "UTF-8"},
		{"surrogate", [](ZipBuilder& zip) { zip.Add("\xED\xA0\x80", "x"); }, "UTF-8"},
		{"name too long", [](ZipBuilder& zip) { zip.Add(std::string(256, 'n'), "x"); }, "255"},
		{"symbolic link", [](ZipBuilder& zip) { zip.Add("Quillmoor", "new").Link("data/link", "/etc/passwd"); }, "symbolic"},
		{"fifo", [](ZipBuilder& zip) { zip.Add("data/pipe", "", 010644); }, "symbolic link or no regular"},
		{"twice", [](ZipBuilder& zip) { zip.Add("data/a.dat", "1").Add("data/a.dat", "2"); }, "twice"},
		{"file and folder of one name", [](ZipBuilder& zip) { zip.Add("data/a", "1").Folder("data/a/"); }, "twice"},
		{"password", [](ZipBuilder& zip) { zip.Add("Quillmoor", "new", 0100755, false, "secret"); }, "password"},
		{"no entries", [](ZipBuilder&) {}, "package"},
		// Refused when put into place: the earlier entries are taken back.
		{"file where a folder stands",
			[](ZipBuilder& zip) { zip.Add("Quillmoor", "new").Add("fresh/x", "x").Add("data", "a file"); }, "folder stands"},
		{"folder where a file stands", [](ZipBuilder& zip) { zip.Add("update", "new").Add("setting.ini/x", "x"); },
			"cannot make the folder"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const auto before = Snapshot(Install());
		{
			// The inner block ends the builder's life before the installer opens the file it
			// wrote.
			ZipBuilder zip(Package());
			c.build(zip);
			ASSERT_TRUE(zip.Close());
		}
		// Declared for each case, so the text of an earlier refusal cannot satisfy this one.
		std::string reason;
		EXPECT_FALSE(Run(reason));
		EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
		// Also catches additions: a "fresh" folder that was not taken back, or a forgotten work
		// folder, would be an extra key.
		EXPECT_EQ(Snapshot(Install()), before);
	}
}

TEST_F(PackageInstallerTest, DamagedDataIsRefused)
{
	const std::string contents(4000, 'q');
	// The large entry has to stand uncompressed in the package, because its bytes are searched for
	// below as they are.
	ASSERT_TRUE(ZipBuilder(Package()).Add("Quillmoor", "new").Add("data/big.dat", contents, 0100644, true).Close());
	std::string zip = ReadFile(Package());
	const size_t at = zip.find(contents);
	ASSERT_NE(at, std::string::npos);
	// One byte changes and the length stays, so the zip's structure remains readable and only the
	// entry's checksum disagrees. Quillmoor comes first and is intact, yet it must not be
	// installed either.
	zip[at + 100] = 'Q';
	WriteFile(Package(), zip);
	const auto before = Snapshot(Install());
	std::string reason;
	EXPECT_FALSE(Run(reason));
	EXPECT_NE(reason.find("damaged"), std::string::npos) << reason;
	EXPECT_EQ(Snapshot(Install()), before);

	// The download does not judge the HTTP status, so an error page can arrive here under the
	// package's name.
	for (const std::string& notZip : {std::string("<html>404</html>"), std::string()}) {
		WriteFile(Package(), notZip);
		EXPECT_FALSE(Run(reason));
		EXPECT_NE(reason.find("no zip"), std::string::npos) << reason;
		EXPECT_EQ(Snapshot(Install()), before);
	}
}

TEST(UpdatePackageEntryNames, Rule)
{
	struct Case {
		std::string name;
		bool accepted;
	};
	// 255 bytes is the longest component accepted; the refused packages above try 256. One slash
	// at the end marks a folder and is allowed, but "/" alone leaves no name before it.
	const Case cases[] = {
		{"Quillmoor", true},
		{"data/nodes.dat", true},
		{"translations/", true},
		{"a..b", true}, // only a whole ".." component leaves the folder
		{"数据/说明.txt", true},
		{std::string(255, 'n'), true},
		{"", false},
		{"/", false},
		{"..", false},
		{"../", false},
		{"a/..", false},
		{"a/./b", false},
		{"//x", false},
		{"a\\b", false},
		{"a\x7F", false},
		{"\xFF", false},
		{"\xF4\x90\x80\x80", false}, // beyond U+10FFFF
		{"\xE2\x82", false},        // cut short
	};
	for (const Case& c : cases) {
		std::string reason;
		EXPECT_EQ(PackageInstaller::IsAcceptableEntryName(c.name, reason), c.accepted) << '"' << c.name << "\" " << reason;
	}
}
