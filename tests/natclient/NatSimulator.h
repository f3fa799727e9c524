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
	double seconds = 0;    // test clock when the line arrived
	double simSeconds = 0; // the simulator's monotonic clock
	bool in = false;       // received by the simulator (sent by the client)
	std::string socket;    // s1, s2, s1b, assist, peer, peer2, hairpin
	std::string peer;      // the other end, "ip:port"
	uint32_t type = 0;     // 0: not a frame
	std::string transId;   // hex
	std::string text;      // text form; "bad" when it did not decode

	// The message of the frame's text form.
	template <class Msg> Msg As() const
	{
		Msg msg;
		google::protobuf::TextFormat::ParseFromString(text, &msg);
		return msg;
	}
};

class NatSimulator {
public:
	// Starts the simulator on `port` (0: free ports); Ready() tells whether
	// it runs.
	explicit NatSimulator(uint16_t port = 15555)
		: m_script("tools/natsim/nat_server_sim.py", {"--port", std::to_string(port)})
	{
		const std::vector<std::string> words = Words(m_script.Greeting());
		if (words.empty() || words[0] != "ready") {
			m_why = m_script.Why();
			return;
		}
		for (size_t i = 1; i < words.size(); ++i) {
			const size_t equals = words[i].find('=');
			m_addresses[words[i].substr(0, equals)] = words[i].substr(equals + 1);
		}
		m_ready = true;
		m_reader = std::thread([this] { Read(); });
	}

	~NatSimulator()
	{
		m_script.WriteLine("quit");
		if (m_reader.joinable())
			m_reader.join();
	}

	NatSimulator(const NatSimulator&) = delete;
	NatSimulator& operator=(const NatSimulator&) = delete;

	bool Ready() const { return m_ready; }
	const std::string& Why() const { return m_why; }

	// "ip:port" of a socket (s1, s2, s1b, assist, peer, peer2, hairpin).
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
		if (!m_script.WriteLine(line))
			return "closed";
		if (!m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return !m_replies.empty(); }))
			return "timeout";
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
			if (match(frame))
				found.push_back(frame);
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
				if (match(frame))
					found.push_back(frame);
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
	void Read()
	{
		for (;;) {
			const std::string line = m_script.ReadLine(-1);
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

	PythonScript m_script;
	bool m_ready = false;
	std::string m_why;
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
