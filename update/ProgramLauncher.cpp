/*
 * Starts a program in a session of its own and does not wait for it. The child gets this program's
 * environment, but neither its signal settings nor its open files above standard error.
 */
#include "update/ProgramLauncher.h"

#include <cstring>
#include <signal.h>
#include <spawn.h>

extern char** environ;

namespace update {

bool StartDetached(const std::string& program, const std::vector<std::string>& arguments, std::string& reason)
{
	// Holds borrowed pointers into program and arguments, which must stay unchanged until
	// posix_spawn returns. The closing null ends the list.
	std::vector<char*> argv;
	argv.push_back(const_cast<char*>(program.c_str()));
	for (const std::string& argument : arguments) {
		argv.push_back(const_cast<char*>(argument.c_str()));
	}
	argv.push_back(nullptr);

	posix_spawnattr_t attributes;
	posix_spawn_file_actions_t actions;
	posix_spawnattr_init(&attributes);
	posix_spawn_file_actions_init(&actions);
	sigset_t none;
	sigemptyset(&none);
	sigset_t all;
	sigfillset(&all);
	posix_spawnattr_setsigmask(&attributes, &none);
	// Signals this program ignores or catches start out at their defaults.
	posix_spawnattr_setsigdefault(&attributes, &all);
	// The mask and the defaults set above take effect only through these flags.
	posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
	posix_spawn_file_actions_addclosefrom_np(&actions, 3);
	pid_t child = 0;
	// posix_spawn returns the error number itself, so errno is not consulted.
	const int error = posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attributes);
	if (error != 0) {
		reason = "cannot start " + program + ": " + strerror(error);
		return false;
	}
	return true;
}

} // namespace update
