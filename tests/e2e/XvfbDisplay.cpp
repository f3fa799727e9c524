/*
 * Runs Xvfb as a child process and learns its display number by polling the file that receives its
 * output. Name() is meaningful once Start has returned true; after a failed Start the child object
 * stays until Stop or the destructor.
 */
#include "XvfbDisplay.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

namespace e2e {

namespace {

const std::chrono::seconds kReportWait(30);

} // namespace

std::string XvfbDisplay::Program()
{
	for (const char* path : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"}) {
		if (access(path, X_OK) == 0) {
			return path;
		}
	}
	return std::string();
}

XvfbDisplay::~XvfbDisplay()
{
	Stop();
}

bool XvfbDisplay::Start(int width, int height, const std::string& scratchDir, std::string& error)
{
	// The server writes its display number to fd 1, which goes to a file
	// here; it holds a full line once the server listens.
	const std::string numberFile = scratchDir + "/xvfb-display.txt";
	// A file left by an earlier run could be taken for this server's answer.
	std::remove(numberFile.c_str());
	ChildLaunch launch;
	launch.arguments = {Program(), "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
		std::to_string(width) + 'x' + std::to_string(height) + "x24"};
	launch.outputFile = numberFile;
	launch.errorFile = scratchDir + "/xvfb.log";
	m_server.reset(new ChildProcess(launch));
	if (!m_server->Start(error)) {
		return false;
	}
	const auto deadline = std::chrono::steady_clock::now() + kReportWait;
	for (;;) {
		std::ifstream in(numberFile);
		const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		// The newline proves the number is complete: a bare "9" may be the start of "99\n", which
		// yields ":99".
		if (!text.empty() && text.back() == '\n' && text.find_first_not_of("0123456789\n") == std::string::npos) {
			m_name = ':' + text.substr(0, text.size() - 1);
			return true;
		}
		// A server that exits early ends the wait before the deadline.
		if (!m_server->IsRunning() || std::chrono::steady_clock::now() >= deadline) {
			error = "Xvfb reported no display (see " + launch.errorFile + ")";
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
}

void XvfbDisplay::Stop()
{
	if (m_server) {
		m_server->Stop(std::chrono::seconds(10));
		// Makes a second Stop, such as the destructor's, do nothing.
		m_server.reset();
	}
}

} // namespace e2e
