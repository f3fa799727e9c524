// The desktop program as a user meets it: the time from starting the
// process to its main window being mapped on the X server, and the CPU it
// uses while it sits idle. Runs the real program from a temporary install
// folder (its web service pointed at a closed loopback port, a temporary
// home), so it needs an X server: run under `xvfb-run -a`. The environment
// variable QUILL_BENCH_PROGRAM names another build of the program to run
// instead, so two builds can be compared with the same bench.
//
// The idle figures come with a bare reference from the same run: a thread
// of this bench that only sleeps 100 ms at a time, so its CPU is what one
// wake-up every 100 ms costs on this machine at that moment. Wake-ups are
// the voluntary context switches of all threads.

#include "BareSleeper.h"

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A fresh install folder and home for the program, removed at the end.
class Install {
public:
	// Without NAT servers of the address:port form the NAT client stays off.
	explicit Install(bool natOn = true)
	{
		char pattern[] = "/tmp/quill-start-XXXXXX";
		const char* made = mkdtemp(pattern);
		m_root = made ? made : "";
		if (m_root.empty()) {
			return;
		}
		mkdir((m_root + "/app").c_str(), 0755);
		mkdir((m_root + "/home").c_str(), 0700);
		mkdir((m_root + "/run").c_str(), 0700);
		const char* other = std::getenv("QUILL_BENCH_PROGRAM");
		m_ok = copyFile(other && other[0] ? other : QUILL_PROGRAM, program());
		chmod(program().c_str(), 0755);
		// Port 9 on loopback: the service calls fail at once, nothing leaves the host.
		const std::string nat =
			natOn ? "NatServer1=127.0.0.1:9\nNatServer2=127.0.0.1:9\n" : "NatServer1=off\nNatServer2=off\n";
		writeFile(m_root + "/app/service.ini", "[Service]\nEndpointUrl=http://127.0.0.1:9/virelle.asmx\n" + nat);
		// Not the first run: no desktop launcher.
		writeFile(m_root + "/app/setting.ini", "[Option]\nFirstRun=0\n");
	}
	~Install()
	{
		if (!m_root.empty()) {
			const std::string command = "rm -rf '" + m_root + "'";
			if (std::system(command.c_str()) != 0) {
				std::fprintf(stderr, "could not remove %s\n", m_root.c_str());
			}
		}
	}

	bool ok() const { return m_ok; }
	std::string program() const { return m_root + "/app/Quillmoor"; }

	// The program's environment: this one with the home and XDG folders moved.
	std::vector<std::string> environment() const
	{
		std::vector<std::string> env;
		for (char** e = environ; *e; ++e) {
			const std::string entry = *e;
			if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0) {
				continue;
			}
			env.push_back(entry);
		}
		env.push_back("HOME=" + m_root + "/home");
		env.push_back("XDG_CONFIG_HOME=" + m_root + "/home/.config");
		env.push_back("XDG_DATA_HOME=" + m_root + "/home/.local/share");
		env.push_back("XDG_RUNTIME_DIR=" + m_root + "/run");
		env.push_back("QT_QPA_PLATFORM=xcb");
		return env;
	}

private:
	static bool copyFile(const std::string& from, const std::string& to)
	{
		std::ifstream in(from, std::ios::binary);
		std::ofstream out(to, std::ios::binary);
		out << in.rdbuf();
		return in.good() && out.good();
	}
	static void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

	std::string m_root;
	bool m_ok = false;
};

pid_t spawn(const Install& install)
{
	std::vector<std::string> env = install.environment();
	std::vector<char*> envp;
	for (std::string& e : env) {
		envp.push_back(e.data());
	}
	envp.push_back(nullptr);
	std::string path = install.program();
	char* argv[] = {path.data(), nullptr};
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	// The program's warnings would drown the figures.
	posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
	pid_t pid = -1;
	if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
		pid = -1;
	}
	posix_spawn_file_actions_destroy(&actions);
	return pid;
}

void stop(pid_t pid)
{
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
}

// Watches the X server for a mapped top-level window of one process.
class WindowWatch {
public:
	WindowWatch() : m_connection(xcb_connect(nullptr, nullptr))
	{
		if (xcb_connection_has_error(m_connection)) {
			return;
		}
		m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
		const char name[] = "_NET_WM_PID";
		xcb_intern_atom_reply_t* atom =
			xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, sizeof name - 1, name), nullptr);
		if (atom) {
			m_pidAtom = atom->atom;
			free(atom);
		}
	}
	~WindowWatch() { xcb_disconnect(m_connection); }

	bool ok() const { return !xcb_connection_has_error(m_connection) && m_pidAtom != XCB_ATOM_NONE; }

	bool hasMappedWindowOf(pid_t pid)
	{
		xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
		if (!tree) {
			return false;
		}
		bool found = false;
		const xcb_window_t* children = xcb_query_tree_children(tree);
		const int count = xcb_query_tree_children_length(tree);
		for (int i = 0; i < count && !found; ++i) {
			found = ownedBy(children[i], pid) && isViewable(children[i]);
		}
		free(tree);
		return found;
	}

