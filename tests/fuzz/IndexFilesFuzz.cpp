// Feeds hostile bytes to the index loader as key_index.dat, src_index.dat or
// load_index.dat (the first byte picks which). Loading must end cleanly
// whatever the file holds: no crash, no overflow, no allocation beyond what
// the file's own size allows; the index then writes its files again.

#include "FuzzDataFolder.h"
#include "common/KadAssert.h"
#include "kademlia/Indexed.h"
#include "kademlia/KeyEntry.h"
#include "platform/Clock.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* const FILES[] = {"key_index.dat", "src_index.dat", "load_index.dat"};

const std::string& Folder()
{
	return FuzzDataFolder("indexfuzz");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const bool ready = [] {
		InstallKadAssertHandler();
		return true;
	}();
	(void)ready;
	if (size == 0) {
		return 0;
	}
	// Seconds 1000: an expiry above it counts as current. The own ID is 0.
	platform::ScopedFakeClocks clocks(1000, 1000);
	for (const char* name : FILES) {
		std::remove((Folder() + name).c_str());
		std::remove((Folder() + name + ".bad").c_str());
	}
	const std::string path = Folder() + FILES[data[0] % 3];
	if (FILE* out = std::fopen(path.c_str(), "wb")) {
		std::fwrite(data + 1, 1, size - 1, out);
		std::fclose(out);
	}
	{
		Kademlia::CIndexed index(wxString::FromUTF8(Folder().c_str()), Kademlia::CUInt128());
	}
	Kademlia::CKeyEntry::ResetGlobalPublishTracking();
	return 0;
}
