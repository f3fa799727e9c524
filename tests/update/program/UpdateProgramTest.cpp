// The update program as the main program starts it: a copy in a temporary
// installation folder beside a stand-in main program, HTTP and HTTPS
// servers on 127.0.0.1, and a fake main window listening on the real
// channel for the four messages.

#include "update/ScopedTempDir.h"
#include "update/FileMd5.h"
#include "update/LocalVersion.h"
#include "update/PackageDownload.h"
#include "update/UpdateCheck.h"

#include "FakeMainProgram.h"
#include "IsolatedRun.h"
#include "TestFolder.h"
#include "UpdateTestServer.h"
#include "ZipBuilder.h"

#include "ChildProcess.h"
#include "platform/InstanceLock.h"
#include "shared/UpdateChannel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <dirent.h>
#include <functional>
#include <memory>
#include <signal.h>
#include <string>
#include <vector>

using updatetest::Exists;
using updatetest::ReadFile;
using updatetest::Route;
using updatetest::TestFolder;
using updatetest::UpdateTestServer;
using updatetest::WriteFile;
using updatetest::ZipBuilder;

namespace {

// Plain ints, the type messageReceived hands over, so that they compare directly with
// Outcome::messages.
constexpr int kFound = UpdateChannel::UpdateFound;
constexpr int kNone = UpdateChannel::UpdateNone;
constexpr int kInstall = UpdateChannel::UpdateInstall;
constexpr int kFailed = UpdateChannel::UpdateFailed;
// The exit code after the dialog closed itself (its Cancel command).
constexpr int kDialogClosed = 2;
// No such process in the update program's process namespace.
const char kGonePid[] = "-pid=999999";

// The text opens with a UTF-8 byte order mark while its declaration names gb2312, so the program's
// reader has to cope with both. The arguments go in unescaped: a URL with "&" in it would break
// the XML.
std::string Description(const std::string& version, const std::string& md5, const std::string& packageUrl)
{
	return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<update>\r\n<version>" + version
		+ "</version>\r\n<md5>" + md5 + "</md5>\r\n<file_url>" + packageUrl
		+ "</file_url>\r\n<compress>zip</compress>\r\n</update>\r\n";
}

Route Body(const std::string& body, int status = 200)
{
	Route route;
	route.status = status;
	route.body = body;
	return route;
}

// `location` goes out as given, so a test may pass a whole URL or just a path, as the loop does.
// The short page in the body is what a client that does not follow the redirect gets in place of
// the file.
Route Redirect(const std::string& location)
{
	Route route;
	route.status = 302;
	route.location = location;
	route.body = "<html>moved</html>";
	return route;
}

// What one run of the update program did.
struct Outcome {
	// -1 stands until Run has waited for the program, so a run without a result matches neither 0
	// nor kDialogClosed.
	int exitCode = -1;
	std::vector<int> messages;
};

// Gives each test a folder tree, an HTTP and an HTTPS server and a listening channel that plays
// the main window. A test serves its routes, calls FreshInstall, and then either Run, which waits
// for the program's end, or Start and ServeUntil when it has to act while the program runs. What
// happened is then read from the messages, the exit code, the installation folder, debug.log and
// the servers' request lists.
class UpdateProgramTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		const std::string built = QUILL_BINARY_DIR "/bin/update";
		ASSERT_TRUE(Exists(built)) << built;
		for (const char* folder : {"install", "runtime", "tmp", "home", "config", "packages"}) {
			ASSERT_EQ(mkdir((m_root / folder).c_str(), 0700), 0);
		}
		// The program runs from this copy, so what it replaces or logs lies in the test's own tree
		// and not in the build's.
		WriteFile(Install("update"), ReadFile(built), 0755);
		// Set in the test process too, and before the channel listens: Environment() names the
		// same folder to the program, so both sides work with one runtime folder.
		m_runtime = std::make_unique<testsupport::ScopedEnv>("XDG_RUNTIME_DIR", m_root / "runtime");
		std::string skip;
		m_http = updatetest::StartTestServer(m_root / "http", false, skip);
		// Tried only once the first server is up, so `skip` keeps the first reason.
		m_https = m_http ? updatetest::StartTestServer(m_root / "https", true, skip) : nullptr;
		if (!skip.empty()) {
			GTEST_SKIP() << skip;
		}
		ASSERT_TRUE(m_http && m_https);
		std::string why;
		if (!updatetest::CanIsolate(why)) {
			ASSERT_FALSE(InCi()) << why;
			GTEST_SKIP() << why;
		}
		m_window = std::make_unique<UpdateChannel>();
		// The id holds the process number in its upper 32 bits and 77 in the lower ones: process
		// 1234 gives 5299989643341. Test processes running side by side thus listen under
		// different ids.
		ASSERT_TRUE(m_window->listen(uint64_t(getpid()) << 32 | 77));
		// The lambda writes into the fixture, so the channel must be gone before m_messages is.
		QObject::connect(m_window.get(), &UpdateChannel::messageReceived, [this](int message) { m_messages.push_back(message); });

