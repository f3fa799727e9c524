// Starting the main program again: separate arguments, a session of its own,
// no descriptors of ours.

#include "update/ProgramLauncher.h"

#include "TestFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

using update::StartDetached;
using updatetest::ReadFile;
using updatetest::TestFolder;
using updatetest::WriteFile;

namespace {

// Waits until the file has contents (10 s at most).
std::string AwaitFile(const std::string& path)
{
	for (int i = 0; i < 1000; ++i) {
		const std::string contents = ReadFile(path);
		if (!contents.empty() && contents.back() == '\n') {
			return contents;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return ReadFile(path);
}

} // namespace

TEST(UpdateProgramLauncher, PassesTheArgumentsAsTheyStand)
{
	TestFolder folder;
	// Records its arguments one a line, its session and its open descriptors.
	const std::string program = folder / "Quillmoor";
	WriteFile(program,
		"#!/bin/sh\n"
		"out=\"$(dirname \"$0\")/record\"\n"
		"for a in \"$@\"; do echo \"arg:$a\"; done > \"$out.part\"\n"
		"ls /proc/$$/fd | sort -n | tr '\\n' ' ' >> \"$out.part\"; echo >> \"$out.part\"\n"
		"echo \"sid:$(cut -d' ' -f6 /proc/$$/stat) pid:$$\" >> \"$out.part\"\n"
		"mv \"$out.part\" \"$out\"\n",
		0755);
	// Without close-on-exec, and far above the descriptors the recording
	// shell opens for its own pipeline while it lists them.
	const int opened = open("/dev/null", O_RDONLY);
	ASSERT_GE(opened, 3);
	const int leaked = fcntl(opened, F_DUPFD, 57);
	close(opened);
	ASSERT_GE(leaked, 57);
	struct Case {
		std::vector<std::string> arguments;
		std::string recorded;
	};
	const Case cases[] = {
		{{"-launch"}, "arg:-launch\n"},
		{{"-launch", "-auto"}, "arg:-launch\narg:-auto\n"},
		{{"a b", "$(touch x)", ";"}, "arg:a b\narg:$(touch x)\narg:;\n"},
	};
	for (const Case& c : cases) {
		unlink((folder / "record").c_str());
		std::string reason;
		ASSERT_TRUE(StartDetached(program, c.arguments, reason)) << reason;
		const std::string record = AwaitFile(folder / "record");
		EXPECT_EQ(record.substr(0, c.recorded.size()), c.recorded);
		const std::string rest = record.substr(c.recorded.size());
		// 0 to 2 and the shell's own; never ours.
		EXPECT_EQ(rest.substr(0, rest.find('\n')).find(" " + std::to_string(leaked) + " "), std::string::npos) << rest;
		const size_t sid = rest.find("sid:");
		const size_t pid = rest.find(" pid:");
		ASSERT_NE(sid, std::string::npos);
		EXPECT_EQ(rest.substr(sid + 4, pid - sid - 4), rest.substr(pid + 5, rest.find('\n', pid) - pid - 5))
			<< "a session leader: " << rest;
	}
	EXPECT_FALSE(updatetest::Exists(folder / "x"));
	close(leaked);

	std::string reason;
	EXPECT_FALSE(StartDetached(folder / "missing", {"-launch"}, reason));
	EXPECT_NE(reason.find("missing"), std::string::npos) << reason;
}
