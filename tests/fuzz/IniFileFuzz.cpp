// Feeds hostile text to the INI reader. Loading must end cleanly, and what
// it keeps must survive a write and a second read unchanged: the text a
// loaded file writes reads back to the same text.

#include "platform/IniFile.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	platform::IniFile first;
	first.LoadFromString(std::string(reinterpret_cast<const char*>(data), size));
	const std::string written = first.ToString();
	platform::IniFile second;
	second.LoadFromString(written);
	if (second.ToString() != written) {
		std::abort();
	}
	for (const std::string& section : first.Sections()) {
		for (const std::string& key : first.Keys(section)) {
			if (second.Value(section, key) != first.Value(section, key)) {
				std::abort();
			}
		}
	}
	return 0;
}