		// The package of version 1.0.0.8: the new main program and a new file.
		m_package = m_root / "packages/new.zip";
		// The main program is packed without execute bits on purpose. The tests still expect mode
		// 0755 after the update, so that mode cannot come from the package.
		ASSERT_TRUE(ZipBuilder(m_package)
						.Add("Quillmoor", updatetest::FakeMainProgram("1.0.0.8"), 0100644)
						.Add("data/new.dat", "new")
						.Close());
		ASSERT_TRUE(update::GetFileMD5(m_package, m_packageMd5));
		// Both servers offer the same file, so one MD5 serves the http and the https descriptions.
		for (UpdateTestServer* server : {m_http.get(), m_https.get()}) {
			Route package;
			package.bodyFile = m_package;
			server->Serve("/new.zip", package);
		}
	}

	// m_messages is declared after m_window and would be destroyed first, leaving the connected
	// lambda a dead vector to write to. Closing the channel here avoids that order. It also runs
	// after a skipped SetUp, when the pointer may still be null, and reset() accepts that.
	void TearDown() override { m_window.reset(); }

	// With no argument the path ends in a slash: "install/".
	std::string Install(const std::string& below = "") const { return m_root / ("install/" + below); }

	// A fresh installation: the stand-in main program of version 1.0.0.7, an
	// old data file, and a service.ini naming the description.
	void FreshInstall(const std::string& descriptionUrl, bool caFile = true)
	{
		// restart-args and debug.log have to go as well: the tests take their presence and
		// contents as the work of the latest run. The copied update program stays, and service.ini
		// is written over below.
		update::RemoveRecursively(Install("Quillmoor"));
		update::RemoveRecursively(Install("data"));
		update::RemoveRecursively(Install("restart-args"));
		update::RemoveRecursively(Install("debug.log"));
		updatetest::WriteFakeMainProgram(Install("Quillmoor"), "1.0.0.7");
		mkdir(Install("data").c_str(), 0755);
		WriteFile(Install("data/nodes.dat"), "old nodes");
		// Without the UpdateCaFile line the program is not told of the test server's own CA, which
		// is how the case of a failing certificate is made.
		WriteFile(Install("service.ini"), "[Service]\nUpdateUrl=" + descriptionUrl + "\n"
				+ (caFile ? "UpdateCaFile=" + m_https->CaFile() + "\n" : std::string()));
	}

	std::vector<std::string> Environment() const
	{
		// TMPDIR, added below, is the folder TempFolderIsEmpty looks into, so leftovers of the
		// program show up there.
		std::vector<std::string> environment = e2e::OwnEnvironment();
		environment.push_back("XDG_RUNTIME_DIR=" + m_root / "runtime");
		environment.push_back("TMPDIR=" + m_root / "tmp");
		environment.push_back("HOME=" + m_root / "home");
		environment.push_back("XDG_CONFIG_HOME=" + m_root / "config");
		environment.push_back("QT_QPA_PLATFORM=offscreen");
		return environment;
	}

	// Starts the update program with these switches.
	std::unique_ptr<e2e::ChildProcess> Start(const std::vector<std::string>& switches)
	{
		std::vector<std::string> command{Install("update")};
		command.insert(command.end(), switches.begin(), switches.end());
		e2e::ChildLaunch launch;
		// The child started here is the unshare wrapper, so its Pid() is not that of the update
		// program. A test that needs the latter has to look below it with DescendantsRunning.
		launch.arguments = updatetest::Isolated(command);
		launch.environment = Environment();
		launch.workingDirectory = m_root.Path();
		launch.errorFile = m_root / "update.err";
		auto process = std::make_unique<e2e::ChildProcess>(launch);
		std::string error;
		// EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and
		// this method returns one. A failed start is recorded, and the caller goes on with the
		// process object.
		EXPECT_TRUE(process->Start(error)) << error;
		return process;
	}

	// Serves the fake main window until `done` holds (60 s at most, or the
	// limit given).
	bool ServeUntil(const std::function<bool()>& done, qint64 limitMs = 60000)
	{
		QElapsedTimer clock;
		clock.start();
		// Events are handled in this thread, so the fake window can take messages only while this
		// loop turns. A test that blocked in a plain wait would not see them.
		while (!done() && clock.elapsed() < limitMs) {
			QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
			QThread::msleep(5);
		}
		// A last round picks up messages posted just before `done` came true, such as the one sent
		// right before the program ended.
		QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
		// Asked once more, so a condition met during the last round still counts. `done` is
		// therefore called again after it has held, and must bear that.
		return done();
	}

	Outcome Run(const std::vector<std::string>& switches, qint64 limitMs = 60000)
	{
		// Dropped before the start, so a table of cases can call Run repeatedly and each outcome
		// holds just its own messages.
		m_messages.clear();
		std::unique_ptr<e2e::ChildProcess> process = Start(switches);
		Outcome outcome;
		EXPECT_TRUE(ServeUntil([&] { return !process->IsRunning(); }, limitMs)) << "the update program did not end";
		// The process has normally ended by now, so the second allowed is only for collecting its
		// exit code. After a timeout the failure is already recorded and the outcome is still
		// returned.
		outcome.exitCode = process->WaitExit(e2e::ChildProcess::Wait(1000));
		outcome.messages = m_messages;
		return outcome;
	}

	std::string Window() const { return "-hwnd=" + std::to_string(m_window->id()); }

	bool TempFolderIsEmpty() const
	{
		DIR* dir = opendir((m_root / "tmp").c_str());
		int entries = 0;
		while (const dirent* entry = readdir(dir)) {
			// readdir lists "." and ".." even in an empty folder, so they are not counted.
			entries += std::string(entry->d_name) != "." && std::string(entry->d_name) != ".." ? 1 : 0;
		}
		closedir(dir);
		return entries == 0;
	}

	// Declared first and so destroyed last: the servers and the channel are gone before the folder
	// they were given.
	TestFolder m_root;
	std::unique_ptr<testsupport::ScopedEnv> m_runtime;
	std::unique_ptr<UpdateTestServer> m_http;
	std::unique_ptr<UpdateTestServer> m_https;
	std::unique_ptr<UpdateChannel> m_window;
	std::vector<int> m_messages;
	std::string m_package;
	std::string m_packageMd5;
};

} // namespace

