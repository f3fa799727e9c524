#ifndef TESTS_E2E_PROGRAMWINDOWS_H
#define TESTS_E2E_PROGRAMWINDOWS_H

// ProgramWindows: the windows of a running desktop program on an X server,
// found by their _NET_WM_PID, and the clicks and keys a test sends them
// with xdotool as a user would: its main window (the one at least 1000
// pixels wide), the messages it shows (its other windows of at least 100
// pixels in height; tooltips and the like are smaller) and their OK button.
// Every wait is bounded.

#include "X11Client.h"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

class ChildProcess;

class ProgramWindows {
public:
	typedef std::chrono::steady_clock::duration Wait;

	// display: ":N"; xdotool's output is appended to logFile.
	ProgramWindows(X11Client& x11, std::string display, std::string logFile);

	// xdotool, the program the clicks and keys need; empty when missing.
	static std::string XdotoolProgram();

	// The program's main window once mapped, while it runs (a zero timeout
	// looks once).
	std::optional<X11Window> MainWindow(ChildProcess& program, Wait timeout);
	// The process's mapped messages, bottom first; mainWindow is left out (0: none).
	std::vector<X11Window> Messages(pid_t pid, uint32_t mainWindow);
	bool MessageShows(pid_t pid, uint32_t mainWindow, Wait within);
	// Closes every message the process shows with its OK button, until none
	// has shown for two seconds.
	bool CloseMessages(pid_t pid, uint32_t mainWindow, Wait timeout);
	// Presses OK on that message.
	void PressOk(const X11Window& message);
	// A left click at (x, y) of the window.
	void Click(const X11Window& window, int x, int y);
	// Gives the window the keyboard and presses the keys (xdotool key names).
	void Keys(const X11Window& window, const std::vector<std::string>& keys);
	// Runs xdotool; false (and a test failure) when it fails.
	bool Xdotool(const std::vector<std::string>& arguments);

private:
	X11Client& m_x11;
	std::string m_display;
	std::string m_logFile;
};

} // namespace e2e

#endif
