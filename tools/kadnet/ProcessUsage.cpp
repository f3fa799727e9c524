#include "ProcessUsage.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace kadnet {

std::optional<double> CpuSeconds(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
	std::string text;
	if (!std::getline(in, text)) {
		return std::nullopt;
	}
	// The command name may hold spaces and parentheses: fields start after
	// the last ')', with the state (field 3) first.
	const size_t paren = text.rfind(')');
	if (paren == std::string::npos) {
		return std::nullopt;
	}
	std::istringstream fields(text.substr(paren + 1));
	std::string field;
	unsigned long long utime = 0;
	unsigned long long stime = 0;
	for (int number = 3; number <= 15; ++number) {
		if (!(fields >> field)) {
			return std::nullopt;
		}
		if (number == 14) {
			utime = std::stoull(field);
		} else if (number == 15) {
			stime = std::stoull(field);
		}
	}
	const long ticks = sysconf(_SC_CLK_TCK);
	return ticks > 0 ? std::optional<double>(double(utime + stime) / double(ticks)) : std::nullopt;
}

std::optional<uint64_t> ResidentBytes(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(in, line)) {
		if (line.compare(0, 6, "VmRSS:") == 0) {
			std::istringstream value(line.substr(6));
			uint64_t kib = 0;
			if (value >> kib) {
				return kib * 1024;
			}
			return std::nullopt;
		}
	}
	return std::nullopt;
}

} // namespace kadnet