TEST_F(UpdateProgramTest, RunsAsTheMainProgramStartsIt)
{
	m_http->Serve("/same.xml", Body(Description("1,0,0,7", m_packageMd5, m_http->Url("/new.zip"))));
	m_http->Serve("/newer.xml", Body(Description("1.0.0.8", m_packageMd5, m_http->Url("/new.zip"))));
	m_http->Serve("/wrong-md5.xml", Body(Description("1.0.0.8", std::string(32, 'f'), m_http->Url("/new.zip"))));
	// The description itself is fine here and only the package's address redirects. With /hop.xml
	// this shows the two rules apart: a redirect is followed for the description but not for the
	// package.
	m_http->Serve("/moved-package.xml", Body(Description("1.0.0.8", m_packageMd5, m_http->Url("/moved.zip"))));
	m_http->Serve("/moved.zip", Redirect(m_http->Url("/new.zip")));
	m_http->Serve("/missing-package.xml", Body(Description("1.0.0.8", m_packageMd5, m_http->Url("/missing.zip"))));
	m_http->Serve("/hop.xml", Redirect(m_http->Url("/newer.xml")));
	m_http->Serve("/loop.xml", Redirect("/loop.xml"));
	m_http->Serve("/empty.xml", Body(""));
	m_https->Serve("/newer.xml", Body(Description("1.0.0.8", m_packageMd5, m_https->Url("/new.zip"))));
	// A package of its own, so that the http server can tell whether it was asked for.
	m_https->Serve("/plain-package.xml", Body(Description("1.0.0.8", m_packageMd5, m_http->Url("/plain.zip"))));
	m_http->Serve("/plain.zip", [this] {
		Route package;
		package.bodyFile = m_package;
		return package;
	}());
	{
		const std::string evil = m_root / "packages/evil.zip";
		// The first two entries are ordinary ones, placed before the bad one, so a program that
		// unpacked straight into the installation would leave their traces. Its MD5 below is the
		// right one, so that the refusal comes from the entry's name and not from the checksum.
		ASSERT_TRUE(ZipBuilder(evil)
						.Add("Quillmoor", updatetest::FakeMainProgram("6.6.6.6"))
						.Add("data/nodes.dat", "evil nodes")
						.Add("../x", "outside")
						.Close());
		std::string md5;
		ASSERT_TRUE(update::GetFileMD5(evil, md5));
		Route package;
		package.bodyFile = evil;
		m_http->Serve("/evil.zip", package);
		m_http->Serve("/evil.xml", Body(Description("1.0.0.8", md5, m_http->Url("/evil.zip"))));
	}

	// One run and what it must leave behind. `caFile` comes last with a default, so only the row
	// that wants it false has to name it.
	struct Case {
		const char* name;
		std::string description;
		std::vector<std::string> extraSwitches;
		std::vector<int> messages;
		int exitCode;
		const char* installed;   // the version in place afterwards
		const char* restartArgs; // nullptr: not started again
		const char* logged;      // a part of the debug log; "" for none
		bool caFile = true;
	};
	// The exit codes follow one rule: a run that got as far as finding a newer version ends with
	// kDialogClosed, one that stopped earlier with 0. kInstall alone does not prove success, since
	// the row with the refused entry posts it too; `installed` tells. The path /none.xml is never
	// served and so stands for a missing description.
	const Case cases[] = {
		{"no update", m_http->Url("/same.xml"), {}, {kNone}, 0, "1.0.0.7", nullptr, ""},
		{"update installed", m_http->Url("/newer.xml"), {}, {kFound, kInstall}, kDialogClosed, "1.0.0.8", "-launch\n", ""},
		{"update installed, auto", m_http->Url("/newer.xml"), {"-auto"}, {kFound, kInstall}, kDialogClosed, "1.0.0.8",
			"-launch\n-auto\n", ""},
		{"description redirect followed", m_http->Url("/hop.xml"), {}, {kFound, kInstall}, kDialogClosed, "1.0.0.8",
			"-launch\n", ""},
		{"https end to end", m_https->Url("/newer.xml"), {}, {kFound, kInstall}, kDialogClosed, "1.0.0.8", "-launch\n", ""},
		{"wrong md5", m_http->Url("/wrong-md5.xml"), {}, {kFound, kFailed}, kDialogClosed, "1.0.0.7", nullptr,
			"文件MD5校验失败"},
		{"package redirect not followed", m_http->Url("/moved-package.xml"), {}, {kFound, kFailed}, kDialogClosed,
			"1.0.0.7", nullptr, "文件MD5校验失败"},
		{"package 404", m_http->Url("/missing-package.xml"), {}, {kFound, kFailed}, kDialogClosed, "1.0.0.7", nullptr,
			"文件MD5校验失败"},
		{"description 404", m_http->Url("/none.xml"), {}, {kFailed}, 0, "1.0.0.7", nullptr, "no update element"},
		{"empty description", m_http->Url("/empty.xml"), {}, {kFailed}, 0, "1.0.0.7", nullptr, "empty"},
		{"redirect loop bounded", m_http->Url("/loop.xml"), {}, {kFailed}, 0, "1.0.0.7", nullptr, "redirect"},
		{"https description, http package", m_https->Url("/plain-package.xml"), {}, {kFailed}, 0, "1.0.0.7", nullptr,
			"plain http"},
		{"https without the CA file", m_https->Url("/newer.xml"), {}, {kFailed}, 0, "1.0.0.7", nullptr, "certificate",
			false},
		// All or nothing: the old version stays and is started again.
		{"entry ../x refused", m_http->Url("/evil.xml"), {}, {kFound, kInstall}, kDialogClosed, "1.0.0.7", "-launch\n",
			"\"../x\""},
		{"url switch wins", m_http->Url("/none.xml"), {"--URL=" + m_http->Url("/same.xml")}, {kNone}, 0, "1.0.0.7",
			nullptr, ""},
		{"no window", m_http->Url("/newer.xml"), {"-hwnd=0"}, {}, kDialogClosed, "1.0.0.8", "-launch\n", ""},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// The servers are shared by the rows while the installation is made anew, so no row
		// depends on the one before it.
		FreshInstall(c.description, c.caFile);
		// As the main program passes them; later switches win.
		std::vector<std::string> switches{kGonePid, Window(), "-notify=0"};
		// Added at the end so that they override: "-hwnd=0" replaces the Window() switch before
		// it, and the program then has no window to post to.
		switches.insert(switches.end(), c.extraSwitches.begin(), c.extraSwitches.end());
		const Outcome outcome = Run(switches);
		EXPECT_EQ(outcome.messages, c.messages);
		EXPECT_EQ(outcome.exitCode, c.exitCode);
		EXPECT_EQ(update::GetLocalVersion(Install("Quillmoor")), c.installed);
		EXPECT_EQ(Exists(Install("restart-args")), c.restartArgs != nullptr);
		if (c.restartArgs != nullptr) {
			EXPECT_EQ(ReadFile(Install("restart-args")), c.restartArgs);
			EXPECT_EQ(updatetest::ModeOf(Install("Quillmoor")), 0755u);
		}
		const bool updated = std::string(c.installed) == "1.0.0.8";
		// True in every row: the good package has no such entry, and the refused one, which does,
		// must not get it in place.
		EXPECT_EQ(ReadFile(Install("data/nodes.dat")), "old nodes");
		EXPECT_EQ(Exists(Install("data/new.dat")), updated);
		EXPECT_FALSE(Exists(m_root / "x"));
		const std::string log = ReadFile(Install("debug.log"));
		// An empty `logged` is found in any text, so this passes by itself for those rows; the
		// next check then demands a log without failures.
		EXPECT_NE(log.find(c.logged), std::string::npos) << log;
		if (*c.logged == '\0') {
			EXPECT_EQ(updatetest::FailureLines(log), 0) << log;
		}
		EXPECT_TRUE(TempFolderIsEmpty());
	}
	// The https description's http package was never asked for.
	for (const std::string& path : m_http->Requests()) {
		// The requests of all rows are gathered in this list, so the check stands after the loop
		// and covers them together.
		EXPECT_NE(path, "/plain.zip");
	}
}

