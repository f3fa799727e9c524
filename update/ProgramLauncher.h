#ifndef UPDATE_PROGRAMLAUNCHER_H
#define UPDATE_PROGRAMLAUNCHER_H

// Starts a program and does not wait for it: separate arguments (no shell),
// this program's environment and current folder, a session of its own, a
// clean signal mask, and none of this program's descriptors beyond the
// standard three.

#include <string>
#include <vector>

namespace update {

// `arguments` follow the program's path, which is also its argv[0]. False,
// with the reason, when it could not be started.
bool StartDetached(const std::string& program, const std::vector<std::string>& arguments, std::string& reason);

} // namespace update

#endif
