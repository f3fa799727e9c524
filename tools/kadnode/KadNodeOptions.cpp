#include "KadNodeOptions.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace {

bool ParsePort(const std::string& text, uint16_t& port)
{
	if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
		return false;
	}
	const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
	if (value == 0 || value > 65535) {
		return false;
	}
	port = uint16_t(value);
	return true;
}

bool IsDottedIPv4(const std::string& text)
{
	in_addr address;
	return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool IsFolder(const std::string& path)
{
	struct stat info;
	return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

const char* KadNodeOptions::Usage()
{
	return "usage: kadnode --data DIR [--bind ADDR] [--port P] [--test-network]";
}

std::string KadNodeOptions::Parse(int argc, const char* const* argv)
{
	bool haveData = false;
	bool haveBind = false;
	bool havePort = false;
	for (int i = 1; i < argc; ++i) {
		const std::string arg = argv[i];
		if (arg == "--test-network") {
			testNetwork = true;
			continue;
		}
		if (arg != "--data" && arg != "--bind" && arg != "--port") {
			return "unknown argument: " + arg;
		}
		if (i + 1 >= argc) {
			return arg + " needs a value";
		}
		const std::string value = argv[++i];
		if (arg == "--data") {
			if (haveData) {
				return "--data given twice";
			}
			haveData = true;
			dataDir = value;
		} else if (arg == "--bind") {
			if (haveBind) {
				return "--bind given twice";
			}
			haveBind = true;
			if (!IsDottedIPv4(value)) {
				return "not an IPv4 address: " + value;
			}
			bindAddress = value;
		} else {
			if (havePort) {
				return "--port given twice";
			}
			havePort = true;
			if (!ParsePort(value, port)) {
				return "not a port (1-65535): " + value;
			}
		}
	}
	if (!haveData) {
		return "--data is required";
	}
	if (!IsFolder(dataDir)) {
		return "no such folder: " + dataDir;
	}
	return std::string();
}