private:
	bool ownedBy(xcb_window_t window, pid_t pid)
	{
		xcb_get_property_reply_t* property = xcb_get_property_reply(
			m_connection, xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
		if (!property) {
			return false;
		}
		const bool owned = xcb_get_property_value_length(property) == 4
			&& *static_cast<const uint32_t*>(xcb_get_property_value(property)) == static_cast<uint32_t>(pid);
		free(property);
		return owned;
	}
	bool isViewable(xcb_window_t window)
	{
		xcb_get_window_attributes_reply_t* attributes =
			xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
		if (!attributes) {
			return false;
		}
		const bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
		free(attributes);
		return viewable;
	}

	xcb_connection_t* m_connection;
	xcb_window_t m_root = 0;
	xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
};

// Waits (20 s at most) until the program's window is mapped; false if the
// program died or never showed it.
bool waitShown(WindowWatch& watch, pid_t pid)
{
	const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
	while (Clock::now() < deadline) {
		if (watch.hasMappedWindowOf(pid)) {
			return true;
		}
		if (waitpid(pid, nullptr, WNOHANG) == pid) {
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return false;
}

bool ready(benchmark::State& state, const Install& install, WindowWatch& watch)
{
	if (!std::getenv("DISPLAY")) {
		state.SkipWithError("needs an X server: run under xvfb-run -a");
		return false;
	}
	if (!install.ok() || !watch.ok()) {
		state.SkipWithError("could not set up the install folder or reach the X server");
		return false;
	}
	return true;
}

void BM_StartToMainWindowShown(benchmark::State& state)
{
	Install install;
	WindowWatch watch;
	if (!ready(state, install, watch)) {
		return;
	}
	for (auto _ : state) {
		const Clock::time_point start = Clock::now();
		const pid_t pid = spawn(install);
		if (pid < 0 || !waitShown(watch, pid)) {
			if (pid >= 0) {
				stop(pid);
			}
			state.SkipWithError("the program did not show its window");
			return;
		}
		state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
		stop(pid);
	}
}
BENCHMARK(BM_StartToMainWindowShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// CPU used and wake-ups over 60 s once the window shows and start-up work
// has settled (status poll, tickers, Kad host), summed over all threads;
// with the NAT client on (nat:1) or off (nat:0). Beside them the bare
// reference over the same 60 s.
void BM_IdleCpu(benchmark::State& state)
{
	Install install(state.range(0) != 0);
	WindowWatch watch;
	if (!ready(state, install, watch)) {
		return;
	}
	const double seconds = 60.0;
	double percent = 0;
	double wakeups = 0;
	double barePercent = 0;
	double bareWakeups = 0;
	for (auto _ : state) {
		const pid_t pid = spawn(install);
		if (pid < 0 || !waitShown(watch, pid)) {
			if (pid >= 0) {
				stop(pid);
			}
			state.SkipWithError("the program did not show its window");
			return;
		}
		std::this_thread::sleep_for(std::chrono::seconds(3));
		const long long cpuBefore = benchidle::ProcessCpuNanoseconds(pid);
		const long long switchesBefore = benchidle::ProcessWakeups(pid);
		const Clock::time_point start = Clock::now();
		benchidle::BareSleeper bare(
			start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
		bare.join();
		const long long cpuAfter = benchidle::ProcessCpuNanoseconds(pid);
		const long long switchesAfter = benchidle::ProcessWakeups(pid);
		const double measured = std::chrono::duration<double>(Clock::now() - start).count();
		stop(pid);
		percent = 100.0 * double(cpuAfter - cpuBefore) / 1e9 / measured;
		wakeups = double(switchesAfter - switchesBefore) / measured;
		barePercent = bare.cpuPercent();
		bareWakeups = bare.wakeupsPerSecond();
	}
	state.counters["cpu_percent"] = percent;
	state.counters["wakeups_per_s"] = wakeups;
	state.counters["bare_cpu_percent"] = barePercent;
	state.counters["bare_wakeups_per_s"] = bareWakeups;
}
BENCHMARK(BM_IdleCpu)->ArgName("nat")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
