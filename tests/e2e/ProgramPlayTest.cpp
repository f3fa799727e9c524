// Playing a found film starts the web engine inside the program, and
// nothing the engine does ends the program. The program searches its own
// Kad network (ProgramOnKadNetwork) for two published films and the user
// clicks 播放 on the first row.
//
// As root, as the README has the user run it, the engine runs without
// Chromium's sandbox (Chromium refuses root otherwise) and the program
// warns once. As an unprivileged user (nobody, with a copy of the install
// folder and user folders of its own) the sandbox stays on: the renderer
// runs in a user namespace of its own. A renderer killed during a play
// leaves the program running, and the next play starts a new one.

#ifdef QUILL_E2E_X11

#include "ProgramOnKadNetwork.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <thread>

using namespace kadnet;
using namespace e2e;
using Kademlia::CUInt128;

namespace {

const char kKeyword[] = "kingfisher";
const uid_t kNobody = 65534;
const gid_t kNoGroup = 65534;
// How long a play must leave the program running.
const std::chrono::seconds kPlayLife(15);
// The play window's size.
const int kPlayWidth = 800;
const int kPlayHeight = 600;
const char kRootWarning[] = "without Chromium's sandbox";

std::string ReadFile(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Process {
	pid_t parent = 0;
	std::string comm;
	std::string commandLine; // arguments joined by blanks
};

std::map<pid_t, Process> ProcessTable()
{
	std::map<pid_t, Process> table;
	DIR* proc = opendir("/proc");
	if (!proc) {
		return table;
	}
	while (dirent* entry = readdir(proc)) {
		const pid_t pid = pid_t(std::strtol(entry->d_name, nullptr, 10));
		if (pid <= 0) {
			continue;
		}
		const std::string base = std::string("/proc/") + entry->d_name;
		const std::string stat = ReadFile(base + "/stat");
		const size_t close = stat.rfind(')');
		if (close == std::string::npos || close + 4 > stat.size()) {
			continue;
		}
		Process process;
		// "pid (comm) state ppid ..."
		process.parent = pid_t(std::strtol(stat.c_str() + close + 4, nullptr, 10));
		process.comm = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
		process.commandLine = ReadFile(base + "/cmdline");
		for (char& c : process.commandLine) {
			c = c == '\0' ? ' ' : c;
		}
		table[pid] = process;
	}
	closedir(proc);
	return table;
}

// The program's web engine processes (QtWebEngineProcess, its comm cut to
// 15 characters), by pid.
std::map<pid_t, Process> WebEngineProcesses(pid_t program)
{
	const std::map<pid_t, Process> table = ProcessTable();
	std::map<pid_t, Process> found;
	for (const auto& [pid, process] : table) {
		if (process.comm != "QtWebEngineProc") {
			continue;
		}
		for (pid_t up = process.parent; up > 1;) {
			if (up == program) {
				found[pid] = process;
				break;
			}
			const auto parent = table.find(up);
			up = parent == table.end() ? 0 : parent->second.parent;
		}
	}
	return found;
}

// The renderers: forked by a zygote (whose command line they keep), they
// are the engine's processes below another engine process with none below
// them.
std::set<pid_t> Renderers(pid_t program)
{
	const std::map<pid_t, Process> engine = WebEngineProcesses(program);
	std::set<pid_t> parents;
	for (const auto& [pid, process] : engine) {
		parents.insert(process.parent);
	}
	std::set<pid_t> renderers;
	for (const auto& [pid, process] : engine) {
		if (engine.count(process.parent) && !parents.count(pid)) {
			renderers.insert(pid);
		}
	}
	return renderers;
}

// The process's namespace of that kind ("user", "pid").
std::string Namespace(pid_t pid, const char* kind)
{
	std::error_code error;
	return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + kind, error).string();
}

class ProgramPlayTest : public ProgramOnKadNetwork {
protected:
	// Two films under the keyword, so that the first row is one.
	void StartNetworkWithFilms()
	{
		std::mt19937 random(11);
		const std::vector<PublishedFile> films = {
			{IdWithTopByte(0x11, random), "Kingfisher River 1080p.mkv", 4700000000ull, 12},
			{IdWithTopByte(0x33, random), "翠鸟 Kingfisher 纪录片.mp4", 734003200, 7},
		};
		m_started = Clock::now();
		ASSERT_NO_FATAL_FAILURE(StartNetwork(KeywordId(kKeyword), films));
		ASSERT_NO_FATAL_FAILURE(Install());
	}

