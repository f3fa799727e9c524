#ifndef TESTS_KADSUPPORT_FAKEPROXYSERVER_H
#define TESTS_KADSUPPORT_FAKEPROXYSERVER_H

// A proxy on 127.0.0.1 that plays a script on the first connection it
// accepts: read a number of bytes (or up to the end of an HTTP header
// block), send bytes, pause, or close. What it reads is kept, one entry per
// read step. After the script it keeps the connection open until it is
// destroyed. Every wait is bounded, so a client that never comes or never
// writes only ends the script early.

#include "defines/Types.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kadtest {

struct ProxyStep {
	enum Kind { Read, ReadHeaders, Send, Pause, Close } kind;
	size_t count = 0;
	std::vector<byte> bytes;
	int ms = 0;
};

inline ProxyStep ReadBytes(size_t n) { return ProxyStep{ProxyStep::Read, n, {}, 0}; }
inline ProxyStep ReadHeaders() { return ProxyStep{ProxyStep::ReadHeaders, 0, {}, 0}; }
inline ProxyStep SendBytes(std::vector<byte> bytes) { return ProxyStep{ProxyStep::Send, 0, std::move(bytes), 0}; }
inline ProxyStep SendText(const std::string& text)
{
	return ProxyStep{ProxyStep::Send, 0, std::vector<byte>(text.begin(), text.end()), 0};
}
inline ProxyStep PauseMs(int ms) { return ProxyStep{ProxyStep::Pause, 0, {}, ms}; }
inline ProxyStep CloseConnection() { return ProxyStep{ProxyStep::Close, 0, {}, 0}; }

class FakeProxyServer {
public:
	explicit FakeProxyServer(std::vector<ProxyStep> script)
		: m_script(std::move(script))
	{
		m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in sa{};
		sa.sin_family = AF_INET;
		sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
		socklen_t len = sizeof(sa);
		getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &len);
		m_port = ntohs(sa.sin_port);
		listen(m_listen, 4);
		m_thread = std::thread(&FakeProxyServer::Run, this);
	}

	~FakeProxyServer()
	{
		m_stop = true;
		m_thread.join();
		if (m_conn >= 0) {
			close(m_conn);
		}
		close(m_listen);
	}

	FakeProxyServer(const FakeProxyServer&) = delete;
	FakeProxyServer& operator=(const FakeProxyServer&) = delete;

	uint16 Port() const { return m_port; }
	bool Accepted() const { return m_accepted; }

	// One entry per read step that got its bytes.
	std::vector<std::vector<byte>> Received() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_received;
	}

	// Everything read so far, also by a read step that ended early.
	size_t BytesRead() const { return m_bytesRead; }

private:
	static constexpr int kWaitMs = 3000;

	bool WaitReadable(int fd)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
		while (!m_stop && std::chrono::steady_clock::now() < deadline) {
			pollfd p{fd, POLLIN, 0};
			if (poll(&p, 1, 20) > 0) {
				return true;
			}
		}
		return false;
	}

	bool ReadSome(std::vector<byte>& into, size_t max)
	{
		if (!WaitReadable(m_conn)) {
			return false;
		}
		byte chunk[8192];
		const ssize_t n = recv(m_conn, chunk, std::min(max, sizeof(chunk)), 0);
		if (n <= 0) {
			return false;
		}
		into.insert(into.end(), chunk, chunk + n);
		m_bytesRead += size_t(n);
		return true;
	}

	static bool HasHeaderEnd(const std::vector<byte>& data)
	{
		static const char end[] = "\r\n\r\n";
		return std::search(data.begin(), data.end(), end, end + 4) != data.end();
	}

	void Keep(std::vector<byte> data)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_received.push_back(std::move(data));
	}

	void Run()
	{
		if (!WaitReadable(m_listen)) {
			return;
		}
		m_conn = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
		if (m_conn < 0) {
			return;
		}
		m_accepted = true;
		for (const ProxyStep& step : m_script) {
			switch (step.kind) {
			case ProxyStep::Read: {
				std::vector<byte> data;
				while (data.size() < step.count) {
					if (!ReadSome(data, step.count - data.size())) {
						return;
					}
				}
				Keep(std::move(data));
				break;
			}
			case ProxyStep::ReadHeaders: {
				std::vector<byte> data;
				while (!HasHeaderEnd(data)) {
					if (!ReadSome(data, 1)) {
						return;
					}
				}
				Keep(std::move(data));
				break;
			}
			case ProxyStep::Send:
				send(m_conn, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL);
				break;
			case ProxyStep::Pause:
				std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
				break;
			case ProxyStep::Close:
				close(m_conn);
				m_conn = -1;
				return;
			}
		}
		// Keep the connection (and read whatever else comes) until the end.
		while (!m_stop) {
			std::vector<byte> rest;
			if (!ReadSome(rest, 4096) && !m_stop) {
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			}
		}
	}

	std::vector<ProxyStep> m_script;
	int m_listen = -1;
	int m_conn = -1;
	uint16 m_port = 0;
	std::atomic<bool> m_stop{false};
	std::atomic<bool> m_accepted{false};
	std::atomic<size_t> m_bytesRead{0};
	mutable std::mutex m_mutex;
	std::vector<std::vector<byte>> m_received;
	std::thread m_thread;
};

} // namespace kadtest

#endif
