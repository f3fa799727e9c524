/*
 * Finds a process's windows by polling the X server and acts on them by running xdotool.
 * MainWindow and Messages sort the same window list by size, and MessageShows and CloseMessages
 * poll Messages until a deadline. Clicks and keys all end in Xdotool, which reports its own
 * failure to the running test, so Click and Keys return nothing.
 */
#include "ProgramWindows.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

namespace e2e {

namespace {

typedef std::chrono::steady_clock Clock;
typedef std::chrono::milliseconds Ms;

const char kXdotool[] = "/usr/bin/xdotool";
// A message window's OK button, from its bottom right corner.
const int kOkFromRight = 45;
const int kOkFromBottom = 47;

} // namespace

ProgramWindows::ProgramWindows(X11Client& x11, std::string display, std::string logFile)
	: m_x11(x11)
	, m_display(std::move(display))
	, m_logFile(std::move(logFile))
{
}

std::string ProgramWindows::XdotoolProgram()
{
	return access(kXdotool, X_OK) == 0 ? kXdotool : std::string();
}

std::optional<X11Window> ProgramWindows::MainWindow(ChildProcess& program, Wait timeout)
{
	const auto deadline = Clock::now() + timeout;
	for (;;) {
		for (const X11Window& window : m_x11.WindowsOf(program.Pid())) {
			if (window.width >= 1000) {
				return window;
			}
		}
		// Checked after the look, so a window that is there already is found even with no time
		// left; a program that has exited ends the wait early.
		if (Clock::now() >= deadline || !program.IsRunning()) {
			return std::nullopt;
		}
		std::this_thread::sleep_for(Ms(100));
	}
}

std::vector<X11Window> ProgramWindows::Messages(pid_t pid, uint32_t mainWindow)
{
	std::vector<X11Window> messages;
	for (const X11Window& window : m_x11.WindowsOf(pid)) {
		// With the main window at 1200 pixels wide, a 400x150 window is a message and a 200x30 one
		// is not. The width test keeps the main window out even when mainWindow is 0.
		if (window.id != mainWindow && window.width < 1000 && window.height >= 100) {
			messages.push_back(window);
		}
	}
	return messages;
}

bool ProgramWindows::MessageShows(pid_t pid, uint32_t mainWindow, Wait within)
{
	const auto deadline = Clock::now() + within;
	for (;;) {
		if (!Messages(pid, mainWindow).empty()) {
			return true;
		}
		if (Clock::now() >= deadline) {
			return false;
		}
		std::this_thread::sleep_for(Ms(100));
	}
}

bool ProgramWindows::CloseMessages(pid_t pid, uint32_t mainWindow, Wait timeout)
{
	const auto deadline = Clock::now() + timeout;
	// The quiet time counts from the call, so success takes at least two seconds even when nothing
	// shows, and a shorter timeout gives false.
	auto lastSeen = Clock::now();
	while (Clock::now() < deadline) {
		const std::vector<X11Window> messages = Messages(pid, mainWindow);
		if (messages.empty()) {
			if (Clock::now() - lastSeen >= std::chrono::seconds(2)) {
				return true;
			}
			std::this_thread::sleep_for(Ms(100));
			continue;
		}
		lastSeen = Clock::now();
		PressOk(messages.back());
		// Gives the window time to go before the next press, so that one message isn't clicked
		// again while it closes.
		const auto gone = Clock::now() + std::chrono::seconds(5);
		while (Clock::now() < gone && !Messages(pid, mainWindow).empty()) {
			std::this_thread::sleep_for(Ms(100));
		}
	}
	return false;
}

void ProgramWindows::PressOk(const X11Window& message)
{
	// Measured from the far corner, so the size of the message doesn't matter: one of 400x150 is
	// clicked at (355, 103).
	Click(message, message.width - kOkFromRight, message.height - kOkFromBottom);
}

void ProgramWindows::Click(const X11Window& window, int x, int y)
{
	// One connection keeps the move before the click; --sync would wait
	// for a move that never comes when the pointer is there already.
	Xdotool({"mousemove", "--window", std::to_string(window.id), std::to_string(x), std::to_string(y), "click", "1"});
}

void ProgramWindows::Keys(const X11Window& window, const std::vector<std::string>& keys)
{
	// The keys go to whichever window has the focus, so wait until this one has it.
	Xdotool({"windowfocus", "--sync", std::to_string(window.id)});
	std::vector<std::string> arguments = {"key", "--clearmodifiers"};
	arguments.insert(arguments.end(), keys.begin(), keys.end());
	Xdotool(arguments);
}

bool ProgramWindows::Xdotool(const std::vector<std::string>& arguments)
{
	ChildLaunch launch;
	launch.arguments = {kXdotool};
	launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
	launch.environment = {"DISPLAY=" + m_display, "LANG=C.UTF-8"};
	launch.outputFile = m_logFile;
	launch.errorFile = m_logFile;
	std::string error;
	// ADD_FAILURE marks the test failed but lets it go on.
	if (ChildProcess::Run(launch, std::chrono::seconds(20), error) != 0) {
		ADD_FAILURE() << "xdotool " << arguments.front() << " failed: " << error;
		return false;
	}
	return true;
}

} // namespace e2e
