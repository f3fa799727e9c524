/*
 * Plays an HTTP peer at the socket level, so that a test controls the exact bytes of the reply and
 * sees the exact bytes of the request. One thread takes connections in turn and either resets
 * them, answers with a fixed reply, or reads the request and stays silent. Its waits for input are
 * short polls, so the stop flag set by the destructor is noticed quickly. Request texts are handed
 * to the test through a list guarded by a mutex.
 */
#include "RawHttpServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kPollMs = 50;
// Limits one whole connection, so a silent server lets go of a patient client after five seconds.
constexpr auto kMaxWait = std::chrono::seconds(5);

// Content-Length of a header block, 0 when absent.
size_t ContentLength(const std::string& headers)
{
	// The leading line break makes the name match only at the start of a header line, not inside
	// another header's name or value.
	const std::string name = "\r\nContent-Length: ";
	const size_t at = headers.find(name);
	// stoul stops at the first character that is not a digit, so the headers that follow do no
	// harm.
	return at == std::string::npos ? 0 : std::stoul(headers.substr(at + name.size()));
}

} // namespace

RawHttpServer::RawHttpServer(std::optional<std::string> reply, uint16_t port)
	: m_reply(std::move(reply))
{
	m_listener = socket(AF_INET, SOCK_STREAM, 0);
	const int reuse = 1;
	setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
	sockaddr_in address {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	address.sin_port = htons(port);
	socklen_t length = sizeof(address);
	if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
		|| listen(m_listener, 8) != 0
		|| getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
		throw std::runtime_error("cannot listen on 127.0.0.1");
	}
	// Read back from the socket, since port 0 lets the system choose.
	m_port = ntohs(address.sin_port);
	m_thread = std::thread(&RawHttpServer::serve, this);
}

RawHttpServer::RawHttpServer(ResetAtOnce)
	: RawHttpServer(std::nullopt)
{
	m_reset = true;
}

RawHttpServer::~RawHttpServer()
{
	m_stop = true;
	m_thread.join();
	// Closed only after the join, because the thread polls this socket until it ends.
	close(m_listener);
}

std::string RawHttpServer::endpoint() const
{
	return "http://127.0.0.1:" + std::to_string(m_port) + "/virelle.asmx";
}

std::vector<std::string> RawHttpServer::requests() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_requests;
}

std::string RawHttpServer::Reply(const std::string& status, const std::string& body, const std::string& contentType)
{
	// The length is counted from the body, so "ok" gives Content-Length: 2. "Connection: close"
	// matches handle(), which sends one reply per connection.
	return "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType + "\r\nContent-Length: "
		+ std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void RawHttpServer::serve()
{
	while (!m_stop) {
		pollfd waiting {m_listener, POLLIN, 0};
		if (poll(&waiting, 1, kPollMs) <= 0) {
			continue;
		}
		const int connection = accept(m_listener, nullptr, nullptr);
		if (connection >= 0 && m_reset) {
			// Lingering switched on with a time of zero makes the close below send a reset instead
			// of an orderly end.
			const linger abort {1, 0};
			setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
		} else if (connection >= 0) {
			handle(connection);
		}
		if (connection >= 0) {
			close(connection);
		}
	}
}

void RawHttpServer::handle(int connection)
{
	const auto deadline = std::chrono::steady_clock::now() + kMaxWait;
	std::string request;
	// Total size of the request, unknown until the end of the headers has arrived.
	size_t wanted = std::string::npos;
	bool recorded = false;
	// Read until the announced body is in; a silent server then waits until
	// the peer leaves.
	while (!m_stop && std::chrono::steady_clock::now() < deadline) {
		// Checked before the next poll, since a client that has sent everything would otherwise be
		// kept waiting for its reply.
		if (!recorded && wanted != std::string::npos && request.size() >= wanted) {
			std::lock_guard<std::mutex> lock(m_mutex);
			m_requests.push_back(request);
			recorded = true;
			if (m_reply) {
				// MSG_NOSIGNAL turns a vanished peer into an error code; without it SIGPIPE could
				// end the test process.
				send(connection, m_reply->data(), m_reply->size(), MSG_NOSIGNAL);
				return;
			}
		}
		pollfd waiting {connection, POLLIN, 0};
		if (poll(&waiting, 1, kPollMs) <= 0) {
			continue;
		}
		char buffer[4096];
		const ssize_t got = recv(connection, buffer, sizeof(buffer), 0);
		if (got <= 0) {
			break;
		}
		request.append(buffer, static_cast<size_t>(got));
		const size_t end = request.find("\r\n\r\n");
		if (wanted == std::string::npos && end != std::string::npos) {
			// The 4 counts the blank line's bytes: with the headers ending at 100 and a length of
			// 20, 124 bytes are wanted. Passing end + 2 keeps the last header's line break.
			wanted = end + 4 + ContentLength(request.substr(0, end + 2));
		}
	}
	// A request cut short by the peer, the deadline or a stop is kept too, perhaps incomplete or
	// empty, so each connection handled here leaves one entry.
	if (!recorded) {
		std::lock_guard<std::mutex> lock(m_mutex);
		m_requests.push_back(request);
	}
}
