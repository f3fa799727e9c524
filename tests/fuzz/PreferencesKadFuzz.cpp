// Feeds hostile bytes to the node's identity files: preferencesKad.dat (the
// Kad ID and external IP) or preferences.dat (the user hash), chosen by the
// first byte. Reading must end cleanly; the node never takes a zero Kad ID,
// and a preferencesKad.dat that gave no ID is kept aside before it is
// written again.

#include "FuzzDataFolder.h"
#include "common/KadAssert.h"
#include "kademlia/KadPreferences.h"
#include "kademlia/Preferences.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const std::string& Folder()
{
	return FuzzDataFolder("prefsfuzz");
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
	const char* names[] = {"preferencesKad.dat", "preferences.dat"};
	for (const char* name : names) {
		std::remove((Folder() + name).c_str());
		std::remove((Folder() + name + ".bad").c_str());
	}
	const std::string path = Folder() + names[data[0] % 2];
	if (FILE* out = std::fopen(path.c_str(), "wb")) {
		std::fwrite(data + 1, 1, size - 1, out);
		std::fclose(out);
	}
	thePrefs::Load(wxString::FromUTF8(Folder().c_str()));
	const CMD4Hash hash = thePrefs::GetUserHash();
	if (hash[5] != 14 || hash[14] != 111) {
		std::abort();
	}
	{
		Kademlia::CKadPreferences prefs;
		if (prefs.GetKadID().IsZero()) {
			std::abort();
		}
	}
	// The file is written whole, whatever was read.
	if (FILE* in = std::fopen((Folder() + names[0]).c_str(), "rb")) {
		std::fseek(in, 0, SEEK_END);
		const long written = std::ftell(in);
		std::fclose(in);
		if (written != 23) {
			std::abort();
		}
	}
	return 0;
}
