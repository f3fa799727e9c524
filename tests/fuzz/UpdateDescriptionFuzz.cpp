// Feeds hostile bytes to the update description reader: whatever the server
// sends must end in a description or a refusal with a reason, never in a
// crash, an overflow or a runaway recursion. What it reads must be what the
// checks promise.

#include "update/UpdateInfo.h"
#include "update/Version.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::string body(reinterpret_cast<const char*>(data), size);
	update::UpdateInfo info;
	std::string reason;
	const bool valid = update::ParseUpdateXml(body, info, reason);
	if (valid != reason.empty()) {
		abort();
	}
	if (valid) {
		if (!update::Version(info.version).IsValid() || info.md5.empty() || info.file_url.empty()
			|| info.version.find(',') != std::string::npos) {
			abort();
		}
		update::NeedUpdate(info, "1.0.0.7");
	}
	return 0;
}
