#ifndef TESTS_E2E_PROGRAMSETUP_H
#define TESTS_E2E_PROGRAMSETUP_H

// What a test that runs the desktop program needs around it: the checks that
// it can run here, a temporary folder, the home and XDG folders of a user
// who never ran it, a service.ini that points every service at the discard
// port of the program's own loopback, and the program's environment.

#include <string>
#include <vector>

namespace e2e {

// The built program.
std::string BuiltProgram();

// Why the program cannot be driven here (the reason to skip), or empty: it
// is built, the test runs as root (network namespaces), and ip, Xvfb and
// xdotool are installed.
std::string ProgramPrerequisiteMissing();

// A new folder /tmp/<prefix>-XXXXXX; empty when none could be made.
std::string MakeTestFolder(const std::string& prefix);

// home, config, data, state, cache and runtime (mode 0700) below folder.
bool MakeUserFolders(const std::string& folder);

// service.ini in the install folder.
bool WriteLoopbackServices(const std::string& installFolder);

// PATH, the user folders below folder, a UTF-8 locale, the display and the
// xcb platform: what a user's session holds.
std::vector<std::string> ProgramEnvironment(const std::string& folder, const std::string& display);

} // namespace e2e

#endif
