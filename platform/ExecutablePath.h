#ifndef PLATFORM_EXECUTABLEPATH_H
#define PLATFORM_EXECUTABLEPATH_H

// Where the running program lies. The files that belong beside the program
// (setting.ini, service.ini, the Kad data folder, the update program) are
// found through these.

#include <string>

namespace platform {

// Absolute path of the running executable with symbolic links resolved (from
// /proc/self/exe); empty when the system cannot tell.
std::string ExecutableFile();

// The folder of ExecutableFile() without a trailing "/" ("/" for a program
// in the root folder); empty when the system cannot tell.
std::string ExecutableDir();

} // namespace platform

#endif
