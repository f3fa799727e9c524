#ifndef TESTS_E2E_CHILDPROCESS_H
#define TESTS_E2E_CHILDPROCESS_H

// ChildProcess: one program run by a test, with separate arguments (no
// shell), its own environment, optionally inside a network namespace the
// test made, with its standard input on /dev/null and its standard output
// and error appended to files. The child gets SIGKILL when the test process
// dies, so a crashed test leaves no program behind; the destructor kills a
// child that still runs and reaps it.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace e2e {

struct ChildLaunch {
	std::vector<std::string> arguments; // [0] is the program's path
	// Each "NAME=value"; empty: the test's own environment.
	std::vector<std::string> environment;
	std::string workingDirectory; // empty: the test's
	int networkNamespace = -1;    // an fd naming the namespace; -1: the test's
	std::string outputFile;       // empty: /dev/null
	std::string errorFile;        // empty: /dev/null
};

class ChildProcess {
public:
	typedef std::chrono::milliseconds Wait;

	explicit ChildProcess(ChildLaunch launch);
	~ChildProcess();
	ChildProcess(const ChildProcess&) = delete;
	ChildProcess& operator=(const ChildProcess&) = delete;

	// False with the reason when the program could not be started (also
	// when it does not exist or entering the namespace failed).
	bool Start(std::string& error);
	pid_t Pid() const { return m_pid; }
	bool IsRunning();
	// The exit code, 128 + signal for a child killed by a signal, or -1 when
	// it still runs at the deadline.
	int WaitExit(Wait timeout);
	// SIGTERM, then SIGKILL when it has not ended within grace.
	int Stop(Wait grace);
	void Kill();

	// Runs a program to its end; its exit code, or -1 when it did not start
	// or had to be killed at the deadline. Output goes to the files named.
	static int Run(ChildLaunch launch, Wait timeout, std::string& error);

private:
	ChildLaunch m_launch;
	pid_t m_pid = -1;
	bool m_exited = false;
	int m_status = -1;
};

// "NAME=value" entries of the test's own environment.
std::vector<std::string> OwnEnvironment();

} // namespace e2e

#endif
