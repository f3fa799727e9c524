#ifndef KAD_ROUTING_ROUTINGENVIRONMENT_H
#define KAD_ROUTING_ROUTINGENVIRONMENT_H

// What the routing tree uses of the running node. The node fills one in
// before it creates the root zone; every pointer must stay valid until the
// root zone is gone, and none may be null.

#include "routing/Contact.h"

#include <wx/string.h>

#include <map>

class CIPBlockCheck;
class CKadNodeSettings;

namespace Kademlia {

class CKadHelloSender;
class CRoutingLookupStarter;
class CRoutingZone;

// The zones whose timers the node runs: every leaf, while it is a leaf.
typedef std::map<CRoutingZone*, CRoutingZone*> ZoneTimerMap;

struct CRoutingEnvironment {
	// The own Kad ID (copied when the root is made) and the public IP.
	const CKadNodeSettings* settings = nullptr;
	const CIPBlockCheck* ipFilter = nullptr;
	CKadHelloSender* helloSender = nullptr;
	CRoutingLookupStarter* lookupStarter = nullptr;
	ZoneTimerMap* timerMap = nullptr;
	// Filled from a bootstrap nodes.dat; owned by the node.
	BootstrapList* bootstrapList = nullptr;
	// Full path of nodes.dat; empty: the file is neither read nor written.
	wxString nodesDatPath;
};

} // namespace Kademlia

#endif
