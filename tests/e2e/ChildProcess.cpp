/*
 * Runs a program with fork and execve and follows it until it is reaped. Start prepares the
 * argument and environment strings before the fork, and a pipe that closes on exec tells it
 * whether the program was reached. From then on m_pid, m_exited and m_status hold the child's
 * state: WaitExit polls for the end, and Stop and Run fall back to Kill when time runs out. Once
 * m_exited is set the pid is neither signalled nor waited for again, since the system may give it
 * to another process.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

// The pointers lead into the strings themselves, so texts must stay alive and unchanged while they
// are used. The closing null marks the end of the list for execve.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
	std::vector<char*> pointers;
	for (std::string& text : texts) {
		pointers.push_back(&text[0]);
	}
	pointers.push_back(nullptr);
	return pointers;
}

// Between fork and exec only async-signal-safe calls: a failure goes to
// the parent as errno on the report pipe and the child ends.
[[noreturn]] void Fail(int report)
{
	const int code = errno;
	while (write(report, &code, sizeof(code)) < 0 && errno == EINTR) {
	}
	// _exit leaves out the exit handlers and the stdio buffers copied from the parent, which exit
	// would run and flush a second time.
	_exit(127);
}

[[noreturn]] void ExecChild(const ChildLaunch& launch, char* const* argv, char* const* envp, pid_t parent,
	int report)
{
	auto fail = [report]() { Fail(report); };
	if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
		fail();
	}
	// The parent may have died before the death signal was armed.
	if (getppid() != parent) {
		_exit(127);
	}
	if (launch.networkNamespace >= 0 && setns(launch.networkNamespace, CLONE_NEWNET) != 0) {
		fail();
	}
	const int input = open("/dev/null", O_RDONLY);
	// Output files are opened before the chdir, so their relative paths count from the test's
	// directory, whereas a relative program path counts from the new one.
	const int output = open(launch.outputFile.empty() ? "/dev/null" : launch.outputFile.c_str(),
		O_WRONLY | O_CREAT | O_APPEND, 0644);
	const int errors = open(launch.errorFile.empty() ? "/dev/null" : launch.errorFile.c_str(),
		O_WRONLY | O_CREAT | O_APPEND, 0644);
	if (input < 0 || output < 0 || errors < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0
		|| dup2(errors, STDERR_FILENO) < 0) {
		fail();
	}
	if (!launch.workingDirectory.empty() && chdir(launch.workingDirectory.c_str()) != 0) {
		fail();
	}
	// Signals the test ignores (SIGPIPE) are the program's to handle again.
	signal(SIGPIPE, SIG_DFL);
	execve(argv[0], argv, envp);
	Fail(report);
}

} // namespace

std::vector<std::string> OwnEnvironment()
{
	std::vector<std::string> entries;
	for (char** entry = environ; *entry; ++entry) {
		entries.push_back(*entry);
	}
	return entries;
}

ChildProcess::ChildProcess(ChildLaunch launch) : m_launch(std::move(launch)) {}

ChildProcess::~ChildProcess()
{
	Kill();
}

bool ChildProcess::Start(std::string& error)
{
	if (m_pid > 0 || m_launch.arguments.empty()) {
		error = m_pid > 0 ? "already started" : "no program";
		return false;
	}
	// Copied before the fork because the child must not allocate: another thread may have held the
	// heap's lock at that moment.
	std::vector<std::string> arguments = m_launch.arguments;
	std::vector<std::string> environment = m_launch.environment.empty() ? OwnEnvironment() : m_launch.environment;
	const std::vector<char*> argv = Pointers(arguments);
	const std::vector<char*> envp = Pointers(environment);
	int report[2];
	if (pipe2(report, O_CLOEXEC) != 0) {
		error = std::strerror(errno);
		return false;
	}
	const pid_t parent = getpid();
	const pid_t pid = fork();
	if (pid < 0) {
		error = std::strerror(errno);
		close(report[0]);
		close(report[1]);
		return false;
	}
	if (pid == 0) {
		close(report[0]);
		ExecChild(m_launch, argv.data(), envp.data(), parent, report[1]);
	}
	// With its own write end still open, the parent's read would never meet the end of the pipe.
	close(report[1]);
	// The report pipe closes on exec; anything read from it is the reason
	// the child could not get there.
	int code = 0;
	ssize_t got;
	while ((got = read(report[0], &code, sizeof(code))) < 0 && errno == EINTR) {
	}
	close(report[0]);
	m_pid = pid;
	m_exited = false;
	m_status = -1;
	if (got == ssize_t(sizeof(code))) {
		// Reaps the child, which ends by itself right after its report.
		WaitExit(Wait(5000));
		error = "cannot start " + m_launch.arguments[0] + ": " + std::strerror(code);
		return false;
	}
	return true;
}

bool ChildProcess::IsRunning()
{
	return m_pid > 0 && WaitExit(Wait(0)) == -1;
}

int ChildProcess::WaitExit(Wait timeout)
{
	if (m_pid <= 0) {
		return -1;
	}
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	while (!m_exited) {
		int status = 0;
		const pid_t done = waitpid(m_pid, &status, WNOHANG);
		if (done == m_pid) {
			m_exited = true;
			// A child ended by SIGKILL (9) gives 137.
			m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
			break;
		}
		if (done < 0 && errno != EINTR) {
			m_exited = true;
			break;
		}
		// The deadline is checked after waitpid, so a timeout of 0 still looks once.
		if (std::chrono::steady_clock::now() >= deadline) {
			return -1;
		}
		std::this_thread::sleep_for(Wait(20));
	}
	return m_status;
}

int ChildProcess::Stop(Wait grace)
{
	if (m_pid <= 0 || m_exited) {
		return m_status;
	}
	kill(m_pid, SIGTERM);
	const int status = WaitExit(grace);
	if (status != -1) {
		return status;
	}
	Kill();
	return m_status;
}

void ChildProcess::Kill()
{
	if (m_pid > 0 && !m_exited) {
		kill(m_pid, SIGKILL);
		int status = 0;
		while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
		}
		m_exited = true;
		m_status = 128 + SIGKILL;
	}
}

int ChildProcess::Run(ChildLaunch launch, Wait timeout, std::string& error)
{
	ChildProcess child(std::move(launch));
	if (!child.Start(error)) {
		return -1;
	}
	const int status = child.WaitExit(timeout);
	if (status == -1) {
		error = "still running at its deadline: " + child.m_launch.arguments[0];
		child.Kill();
		return -1;
	}
	return status;
}

} // namespace e2e
