#ifndef TESTS_NATCLIENT_NATTESTSUPPORT_H
#define TESTS_NATCLIENT_NATTESTSUPPORT_H

// Helpers for the NAT client's tests: hex text, and the Python peer
// (nat_python_peer.py) that encodes and decodes messages and frames with its
// own implementation and plays a UDP peer on 127.0.0.1. Including this keeps
// the program's settings and logs in a private folder (TestSandbox.h).

#include "NatProtocol.pb.h"
#include "Packet.h"
#include "SkipOutsideCi.h"
#include "TestSandbox.h"

#include <gtest/gtest.h>

#include "HexText.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace nattest {

using Bytes = std::vector<uint8_t>;

using testsupport::Hex;
inline std::string Hex(const std::string& data)
{
	return Hex(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// Hex digits with any spaces between them.
inline Bytes FromHex(const std::string& text)
{
	std::string digits;
	for (char c : text) {
		if (c != ' ') digits += c;
	}
	Bytes out;
	for (size_t i = 0; i + 1 < digits.size(); i += 2) {
		out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
	}
	return out;
}

// The peer's form of a byte string: hex, "-" for none.
inline std::string PeerHex(const Bytes& data) { return data.empty() ? "-" : Hex(data); }
inline std::string PeerHex(const std::string& data) { return data.empty() ? "-" : Hex(data); }
inline Bytes FromPeerHex(const std::string& text) { return text == "-" ? Bytes() : FromHex(text); }

inline std::vector<std::string> Words(const std::string& line)
{
	std::istringstream in(line);
	std::vector<std::string> words;
	for (std::string word; in >> word;) words.push_back(word);
	return words;
}

// The frame Packet::Pack builds now; empty when it fails.
inline Bytes PackFrame(Packet& packet)
{
	uint8_t* data = nullptr;
	uint32_t length = 0;
	if (!packet.Pack(&data, &length)) return {};
	Bytes frame(data, data + length);
	std::free(data);
	return frame;
}

// An empty NatProtocol message of the named type; null for an unknown name.
inline std::unique_ptr<google::protobuf::Message> NewMessage(const std::string& type)
{
	const google::protobuf::Descriptor* descriptor =
		NatProtocol::GHostAddr::descriptor()->file()->FindMessageTypeByName(type);
	if (!descriptor) return nullptr;
	return std::unique_ptr<google::protobuf::Message>(
		google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
}

// Runs a program with separate arguments; its exit status, or -1.
inline int RunProgram(const std::vector<std::string>& args)
{
	std::vector<char*> argv;
	for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
	argv.push_back(nullptr);
	pid_t pid = 0;
	if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
	int status = 0;
	if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
	return WEXITSTATUS(status);
}

// NatProtocol_pb2.py, generated into `folder` from the client's schema.
inline bool GeneratePythonClasses(const std::string& folder)
{
	const std::string schemaDir = std::string(QUILL_SOURCE_DIR) + "/NAT/Protocol";
	return RunProgram({QUILL_PROTOC, "--python_out=" + folder, "-I" + schemaDir, schemaDir + "/NatProtocol.proto"})
		== 0;
}

// A Python script of the tests as a child process that talks in lines on
// its standard input and output. NatProtocol_pb2 is generated for it into a
// temporary folder, which is the script's first argument. Its first line
// is kept as its greeting.
class PythonScript {
public:
	PythonScript(const std::string& script, const std::vector<std::string>& arguments)
	{
		if (access(kPython, X_OK) != 0) {
			m_why = std::string(kPython) + " is missing";
			return;
		}
		char folder[] = "/tmp/natclient-pb2-XXXXXX";
		if (!mkdtemp(folder)) {
			m_why = "no temporary folder";
			return;
		}
		m_folder = folder;
		if (!GeneratePythonClasses(m_folder)) {
			m_why = "protoc could not generate the Python classes";
			return;
		}
		Spawn(std::string(QUILL_SOURCE_DIR) + "/" + script, arguments);
	}

	// Closing its input ends the script.
	~PythonScript()
	{
		if (m_in >= 0)
			close(m_in);
		if (m_pid > 0) {
			int status = 0;
			waitpid(m_pid, &status, 0);
		}
		if (m_out >= 0)
			close(m_out);
		if (!m_folder.empty()) RunProgram({"/bin/rm", "-rf", m_folder});
	}
	PythonScript(const PythonScript&) = delete;
	PythonScript& operator=(const PythonScript&) = delete;

	// Empty when the script did not start (Why() says why) or said nothing.
	const std::string& Greeting() const { return m_greeting; }
	const std::string& Why() const { return m_why; }

	bool WriteLine(const std::string& line)
	{
		const std::string text = line + "\n";
		return m_in >= 0 && write(m_in, text.data(), text.size()) == ssize_t(text.size());
	}

	// The next line, or "timeout" / "closed"; -1 waits without limit.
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
			if (poll(&ready, 1, timeoutMs) <= 0)
				return "timeout";
			char chunk[65536];
			const ssize_t got = read(m_out, chunk, sizeof(chunk));
			if (got <= 0)
				return "closed";
			m_buffer.append(chunk, size_t(got));
		}
	}

private:
	void Spawn(const std::string& script, const std::vector<std::string>& arguments)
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
		std::vector<std::string> args = {kPython, script, m_folder};
		args.insert(args.end(), arguments.begin(), arguments.end());
		std::vector<char*> argv;
		for (const std::string& a : args)
			argv.push_back(const_cast<char*>(a.c_str()));
		argv.push_back(nullptr);
		const int spawned = posix_spawn(&m_pid, kPython, &actions, nullptr, argv.data(), environ);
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
		// A script that died must not end this program by SIGPIPE.
		signal(SIGPIPE, SIG_IGN);
		m_greeting = ReadLine(20000);
		m_why = "python says: " + m_greeting + " (python3-protobuf missing?)";
	}

	static constexpr const char* kPython = "/usr/bin/python3";
	std::string m_why;
	std::string m_folder;
	std::string m_greeting;
	pid_t m_pid = 0;
	int m_in = -1;
	int m_out = -1;
	std::string m_buffer;
};