TEST_F(UpdateProgramTest, ASecondCopyEndsAtOnceAndPostsNothing)
{
	FreshInstall(m_http->Url("/newer.xml"));
	m_http->Serve("/newer.xml", Body(Description("1.0.0.8", m_packageMd5, m_http->Url("/new.zip"))));
	// The test process plays the first copy. The name has to be the one the update program locks:
	// under another name the program would find the newer version and carry out the update.
	platform::InstanceLock first("{FBCD391A-E1BD-4D68-AA1E-4FF815C26B80}");
	ASSERT_TRUE(first.TryLock());
	const Outcome outcome = Run({kGonePid, Window(), "-notify=0"});
	EXPECT_EQ(outcome.exitCode, 0);
	EXPECT_EQ(outcome.messages, std::vector<int>{});
	// No request at all shows that the copy gave up before its update check, not merely before
	// installing.
	EXPECT_EQ(m_http->Requests(), std::vector<std::string>{});
	EXPECT_EQ(update::GetLocalVersion(Install("Quillmoor")), "1.0.0.7");
}

TEST_F(UpdateProgramTest, TheSessionsEndCancelsTheDownload)
{
	Route stalled;
	stalled.body = std::string(500000, 'p');
	// The package never arrives whole, so the download is still open when the signal comes, and
	// the MD5 given in the description is never reached.
	stalled.stallAfter = 20000;
	m_http->Serve("/stalled.zip", stalled);
	m_http->Serve("/stalled.xml", Body(Description("1.0.0.8", m_packageMd5, m_http->Url("/stalled.zip"))));
	FreshInstall(m_http->Url("/stalled.xml"));
	m_messages.clear();
	// Message boxes on: a cancelled download shows none (one would wait for
	// a click that never comes).
	std::unique_ptr<e2e::ChildProcess> process = Start({kGonePid, Window()});
	ASSERT_TRUE(ServeUntil([&] {
		// Also ends when the program has stopped early, so that such a failure shows at the later
		// steps without waiting out the full limit.
		std::vector<std::string> requests = m_http->Requests();
		return !process->IsRunning() || (!requests.empty() && requests.back() == "/stalled.zip");
	}));
	std::vector<updatetest::ProcessInfo> update;
	ASSERT_TRUE(ServeUntil([&] {
		// The signal has to reach the update program and not the wrapper around it, so it is
		// looked up by its argv[0] below the started process. The number found is the one valid in
		// this process's namespace, which kill() needs.
		update = updatetest::DescendantsRunning(process->Pid(), Install("update"));
		return !update.empty();
	}));
	// The download has begun.
	ASSERT_TRUE(ServeUntil([&] { return !TempFolderIsEmpty(); }));
	ASSERT_EQ(kill(update.front().pid, SIGTERM), 0);
	ASSERT_TRUE(ServeUntil([&] { return !process->IsRunning(); }));
	// The code of a dialog that closed itself: SIGTERM is handled as an orderly end and does not
	// simply kill the program.
	EXPECT_EQ(process->WaitExit(e2e::ChildProcess::Wait(1000)), kDialogClosed);
	EXPECT_EQ(m_messages, (std::vector<int>{kFound, kFailed}));
	EXPECT_TRUE(TempFolderIsEmpty()) << "the partial download is removed";
	EXPECT_FALSE(Exists(Install("restart-args")));
	EXPECT_EQ(update::GetLocalVersion(Install("Quillmoor")), "1.0.0.7");
	// The log tells this end from other failures, which post the same kFailed.
	EXPECT_NE(ReadFile(Install("debug.log")).find("cancelled"), std::string::npos);
}

