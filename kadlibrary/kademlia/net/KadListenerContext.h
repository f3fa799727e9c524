#ifndef KAD_NET_KADLISTENERCONTEXT_H
#define KAD_NET_KADLISTENERCONTEXT_H

// CKadListenerContext: what the UDP listener uses of the running node. The
// node fills one in before it creates the listener; every pointer except
// searchPublish must be set and stay valid while the listener lives.

#include "routing/Contact.h"

#include <functional>

namespace Kademlia {

class CKadFirewallCheckPeers;
class CKadLookupResults;
class CKadPacketSender;
class CKadPreferences;
class CKadSearchPublishHandler;
class CKadFirewallTester;
class CRoutingZone;

struct CKadListenerContext {
	CKadPreferences* prefs = nullptr;
	CRoutingZone* routingZone = nullptr;
	CKadPacketSender* socket = nullptr;
	CKadFirewallCheckPeers* peers = nullptr;
	CKadFirewallTester* firewallTester = nullptr;
	CKadLookupResults* searches = nullptr;
	// The node's bootstrap candidates (only whether it is empty matters).
	const BootstrapList* bootstrapList = nullptr;
	// The node's LAN mode; unset means off.
	std::function<bool()> isLanMode;
	// Optional: without it the search and publish opcodes are ignored.
	CKadSearchPublishHandler* searchPublish = nullptr;
};

} // namespace Kademlia

#endif
