// The update after a newer version was found: download, MD5 check, the wait,
// the installation and the restart, against a real HTTP server, with the
// dialog and the main window stood in for.

#include "update/UpdateProcedure.h"
#include "shared/UpdateMessage.h"
#include "update/ScopedTempDir.h"
#include "update/DebugLog.h"
#include "update/FileMd5.h"
#include "update/LocalVersion.h"
#include "update/UpdateUi.h"

#include "FakeMainProgram.h"
#include "FakeProc.h"
#include "TestFolder.h"
#include "UpdateTestServer.h"
#include "ZipBuilder.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using update::UpdateJob;
using update::UpdateProcedure;
using updatetest::Exists;
using updatetest::ReadFile;
using updatetest::Route;
using updatetest::TestFolder;
using updatetest::UpdateTestServer;
using updatetest::ZipBuilder;

namespace {

// Events are kept as text with the kind in front ("box:", "label:", "post:"), so one comparison of
// string lists checks the kind, the content and the order of what the procedure did. The texts
// must match the procedure's own to the byte.
const char kBoxUnknown[] = "box:更新时发生未知错误";
const char kBoxMd5[] = "box:文件MD5校验失败，更新操作被终止!";
const char kChecking[] = "label:正在校验文件的MD5....";
const char kBoxStillRunning[] = "box:Quillmoor依旧在运行请手动关闭后更新";
const std::string kInstall = "post:" + std::to_string(update::WM_UPDATE_INSTALL);
const std::string kFailed = "post:" + std::to_string(update::WM_UPDATE_FAILED);

// Records what the procedure asks of the dialog and the main window.
class RecordingUi : public update::UpdateUi {
public:
	// The percentages are kept apart from the events, because their number depends on how the
	// download arrives and would make the event lists unpredictable. The hook runs while m_mutex
	// is held, so it must not call back into this object: Events() or Progress() from there would
	// lock the same mutex again.
	void SetProgress(int percent) override
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_progress.push_back(percent);
		if (m_onProgress) {
			m_onProgress(percent);
		}
	}
	void SetLabel(const std::string& text) override { Record("label:" + text); }
	// Returning from here stands for the user closing the box. Record has released the mutex by
	// the time the hook runs, so unlike m_onProgress this hook may call Events().
	void ShowMessage(const std::string& text) override
	{
		Record("box:" + text);
		if (m_onMessage) {
			m_onMessage();
		}
	}
	void Post(int message) override { Record("post:" + std::to_string(message)); }
	void Close() override { Record("close"); }

	std::vector<std::string> Events()
	{
		// A copy is handed out under the lock, since the procedure may still be adding events from
		// another thread, as in CancelDuringTheDownload.
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_events;
	}
	std::vector<int> Progress()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_progress;
	}
	// Both hooks run on the thread that runs the procedure. Setting them is not guarded by the
	// mutex, so set them before that thread starts.
	std::function<void(int)> m_onProgress;
	std::function<void()> m_onMessage; // after a box was closed

private:
	void Record(const std::string& event)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_events.push_back(event);
	}
	std::mutex m_mutex;
	std::vector<std::string> m_events;
	std::vector<int> m_progress;
};

