#ifndef KAD_NET_KADEMLIAUDPLISTENER_H
#define KAD_NET_KADEMLIAUDPLISTENER_H

// Kademlia::CKademliaUDPListener: the Kad node's protocol endpoint and its
// one send path.
//
// ProcessPacket takes a received datagram (protocol byte, opcode, payload),
// drops port-53 senders without a key, admits it through the flood limits
// of its sender's trust, stamps the node's last contact and dispatches it by
// opcode. A malformed or unrequested datagram throws (CKadPlainText, or the
// reader's end-of-data exception) after its checks and before any side
// effect where possible; it then leaves the last contact as it was. Unknown
// opcodes throw.
//
// SendKadPacket records outgoing requests for the answer checks, packs
// payloads above 200 bytes (unless the receiver could not inflate them) and
// hands the packet to the socket. What goes back to the sender of the
// datagram being handled is a reply: replies are bounded per request, per
// address and by the upload's pools of the sender's trust (CReplyBudget),
// which count only what the socket took; strangers borrow the idle pools'
// room only while the socket has no backlog.
//
// Trust in three tiers, each counted apart, so that no flood of one tier
// refuses another. Proved: the datagram carried the key we gave its
// address; its sender is counted on an exact counter of its IP
// (CSenderFloodCounters) and never refused for a share. Known: the datagram
// comes from the IP and UDP port of a routing contact whose address
// answered our challenge, without the key; anyone may forge that, so it is
// counted on an exact counter of that IP and port (the routing table, one
// contact an IP, bounds how many are wanted) and answered from the
// contacts' pool alone. Each of the two tables holds 512 buckets of 8
// senders (4,096, 484 KiB mapped as zero pages, resident only where senders
// counted). Anyone else is a stranger, counted on the strangers' tables of
// CPacketTracking and answered from its kind's share. A trusted sender whose
// bucket is full is counted as a stranger instead (it keeps its trust for
// the budget), so a full table neither admits beyond a limit nor refuses a
// newcomer. The limits hold per tier: a sender that changes tier starts a
// count in the other. Replies to strangers go to the socket as strangers'
// datagrams (KadSendPriority), after all others. A datagram dropped here
// leaves a line in the debug log.
//
// The reply room is asked before an answer is built: a reply that cannot
// fit is refused before its packet is made, and lookup and bootstrap
// answers hold no more contacts than fit (ContactsInReplyRoom).
//
// Addresses are host byte order unless said otherwise. Engine thread only.

#include "net/KadHelloSender.h"
#include "net/KadListenerContext.h"
#include "net/KadUDPKey.h"
#include "net/PacketTracking.h"
#include "net/ReplyBudget.h"
#include "net/SenderFloodCounters.h"
#include "utils/UInt128.h"

#include <cstddef>
#include <list>
#include <memory>

class CKadMemFile;

namespace Kademlia {

// Version this node announces.
const uint8 KAD_PROTOCOL_VERSION = 8;

// One who waits for the Kad ID of a node known by address and TCP port.
class CKadNodeIdRequester {
public:
	enum { STATUS_OK = 0, STATUS_FAILED = 2 };
	virtual ~CKadNodeIdRequester() = default;
	// id: 16 bytes, most significant first, on STATUS_OK; null otherwise.
	virtual void OnNodeId(int status, const byte* id) = 0;
};

class CKademliaUDPListener : public CPacketTracking, public CKadHelloSender {
public:
	explicit CKademliaUDPListener(const CKadListenerContext& context);
	// Every pending node-ID request is told that it failed.
	~CKademliaUDPListener() override;

	// data: length bytes from the protocol byte on. senderKey: the key the
	// sender gave us with our public address at that time.
	virtual void ProcessPacket(const byte* data, uint32 length, uint32 ip, uint16 port,
		bool validReceiverKey, const CKadUDPKey& senderKey);

	// targetID (or null): the receiver's Kad ID, for the obfuscation.
	void SendKadPacket(const CKadMemFile& payload, uint8 opcode, uint32 ip, uint16 port,
		const CKadUDPKey& receiverKey, const CUInt128* targetID);
	void SendEmptyPacket(uint8 opcode, uint32 ip, uint16 port, const CKadUDPKey& receiverKey,
		const CUInt128* targetID);
	// Bytes on the wire that may still go to ip in reply to the datagram
	// being handled (no bound when ip did not send it).
	uint32 ReplyRoom(uint32 ip) const;
	// Our node-details record as hello request (0x11) or answer (0x19);
	// nothing for contacts of version 1 or below.
	void SendMyDetails(uint8 opcode, uint32 ip, uint16 port, uint8 contactVersion,
		const CKadUDPKey& receiverKey, const CUInt128* targetID, bool requestAck) override;

	// Reads a node-details record and adds or refreshes the sender in the
	// routing table; true when it was inserted or refreshed. udpPort comes
	// back replaced by the record's UDP-port tag; ackRequested (may be null)
	// tells whether the sender wants a 0x22.
	bool AddContact2(const byte* data, uint32 length, uint32 ip, uint16& udpPort, uint8* outVersion,
		const CKadUDPKey& senderKey, bool& ipVerified, bool* ackRequested, CUInt128* outContactID);