	// The main window once the keyword's search runs.
	std::optional<X11Window> SearchTheKeyword()
	{
		std::optional<X11Window> main = MainWindowOnceReady();
		if (!main) {
			return std::nullopt;
		}
		std::this_thread::sleep_until(m_started + kSettle);
		if (!SearchInProgram(*main, kKeyword)) {
			ADD_FAILURE() << m_refusals << " searches refused";
			return std::nullopt;
		}
		return main;
	}

	size_t PlayWindows()
	{
		size_t count = 0;
		for (const X11Window& window : m_x11->WindowsOf(m_window->Pid())) {
			count += window.width == kPlayWidth && window.height == kPlayHeight ? 1 : 0;
		}
		return count;
	}

	// Clicks 播放 on the first row until a new play window shows: the row
	// comes once the search has found the films.
	bool PlayFirstRow(const X11Window& main)
	{
		const size_t before = PlayWindows();
		const auto deadline = Clock::now() + Seconds(60);
		while (Clock::now() < deadline && m_window->IsRunning()) {
			m_windows->Click(main, kFirstPlayX, kFirstPlayY);
			const auto shown = Clock::now() + Seconds(3);
			while (Clock::now() < shown && m_window->IsRunning()) {
				if (PlayWindows() > before) {
					return true;
				}
				std::this_thread::sleep_for(Ms(100));
			}
		}
		return false;
	}

	std::set<pid_t> RenderersWithin(Clock::duration timeout, const std::set<pid_t>& old = {})
	{
		const auto deadline = Clock::now() + timeout;
		for (;;) {
			std::set<pid_t> fresh;
			for (pid_t pid : Renderers(m_window->Pid())) {
				if (!old.count(pid)) {
					fresh.insert(pid);
				}
			}
			if (!fresh.empty() || Clock::now() >= deadline || !m_window->IsRunning()) {
				return fresh;
			}
			std::this_thread::sleep_for(Ms(200));
		}
	}

	// kPlayLife after the play the program runs, its main window is mapped
	// and its web engine runs a renderer.
	void ExpectRunningWithItsEngine()
	{
		std::this_thread::sleep_for(kPlayLife);
		ASSERT_TRUE(m_window->IsRunning()) << "the program ended; see " << m_folder << "/program.err";
		EXPECT_TRUE(m_windows->MainWindow(*m_window, Ms(0)).has_value()) << "the main window is gone";
		EXPECT_FALSE(WebEngineProcesses(m_window->Pid()).empty()) << "no QtWebEngineProcess started";
		EXPECT_FALSE(Renderers(m_window->Pid()).empty()) << "no renderer runs";
	}

	std::string ProgramErrors() const { return ReadFile(m_folder + "/program.err"); }

	// The user folders and a copy of the install folder for nobody alone.
	void GiveFoldersToNobody()
	{
		ASSERT_EQ(chmod(m_folder.c_str(), 0755), 0);
		for (const char* below : {"/install", "/home", "/config", "/data", "/state", "/cache", "/runtime"}) {
			const std::filesystem::path top = m_folder + below;
			ASSERT_EQ(chown(top.c_str(), kNobody, kNoGroup), 0) << top;
			for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
				ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNoGroup), 0) << entry.path();
			}
		}
	}

	static std::vector<std::string> AsNobody()
	{
		return {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNoGroup),
			"--clear-groups", "--"};
	}

	Clock::time_point m_started;
};

} // namespace