// One Python process for the whole test program, started at first use with
// classes generated from the client's schema into a temporary folder.
class PythonPeer {
public:
	static PythonPeer& Shared()
	{
		static PythonPeer peer;
		return peer;
	}

	bool Ready() const { return m_script.Greeting() == "ready"; }
	const std::string& Why() const { return m_script.Why(); }

	// Sends one command line; its answer line, or "timeout" / "closed".
	std::string Call(const std::string& command)
	{
		if (!m_script.WriteLine(command))
			return "closed";
		return m_script.ReadLine(20000);
	}

	// The words after "ok"; a failed expectation when the answer is not ok.
	std::vector<std::string> Ok(const std::string& command)
	{
		std::vector<std::string> words = Words(Call(command));
		if (words.empty() || words[0] != "ok") {
			ADD_FAILURE() << "python peer: " << command.substr(0, 200) << "\n  answered: " << JoinWords(words);
			return {};
		}
		words.erase(words.begin());
		return words;
	}

private:
	PythonPeer()
		: m_script("tests/natclient/nat_python_peer.py", {})
	{}

	static std::string JoinWords(const std::vector<std::string>& words)
	{
		std::string out;
		for (const std::string& w : words) out += (out.empty() ? "" : " ") + w.substr(0, 200);
		return out;
	}

	PythonScript m_script;
};

} // namespace nattest

// Skips the test when the Python peer cannot run, except in CI, where that
// fails it.
#define NAT_REQUIRE_PYTHON()                                                  \
	do {                                                                      \
		if (!::nattest::PythonPeer::Shared().Ready()) {                       \
			if (::InCi()) FAIL() << ::nattest::PythonPeer::Shared().Why(); \
			GTEST_SKIP() << ::nattest::PythonPeer::Shared().Why();            \
		}                                                                     \
	} while (0)

#endif
