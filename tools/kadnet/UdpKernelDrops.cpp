#include "UdpKernelDrops.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kadnet {

std::optional<uint64_t> UdpKernelDrops(uint16_t localPort)
{
	std::ifstream in("/proc/net/udp");
	std::string line;
	std::getline(in, line); // the column names
	while (std::getline(in, line)) {
		std::istringstream fields(line);
		std::vector<std::string> field;
		for (std::string f; fields >> f;) {
			field.push_back(f);
		}
		// sl, local address:port (hex), ... and drops last.
		if (field.size() < 13) {
			continue;
		}
		const size_t colon = field[1].find(':');
		if (colon == std::string::npos || std::stoul(field[1].substr(colon + 1), nullptr, 16) != localPort) {
			continue;
		}
		return std::stoull(field.back());
	}
	return std::nullopt;
}

} // namespace kadnet
