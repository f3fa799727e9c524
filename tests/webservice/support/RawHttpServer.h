#ifndef TESTS_WEBSERVICE_RAWHTTPSERVER_H
#define TESTS_WEBSERVICE_RAWHTTPSERVER_H

// A plain TCP server on 127.0.0.1 (on the port given, or any free one) that
// answers every connection with the same bytes, so tests see the exact
// request and can send any reply, malformed ones included. It reads one
// request (headers and the body that Content-Length announces), records it,
// writes the reply and closes. A silent server reads the request and then
// says nothing until the client gives up. Every wait is bounded; the
// destructor stops the thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class RawHttpServer {
public:
	// nullopt: stay silent.
	explicit RawHttpServer(std::optional<std::string> reply, uint16_t port = 0);
	// Resets every connection as soon as it is accepted, reading nothing.
	struct ResetAtOnce {};
	explicit RawHttpServer(ResetAtOnce);
	~RawHttpServer();
	RawHttpServer(const RawHttpServer&) = delete;
	RawHttpServer& operator=(const RawHttpServer&) = delete;

	uint16_t port() const { return m_port; }
	// http://127.0.0.1:<port>/virelle.asmx
	std::string endpoint() const;
	std::vector<std::string> requests() const;

	// An HTTP reply with this status line and body, Content-Length filled in.
	static std::string Reply(const std::string& status, const std::string& body,
		const std::string& contentType = "application/soap+xml; charset=utf-8");

private:
	void serve();
	void handle(int connection);

	std::optional<std::string> m_reply;
	std::atomic<bool> m_reset {false};
	int m_listener = -1;
	uint16_t m_port = 0;
	std::atomic<bool> m_stop {false};
	mutable std::mutex m_mutex;
	std::vector<std::string> m_requests;
	std::thread m_thread;
};

#endif