	void Bootstrap(uint32 ip, uint16 port, uint8 contactVersion, const CUInt128* contactID);
	// Asks the contact to report our address.
	void SendFirewallCheck(uint32 ip, uint16 port, const CKadUDPKey& receiverKey, uint8 contactVersion);
	// Proves the address of a contact below version 7 with a lookup whose
	// target is random; nothing while one to that IP is pending.
	void SendLegacyChallenge(uint32 ip, uint16 port, const CUInt128& contactID);

	// Files a node-ID request; it fails timeoutMs from now unless a hello
	// from ip with that TCP port names the ID first.
	void RequestNodeId(std::unique_ptr<CKadNodeIdRequester> requester, uint32 ip, uint16 tcpPort,
		uint32 timeoutMs);
	void ExpireNodeIdRequests();
	// The tick-clock time (ms) from which ExpireNodeIdRequests has a request
	// to fail; 0 when none waits.
	uint64 NextNodeIdRequestExpiry() const;
	size_t GetNodeIdRequestCount() const { return m_nodeIdRequests.size(); }

	bool IsLanMode() const override;

	// Buckets of the proved senders' and the known contacts' counters.
	static constexpr size_t PROVED_COUNTER_BUCKETS = 512;
	static constexpr size_t KNOWN_COUNTER_BUCKETS = 512;

private:
	struct CNodeIdRequest {
		std::unique_ptr<CKadNodeIdRequester> requester;
		uint32 ip;
		uint16 tcpPort;
		uint64 deadline;
	};

	// The flood limit of a datagram, on the counters of its sender's trust.
	bool Admit(uint32 ip, uint16 port, uint8 opcode, CReplyBudget::Trust trust);
	void Dispatch(uint8 opcode, const byte* data, uint32 length, uint32 ip, uint16 port,
		bool validReceiverKey, const CKadUDPKey& senderKey);
	void StartFirewallCheckOnContact();
	bool IsFirewallCheckPending() const;
	void DeliverNodeId(uint32 ip, uint16 tcpPort, const CUInt128& id);
	void SendPing(uint32 ip, uint16 port, const CKadUDPKey& senderKey);
	// How many contact records, up to wanted, a reply of fixedBytes and
	// them may hold within the reply room of ip; -1 (logged) when not even
	// the reply without records fits.
	int ContactsInReplyRoom(uint8 opcode, uint32 ip, uint16 port, const CKadUDPKey& receiverKey, uint32 fixedBytes,
		uint32 wanted) const;

	// Hello, bootstrap and node lookup.
	void HandleBootstrapRequest(uint32 ip, uint16 port, const CKadUDPKey& senderKey);
	void Process2BootstrapResponse(const byte* data, uint32 length, uint32 ip, uint16 port,
		bool validReceiverKey, const CKadUDPKey& senderKey);
	void Process2HelloRequest(const byte* data, uint32 length, uint32 ip, uint16 port,
		bool validReceiverKey, const CKadUDPKey& senderKey);
	void Process2HelloResponse(const byte* data, uint32 length, uint32 ip, uint16 port,
		bool validReceiverKey, const CKadUDPKey& senderKey);
	void Process2HelloResponseAck(const byte* data, uint32 length, uint32 ip, bool validReceiverKey);
	void ProcessKademlia2Request(const byte* data, uint32 length, uint32 ip, uint16 port,
		const CKadUDPKey& senderKey);
	void ProcessKademlia2Response(const byte* data, uint32 length, uint32 ip, uint16 port);

	// Firewall, buddy and ping.
	void ProcessFirewalledRequest(uint32 length, uint32 ip, uint16 port, const CKadUDPKey& senderKey);
	void ProcessFirewalled2Request(uint32 length, uint32 ip, uint16 port, const CKadUDPKey& senderKey);
	void ProcessFirewalledResponse(const byte* data, uint32 length, uint32 ip);
	void ProcessFindBuddyRequest(const byte* data, uint32 length, uint32 ip, uint16 port,
		const CKadUDPKey& senderKey);
	void ProcessFindBuddyResponse(const byte* data, uint32 length, uint32 ip);
	void HandlePing(uint32 ip, uint16 port, const CKadUDPKey& senderKey);
	void Process2Pong(const byte* data, uint32 length, uint32 ip);
	void Process2FirewallUDP(const byte* data, uint32 length, uint32 ip);

	CKadListenerContext m_context;
	CReplyBudget m_replyBudget;
	CSenderFloodCounters m_provedCounts;
	CSenderFloodCounters m_knownCounts;
	std::list<CNodeIdRequest> m_nodeIdRequests;
	// Who sent the reported IP that the preferences hold (0: nobody yet).
	uint32 m_lastReporter = 0;
};

} // namespace Kademlia

#endif
