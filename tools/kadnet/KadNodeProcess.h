#ifndef TOOLS_KADNET_KADNODEPROCESS_H
#define TOOLS_KADNET_KADNODEPROCESS_H

// KadNodeProcess: one headless node (the kadnode program) run as a child
// process with pipes on its standard input and output; its standard error
// goes to kadnode.err in its data folder. Commands go out one a line and
// answers are read back with bounded waits. Result lines can arrive at any
// moment: whatever reads them keeps them aside (Results), stamped with the
// time they were read, so that answers and results never get mixed up.
//
// The destructor kills a child that is still running and reaps it. Not
// thread-safe: one thread drives each object. Writing to a child that has
// gone away must not kill the driver, so Start ignores SIGPIPE for the
// whole process.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kadnet {

struct KadNodeLaunch {
	std::string program;
	std::string dataDir;     // empty: no --data
	std::string bindAddress; // empty: any
	uint16_t port = 0;       // 0: the node picks one
	bool testNetwork = true;
	// Appended as they stand (for tests of the command line).
	std::vector<std::string> extraArguments;
	// Where standard error goes; empty: kadnode.err in the data folder.
	std::string errorLog;
};

struct NodeSearchResult {
	int searchId = 0;
	std::string hash;
	uint64_t size = 0;
	uint32_t sources = 0;
	std::string link;
	std::chrono::steady_clock::time_point received;
};

class KadNodeProcess {
public:
	typedef std::chrono::milliseconds Wait;

	explicit KadNodeProcess(KadNodeLaunch launch);
	~KadNodeProcess();
	KadNodeProcess(const KadNodeProcess&) = delete;
	KadNodeProcess& operator=(const KadNodeProcess&) = delete;

	// The kadnode this harness was built with.
	static std::string DefaultProgram();

	// Spawns the child; false with the reason in error.
	bool Start(std::string& error);
	// Waits for the start-up lines "port N" and "id HEX". False when the
	// child ends or the wait runs out first.
	bool WaitReady(Wait timeout);
	uint16_t Port() const { return m_port; }
	const std::string& IdHex() const { return m_idHex; }
	pid_t Pid() const { return m_pid; }
	bool IsRunning();

	// Sends one command and returns its answer line (the next line that is
	// not a result), or nothing when none came in time.
	std::optional<std::string> Ask(const std::string& command, Wait timeout);
	// Typed forms of Ask; nothing when the answer is missing or malformed.
	std::optional<bool> Connected(Wait timeout);
	std::optional<unsigned> Contacts(Wait timeout);
	std::optional<std::pair<uint32_t, uint32_t>> IndexCounts(Wait timeout);
	std::optional<int> Search(const std::string& words, Wait timeout);

	// Reads result lines for the whole duration.
	void CollectFor(Wait duration);
	std::vector<NodeSearchResult> Results(int searchId) const;
	// Lines that were neither an awaited answer nor a result.
	const std::vector<std::string>& StrayLines() const { return m_stray; }

	bool SendLine(const std::string& line);
	// Sends quit and waits for the exit status; see WaitExit.
	int Quit(Wait timeout);
	// Closes the child's standard input and waits for the exit status.
	int CloseInput(Wait timeout);
	// The exit code, 128 + signal for a child killed by a signal, or -1
	// when it is still running at the deadline.
	int WaitExit(Wait timeout);
	void Kill();

	// What the child wrote to its standard error so far.
	std::string ErrorText() const;
	std::string ErrorLogPath() const;

private:
	typedef std::chrono::steady_clock Clock;

	// The next line, result lines included; nothing at the deadline or end.
	std::optional<std::string> ReadLine(Clock::time_point deadline);
	// The next line that is not a result.
	std::optional<std::string> ReadAnswer(Clock::time_point deadline);
	bool TakeResult(const std::string& line);
	void CloseFds();

	KadNodeLaunch m_launch;
	pid_t m_pid = -1;
	int m_toChild = -1;
	int m_fromChild = -1;
	bool m_exited = false;
	int m_exitStatus = -1;
	std::string m_buffer;
	uint16_t m_port = 0;
	std::string m_idHex;
	std::vector<NodeSearchResult> m_results;
	std::vector<std::string> m_stray;
};

} // namespace kadnet

#endif
