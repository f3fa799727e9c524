#ifndef TOOLS_KADNODE_LINEREADER_H
#define TOOLS_KADNODE_LINEREADER_H

// LineReader: reads lines from a file descriptor on its own thread and
// hands each one (without its line end, a trailing CR dropped too) to the
// callback, on that thread; at end of input or a read error it calls the
// end callback once and stops. Stop ends the thread early and waits for it;
// after Stop (or the end callback) no callback runs any more.

#include <functional>
#include <string>
#include <thread>

class LineReader {
public:
	typedef std::function<void(const std::string& line)> LineCallback;
	typedef std::function<void()> EndCallback;

	LineReader(int fd, LineCallback onLine, EndCallback onEnd);
	~LineReader();
	LineReader(const LineReader&) = delete;
	LineReader& operator=(const LineReader&) = delete;

	// False when the thread could not be set up.
	bool Start();
	void Stop();

private:
	void Run();
	// Cuts complete lines off the front of the buffer.
	void DeliverLines(std::string& buffer);

	const int m_fd;
	LineCallback m_onLine;
	EndCallback m_onEnd;
	int m_stopPipe[2] = {-1, -1};
	std::thread m_thread;
};

#endif
