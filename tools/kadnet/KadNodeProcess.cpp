#include "KadNodeProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <type_traits>

extern char** environ;

namespace kadnet {

namespace {

// A line longer than this is a fault of the child; it is cut.
const size_t kMaxLine = 1 << 20;

std::vector<std::string> SplitTabs(const std::string& text)
{
	std::vector<std::string> fields;
	size_t start = 0;
	for (size_t tab = text.find('\t'); tab != std::string::npos; tab = text.find('\t', start)) {
		fields.push_back(text.substr(start, tab - start));
		start = tab + 1;
	}
	fields.push_back(text.substr(start));
	return fields;
}

template <typename T>
bool ParseNumber(const std::string& text, T& value)
{
	const char* digits = std::is_unsigned<T>::value ? "0123456789" : "-0123456789";
	if (text.empty() || text.find_first_not_of(digits) != std::string::npos) {
		return false;
	}
	std::istringstream in(text);
	in >> value;
	return bool(in) && in.eof();
}

// The part after "word " when line starts with it.
std::optional<std::string> After(const std::string& line, const std::string& word)
{
	if (line.compare(0, word.size() + 1, word + ' ') != 0) {
		return std::nullopt;
	}
	return line.substr(word.size() + 1);
}

} // namespace

KadNodeProcess::KadNodeProcess(KadNodeLaunch launch) : m_launch(std::move(launch)) {}

KadNodeProcess::~KadNodeProcess()
{
	Kill();
	CloseFds();
}

std::string KadNodeProcess::DefaultProgram()
{
	return KADNET_KADNODE_PATH;
}

bool KadNodeProcess::Start(std::string& error)
{
	if (m_pid > 0) {
		error = "already started";
		return false;
	}
	signal(SIGPIPE, SIG_IGN);
	int in[2];
	int out[2];
	if (pipe2(in, O_CLOEXEC) != 0) {
		error = std::strerror(errno);
		return false;
	}
	if (pipe2(out, O_CLOEXEC) != 0) {
		error = std::strerror(errno);
		close(in[0]);
		close(in[1]);
		return false;
	}
	std::vector<std::string> args = {m_launch.program};
	if (!m_launch.dataDir.empty()) {
		args.insert(args.end(), {"--data", m_launch.dataDir});
	}
	if (!m_launch.bindAddress.empty()) {
		args.insert(args.end(), {"--bind", m_launch.bindAddress});
	}
	if (m_launch.port != 0) {
		args.insert(args.end(), {"--port", std::to_string(m_launch.port)});
	}
	if (m_launch.testNetwork) {
		args.push_back("--test-network");
	}
	args.insert(args.end(), m_launch.extraArguments.begin(), m_launch.extraArguments.end());
	std::vector<char*> argv;
	for (std::string& arg : args) {
		argv.push_back(&arg[0]);
	}
	argv.push_back(nullptr);

	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
	posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
	const std::string errorLog = ErrorLogPath();
	posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	const int result = posix_spawn(&m_pid, m_launch.program.c_str(), &actions, nullptr, argv.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	close(in[0]);
	close(out[1]);
	if (result != 0) {
		m_pid = -1;
		close(in[1]);
		close(out[0]);
		error = "cannot start " + m_launch.program + ": " + std::strerror(result);
		return false;
	}
	m_toChild = in[1];
	m_fromChild = out[0];
	m_exited = false;
	m_exitStatus = -1;
	m_buffer.clear();
	return true;
}

bool KadNodeProcess::WaitReady(Wait timeout)
{
	const Clock::time_point deadline = Clock::now() + timeout;
	while (m_port == 0 || m_idHex.empty()) {
		const std::optional<std::string> line = ReadAnswer(deadline);
		if (!line) {
			return false;
		}
		unsigned port = 0;
		if (const auto text = After(*line, "port")) {
			if (ParseNumber(*text, port) && port > 0 && port <= 65535) {
				m_port = uint16_t(port);
				continue;
			}
		} else if (const auto hex = After(*line, "id")) {
			if (hex->size() == 32) {
				m_idHex = *hex;
				continue;
			}
		}
		m_stray.push_back(*line);
	}
	return true;
}

bool KadNodeProcess::IsRunning()
{
	return m_pid > 0 && WaitExit(Wait(0)) == -1;
}

bool KadNodeProcess::SendLine(const std::string& line)
{
	if (m_toChild < 0) {
		return false;
	}
	const std::string text = line + '\n';
	size_t sent = 0;
	while (sent < text.size()) {
		const ssize_t n = write(m_toChild, text.data() + sent, text.size() - sent);
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n <= 0) {
			return false;
		}
		sent += size_t(n);
	}
	return true;
}

std::optional<std::string> KadNodeProcess::Ask(const std::string& command, Wait timeout)
{
	if (!SendLine(command)) {
		return std::nullopt;
	}
	return ReadAnswer(Clock::now() + timeout);
}

std::optional<bool> KadNodeProcess::Connected(Wait timeout)
{
	const std::optional<std::string> answer = Ask("connected", timeout);
	if (answer == std::string("connected 1")) {
		return true;
	}
	if (answer == std::string("connected 0")) {
		return false;
	}
	return std::nullopt;
}

std::optional<unsigned> KadNodeProcess::Contacts(Wait timeout)
{
	const std::optional<std::string> answer = Ask("contacts", timeout);
	unsigned count = 0;
	if (answer) {
		if (const auto text = After(*answer, "contacts")) {
			if (ParseNumber(*text, count)) {
				return count;
			}
		}
	}
	return std::nullopt;
}

std::optional<std::pair<uint32_t, uint32_t>> KadNodeProcess::IndexCounts(Wait timeout)
{
	const std::optional<std::string> answer = Ask("index", timeout);
	if (!answer) {
		return std::nullopt;
	}
	const auto text = After(*answer, "index");
	if (!text) {
		return std::nullopt;
	}
	const size_t space = text->find(' ');
	uint32_t keywords = 0;
	uint32_t sources = 0;
	if (space == std::string::npos || !ParseNumber(text->substr(0, space), keywords)
		|| !ParseNumber(text->substr(space + 1), sources)) {
		return std::nullopt;
	}
	return std::make_pair(keywords, sources);
}

std::optional<int> KadNodeProcess::Search(const std::string& words, Wait timeout)
{
	const std::optional<std::string> answer = Ask("search " + words, timeout);
	int id = 0;
	if (answer) {
		if (const auto text = After(*answer, "search")) {
			if (ParseNumber(*text, id)) {
				return id;
			}
		}
	}
	return std::nullopt;
}

void KadNodeProcess::CollectFor(Wait duration)
{
	const Clock::time_point deadline = Clock::now() + duration;
	while (Clock::now() < deadline) {
		const std::optional<std::string> line = ReadAnswer(deadline);
		if (!line) {
			if (m_fromChild < 0) {
				return; // the child closed its output
			}
			continue;
		}
		m_stray.push_back(*line);
	}
}

std::vector<NodeSearchResult> KadNodeProcess::Results(int searchId) const
{
	std::vector<NodeSearchResult> results;
	for (const NodeSearchResult& result : m_results) {
		if (result.searchId == searchId) {
			results.push_back(result);
		}
	}
	return results;
}

int KadNodeProcess::Quit(Wait timeout)
{
	SendLine("quit");
	return WaitExit(timeout);
}

int KadNodeProcess::CloseInput(Wait timeout)
{
	if (m_toChild >= 0) {
		close(m_toChild);
		m_toChild = -1;
	}
	return WaitExit(timeout);
}

int KadNodeProcess::WaitExit(Wait timeout)
{
	if (m_exited) {
		return m_exitStatus;
	}
	if (m_pid <= 0) {
		return -1;
	}
	const Clock::time_point deadline = Clock::now() + timeout;
	for (;;) {
		int status = 0;
		const pid_t done = waitpid(m_pid, &status, WNOHANG);
		if (done == m_pid) {
			m_exited = true;
			m_exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
			// Whatever the child printed last is still worth reading.
			while (const auto line = ReadAnswer(Clock::now())) {
				m_stray.push_back(*line);
			}
			return m_exitStatus;
		}
		if (done < 0 && errno != EINTR) {
			return -1;
		}
		if (Clock::now() >= deadline) {
			return -1;
		}
		// Keep the child's output flowing while it shuts down.
		if (m_fromChild >= 0) {
			if (const auto line = ReadAnswer(Clock::now() + Wait(10))) {
				m_stray.push_back(*line);
			}
		} else {
			std::this_thread::sleep_for(Wait(10));
		}
	}
}

void KadNodeProcess::Kill()
{
	if (m_pid > 0 && !m_exited) {
		kill(m_pid, SIGKILL);
		int status = 0;
		while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
		}
		m_exited = true;
		m_exitStatus = 128 + SIGKILL;
	}
}

