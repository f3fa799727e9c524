#include "UdpReceiveQueue.h"

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace kadnet {

std::optional<uint64_t> UdpReceiveQueueBytes(uint16_t localPort)
{
	std::ifstream in("/proc/net/udp");
	std::string line;
	std::getline(in, line); // the header
	while (std::getline(in, line)) {
		std::istringstream fields(line);
		std::string slot, local, remote, state, queues;
		if (!(fields >> slot >> local >> remote >> state >> queues)) {
			continue;
		}
		const size_t colon = local.find(':');
		const size_t split = queues.find(':');
		if (colon == std::string::npos || split == std::string::npos) {
			continue;
		}
		if (std::stoul(local.substr(colon + 1), nullptr, 16) != localPort) {
			continue;
		}
		return std::stoull(queues.substr(split + 1), nullptr, 16);
	}
	return std::nullopt;
}

bool AwaitUdpReceiveQueueBelow(uint16_t localPort, uint64_t bytes, std::chrono::milliseconds timeout)
{
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	for (;;) {
		const std::optional<uint64_t> waiting = UdpReceiveQueueBytes(localPort);
		if (!waiting) {
			return false;
		}
		if (*waiting <= bytes) {
			return true;
		}
		if (std::chrono::steady_clock::now() >= deadline) {
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
}

} // namespace kadnet
