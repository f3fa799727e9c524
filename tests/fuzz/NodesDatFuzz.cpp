// Feeds hostile bytes to the routing table as nodes.dat (any form: current,
// bootstrap, older, damaged). Reading must end cleanly, add only what the
// file holds, and the table must write its file again (a file that was not
// read goes aside to nodes.dat.bad first).

#include "FuzzDataFolder.h"
#include "common/KadAssert.h"
#include "net/KadHelloSender.h"
#include "kademlia/RoutingLookupStarter.h"
#include "platform/Clock.h"
#include "routing/RoutingZone.h"
#include "sockets/KadNodeSettings.h"
#include "utils/IPBlockCheck.h"
#include "utils/NetworkFunctions.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

class Settings : public CKadNodeSettings {
public:
	bool IsUDPEnabled() const override { return true; }
	uint16 GetMaxUpload() const override { return 0; }
	bool IsClientCryptLayerSupported() const override { return true; }
	uint32 GetPublicIP() const override { return 0; }
	CMD4Hash GetUserHash() const override { return CMD4Hash(); }
	bool HasKadPreferences() const override { return true; }
	Kademlia::CUInt128 GetKadID() const override { return Kademlia::CUInt128(0x1234u); }
	uint32 ComputeUdpVerifyKey(uint32 ip) const override { return ip | 1; }
};

class NothingBlocked : public CIPBlockCheck {
public:
	bool IsBlockedIP(uint32) const override { return false; }
};

class Silent : public Kademlia::CKadHelloSender, public Kademlia::CRoutingLookupStarter {
public:
	void SendMyDetails(uint8, uint32, uint16, uint8, const CKadUDPKey&, const Kademlia::CUInt128*, bool) override {}
	void StartRoutingLookup(const Kademlia::CUInt128&) override {}
};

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
	Settings settings;
	NothingBlocked filter;
	Silent peers;
	Kademlia::ZoneTimerMap timers;
	Kademlia::BootstrapList bootstrap;
	Kademlia::CRoutingEnvironment environment;
	environment.settings = &settings;
	environment.ipFilter = &filter;
	environment.helloSender = &peers;
	environment.lookupStarter = &peers;
	environment.timerMap = &timers;
	environment.bootstrapList = &bootstrap;
	environment.nodesDatPath = wxString::FromUTF8(path.c_str());
	{
		Kademlia::CRoutingZone root(environment);
		if (root.CountContacts() > size / 25) {
			std::abort(); // more contacts than the file holds entries
		}
	}
	if (bootstrap.size() > 50) {
		std::abort();
	}
	return 0;
}
