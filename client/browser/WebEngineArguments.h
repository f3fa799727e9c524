#ifndef CLIENT_BROWSER_WEBENGINEARGUMENTS_H
#define CLIENT_BROWSER_WEBENGINEARGUMENTS_H

// WebEngineArguments: the command line the application object is made
// with, which the web engine reads when the first browser pane is made.
//
// Chromium's sandbox cannot run for root: as root the engine refuses to
// start its renderers and ends the whole process. So for root (real or
// effective user) the engine runs without the sandbox ("--no-sandbox" is
// added) and one warning says so; for every other user the sandbox stays
// on and the command line is the program's own.
//
// Build it before the QApplication, from main's argc and argv, and keep it
// as long as the application object lives (Qt keeps the vector).

#include <sys/types.h>

#include <vector>

class WebEngineArguments {
public:
	// The running process's users.
	WebEngineArguments(int argc, char** argv);
	// For the given users (tests).
	WebEngineArguments(int argc, char** argv, uid_t realUser, uid_t effectiveUser);
	WebEngineArguments(const WebEngineArguments&) = delete;
	WebEngineArguments& operator=(const WebEngineArguments&) = delete;

	int& argc() { return m_argc; }
	char** argv() { return m_argv.data(); }
	bool sandboxOff() const { return m_sandboxOff; }

	// Leaves the warning in the debug log when the sandbox is off; call it
	// once the application object exists.
	void report() const;

private:
	std::vector<char*> m_argv; // argv's entries, the switch, then null
	int m_argc = 0;
	bool m_sandboxOff = false;
};

#endif
