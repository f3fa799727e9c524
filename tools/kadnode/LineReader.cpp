#include "LineReader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A line longer than this is handed on in pieces rather than growing the
// buffer without bound.
const size_t kMaxLine = 64 * 1024;

} // namespace

LineReader::LineReader(int fd, LineCallback onLine, EndCallback onEnd)
	: m_fd(fd), m_onLine(std::move(onLine)), m_onEnd(std::move(onEnd))
{
}

LineReader::~LineReader()
{
	Stop();
}

bool LineReader::Start()
{
	if (pipe(m_stopPipe) != 0) {
		return false;
	}
	m_thread = std::thread(&LineReader::Run, this);
	return true;
}

void LineReader::Stop()
{
	if (m_thread.joinable()) {
		const char byte = 0;
		while (write(m_stopPipe[1], &byte, 1) < 0 && errno == EINTR) {
		}
		m_thread.join();
	}
	for (int& fd : m_stopPipe) {
		if (fd >= 0) {
			close(fd);
			fd = -1;
		}
	}
}

void LineReader::Run()
{
	std::string buffer;
	char chunk[4096];
	for (;;) {
		pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
		if (poll(fds, 2, -1) < 0) {
			if (errno == EINTR) {
				continue;
			}
			break;
		}
		if (fds[1].revents != 0) {
			return; // stopped: no end callback
		}
		if (fds[0].revents == 0) {
			continue;
		}
		const ssize_t n = read(m_fd, chunk, sizeof(chunk));
		if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
			continue;
		}
		if (n <= 0) {
			break;
		}
		buffer.append(chunk, size_t(n));
		DeliverLines(buffer);
		if (buffer.size() >= kMaxLine) {
			m_onLine(buffer);
			buffer.clear();
		}
	}
	if (!buffer.empty()) {
		if (buffer.back() == '\r') {
			buffer.pop_back();
		}
		m_onLine(buffer);
	}
	m_onEnd();
}

void LineReader::DeliverLines(std::string& buffer)
{
	size_t start = 0;
	for (size_t end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n', start)) {
		size_t length = end - start;
		if (length > 0 && buffer[end - 1] == '\r') {
			--length;
		}
		m_onLine(buffer.substr(start, length));
		start = end + 1;
	}
	buffer.erase(0, start);
}