class UpdateProcedureTest : public ::testing::Test {
protected:
	// Runs once, before the first test of this suite and so before the thread that one of them
	// starts.
	static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }

	void SetUp() override
	{
		// The empty "proc" folder serves as a process table in which nothing runs; "tmp" becomes
		// TMPDIR below, so that tests can look at what is left in it.
		ASSERT_EQ(mkdir((m_folder / "proc").c_str(), 0700), 0);
		ASSERT_EQ(mkdir((m_folder / "tmp").c_str(), 0700), 0);
		std::string skip;
		m_server = updatetest::StartTestServer(m_folder / "server", false, skip);
		// A filled `skip` means a tool is missing outside CI. A null server without it means
		// StartTestServer has already added the failure, and the assertion below only stops the
		// test.
		if (!skip.empty()) {
			GTEST_SKIP() << skip;
		}
		ASSERT_TRUE(m_server);
		update::DebugLog::SetFile(m_folder / "debug.log");
		m_tmp = std::make_unique<testsupport::ScopedEnv>("TMPDIR", m_folder / "tmp");

		const std::string package = m_folder / "new.zip";
		ASSERT_TRUE(ZipBuilder(package).Add("Quillmoor", updatetest::FakeMainProgram("1.0.0.8")).Close());
		// The MD5 is taken from the archive just built, so it fits whatever bytes the zip builder
		// wrote.
		ASSERT_TRUE(update::GetFileMD5(package, m_packageMd5));
		m_server->Serve("/new.zip", File(package));
		// The entry with the bad name comes last, so an installer that wrote entry by entry would
		// already have replaced the program and made data/x before reaching it. The MD5 given for
		// this package is the right one, which means the refusal has to come from the installation
		// and not from the MD5 check.
		const std::string evil = m_folder / "evil.zip";
		ASSERT_TRUE(ZipBuilder(evil)
						.Add("Quillmoor", updatetest::FakeMainProgram("6.6.6.6"))
						.Add("data/x", "x")
						.Add("../x", "outside")
						.Close());
		ASSERT_TRUE(update::GetFileMD5(evil, m_evilMd5));
		m_server->Serve("/evil.zip", File(evil));
	}

	// The log file is set for the whole process, so the path from SetUp must not stay in force for
	// later tests.
	void TearDown() override { update::DebugLog::SetFile(std::string()); }

	static Route File(const std::string& path)
	{
		Route route;
		route.bodyFile = path;
		return route;
	}

	// A fresh installation of version 1.0.0.7 and a job to update it from `url`.
	UpdateJob Job(const std::string& url, const std::string& md5)
	{
		const std::string install = m_folder / "install";
		// Clears what an earlier case in the same test left, above all restart-args: RestartArgs
		// would otherwise find the old file at once and report a restart that didn't happen.
		update::RemoveRecursively(install);
		mkdir(install.c_str(), 0755);
		updatetest::WriteFakeMainProgram(install + "/Quillmoor", "1.0.0.7");
		UpdateJob job;
		job.info = {"1.0.0.8", md5, url, "zip"};
		job.installFolder = install;
		job.mainExeName = "Quillmoor";
		job.launchArgs = {"-launch"};
		job.programs = {"Quillmoor", "update"};
		return job;
	}

	// Runs the procedure to its end; the sleeps it asked for are recorded.
	// Without a table of processes the main program is known gone.
	std::vector<std::string> Run(RecordingUi& ui, UpdateJob job)
	{
		// The folder is empty, so no name check finds a running copy and the installation goes
		// ahead without a box.
		return Run(ui, std::move(job), update::ProcessTable(m_folder / "proc"));
	}
	std::vector<std::string> Run(RecordingUi& ui, UpdateJob job, update::ProcessTable processes)
	{
		// The sleep function only notes the time asked for, so the pauses cost the tests nothing
		// and can be compared exactly. The procedure is destroyed when this method returns, so
		// callers see the folders as they are after its destructor.
		UpdateProcedure procedure(
			std::move(job), ui, [this](std::chrono::milliseconds time) { m_sleeps.push_back(time); },
			std::move(processes));
		procedure.Run();
		return ui.Events();
	}

	std::string RestartArgs(int seconds = 10)
	{
		const std::string path = m_folder / "install/restart-args";
		// The restarted program is a process of its own and may write its file after Run has
		// returned, hence the polling. With the default of 10 seconds this is up to 1000 looks, 10
		// ms apart.
		for (int i = 0; i < seconds * 100 && !Exists(path); ++i) {
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return ReadFile(path);
	}

	// Declared first and so destroyed last: the server, whose files lie in this folder, is stopped
	// before the folder object goes.
	TestFolder m_folder;
	std::unique_ptr<UpdateTestServer> m_server;
	std::unique_ptr<testsupport::ScopedEnv> m_tmp;
	std::string m_packageMd5;
	std::string m_evilMd5;
	// Collects the sleeps of every Run in a test and is not cleared in between.
	std::vector<std::chrono::milliseconds> m_sleeps;
};

} // namespace

