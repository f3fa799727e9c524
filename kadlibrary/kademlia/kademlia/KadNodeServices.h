#ifndef KAD_KADEMLIA_KADNODESERVICES_H
#define KAD_KADEMLIA_KADNODESERVICES_H

// Kademlia::CKadNodeServices: what the host lends the Kad node when it
// starts it. The pointers are not owned; those marked required must be set
// and stay valid until the node has stopped.

#include <functional>
#include <memory>

class CIPBlockCheck;
class CSearchList;

namespace Kademlia {

class CFirewallCheckLookups;
class CKadFirewallCheckPeers;
class CKadIndexService;
class CKadPacketSender;
class CKadSearchPublishHandler;
class CKadSearchService;

struct CKadNodeServices {
	// Required: where every datagram the node sends goes (the client UDP
	// socket).
	CKadPacketSender* socket = nullptr;
	// Required.
	const CIPBlockCheck* ipFilter = nullptr;
	// Required: the peer registry.
	CKadFirewallCheckPeers* peers = nullptr;
	// Required: the search manager, and its firewall-check lookups for the
	// node's UDP firewall tester.
	CKadSearchService* searches = nullptr;
	CFirewallCheckLookups* firewallLookups = nullptr;
	// The host's search list, handed on to the searches; may be null.
	CSearchList* searchList = nullptr;
	// The search, publish and notes handlers; without them those opcodes
	// are ignored.
	CKadSearchPublishHandler* searchPublish = nullptr;
	// Makes the keyword and source index, which reads its files then; unset
	// means the node runs without one.
	std::function<std::unique_ptr<CKadIndexService>()> createIndex;
};

} // namespace Kademlia

#endif
