#ifndef TESTS_E2E_XVFBDISPLAY_H
#define TESTS_E2E_XVFBDISPLAY_H

// XvfbDisplay: a virtual X server of the test's own, on the first free
// display number (Xvfb -displayfd), reachable only through its unix socket
// (no TCP). A process in another network namespace still reaches it: the
// socket is a file. The server is stopped when the object goes.

#include "ChildProcess.h"

#include <memory>
#include <string>

namespace e2e {

class XvfbDisplay {
public:
	// Empty when Xvfb is not installed.
	static std::string Program();

	XvfbDisplay() = default;
	~XvfbDisplay();
	XvfbDisplay(const XvfbDisplay&) = delete;
	XvfbDisplay& operator=(const XvfbDisplay&) = delete;

	// Starts the server with one screen of that size and depth 24 and waits
	// until it reports its display number.
	bool Start(int width, int height, const std::string& scratchDir, std::string& error);
	// ":N".
	const std::string& Name() const { return m_name; }
	void Stop();

private:
	std::unique_ptr<ChildProcess> m_server;
	std::string m_name;
};

} // namespace e2e

#endif