// A server that sends about one byte a second would hold the update program
// for minutes with the description and for days with a package: each ends
// within its own bound (and the time its program needs besides, loaded
// machines included), with its reason, and nothing is installed. The drip
// is a little faster than libcurl's low-speed floor (1 byte a second), so
// that floor never ends it.
namespace {

constexpr double kDripSeconds = 0.8;
constexpr qint64 kSlackMs = 30000;

// Whether a drip of `bytes` lasts beyond `limitSeconds` and the slack.
bool OutlastsTheLimit(size_t bytes, long limitSeconds)
{
	// The drip is reckoned as one byte every 0.8 s. For a limit of 60 s the bound is 60000 + 30000
	// = 90000 ms, so 113 bytes (90400 ms) outlast it and 112 (89600 ms) do not.
	return double(bytes) * kDripSeconds * 1000 > double(limitSeconds * 1000 + kSlackMs);
}

} // namespace

TEST_F(UpdateProgramTest, ADrippedDescriptionEndsWithinItsTime)
{
	Route drip = Body(Description("1.0.0.8", m_packageMd5, m_http->Url("/new.zip")));
	drip.dripSeconds = kDripSeconds;
	m_http->Serve("/drip.xml", drip);
	// Guards the test itself: a shorter description could arrive whole within the time allowed,
	// and the run would then prove nothing about the limit.
	ASSERT_TRUE(OutlastsTheLimit(drip.body.size(), update::kDescriptionTimeLimitSeconds));
	FreshInstall(m_http->Url("/drip.xml"));
	const Outcome outcome =
		Run({kGonePid, Window(), "-notify=0"}, update::kDescriptionTimeLimitSeconds * 1000 + kSlackMs);
	// No kFound comes first, because the version is known only once the description is complete.
	EXPECT_EQ(outcome.messages, std::vector<int>{kFailed});
	EXPECT_EQ(outcome.exitCode, 0);
	EXPECT_EQ(update::GetLocalVersion(Install("Quillmoor")), "1.0.0.7");
	EXPECT_FALSE(Exists(Install("restart-args")));
	const std::string log = ReadFile(Install("debug.log"));
	EXPECT_NE(log.find("the description did not come within 60 seconds"), std::string::npos) << log;
	// One request in all: the description is not tried a second time, and no package is asked for.
	EXPECT_EQ(m_http->Requests(), std::vector<std::string>{"/drip.xml"});
}

