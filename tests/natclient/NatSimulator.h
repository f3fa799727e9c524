#ifndef TESTS_NATCLIENT_NATSIMULATOR_H
#define TESTS_NATCLIENT_NATSIMULATOR_H

// The NAT server simulator (tools/natsim/nat_server_sim.py) as a child of the
// test: its commands, and every frame it received or sent, stamped with the
// test clock's time when the line arrives. Started from the thread's network
// namespace, so it lives where the test puts it.

#include "NatProtocol.pb.h"
#include "NatTestClock.h"
#include "NatTestSupport.h"

#include <google/protobuf/text_format.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nattest {

struct SimFrame {
	double seconds = 0;  // test clock when the line arrived
	double simSeconds = 0; // the simulator's monotonic clock
	bool in = false;     // received by the simulator (sent by the client)
	std::string socket;  // s1, s2, s1b, assist, peer
	std::string peer;    // the other end, "ip:port"
	uint32_t type = 0;   // 0: not a frame
	std::string transId; // hex
	std::string text;    // text form; "bad" when it did not decode

	// The message of the frame's text form.
	template <class Msg>
	Msg As() const
	{
		Msg msg;
		google::protobuf::TextFormat::ParseFromString(text, &msg);
		return msg;
	}
};

class NatSimulator {
public:
	// Generates the Python classes and starts the simulator on `port`
	// (0: free ports); Ready() tells whether it runs.
	explicit NatSimulator(uint16_t port = 15555)
	{
		char folder[] = "/tmp/natsim-pb2-XXXXXX";
		if (!mkdtemp(folder)) {
			m_why = "no temporary folder";
			return;
		}
		m_folder = folder;
		if (!GeneratePythonClasses(m_folder)) {
			m_why = "protoc could not generate the Python classes";
			return;
		}
		Spawn(port);
	}

	~NatSimulator()
	{
		if (m_in >= 0) {
			const char quit[] = "quit\n";
			(void)!write(m_in, quit, sizeof(quit) - 1);
			close(m_in);
		}
		if (m_pid > 0) {
			int status = 0;
			waitpid(m_pid, &status, 0);
		}
		if (m_reader.joinable()) m_reader.join();
		if (m_out >= 0) close(m_out);
		if (!m_folder.empty()) RunProgram({"/bin/rm", "-rf", m_folder});
	}

	NatSimulator(const NatSimulator&) = delete;
	NatSimulator& operator=(const NatSimulator&) = delete;

	bool Ready() const { return m_ready; }
	const std::string& Why() const { return m_why; }

	// "ip:port" of a socket (s1, s2, s1b, assist, peer).
	std::string Address(const std::string& socket) const
	{
		const auto found = m_addresses.find(socket);
		return found == m_addresses.end() ? std::string() : found->second;
	}
	HostAddr Host(const std::string& socket) const
	{
		const std::string text = Address(socket);
		HostAddr addr{};
		const size_t colon = text.rfind(':');
		std::snprintf(addr.ip, sizeof(addr.ip), "%s", text.substr(0, colon).c_str());
		addr.port = colon == std::string::npos ? 0 : uint32_t(std::stoul(text.substr(colon + 1)));
		return addr;
	}

	// Sends a command; its answer line ("ok ..." or "error ..."), or
	// "timeout".
	std::string Command(const std::string& line)
	{
		std::unique_lock<std::mutex> lock(m_lock);
		m_replies.clear();
		const std::string text = line + "\n";
		if (write(m_in, text.data(), text.size()) != ssize_t(text.size())) return "closed";
		if (!m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return !m_replies.empty(); })) return "timeout";
		return m_replies.front();
	}
	// A command that must succeed.
	void Do(const std::string& line)
	{
		const std::string reply = Command(line);
		EXPECT_EQ(reply.substr(0, 2), "ok") << line << " -> " << reply;
	}

	// Every frame the simulator has handled so far (its answer to a
	// command comes after the lines of those).
	std::vector<SimFrame> Frames()
	{
		Command("sync");
		std::lock_guard<std::mutex> lock(m_lock);
		return m_frames;
	}
	// The frames that match.
	std::vector<SimFrame> Frames(const std::function<bool(const SimFrame&)>& match)
	{
		std::vector<SimFrame> found;
		for (const SimFrame& frame : Frames()) {
			if (match(frame)) found.push_back(frame);
		}
		return found;
	}
	// Waits until `count` frames match (real time `limit` at most); the
	// matching frames so far.
	std::vector<SimFrame> WaitFrames(const std::function<bool(const SimFrame&)>& match, size_t count,
		std::chrono::milliseconds limit = std::chrono::seconds(30))
	{
		std::unique_lock<std::mutex> lock(m_lock);
		std::vector<SimFrame> found;
		m_cv.wait_for(lock, limit, [&] {
			found.clear();
			for (const SimFrame& frame : m_frames) {
				if (match(frame)) found.push_back(frame);
			}
			return found.size() >= count || m_closed;
		});
		return found;
	}

	// What the client sent to a socket, of a type.
	static std::function<bool(const SimFrame&)> Received(const std::string& socket, uint32_t type)
	{
		return [socket, type](const SimFrame& f) { return f.in && f.socket == socket && f.type == type; };
	}
	static std::function<bool(const SimFrame&)> Sent(const std::string& socket, uint32_t type)
	{
		return [socket, type](const SimFrame& f) { return !f.in && f.socket == socket && f.type == type; };
	}

