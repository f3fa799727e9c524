// Feeds hostile bytes to the routing table as nodes.dat (any form: current,
// bootstrap, older, damaged). Reading must end cleanly, add only what the
// file holds, and the table must write its file again (a file that was not
// read goes aside to nodes.dat.bad first).

#include "FuzzDataFolder.h"
#include "RoutingTestSupport.h"
#include "common/KadAssert.h"
#include "platform/Clock.h"
#include "routing/RoutingZone.h"
#include "utils/NetworkFunctions.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

const std::string& Folder()
{
	return FuzzDataFolder("nodesdatfuzz");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const bool ready = [] {
		InstallKadAssertHandler();
		// Loopback entries are then routable too, so more of the reader runs.
		SetLoopbackRoutable(true);
		return true;
	}();
	(void)ready;
	platform::ScopedFakeClocks clocks(1000, 1000);
	const std::string path = Folder() + "nodes.dat";
	std::remove((path + ".bad").c_str());
	if (FILE* out = std::fopen(path.c_str(), "wb")) {
		std::fwrite(data, 1, size, out);
		std::fclose(out);
	}
	routingtest::RoutingHarness harness(Kademlia::CUInt128(0x1234u));
	if (harness.Create(wxString::FromUTF8(path.c_str())).CountContacts() > size / 25) {
		std::abort(); // more contacts than the file holds entries
	}
	harness.Destroy(); // writes the file again
	if (harness.bootstrapList.size() > 50) {
		std::abort();
	}
	return 0;
}