TEST_F(UpdateProgramTest, ADrippedPackageEndsWithinItsTime)
{
	Route drip;
	drip.bodyFile = m_package;
	// At 0.8 s a byte some 75 bytes arrive in 60 seconds, where the 4096 bytes a second named in
	// the log would make 245760.
	drip.dripSeconds = kDripSeconds;
	m_http->Serve("/drip.zip", drip);
	// The description comes at full speed and with the right MD5, so only the slow package can
	// stop this update.
	m_http->Serve("/newer.xml", Body(Description("1.0.0.8", m_packageMd5, m_http->Url("/drip.zip"))));
	// Whole, it would install.
	ASSERT_TRUE(OutlastsTheLimit(ReadFile(m_package).size(), update::kPackageRateWindowSeconds));
	FreshInstall(m_http->Url("/newer.xml"));
	// The run gets the rate window plus the slack, less than the whole drip would take, so ending
	// in time means the program itself broke off the download.
	const Outcome outcome = Run({kGonePid, Window(), "-notify=0"}, update::kPackageRateWindowSeconds * 1000 + kSlackMs);
	// kFound precedes the failure here, unlike with the dripped description, since the newer
	// version was already known when the download began.
	EXPECT_EQ(outcome.messages, (std::vector<int>{kFound, kFailed}));
	EXPECT_EQ(outcome.exitCode, kDialogClosed);
	EXPECT_EQ(update::GetLocalVersion(Install("Quillmoor")), "1.0.0.7");
	EXPECT_FALSE(Exists(Install("data/new.dat")));
	EXPECT_FALSE(Exists(Install("restart-args")));
	EXPECT_TRUE(TempFolderIsEmpty()) << "the partial download is removed";
	const std::string log = ReadFile(Install("debug.log"));
	EXPECT_NE(log.find("the package came slower than 4096 bytes a second over 60 seconds"), std::string::npos) << log;
}