TEST_F(UpdateProcedureTest, Outcomes)
{
	struct Case {
		const char* name;
		std::string path;
		std::string md5;
		bool notify;
		std::vector<std::string> events;
		const char* installed; // the version in place afterwards
		bool restarted;
	};
	const std::string upper = [this] {
		std::string text = m_packageMd5;
		for (char& c : text) {
			c = char(toupper(c));
		}
		return text;
	}();
	// The 302 answer has a body of its own. The procedure is expected to take that body as the
	// package, so the case ends at the MD5 check although the target of the redirect has the right
	// MD5.
	m_server->Serve("/moved.zip", [this] {
		Route route;
		route.status = 302;
		route.location = m_server->Url("/new.zip");
		route.body = "<html>moved</html>";
		return route;
	}());
	m_server->Serve("/empty.zip", Route());
	// Any complete HTTP answer, even a 404 or an empty body, counts as a download and fails at the
	// MD5 check, so the checking label comes first. Without a connection that label never appears
	// and the box tells of an unknown error. In both, the failure is posted before the box, and
	// `notify` off drops the box alone, not the post.
	const Case cases[] = {
		{"installed", "/new.zip", m_packageMd5, false, {kChecking, kInstall, "close"}, "1.0.0.8", true},
		{"upper-case md5", "/new.zip", upper, false, {kChecking, kInstall, "close"}, "1.0.0.8", true},
		{"wrong md5", "/new.zip", std::string(32, '0'), true, {kChecking, kFailed, kBoxMd5, "close"}, "1.0.0.7", false},
		{"wrong md5, boxes off", "/new.zip", std::string(32, '0'), false, {kChecking, kFailed, "close"}, "1.0.0.7", false},
		{"a redirect is not followed", "/moved.zip", m_packageMd5, true, {kChecking, kFailed, kBoxMd5, "close"}, "1.0.0.7",
			false},
		{"404", "/missing.zip", m_packageMd5, true, {kChecking, kFailed, kBoxMd5, "close"}, "1.0.0.7", false},
		{"empty body", "/empty.zip", m_packageMd5, true, {kChecking, kFailed, kBoxMd5, "close"}, "1.0.0.7", false},
		{"no connection", "http://127.0.0.1:1/new.zip", m_packageMd5, true, {kFailed, kBoxUnknown, "close"}, "1.0.0.7", false},
		{"no connection, boxes off", "http://127.0.0.1:1/new.zip", m_packageMd5, false, {kFailed, "close"}, "1.0.0.7",
			false},
		// Installed as a whole or not at all; the old version is started again.
		{"entry ../x", "/evil.zip", m_evilMd5, true, {kChecking, kInstall, "close"}, "1.0.0.7", true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		RecordingUi ui;
		// A path starting with "/" is put on the test server; anything else is already a full URL,
		// as in the cases without a connection.
		const std::string url = c.path[0] == '/' ? m_server->Url(c.path) : c.path;
		UpdateJob job = Job(url, c.md5);
		job.notify = c.notify;
		EXPECT_EQ(Run(ui, job), c.events);
		if (c.restarted) {
			EXPECT_EQ(RestartArgs(), "-launch\n");
		} else {
			EXPECT_FALSE(Exists(m_folder / "install/restart-args"));
		}
		EXPECT_EQ(update::GetLocalVersion(m_folder / "install/Quillmoor"), c.installed);
		// Seen from the install folder, "../x" would land here, one level up. The entry data/x has
		// a harmless name, but must be missing as well, since the package goes in as a whole or
		// not at all.
		EXPECT_FALSE(Exists(m_folder / "x"));
		EXPECT_FALSE(Exists(m_folder / "install/data/x"));
	}
	// All cases write to the same log, so it is read once after the loop, for one message each of
	// the MD5, installation and download failures.
	const std::string log = ReadFile(m_folder / "debug.log");
	EXPECT_NE(log.find("文件MD5校验失败"), std::string::npos) << log;
	EXPECT_NE(log.find("the package was not installed, the old version stays: the entry name \"../x\""), std::string::npos) << log;
	EXPECT_NE(log.find("package download failed"), std::string::npos) << log;
}

// A package server whose header never ends or drips: the log says so in our
// words, the old version stays and the temporary folder is left empty.
TEST_F(UpdateProcedureTest, HostileHeadersInstallNothing)
{
	Route endless;
	endless.endlessHeader = true;
	m_server->Serve("/endless.zip", endless);
	// The body is the good package with its right MD5, so only the slow header can make this case
	// fail. At one byte every 0.5 seconds it brings 2 bytes a second, far below the limit of 100
	// set for the job, and the limit's time of 2 seconds keeps the test short.
	Route dripped = File(m_folder / "new.zip");
	dripped.dripHeaderSeconds = 0.5;
	m_server->Serve("/dripped.zip", dripped);
	struct Case {
		const char* path;
		const char* logged;
	};
	const Case cases[] = {
		{"/endless.zip", "package download failed: the server's header is too long"},
		{"/dripped.zip", "package download failed: the server sent its header too slowly"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.path);
		RecordingUi ui;
		UpdateJob job = Job(m_server->Url(c.path), m_packageMd5);
		job.transfer.lowSpeedLimitBytes = 100;
		job.transfer.lowSpeedTimeSeconds = 2;
		EXPECT_EQ(Run(ui, job), (std::vector<std::string>{kFailed, kBoxUnknown, "close"}));
		EXPECT_EQ(update::GetLocalVersion(m_folder / "install/Quillmoor"), "1.0.0.7");
		EXPECT_FALSE(Exists(m_folder / "install/restart-args"));
		EXPECT_EQ(updatetest::Entries(m_folder / "tmp"), std::vector<std::string>{});
		const std::string log = ReadFile(m_folder / "debug.log");
		EXPECT_NE(log.find(c.logged), std::string::npos) << log;
	}
}

TEST_F(UpdateProcedureTest, RestartsWithTheGivenArgumentsAfterAPause)
{
	RecordingUi ui;
	UpdateJob job = Job(m_server->Url("/new.zip"), m_packageMd5);
	job.launchArgs = {"-launch", "-auto"};
	Run(ui, job);
	// The fake program writes one argument per line, so this shows the number and order of the
	// arguments as well as their text.
	EXPECT_EQ(RestartArgs(), "-launch\n-auto\n");
	// No process id to watch: one pause before the name check.
	EXPECT_EQ(m_sleeps, (std::vector<std::chrono::milliseconds>{update::kNameCheckInterval}));
	EXPECT_EQ(ui.Progress().back(), 100);
}

TEST_F(UpdateProcedureTest, AStillRunningMainProgramIsAlwaysAskedToClose)
{
	// The given process has ended, but another copy of this user runs until
	// the second box is closed. The box comes although boxes are off.
	updatetest::FakeProc proc;
	// Running under this user's id and listed under the main program's name, this process is what
	// the name check has to find.
	proc.Add(4343, "Quillmoor", getuid());
	RecordingUi ui;
	int boxes = 0;
	// Called as each box closes. The first time the process stays, so the procedure has to check
	// again and ask again; the second time it goes, and the installation may start.
	ui.m_onMessage = [&] {
		EXPECT_EQ(update::GetLocalVersion(m_folder / "install/Quillmoor"), "1.0.0.7") << "nothing replaced yet";
		if (++boxes == 2) {
			proc.Remove(4343);
		}
	};
	UpdateJob job = Job(m_server->Url("/new.zip"), m_packageMd5);
	job.notify = false;
	// The table holds only 4343, so this process counts as ended and the boxes can only come from
	// the name check.
	job.mainPid = 4242;
	EXPECT_EQ(Run(ui, job, proc.Table()),
		(std::vector<std::string>{kChecking, kInstall, kBoxStillRunning, kBoxStillRunning, "close"}));
	// Two boxes go with two pauses, one name check interval for each time the user was asked.
	EXPECT_EQ(m_sleeps,
		(std::vector<std::chrono::milliseconds>{update::kNameCheckInterval, update::kNameCheckInterval}));
	EXPECT_EQ(RestartArgs(), "-launch\n");
	EXPECT_EQ(update::GetLocalVersion(m_folder / "install/Quillmoor"), "1.0.0.8");
}

TEST_F(UpdateProcedureTest, CancelDuringTheDownload)
{
	Route stalled;
	stalled.body = std::string(200000, 'p');
	// 10000 of 200000 bytes arrive, which is 5 percent, and then the server falls silent. That is
	// enough for one progress report above zero, which the test waits for.
	stalled.stallAfter = 10000;
	m_server->Serve("/stalled.zip", stalled);
	RecordingUi ui;
	UpdateJob job = Job(m_server->Url("/stalled.zip"), m_packageMd5);
	job.transfer.lowSpeedTimeSeconds = 600; // only the cancel ends it soon
	std::string tempFolder;
	{
		UpdateProcedure procedure(job, ui, [](std::chrono::milliseconds) {}, update::ProcessTable(m_folder / "proc"));
		// A promise can be set only once and throws the second time, while progress may be
		// reported many times; the exchange on `told` lets just the first report through.
		std::promise<void> started;
		std::atomic<bool> told{false};
		ui.m_onProgress = [&](int percent) {
			if (percent > 0 && !told.exchange(true)) {
				started.set_value();
			}
		};
		std::thread thread([&] { procedure.Run(); });
		// Blocks until some of the body has arrived, so the cancel falls in the middle of the
		// transfer and download.bak must already exist.
		started.get_future().wait();
		tempFolder = procedure.TempFolder();
		EXPECT_TRUE(Exists(tempFolder + "/download.bak"));
		procedure.Cancel();
		// The thread uses `procedure`, so it has to end before the block does and the object is
		// destroyed. The checks on the folder come after the block for the same reason.
		thread.join();
	}
	// No box for a cancelled download, and the download is gone.
	EXPECT_EQ(ui.Events(), (std::vector<std::string>{kFailed, "close"}));
	EXPECT_FALSE(tempFolder.empty());
	EXPECT_FALSE(Exists(tempFolder));
}

TEST_F(UpdateProcedureTest, NoTemporaryFolderNoDownload)
{
	// Overrides the TMPDIR from SetUp with a folder that doesn't exist.
	const testsupport::ScopedEnv noFolder("TMPDIR", m_folder / "no-such-folder");
	char here[4096];
	ASSERT_NE(getcwd(here, sizeof here), nullptr);
	// A download that fell back to a bare file name would land in the working directory. Moving
	// that to the test folder puts such a file where the check for download.bak below looks.
	ASSERT_EQ(chdir(m_folder.Path().c_str()), 0);
	RecordingUi ui;
	const std::vector<std::string> events = Run(ui, Job(m_server->Url("/new.zip"), m_packageMd5));
	// Goes back before the other checks, because the working directory belongs to the whole
	// process and later tests depend on it.
	ASSERT_EQ(chdir(here), 0);
	EXPECT_EQ(events, (std::vector<std::string>{kFailed, kBoxUnknown, "close"}));
	EXPECT_FALSE(Exists(m_folder / "download.bak"));
	// The procedure has to give up before it contacts the server, not after a download it can't
	// store.
	EXPECT_EQ(m_server->Requests(), std::vector<std::string>{});
	EXPECT_NE(ReadFile(m_folder / "debug.log").find("no temporary folder"), std::string::npos);
}