TEST_F(ProgramPlayTest, AsRootAPlayLeavesTheProgramRunningWithItsWebEngine)
{
	ASSERT_EQ(geteuid(), 0u);
	ASSERT_NO_FATAL_FAILURE(StartNetworkWithFilms());
	ASSERT_NO_FATAL_FAILURE(StartProgram());
	const std::optional<X11Window> main = SearchTheKeyword();
	ASSERT_TRUE(main.has_value());
	ASSERT_TRUE(PlayFirstRow(*main)) << "no play window; see " << m_folder;

	ASSERT_NO_FATAL_FAILURE(ExpectRunningWithItsEngine());
	const std::map<pid_t, Process> engine = WebEngineProcesses(m_window->Pid());
	for (pid_t renderer : Renderers(m_window->Pid())) {
		EXPECT_NE(engine.at(renderer).commandLine.find("--no-sandbox"), std::string::npos)
			<< "a renderer of root with the sandbox";
	}
	const std::string errors = ProgramErrors();
	EXPECT_NE(errors.find(kRootWarning), std::string::npos) << errors;
	EXPECT_EQ(errors.find(kRootWarning), errors.rfind(kRootWarning)) << "one warning, not more";
}

TEST_F(ProgramPlayTest, AKilledRendererLeavesTheProgramRunningAndTheNextPlayLoads)
{
	ASSERT_NO_FATAL_FAILURE(StartNetworkWithFilms());
	ASSERT_NO_FATAL_FAILURE(StartProgram());
	const std::optional<X11Window> main = SearchTheKeyword();
	ASSERT_TRUE(main.has_value());
	ASSERT_TRUE(PlayFirstRow(*main)) << "no play window; see " << m_folder;
	const std::set<pid_t> killed = RenderersWithin(Seconds(30));
	ASSERT_FALSE(killed.empty()) << "the play started no renderer";

	for (pid_t renderer : killed) {
		ASSERT_EQ(kill(renderer, SIGKILL), 0);
	}
	// Until the program has seen the renderer end (a loaded machine can take
	// seconds), and a moment after, in which a crash would show.
	for (const auto until = std::chrono::steady_clock::now() + Seconds(30);
		 ProgramErrors().find("renderer ended") == std::string::npos && std::chrono::steady_clock::now() < until;) {
		std::this_thread::sleep_for(Ms(100));
	}
	EXPECT_NE(ProgramErrors().find("renderer ended"), std::string::npos) << ProgramErrors();
	std::this_thread::sleep_for(Seconds(1));
	ASSERT_TRUE(m_window->IsRunning()) << "a killed renderer ended the program; see " << m_folder;

	ASSERT_TRUE(PlayFirstRow(*main)) << "the next play opened no window";
	EXPECT_FALSE(RenderersWithin(Seconds(30), killed).empty()) << "the next play started no renderer";
	ASSERT_NO_FATAL_FAILURE(ExpectRunningWithItsEngine());
}

TEST_F(ProgramPlayTest, AsNobodyAPlayRunsTheRendererInChromiumsSandbox)
{
	ASSERT_NO_FATAL_FAILURE(StartNetworkWithFilms());
	ASSERT_NO_FATAL_FAILURE(GiveFoldersToNobody());
	ASSERT_NO_FATAL_FAILURE(StartProgram(AsNobody()));
	const std::optional<X11Window> main = SearchTheKeyword();
	ASSERT_TRUE(main.has_value());
	ASSERT_TRUE(PlayFirstRow(*main)) << "no play window; see " << m_folder;

	ASSERT_NO_FATAL_FAILURE(ExpectRunningWithItsEngine());
	// The sandbox gives each renderer a process namespace of its own, in a
	// user namespace other than the program's.
	const std::string programUsers = Namespace(m_window->Pid(), "user");
	ASSERT_FALSE(programUsers.empty());
	const std::map<pid_t, Process> engine = WebEngineProcesses(m_window->Pid());
	for (pid_t renderer : Renderers(m_window->Pid())) {
		const Process& process = engine.at(renderer);
		EXPECT_EQ(process.commandLine.find("--no-sandbox"), std::string::npos);
		EXPECT_NE(Namespace(renderer, "user"), programUsers) << "the renderer runs outside the sandbox";
		EXPECT_NE(Namespace(renderer, "pid"), Namespace(process.parent, "pid"))
			<< "the renderer runs outside the sandbox";
	}
	EXPECT_EQ(ProgramErrors().find(kRootWarning), std::string::npos);
}

#else

#include <gtest/gtest.h>

TEST(ProgramPlayTest, NeedsAnXServer)
{
	GTEST_SKIP() << "built without xcb: the test drives the program on an X server";
}

#endif
