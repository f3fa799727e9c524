// The real main program, started from a temporary installation on an Xvfb
// display of its own, is replaced and started again by the real update
// program along the road of its update check: the check starts the update
// program, which finds a newer version, downloads and checks it, has the
// main program end, installs it and starts it with "-launch".

#include "update/FileMd5.h"
#include "update/FileVersionMarker.h"
#include "update/LocalVersion.h"

#include "IsolatedRun.h"
#include "TestFolder.h"
#include "UpdateTestServer.h"
#include "XvfbDisplay.h"
#include "ZipBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

using updatetest::Exists;
using updatetest::ReadFile;
using updatetest::Route;
using updatetest::TestFolder;
using updatetest::UpdateTestServer;
using updatetest::WriteFile;

namespace {

// A version of the same length that orders after `version`: its last digit
// below 9 goes up by one, the digits after it become 0.
std::string NextVersion(std::string version)
{
	for (size_t i = version.size(); i-- > 0;) {
		if (version[i] >= '0' && version[i] < '9') {
			++version[i];
			for (size_t k = i + 1; k < version.size(); ++k) {
				if (version[k] != '.') {
					version[k] = '0';
				}
			}
			return version;
		}
	}
	return std::string();
}

bool WaitFor(const std::function<bool()>& done, int seconds)
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
	while (!done()) {
		if (std::chrono::steady_clock::now() > deadline) {
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	return true;
}

} // namespace

TEST(UpdateRealProgram, TheUpdateCheckReplacesAndRestartsTheMainProgram)
{
	const std::string bin = QUILL_BINARY_DIR "/bin";
	ASSERT_TRUE(Exists(bin + "/Quillmoor") && Exists(bin + "/update")) << "both programs are built into " << bin;
	if (e2e::XvfbDisplay::Program().empty()) {
		ASSERT_FALSE(InCi()) << "needs Xvfb";
		GTEST_SKIP() << "needs Xvfb";
	}
	TestFolder root;
	for (const char* folder : {"home", "config", "data", "state", "cache", "runtime", "tmp", "scratch"}) {
		ASSERT_EQ(mkdir((root / folder).c_str(), 0700), 0);
	}
	// The installation: a copy of the build's.
	const std::string install = root / "install";
	std::filesystem::copy(bin, install, std::filesystem::copy_options::recursive);
	for (const char* stale : {"service.ini", "setting.ini", "debug.log"}) {
		std::filesystem::remove(install + "/" + stale);
	}

	// The new version: the same program, its version marker one step on.
	const std::string current = update::GetLocalVersion(install + "/Quillmoor");
	const std::string next = NextVersion(current);
	ASSERT_FALSE(next.empty()) << current;
	std::string program = ReadFile(install + "/Quillmoor");
	const std::string marker = QUILL_FILE_VERSION_MARKER + current + std::string(1, '\0');
	const size_t at = program.find(marker);
	ASSERT_NE(at, std::string::npos);
	program.replace(at, marker.size(), QUILL_FILE_VERSION_MARKER + next + std::string(1, '\0'));
	const std::string package = root / "package.zip";
	ASSERT_TRUE(updatetest::ZipBuilder(package).Add("Quillmoor", program, 0100755, true).Close());
	std::string md5;
	ASSERT_TRUE(update::GetFileMD5(package, md5));

	std::string skip;
	const std::unique_ptr<UpdateTestServer> started = updatetest::StartTestServer(root / "server", false, skip);
	if (!skip.empty()) {
		GTEST_SKIP() << skip;
	}
	ASSERT_TRUE(started);
	UpdateTestServer& server = *started;
	Route description;
	description.body = "<update><version>" + next + "</version><md5>" + md5 + "</md5><file_url>"
		+ server.Url("/package.zip") + "</file_url><compress>zip</compress></update>";
	server.Serve("/update.xml", description);
	Route packageRoute;
	packageRoute.bodyFile = package;
	server.Serve("/package.zip", packageRoute);
	// Every other service points at the discard port of loopback.
	WriteFile(install + "/service.ini",
		"[Service]\n"
		"EndpointUrl=http://127.0.0.1:9/virelle.asmx\n"
		"NatServer1=127.0.0.1:9\nNatServer2=127.0.0.1:9\n"
		"UpdateUrl="
			+ server.Url("/update.xml")
			+ "\n"
			  "CloudPlayUrl=http://127.0.0.1:9\nFreeChannelUrl=http://127.0.0.1:9\n"
			  "FreeChannelApiUrl=http://127.0.0.1:9\nPortalUrl=http://127.0.0.1:9/portal\n"
			  "HelpUrl=http://127.0.0.1:9/help\nHomeUrl=http://127.0.0.1:9/\n");

	std::string why;
	if (!updatetest::CanIsolate(why)) {
		ASSERT_FALSE(InCi()) << why;
		GTEST_SKIP() << why;
	}
	e2e::ChildLaunch launch;
	launch.arguments = updatetest::Isolated({install + "/Quillmoor"});
	std::string error;
	e2e::XvfbDisplay display;
	ASSERT_TRUE(display.Start(1024, 768, root / "scratch", error)) << error;
	launch.environment = {"PATH=" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"), "HOME=" + root / "home",
		"XDG_CONFIG_HOME=" + root / "config", "XDG_DATA_HOME=" + root / "data", "XDG_STATE_HOME=" + root / "state",
		"XDG_CACHE_HOME=" + root / "cache", "XDG_RUNTIME_DIR=" + root / "runtime", "TMPDIR=" + root / "tmp",
		"LANG=C.UTF-8", "DISPLAY=" + display.Name(), "QT_QPA_PLATFORM=xcb"};
	launch.workingDirectory = install;
	launch.errorFile = root / "programs.err";
	e2e::ChildProcess programs(launch);
	ASSERT_TRUE(programs.Start(error)) << error;

	// The first copy is the child of the namespace's first process; a copy
	// of it forked to start the update program is not.
	pid_t first = 0;
	ASSERT_TRUE(WaitFor(
		[&] {
			for (const auto& process : updatetest::DescendantsRunning(programs.Pid(), install + "/Quillmoor")) {
				if (process.arguments.empty() && updatetest::ParentOf(process.parent) == programs.Pid()) {
					first = process.pid;
				}
			}
			return first != 0 || !programs.IsRunning();
		},
		60))
		<< "the main program did not start";
	ASSERT_NE(first, 0) << ReadFile(root / "programs.err");

	// Replaced, and started again with "-launch".
	std::vector<updatetest::ProcessInfo> restarted;
	ASSERT_TRUE(WaitFor(
		[&] {
			restarted.clear();
			for (const auto& process : updatetest::DescendantsRunning(programs.Pid(), install + "/Quillmoor")) {
				if (!process.arguments.empty()) {
					restarted.push_back(process);
				}
			}
			return !restarted.empty() || !programs.IsRunning();
		},
		180))
		<< "not started again; requests: " << server.Requests().size() << "\n" << ReadFile(install + "/debug.log");
	ASSERT_EQ(restarted.size(), 1u);
	EXPECT_EQ(restarted.front().arguments, std::vector<std::string>{"-launch"});
	EXPECT_EQ(update::GetLocalVersion(install + "/Quillmoor"), next);
	EXPECT_EQ(updatetest::ModeOf(install + "/Quillmoor"), 0755u);
	const auto stillThere = updatetest::DescendantsRunning(programs.Pid(), install + "/Quillmoor");
	for (const auto& process : stillThere) {
		EXPECT_NE(process.pid, first) << "the old copy ended before its files were replaced";
	}
	const std::vector<std::string> requests = server.Requests();
	ASSERT_GE(requests.size(), 2u);
	EXPECT_EQ(requests[0], "/update.xml");
	EXPECT_EQ(requests[1], "/package.zip");
	// The restarted copy is the new one and runs its own check.
	EXPECT_TRUE(WaitFor([&] { return server.Requests().size() >= 3 || !programs.IsRunning(); }, 60));
	EXPECT_TRUE(programs.IsRunning());
	EXPECT_EQ(updatetest::FailureLines(ReadFile(install + "/debug.log")), 0) << ReadFile(install + "/debug.log");
}
