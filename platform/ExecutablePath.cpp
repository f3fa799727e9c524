#include "platform/ExecutablePath.h"

#include <unistd.h>

#include <vector>

namespace platform {

std::string ExecutableFile()
{
	// readlink does not say how long the target is: grow until it fits.
	for (size_t size = 256; size <= 65536; size *= 2) {
		std::vector<char> buffer(size);
		const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
		if (n < 0) {
			return std::string();
		}
		if (size_t(n) < buffer.size()) {
			return std::string(buffer.data(), size_t(n));
		}
	}
	return std::string();
}

std::string ExecutableDir()
{
	const std::string file = ExecutableFile();
	const size_t slash = file.rfind('/');
	if (slash == std::string::npos) {
		return std::string();
	}
	return slash == 0 ? std::string("/") : file.substr(0, slash);
}

} // namespace platform
