#ifndef TOOLS_KADNET_PROCESSUSAGE_H
#define TOOLS_KADNET_PROCESSUSAGE_H

// What a running process costs, read from /proc/<pid>: CPU time used so far
// (user and system, fields 14 and 15 of stat) and resident memory (VmRSS of
// status). Nothing when the process or the field is gone.

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace kadnet {

std::optional<double> CpuSeconds(pid_t pid);
std::optional<uint64_t> ResidentBytes(pid_t pid);

} // namespace kadnet

#endif
