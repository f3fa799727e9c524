#ifndef KAD_KADEMLIA_KADEMLIA_H
#define KAD_KADEMLIA_KADEMLIA_H

// Kademlia::CKademlia: the running Kad node, one per process. Start builds it
// from the data files (index, nodes.dat, the given preferences); Stop ends
// every search and writes the files again (nodes.dat, the index files,
// preferencesKad.dat). Process is the node's periodic work, driven by the
// host's 100 ms heartbeat: every step has its own deadline in Kad seconds,
// so a pass that has nothing due only compares times.
//
// Received datagrams enter through PacketEntry(); they are dropped while no
// node exists. Exceptions of the handlers reach the caller (the socket drops
// the datagram). Engine thread only; nothing is locked.

#include "defines/Types.h"
#include "utils/UInt128.h"

#include <wx/string.h>

#include <memory>

class CKadPacketEntry;
class CKadUDPKey;

namespace Kademlia {

class CKadIndexService;
class CKadPreferences;
class CKademliaUDPListener;
class CRoutingZone;
class CUDPFirewallTester;
struct CKadNodeServices;

class CKademlia {
public:
	// Takes the preferences. While a node exists the given preferences are
	// only destroyed (which saves them) and the running node is kept.
	static void Start(std::unique_ptr<CKadPreferences> prefs, const CKadNodeServices& services);
	// Does nothing unless the node runs.
	static void Stop();
	// One pass of the periodic schedule; nothing unless the node runs.
	static void Process();
	// Whether a pass in the current second would do anything. Every
	// deadline of the schedule is a whole second, so while this is false
	// and nothing reaches the node, passes before the next second and before
	// NextTickDeadline are idle. False while the node does not run.
	static bool HasDueWork();
	// The tick-clock time (ms) of the schedule's one deadline finer than a
	// second, the first node-ID request to fail; 0 when there is none.
	static uint64 NextTickDeadline();

	// ip in host byte order; senderKey as the socket built it.
	static void ProcessPacket(const byte* data, uint32 length, uint32 ip, uint16 port,
		bool validReceiverKey, const CKadUDPKey& senderKey);
	// The socket's way in: forwards to ProcessPacket, whether or not a node
	// exists at the time.
	static CKadPacketEntry& PacketEntry();

	static bool IsRunning();
	// Some datagram was admitted in the last 1200 s (a last contact in the
	// future counts as recent).
	static bool IsConnected();
	static bool IsLanMode();

	// Null while no node exists.
	static CKadPreferences* GetPreferences();
	// These report a consistency check when the object is missing.
	static CRoutingZone* GetRoutingZone();
	static CKademliaUDPListener* GetUDPListener();
	static CKadIndexService* GetIndexed();
	// Null while no node exists.
	static CUDPFirewallTester* GetUDPFirewallTester();

	// The Kad target of one search word: MD4 of its UTF-8 form, read as a
	// big-endian 128-bit value. A character without a UTF-8 form (an unpaired
	// surrogate) is hashed as "?".
	static CUInt128 KeywordHash(const wxString& word);

	CKademlia(const CKademlia&) = delete;
	CKademlia& operator=(const CKademlia&) = delete;

private:
	class CNode;

	CKademlia() = default;
	~CKademlia();

	void BuildParts(const CKadNodeServices& services);
	void RecheckFirewall(uint64 now);
	bool WantsExternPortPing() const;
	void PingForExternPort(uint64 now);
	bool IsContactStale(uint64 now) const;
	static bool IsLargeTimerDue(const CRoutingZone& zone, uint64 now, bool contactStale);
	bool HasDueZoneTimer(uint64 now) const;
	void RunZoneTimers(uint64 now);
	bool WantsBootstrap(uint64 now) const;
	void Bootstrap(uint64 now);

	// The host's services and the node's adapters; the parts below refer to
	// it, so it goes last.
	std::unique_ptr<CNode> m_node;
	std::unique_ptr<CKadPreferences> m_prefs;
	std::unique_ptr<CUDPFirewallTester> m_firewallTester;
	std::unique_ptr<CRoutingZone> m_routingZone;
	std::unique_ptr<CKademliaUDPListener> m_udpListener;
	std::unique_ptr<CKadIndexService> m_indexed;
	bool m_running = false;
};

} // namespace Kademlia

#endif