private:
	void Spawn(uint16_t port)
	{
		int toChild[2];
		int fromChild[2];
		if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
			m_why = "no pipe";
			return;
		}
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
		posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
		for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) {
			posix_spawn_file_actions_addclose(&actions, fd);
		}
		const std::string script = std::string(QUILL_SOURCE_DIR) + "/tools/natsim/nat_server_sim.py";
		const std::string portText = std::to_string(port);
		const char* argv[] = {kPython, script.c_str(), m_folder.c_str(), "--port", portText.c_str(), nullptr};
		const int spawned = posix_spawn(&m_pid, kPython, &actions, nullptr, const_cast<char**>(argv), environ);
		posix_spawn_file_actions_destroy(&actions);
		close(toChild[0]);
		close(fromChild[1]);
		m_in = toChild[1];
		m_out = fromChild[0];
		if (spawned != 0) {
			m_pid = 0;
			m_why = "python3 could not be started";
			return;
		}
		signal(SIGPIPE, SIG_IGN);
		const std::string greeting = ReadLine(20000);
		const std::vector<std::string> words = Words(greeting);
		if (words.empty() || words[0] != "ready") {
			m_why = "simulator: " + greeting + " (python3-protobuf missing?)";
			return;
		}
		for (size_t i = 1; i < words.size(); ++i) {
			const size_t equals = words[i].find('=');
			m_addresses[words[i].substr(0, equals)] = words[i].substr(equals + 1);
		}
		m_ready = true;
		m_reader = std::thread([this] { Read(); });
	}

	void Read()
	{
		for (;;) {
			const std::string line = ReadLine(-1);
			std::lock_guard<std::mutex> lock(m_lock);
			if (line == "closed") {
				m_closed = true;
				m_cv.notify_all();
				return;
			}
			const std::vector<std::string> words = Words(line);
			if (words.size() == 8 && words[0] == "frame") {
				SimFrame frame;
				frame.seconds = TestClock::Seconds();
				frame.simSeconds = std::stod(words[1]);
				frame.in = words[2] == "in";
				frame.socket = words[3];
				frame.peer = words[4];
				frame.type = uint32_t(std::stoul(words[5]));
				frame.transId = words[6];
				if (words[7] == "bad") {
					frame.text = "bad";
				} else if (words[7] != "-") {
					const Bytes raw = FromHex(words[7]);
					frame.text.assign(raw.begin(), raw.end());
				}
				m_frames.push_back(frame);
			} else {
				m_replies.push_back(line);
			}
			m_cv.notify_all();
		}
	}

	std::string ReadLine(int timeoutMs)
	{
		for (;;) {
			const size_t end = m_buffer.find('\n');
			if (end != std::string::npos) {
				std::string line = m_buffer.substr(0, end);
				m_buffer.erase(0, end + 1);
				return line;
			}
			pollfd ready{m_out, POLLIN, 0};
			if (poll(&ready, 1, timeoutMs) <= 0) return "timeout";
			char chunk[65536];
			const ssize_t got = read(m_out, chunk, sizeof(chunk));
			if (got <= 0) return "closed";
			m_buffer.append(chunk, size_t(got));
		}
	}

	static constexpr const char* kPython = "/usr/bin/python3";
	bool m_ready = false;
	std::string m_why;
	std::string m_folder;
	pid_t m_pid = 0;
	int m_in = -1;
	int m_out = -1;
	std::string m_buffer;
	std::map<std::string, std::string> m_addresses;
	std::thread m_reader;
	std::mutex m_lock;
	std::condition_variable m_cv;
	std::vector<SimFrame> m_frames;
	std::vector<std::string> m_replies;
	bool m_closed = false;
};

} // namespace nattest

#endif