std::string KadNodeProcess::ErrorLogPath() const
{
	return m_launch.errorLog.empty() ? m_launch.dataDir + "/kadnode.err" : m_launch.errorLog;
}

std::string KadNodeProcess::ErrorText() const
{
	std::ifstream in(ErrorLogPath());
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

std::optional<std::string> KadNodeProcess::ReadLine(Clock::time_point deadline)
{
	for (;;) {
		const size_t end = m_buffer.find('\n');
		if (end != std::string::npos || m_buffer.size() >= kMaxLine) {
			const size_t length = end == std::string::npos ? m_buffer.size() : end;
			std::string line = m_buffer.substr(0, length);
			m_buffer.erase(0, end == std::string::npos ? length : length + 1);
			return line;
		}
		if (m_fromChild < 0) {
			return std::nullopt;
		}
		const auto left = std::chrono::duration_cast<Wait>(deadline - Clock::now()).count();
		pollfd fd = {m_fromChild, POLLIN, 0};
		const int ready = poll(&fd, 1, int(left > 0 ? left : 0));
		if (ready < 0 && errno == EINTR) {
			continue;
		}
		if (ready <= 0) {
			return std::nullopt;
		}
		char chunk[4096];
		const ssize_t n = read(m_fromChild, chunk, sizeof(chunk));
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n <= 0) {
			close(m_fromChild);
			m_fromChild = -1;
			continue;
		}
		m_buffer.append(chunk, size_t(n));
	}
}

std::optional<std::string> KadNodeProcess::ReadAnswer(Clock::time_point deadline)
{
	for (;;) {
		std::optional<std::string> line = ReadLine(deadline);
		if (!line || !TakeResult(*line)) {
			return line;
		}
	}
}

bool KadNodeProcess::TakeResult(const std::string& line)
{
	const auto text = After(line, "result");
	if (!text) {
		return false;
	}
	const std::vector<std::string> fields = SplitTabs(*text);
	NodeSearchResult result;
	if (fields.size() != 5 || !ParseNumber(fields[0], result.searchId) || !ParseNumber(fields[2], result.size)
		|| !ParseNumber(fields[3], result.sources)) {
		m_stray.push_back(line);
		return true;
	}
	result.hash = fields[1];
	result.link = fields[4];
	result.received = Clock::now();
	m_results.push_back(result);
	return true;
}

void KadNodeProcess::CloseFds()
{
	for (int* fd : {&m_toChild, &m_fromChild}) {
		if (*fd >= 0) {
			close(*fd);
			*fd = -1;
		}
	}
}

} // namespace kadnet
