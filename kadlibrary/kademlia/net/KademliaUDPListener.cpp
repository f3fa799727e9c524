/*
 * Handles the node's Kad datagrams and builds the packets it sends. ProcessPacket rates the
 * sender's trust, applies the flood limits, opens the reply budget for the sender and passes the
 * payload to a handler through Dispatch or to the search and publish handler. Handlers answer
 * through SendKadPacket, which checks the budget's room, tracks the opcode and charges what the
 * socket took. The tracked opcodes let the handlers of bootstrap, hello, lookup, buddy and ping
 * answers refuse an answer nobody asked for. Waiting node-ID requests, pending challenges and the
 * last address reporter carry over from one datagram to the next.
 */
#include "net/KademliaUDPListener.h"

#include "common/Format.h"
#include "common/KadDebugLog.h"
#include "common/KadPlainText.h"
#include "files/KadMemFile.h"
#include "kademlia/KadPreferences.h"
#include "kademlia/KadTagIds.h"
#include "kademlia/Preferences.h"
#include "net/KadFirewallCheckPeers.h"
#include "net/KadFirewallTester.h"
#include "net/KadLookupResults.h"
#include "net/KadPacketSender.h"
#include "net/KadSearchPublishHandler.h"
#include "net/Opcodes.h"
#include "net/PacketHandlerErrors.h"
#include "routing/ContactRecord.h"
#include "routing/RoutingBin.h"
#include "routing/RoutingZone.h"
#include "sockets/ClientUDPSocket.h"
#include "sockets/KadUDPSocket.h"
#include "sockets/Packet.h"
#include "sockets/ThrottleBudget.h"
#include "tags/Tag.h"
#include "utils/NetworkFunctions.h"
#include "utils/RandomPool.h"
#include "utils/TickCount.h"

#include <algorithm>
#include <vector>

namespace Kademlia {

namespace {

// Payloads above this are offered to zlib.
const uint32 kPackThreshold = 200;

// Handler names for the error texts, so that a refused datagram can be matched to its handler.
const wxChar* const kAddContact2 = wxT("Kademlia::CKademliaUDPListener::AddContact2");
const wxChar* const kBootstrapResponse = wxT("Kademlia::CKademliaUDPListener::Process2BootstrapResponse");
const wxChar* const kHelloResponse = wxT("Kademlia::CKademliaUDPListener::Process2HelloResponse");
const wxChar* const kHelloResponseAck = wxT("Kademlia::CKademliaUDPListener::Process2HelloResponseAck");
const wxChar* const kLookupRequest = wxT("Kademlia::CKademliaUDPListener::ProcessKademlia2Request");
const wxChar* const kLookupResponse = wxT("Kademlia::CKademliaUDPListener::ProcessKademlia2Response");
const wxChar* const kFirewalledRequest = wxT("Kademlia::CKademliaUDPListener::ProcessFirewalledRequest");
const wxChar* const kFirewalled2Request = wxT("Kademlia::CKademliaUDPListener::ProcessFirewalled2Request");
const wxChar* const kFirewalledResponse = wxT("Kademlia::CKademliaUDPListener::ProcessFirewalledResponse");
const wxChar* const kFindBuddyRequest = wxT("Kademlia::CKademliaUDPListener::ProcessFindBuddyRequest");
const wxChar* const kFindBuddyResponse = wxT("Kademlia::CKademliaUDPListener::ProcessFindBuddyResponse");
const wxChar* const kPong = wxT("Kademlia::CKademliaUDPListener::Process2Pong");
const wxChar* const kFirewallUDP = wxT("Kademlia::CKademliaUDPListener::Process2FirewallUDP");

// Ignore and Unknown differ in effect: an ignored opcode still counts as contact with the network
// and can start the firewall check, while an unknown one throws before either happens.
enum class Route { Handle, Ignore, SearchPublish, Unknown };

// An opcode given Route::Handle also needs its case in Dispatch, whose default drops it without a
// word.
Route RouteOf(uint8 opcode)
{
	switch (opcode) {
	case KADEMLIA2_BOOTSTRAP_REQUEST:
	case KADEMLIA2_BOOTSTRAP_ANSWER:
	case KADEMLIA2_HELLO_REQUEST:
	case KADEMLIA2_HELLO_ANSWER:
	case KADEMLIA2_LOOKUP_REQUEST:
	case KADEMLIA2_HELLO_ANSWER_ACK:
	case KADEMLIA2_LOOKUP_ANSWER:
	case KADEMLIA_FIREWALLED_REQUEST:
	case KADEMLIA_FIND_BUDDY_REQUEST:
	case KADEMLIA_FIREWALLED2_REQUEST:
	case KADEMLIA_FIREWALLED_ANSWER:
	case KADEMLIA_FIND_BUDDY_ANSWER:
	case KADEMLIA2_PING:
	case KADEMLIA2_PING_ANSWER:
	case KADEMLIA2_UDP_FIREWALL_TEST:
		return Route::Handle;
	case KADEMLIA2_KEYWORD_SEARCH_REQUEST:
	case KADEMLIA2_SOURCE_SEARCH_REQUEST:
	case KADEMLIA2_NOTES_SEARCH_REQUEST:
	case KADEMLIA_SEARCH_ANSWER:
	case KADEMLIA2_NOTES_SEARCH_ANSWER:
	case KADEMLIA2_SEARCH_ANSWER:
	case KADEMLIA2_KEYWORD_PUBLISH_REQUEST:
	case KADEMLIA2_SOURCE_PUBLISH_REQUEST:
	case KADEMLIA2_NOTES_PUBLISH_REQUEST:
	case KADEMLIA_PUBLISH_ANSWER:
	case KADEMLIA2_PUBLISH_ANSWER:
		return Route::SearchPublish;
	// Legacy forms. A firewall acknowledgement (0x59) would confirm a TCP
	// connection; this node has no TCP listener, so none can be genuine.
	case 0x00:
	case 0x08:
	case 0x10:
	case 0x18:
	case 0x20:
	case 0x28:
	case KADEMLIA_KEYWORD_SEARCH_REQUEST:
	case KADEMLIA_NOTES_SEARCH_REQUEST:
	case KADEMLIA_PUBLISH_REQUEST:
	case 0x42:
	case 0x4A:
	case KADEMLIA_FIREWALLED_ACK:
		return Route::Ignore;
	default:
		return Route::Unknown;
	}
}

// ip in host order.
wxString Peer(uint32 ip, uint16 port)
{
	return DottedIPAndPort(SwapIP(ip), port);
}

// How far the sender of a datagram is trusted: proved by the key we gave
// its address, known as the address and port of a routing contact whose
// address answered our challenge, or a stranger.
CReplyBudget::Trust TrustOf(uint32 ip, uint16 port, bool validReceiverKey)
{
	// A valid key settles it without a look at the port. Without one the port must match too, so
	// another program behind a contact's address stays a stranger.
	if (validReceiverKey) {
		return CReplyBudget::Trust::Proved;
	}
	const CContact* contact = CRoutingBin::GetContactAt(ip);
	return contact != nullptr && contact->IsIPVerified() && contact->GetUDPPort() == port
		? CReplyBudget::Trust::Known
		: CReplyBudget::Trust::Stranger;
}

// Packing only ever makes a payload above the threshold smaller: the fewest
// wire bytes a packet of the payload can take, known before it is built.
uint32 FewestWireBytes(uint32 payloadBytes, bool obfuscated)
{
	// A payload of 150 bytes counts in full, one of 900 as 0, because its packed size is not known
	// yet. The early test so refuses only what cannot fit in any case.
	return KadWireBytes(payloadBytes > kPackThreshold ? 0 : payloadBytes, obfuscated);
}

// Whether a reply of that many wire bytes fits the room; logs it otherwise.
bool FitsReplyRoom(uint32 wireBytes, uint32 room, uint8 opcode, uint32 ip, uint16 port)
{
	if (wireBytes <= room) {
		return true;
	}
	CKadDebugLog::Write(KAD_LOG_REPLY_BUDGET, [&] {
		return wxString::Format(wxT("opcode 0x%02x, %u bytes, to %s: beyond the reply budget, not sent"),
			unsigned(opcode), unsigned(wireBytes), Peer(ip, port));
	});
	return false;
}

// A packet of the payload, packed when that makes it smaller and the
// receiver can inflate it again.
std::unique_ptr<CPacket> BuildPacket(const CKadMemFile& payload, uint8 opcode)
{
	std::unique_ptr<CPacket> packet(new CPacket(payload, KAD_PROTOCOL, opcode));
	if (packet->GetPacketSize() > kPackThreshold) {
		packet->PackPacket();
		// The receiver's room for inflating depends on the datagram's length, here the packed
		// bytes and the 2 bytes before them. A payload that packs too well would not fit there, so
		// the packet is built again unpacked.
		if (packet->IsPacked() && payload.GetLength() > CClientUDPSocket::InflateRoom(2 + packet->GetPacketSize())) {
			packet.reset(new CPacket(payload, KAD_PROTOCOL, opcode));
		}
	}
	return packet;
}

// The datagram being handled, for the reply budget.
class CRequestScope {
public:
	CRequestScope(CReplyBudget& budget, uint32 ip, uint8 opcode, CReplyBudget::Trust trust, bool lend)
		: m_budget(budget)
	{
		m_budget.BeginRequest(ip, opcode, trust, GetTickCountMs(), lend);
	}
	// Runs on a throw as well, so the budget does not go on holding a finished datagram as the one
	// being answered.
	~CRequestScope() { m_budget.EndRequest(); }
	CRequestScope(const CRequestScope&) = delete;
	CRequestScope& operator=(const CRequestScope&) = delete;

private:
	CReplyBudget& m_budget;
};

// Puts the last contact back when the datagram's handler throws.
class CLastContactStamp {
public:
	// The old value is read in the initializer, before the body overwrites it; the destructor
	// needs it to undo the stamp.
	explicit CLastContactStamp(CKadPreferences& prefs) : m_prefs(prefs), m_before(prefs.GetLastContact())
	{
		m_prefs.SetLastContact();
	}
	~CLastContactStamp()
	{
		if (!m_kept) {
			m_prefs.SetLastContact(m_before);
		}
	}
	CLastContactStamp(const CLastContactStamp&) = delete;
	CLastContactStamp& operator=(const CLastContactStamp&) = delete;

	void Keep() { m_kept = true; }

private:
	CKadPreferences& m_prefs;
	sint64 m_before;
	bool m_kept = false;
};

} // namespace

// Proved and known senders are counted in separate tables, so that a crowd of one kind cannot use
// up the places of the other. The reply budget starts with the rate for the upload limit set at
// this moment.
CKademliaUDPListener::CKademliaUDPListener(const CKadListenerContext& context)
	: m_context(context)
	, m_replyBudget(CThrottleBudget::RateFor(thePrefs::GetMaxUpload()))
	, m_provedCounts(PROVED_COUNTER_BUCKETS)
	, m_knownCounts(KNOWN_COUNTER_BUCKETS)
{
}

// Requesters still waiting hear a failure, so that none is left without a result. The list owns
// them until the calls are done.
CKademliaUDPListener::~CKademliaUDPListener()
{
	for (CNodeIdRequest& request : m_nodeIdRequests) {
		request.requester->OnNodeId(CKadNodeIdRequester::STATUS_FAILED, nullptr);
	}
}

bool CKademliaUDPListener::IsLanMode() const
{
	// Calling an empty std::function throws, hence the test first.
	return m_context.isLanMode && m_context.isLanMode();
}

// --- Receiving -------------------------------------------------------------

void CKademliaUDPListener::ProcessPacket(const byte* data, uint32 length, uint32 ip, uint16 port,
	bool validReceiverKey, const CKadUDPKey& senderKey)
{
	// Two bytes are the least a datagram needs, since the opcode is the second; the payload after
	// them may be empty, as it is for a ping.
	if (data == nullptr || length < 2) {
		throw WrongSize(length, wxT("Kademlia::CKademliaUDPListener::ProcessPacket"));
	}
	// Port 53 is where DNS servers answer from, so a datagram from there counts as Kad only when
	// it brings a sender key. It is dropped with a return, not a throw, before it touches any
	// counter.
	if (port == 53 && senderKey.IsEmpty()) {
		CKadDebugLog::Write(KAD_LOG_DROPPED_DATAGRAM,
			[&] { return Peer(ip, port) + wxT(": from port 53 without a key"); });
		return;
	}
	const uint8 opcode = data[1];
	const CReplyBudget::Trust trust = TrustOf(ip, port, validReceiverKey);
	// Admission comes before the opcode is looked up, so that unknown opcodes use up the sender's
	// flood limit too.
	if (!Admit(ip, port, opcode, trust)) {
		CKadDebugLog::Write("flood limit", [&] {
			return Peer(ip, port)
				+ wxString::Format(wxT(": opcode 0x%02x beyond its flood limit, dropped"), unsigned(opcode));
		});
		return;
	}
	const Route route = RouteOf(opcode);
	if (route == Route::Unknown) {
		throw CKadPlainText(
			(CFormat(wxT("Unknown opcode %02x on CKademliaUDPListener::ProcessPacket()")) % unsigned(opcode))
				.GetString());
	}

	// Stamped before the handler runs, so that its answers see our public
	// address; a handler that refuses the datagram takes the stamp back.
	CLastContactStamp stamp(*m_context.prefs);
	// Declared after the stamp and so destroyed before it. The budget may lend idle room only
	// while the socket has no backlog; the answer is taken once, for the whole datagram.
	const CRequestScope request(m_replyBudget, ip, opcode, trust, !m_context.socket->IsBacklogged());
	StartFirewallCheckOnContact();
	if (route == Route::Handle) {
		Dispatch(opcode, data + 2, length - 2, ip, port, validReceiverKey, senderKey);
	} else if (route == Route::SearchPublish && m_context.searchPublish) {
		m_context.searchPublish->ProcessSearchPublishPacket(
			*this, opcode, data + 2, length - 2, ip, port, validReceiverKey, senderKey);
	}
	// Reached only when nothing threw. A handler that returns early without an answer still leaves
	// the new last contact in place.
	stamp.Keep();
}

bool CKademliaUDPListener::Admit(uint32 ip, uint16 port, uint8 opcode, CReplyBudget::Trust trust)
{
	// Full is the starting value so that a stranger, counted in neither table, falls through to
	// AdmitIncoming below.
	CSenderFloodCounters::Verdict verdict = CSenderFloodCounters::Verdict::Full;
	if (trust == CReplyBudget::Trust::Proved) {
		verdict = m_provedCounts.Count(ip, opcode, GetTickCountMs());
	} else if (trust == CReplyBudget::Trust::Known) {
		// The port goes above the 32 address bits, so two known contacts behind one address have a
		// count each. The cast must come before the shift, which would be too wide for a 32-bit
		// value. Proved senders are counted by address alone.
		verdict = m_knownCounts.Count(uint64(port) << 32 | ip, opcode, GetTickCountMs());
	}
	switch (verdict) {
	case CSenderFloodCounters::Verdict::Within:
		return true;
	case CSenderFloodCounters::Verdict::Beyond:
		// In LAN mode private addresses may go beyond the limit; elsewhere the datagram is
		// dropped. The address is swapped because IsPrivateIP takes network order.
		return IsLanMode() && IsPrivateIP(SwapIP(ip));
	default:
		// Strangers, and the overflow of a full table of trusted senders.
		return AdmitIncoming(ip, opcode);
	}
}

void CKademliaUDPListener::StartFirewallCheckOnContact()
{
	CKadFirewallTester& tester = *m_context.firewallTester;
	// The mark has to follow the start: without it the next datagram would start the lookup again,
	// and a new start ends the running one. Once the cycle has its verdict, or in LAN mode,
	// nothing is started.
	if (!tester.IsCycleStarted() && tester.GetFinishedChecks() < CKadFirewallTester::CHECKS_FOR_VERDICT && !IsLanMode()) {
		m_context.searches->StartFirewallCheckLookup();
		tester.MarkCycleStarted();
	}
}

// Unlike the test in StartFirewallCheckOnContact this does not ask whether the cycle has started,
// only whether its verdict is still open.
bool CKademliaUDPListener::IsFirewallCheckPending() const
{
	return m_context.firewallTester->GetFinishedChecks() < CKadFirewallTester::CHECKS_FOR_VERDICT && !IsLanMode();
}

// data and length cover the payload only. A handler throws on a datagram it refuses and returns on
// one it just does not act on; ProcessPacket takes the last contact back only for the throw.
void CKademliaUDPListener::Dispatch(uint8 opcode, const byte* data, uint32 length, uint32 ip, uint16 port,
	bool validReceiverKey, const CKadUDPKey& senderKey)
{
	switch (opcode) {
	case KADEMLIA2_BOOTSTRAP_REQUEST:
		HandleBootstrapRequest(ip, port, senderKey);
		break;
	case KADEMLIA2_BOOTSTRAP_ANSWER:
		Process2BootstrapResponse(data, length, ip, port, validReceiverKey, senderKey);
		break;
	case KADEMLIA2_HELLO_REQUEST:
		Process2HelloRequest(data, length, ip, port, validReceiverKey, senderKey);
		break;
	case KADEMLIA2_HELLO_ANSWER:
		Process2HelloResponse(data, length, ip, port, validReceiverKey, senderKey);
		break;
	case KADEMLIA2_HELLO_ANSWER_ACK:
		Process2HelloResponseAck(data, length, ip, validReceiverKey);
		break;
	case KADEMLIA2_LOOKUP_REQUEST:
		ProcessKademlia2Request(data, length, ip, port, senderKey);
		break;
	case KADEMLIA2_LOOKUP_ANSWER:
		ProcessKademlia2Response(data, length, ip, port);
		break;
	case KADEMLIA_FIREWALLED_REQUEST:
		ProcessFirewalledRequest(length, ip, port, senderKey);
		break;
	case KADEMLIA_FIREWALLED2_REQUEST:
		ProcessFirewalled2Request(length, ip, port, senderKey);
		break;
	case KADEMLIA_FIREWALLED_ANSWER:
		ProcessFirewalledResponse(data, length, ip);
		break;
	case KADEMLIA_FIND_BUDDY_REQUEST:
		ProcessFindBuddyRequest(data, length, ip, port, senderKey);
		break;
	case KADEMLIA_FIND_BUDDY_ANSWER:
		ProcessFindBuddyResponse(data, length, ip);
		break;
	case KADEMLIA2_PING:
		HandlePing(ip, port, senderKey);
		break;
	case KADEMLIA2_PING_ANSWER:
		Process2Pong(data, length, ip);
		break;
	case KADEMLIA2_UDP_FIREWALL_TEST:
		Process2FirewallUDP(data, length, ip);
		break;
	default:
		break;
	}
}

// --- Sending ---------------------------------------------------------------

void CKademliaUDPListener::SendKadPacket(const CKadMemFile& payload, uint8 opcode, uint32 ip, uint16 port,
	const CKadUDPKey& receiverKey, const CUInt128* targetID)
{
	// The key is 0 once our public address differs from the one it was made for. The packet then
	// goes out plain unless a target ID is given, and its wire size is reckoned accordingly.
	const uint32 key = receiverKey.GetKeyValue(thePrefs::GetPublicIP());
	const bool obfuscated = targetID != nullptr || key != 0;
	const uint64 now = GetTickCountMs();
	const uint32 room = m_replyBudget.Room(ip, now);
	// A reply that cannot fit is refused before it is built.
	if (!FitsReplyRoom(FewestWireBytes(payload.GetLength(), obfuscated), room, opcode, ip, port)) {
		return;
	}
	std::unique_ptr<CPacket> packet = BuildPacket(payload, opcode);
	// Now the real size counts: a payload of 900 bytes passed the first test as 0 and is measured
	// here as packed. The size is taken before the packet is moved to the socket.
	const uint32 wireBytes = KadWireBytes(packet->GetPacketSize(), obfuscated);
	if (!FitsReplyRoom(wireBytes, room, opcode, ip, port)) {
		return;
	}
	// Tracked only after both size tests, so a reply that was refused leaves no entry, and before
	// the socket is asked, so a packet it drops does leave one.
	TrackOutgoingRequest(ip, opcode);
	// Requests of our own are not replies and go out with normal priority, as do replies to
	// verified senders. Only an answer to an unverified sender is marked as a stranger's.
	const bool toStranger = m_replyBudget.IsReply(ip) && !m_replyBudget.IsVerifiedReply(ip);
	// What the socket drops (and logs) costs the budget nothing.
	if (m_context.socket->SendPacket(std::move(packet), SwapIP(ip), port, targetID, key,
			toStranger ? KadSendPriority::Stranger : KadSendPriority::Normal)) {
		m_replyBudget.Charge(ip, wireBytes, now);
	}
}

uint32 CKademliaUDPListener::ReplyRoom(uint32 ip) const
{
	return m_replyBudget.Room(ip, GetTickCountMs());
}

int CKademliaUDPListener::ContactsInReplyRoom(uint8 opcode, uint32 ip, uint16 port, const CKadUDPKey& receiverKey,
	uint32 fixedBytes, uint32 wanted) const
{
	const bool obfuscated = receiverKey.GetKeyValue(thePrefs::GetPublicIP()) != 0;
	const uint32 room = ReplyRoom(ip);
	const uint32 bare = KadWireBytes(fixedBytes, obfuscated);
	if (!FitsReplyRoom(bare, room, opcode, ip, port)) {
		// -1 means that not even the fixed part fits and nothing should be sent; 0 means an answer
		// without contacts still fits. Past this test bare is at most room, so the subtraction
		// below cannot wrap.
		return -1;
	}
	// Counted unpacked, which a packet never exceeds.
	return int(std::min<uint32>(wanted, (room - bare) / CContactRecord::SIZE));
}

void CKademliaUDPListener::SendEmptyPacket(uint8 opcode, uint32 ip, uint16 port, const CKadUDPKey& receiverKey,
	const CUInt128* targetID)
{
	CKadMemFile empty(0);
	SendKadPacket(empty, opcode, ip, port, receiverKey, targetID);
}

void CKademliaUDPListener::SendMyDetails(uint8 opcode, uint32 ip, uint16 port, uint8 contactVersion,
	const CKadUDPKey& receiverKey, const CUInt128* targetID, bool requestAck)
{
	// AddContact2 refuses only version 0, so a hello of version 1 can reach this point; it gets no
	// answer.
	if (contactVersion <= 1) {
		return;
	}
	CKadPreferences& prefs = *m_context.prefs;
	CKadMemFile data(64);
	data.WriteUInt128(prefs.GetKadID());
	data.WriteUInt16(thePrefs::GetPort());
	data.WriteUInt8(KAD_PROTOCOL_VERSION);

	// Our UDP port goes along unless the peer should answer to the port it
	// sees (an external port in use).
	const bool withPort = !prefs.GetUseExternKadPort() || IsLanMode();
	uint8 options = 0;
	// Older versions are sent no options at all, not even the wish for an acknowledgement.
	// AddContact2 applies the same limit of 8 when it reads that wish.
	if (contactVersion >= 8) {
		options = (m_context.firewallTester->IsFirewalledUDP() ? KAD_OPTION_UDP_FIREWALLED : 0)
			| (CKadPreferences::IsTcpFirewalled() ? KAD_OPTION_TCP_FIREWALLED : 0)
			| (requestAck ? KAD_OPTION_ACK_WANTED : 0);
	}
	// This count must equal the tags written below, since the reader takes exactly that many.
	// Options of 0 are left out: with a port and no options the count is 1, with both it is 2.
	data.WriteUInt8(uint8((withPort ? 1 : 0) + (options != 0 ? 1 : 0)));
	if (withPort) {
		data.WriteTag(CTagVarInt(TAG_ID_SOURCE_UDP_PORT, thePrefs::GetUDPPort()));
	}
	if (options != 0) {
		data.WriteTag(CTagVarInt(TAG_ID_KAD_OPTIONS, options));
	}

	if (contactVersion >= 6) {
		const CUInt128* target = (targetID && !targetID->IsZero()) ? targetID : nullptr;
		SendKadPacket(data, opcode, ip, port, receiverKey, target);
	} else {
		SendKadPacket(data, opcode, ip, port, CKadUDPKey(), nullptr);
	}
}

void CKademliaUDPListener::Bootstrap(uint32 ip, uint16 port, uint8 contactVersion, const CUInt128* contactID)
{
	SendEmptyPacket(KADEMLIA2_BOOTSTRAP_REQUEST, ip, port, CKadUDPKey(), contactVersion >= 6 ? contactID : nullptr);
}

void CKademliaUDPListener::SendFirewallCheck(uint32 ip, uint16 port, const CKadUDPKey& receiverKey,
	uint8 contactVersion)
{
	CKadMemFile data(32);
	data.WriteUInt16(thePrefs::GetPort());
	// Up to version 6 the request is the 2-byte TCP port. Later ones get 2 + 16 + 1 = 19 bytes,
	// the least ProcessFirewalled2Request accepts.
	if (contactVersion <= 6) {
		SendKadPacket(data, KADEMLIA_FIREWALLED_REQUEST, ip, port, receiverKey, nullptr);
	} else {
		data.WriteUInt128(m_context.prefs->GetClientHash());
		data.WriteUInt8(CryptConnectOptions());
		SendKadPacket(data, KADEMLIA_FIREWALLED2_REQUEST, ip, port, receiverKey, nullptr);
	}
	// ProcessFirewalledResponse throws on an answer without this entry. The registry takes
	// addresses in network order, unlike the calls above.
	m_context.peers->AddFirewallCheckRequest(SwapIP(ip));
}

void CKademliaUDPListener::SendLegacyChallenge(uint32 ip, uint16 port, const CUInt128& contactID)
{
	// One challenge per address at a time; a second hello while one is pending sends nothing.
	if (IsChallengePending(ip)) {
		return;
	}
	byte random[16];
	CRandomPool::GenerateBlock(random, sizeof(random));
	CUInt128 challenge(random);
	// Zero is the value Process2Pong looks up for a ping, so a lookup challenge must not use it.
	if (challenge.IsZero()) {
		challenge = CUInt128(1u);
	}
	CKadMemFile data(33);
	// The challenge is an ordinary lookup request: 1 byte for 2 contacts, the random number as the
	// target and the contact's ID as the check. A node answers only when the check is its own ID,
	// and it repeats the target, which ProcessKademlia2Response then finds among the pending
	// challenges.
	data.WriteUInt8(2);
	data.WriteUInt128(challenge);
	data.WriteUInt128(contactID);
	SendKadPacket(data, KADEMLIA2_LOOKUP_REQUEST, ip, port, CKadUDPKey(), nullptr);
	RememberLegacyChallenge(challenge, contactID, ip);
}

void CKademliaUDPListener::SendPing(uint32 ip, uint16 port, const CKadUDPKey& senderKey)
{
	SendEmptyPacket(KADEMLIA2_PING, ip, port, senderKey, nullptr);
}

// --- Node-details record and node-ID requests ------------------------------

bool CKademliaUDPListener::AddContact2(const byte* data, uint32 length, uint32 ip, uint16& udpPort,
	uint8* outVersion, const CKadUDPKey& senderKey, bool& ipVerified, bool* ackRequested, CUInt128* outContactID)
{
	// Cleared before anything is read, so that the caller sees false also for a version below 8.
	if (ackRequested) {
		*ackRequested = false;
	}
	CKadMemFile in(data, length);
	const CUInt128 id = in.ReadUInt128();
	const uint16 tcpPort = in.ReadUInt16();
	const uint8 version = in.ReadUInt8();
	if (version == 0) {
		throw CKadPlainText(
			(CFormat(wxT("***NOTE: Received invalid Kademlia2 version (%u) in %s")) % 0u % kAddContact2).GetString());
	}
	if (outVersion) {
		*outVersion = version;
	}
	if (outContactID) {
		*outContactID = id;
	}

	const uint8 tagCount = in.ReadUInt8();
	// Refuses a count that the remaining bytes cannot hold even with the shortest tags, before the
	// first one is read.
	if (uint64(tagCount) * CTag::MIN_KAD_FORM_BYTES > in.GetAvailable()) {
		throw WrongSize(length, kAddContact2);
	}
	// Read every tag before anything changes, so that a truncated record
	// leaves the routing table alone.
	uint16 taggedPort = 0;
	bool udpFirewalled = false;
	bool wantsAck = false;
	for (uint8 i = 0; i < tagCount; ++i) {
		const std::unique_ptr<CTag> tag = in.ReadTag();
		// A tag of another type is still read in full, so that the next one starts at the right
		// byte.
		if (!tag->IsInt()) {
			continue;
		}
		if (tag->HasOneByteName(TAG_ID_SOURCE_UDP_PORT)) {
			taggedPort = static_cast<uint16>(tag->GetInt());
		} else if (tag->HasOneByteName(TAG_ID_KAD_OPTIONS) && tag->GetInt() != 0) {
			const uint64 options = tag->GetInt();
			udpFirewalled = (options & KAD_OPTION_UDP_FIREWALLED) != 0;
			wantsAck = (options & KAD_OPTION_ACK_WANTED) != 0;
		}
	}
	// udpPort comes in as the port the datagram was sent from and changes only when a tag names
	// another. Callers send their answers to the result.
	if (taggedPort != 0) {
		udpPort = taggedPort;
	}
	if (ackRequested && version >= 8) {
		*ackRequested = wantsAck;
	}

	// Comes before the firewall test, so that a waiting requester gets the ID even of a node that
	// is not added to the table.
	DeliverNodeId(ip, tcpPort, id);
	// The contact is not added, yet the caller's version and ID are set and it can still answer
	// the node.
	if (udpFirewalled) {
		return false;
	}
	return m_context.routingZone->AddIfAcceptable(ip, id, udpPort, tcpPort, version, senderKey, ipVerified, true, true);
}

void CKademliaUDPListener::RequestNodeId(std::unique_ptr<CKadNodeIdRequester> requester, uint32 ip, uint16 tcpPort,
	uint32 timeoutMs)
{
	// Only records the wait and sends nothing. The requester hears once: from DeliverNodeId with
	// the ID, or with a failure from ExpireNodeIdRequests or the destructor.
	m_nodeIdRequests.push_back({std::move(requester), ip, tcpPort, GetTickCountMs() + timeoutMs});
}

void CKademliaUDPListener::DeliverNodeId(uint32 ip, uint16 tcpPort, const CUInt128& id)
{
	for (auto it = m_nodeIdRequests.begin(); it != m_nodeIdRequests.end(); ++it) {
		if (it->ip == ip && it->tcpPort == tcpPort) {
			byte bytes[16];
			id.ToByteArray(bytes);
			// The requester is moved out first, because erasing the entry destroys what it still
			// owns. The entry is gone before the call and the loop ends after it, since the
			// iterator is no longer valid. A second request for the same address and port waits
			// for the next record.
			const std::unique_ptr<CKadNodeIdRequester> requester = std::move(it->requester);
			m_nodeIdRequests.erase(it);
			requester->OnNodeId(CKadNodeIdRequester::STATUS_OK, bytes);
			return;
		}
	}
}

void CKademliaUDPListener::ExpireNodeIdRequests()
{
	const uint64 now = GetTickCountMs();
	for (auto it = m_nodeIdRequests.begin(); it != m_nodeIdRequests.end();) {
		// A request still lives in the millisecond of its deadline: one due at 5000 fails at 5001,
		// the time NextNodeIdRequestExpiry gives for it.
		if (it->deadline < now) {
			const std::unique_ptr<CKadNodeIdRequester> requester = std::move(it->requester);
			it = m_nodeIdRequests.erase(it);
			requester->OnNodeId(CKadNodeIdRequester::STATUS_FAILED, nullptr);
		} else {
			++it;
		}
	}
}

uint64 CKademliaUDPListener::NextNodeIdRequestExpiry() const
{
	// 0 stands for no request waiting, so the first one found always replaces it.
	uint64 first = 0;
	for (const CNodeIdRequest& request : m_nodeIdRequests) {
		// A request fails once its deadline has passed.
		const uint64 expiry = request.deadline + 1;
		if (first == 0 || expiry < first) {
			first = expiry;
		}
	}
	return first;
}

// --- Hello, bootstrap and node lookup --------------------------------------

void CKademliaUDPListener::HandleBootstrapRequest(uint32 ip, uint16 port, const CKadUDPKey& senderKey)
{
	// Our ID, TCP port, version and the count.
	const int fits = ContactsInReplyRoom(KADEMLIA2_BOOTSTRAP_ANSWER, ip, port, senderKey, 21, 20);
	// The 21 fixed bytes are 16 + 2 + 1 + 2, and at most 20 contacts follow. With fits at 0 the
	// answer still goes out, with an empty list.
	if (fits < 0) {
		return;
	}
	ContactArray contacts;
	m_context.routingZone->GetBootstrapContacts(contacts, uint32(fits));

	CKadMemFile data(1024);
	data.WriteUInt128(m_context.prefs->GetKadID());
	data.WriteUInt16(thePrefs::GetPort());
	data.WriteUInt8(KAD_PROTOCOL_VERSION);
	data.WriteUInt16(static_cast<uint16>(contacts.size()));
	for (const CContact* contact : contacts) {
		CContactRecord::Write(data, *contact);
	}
	SendKadPacket(data, KADEMLIA2_BOOTSTRAP_ANSWER, ip, port, senderKey, nullptr);
}

void CKademliaUDPListener::Process2BootstrapResponse(const byte* data, uint32 length, uint32 ip, uint16 port,
	bool validReceiverKey, const CKadUDPKey& senderKey)
{
	if (!TakeTrackedRequest(ip, KADEMLIA2_BOOTSTRAP_REQUEST)) {
		throw Unrequested(length, kBootstrapResponse);
	}
	CRoutingZone& zone = *m_context.routingZone;
	CKadMemFile in(data, length);
	const CUInt128 responderID = in.ReadUInt128();
	const uint16 responderTCPPort = in.ReadUInt16();
	const uint8 responderVersion = in.ReadUInt8();
	const uint16 count = in.ReadUInt16();
	// Checked before the table is touched, so a truncated answer adds nobody. Bytes after the last
	// record are allowed here, unlike in a lookup answer.
	if (uint64(count) * CContactRecord::SIZE > in.GetAvailable()) {
		throw WrongSize(length, kBootstrapResponse);
	}

	// Must be read before the responder is added, which could itself end the emptiness.
	const bool tableWasEmpty = zone.CountContacts() == 0;
	if (m_context.bootstrapList->empty()) {
		bool verified = validReceiverKey;
		zone.AddIfAcceptable(ip, responderID, port, responderTCPPort, responderVersion, senderKey, verified, true,
			false);
	}
	for (uint16 i = 0; i < count; ++i) {
		const CContactRecord entry = CContactRecord::Read(in);
		if (zone.IsAcceptable(entry.ip, entry.udpPort, entry.version)) {
			// Contacts that fill an empty table are passed on as verified; into a table with
			// contacts they go unverified, since the responder only reports them.
			bool verified = tableWasEmpty;
			zone.AddUnfiltered(entry.ip, entry.id, entry.udpPort, entry.tcpPort, entry.version, CKadUDPKey(),
				verified, false, false);
		}
	}
}

void CKademliaUDPListener::Process2HelloRequest(const byte* data, uint32 length, uint32 ip, uint16 port,
	bool validReceiverKey, const CKadUDPKey& senderKey)
{
	// Starts as the sender's port; AddContact2 may replace it with the tagged one, and every
	// packet below goes there.
	uint16 answerPort = port;
	bool ipVerified = validReceiverKey;
	uint8 version = 0;
	CUInt128 contactID;
	const bool added =
		AddContact2(data, length, ip, answerPort, &version, senderKey, ipVerified, nullptr, &contactID);

	const bool unverifiedNew = added && !validReceiverKey;
	// The acknowledgement is asked of a new contact without a valid key. SendMyDetails passes the
	// wish on from version 8 only.
	SendMyDetails(KADEMLIA2_HELLO_ANSWER, ip, answerPort, version, senderKey, &contactID, unverifiedNew);

	if (unverifiedNew && version == 7 && !IsChallengePending(ip)) {
		SendPing(ip, answerPort, senderKey);
	} else if (m_context.prefs->GetExternPortAnswerSources() < 3 && !IsLanMode() && version > 5) {
		SendPing(ip, answerPort, senderKey);
	}
	if (unverifiedNew && version < 7 && !IsChallengePending(ip)) {
		SendLegacyChallenge(ip, answerPort, contactID);
	}
	// Each hello asks for a report of our address until four answers have been counted.
	if (m_context.prefs->GetFirewallCheckAnswers() < 4) {
		SendFirewallCheck(ip, answerPort, senderKey, version);
	}
}

void CKademliaUDPListener::Process2HelloResponse(const byte* data, uint32 length, uint32 ip, uint16 port,
	bool validReceiverKey, const CKadUDPKey& senderKey)
{
	if (!TakeTrackedRequest(ip, KADEMLIA2_HELLO_REQUEST)) {
		throw Unrequested(length, kHelloResponse);
	}
	uint16 answerPort = port;
	bool ipVerified = validReceiverKey;
	uint8 version = 0;
	bool ackRequested = false;
	CUInt128 contactID;
	const bool added =
		AddContact2(data, length, ip, answerPort, &version, senderKey, ipVerified, &ackRequested, &contactID);

	if (ackRequested) {
		// The acknowledgement proves something only with the peer's key: Process2HelloResponseAck
		// ignores one that comes without a valid key. Its 17 bytes, our ID and a zero, are the
		// least that handler takes.
		if (!senderKey.IsEmpty()) {
			CKadMemFile ack(17);
			ack.WriteUInt128(m_context.prefs->GetKadID());
			ack.WriteUInt8(0);
			SendKadPacket(ack, KADEMLIA2_HELLO_ANSWER_ACK, ip, answerPort, senderKey, nullptr);
		}
	} else if (added && !validReceiverKey && version < 7) {
		SendLegacyChallenge(ip, answerPort, contactID);
	}
	if (m_context.prefs->GetExternPortAnswerSources() < 3 && !IsLanMode() && version > 5) {
		SendPing(ip, answerPort, senderKey);
	}
	if (m_context.prefs->GetFirewallCheckAnswers() < 4) {
		SendFirewallCheck(ip, answerPort, senderKey, version);
	}
}

void CKademliaUDPListener::Process2HelloResponseAck(const byte* data, uint32 length, uint32 ip,
	bool validReceiverKey)
{
	if (length < 17) {
		throw WrongSize(length, kHelloResponseAck);
	}
	// The hello answer we sent was tracked by SendKadPacket like a request, so this third step is
	// accepted only after the second.
	if (!TakeTrackedRequest(ip, KADEMLIA2_HELLO_ANSWER)) {
		throw Unrequested(length, kHelloResponseAck);
	}
	if (!validReceiverKey) {
		return;
	}
	CKadMemFile in(data, length);
	CContact* contact = m_context.routingZone->LookupContact(in.ReadUInt128());
	// The ID in the payload is the sender's own claim, so it marks a contact only if the table
	// holds that ID under the address the datagram came from.
	if (contact && contact->GetIPAddress() == ip && !contact->IsIPVerified()) {
		contact->SetIPVerified(true);
	}
}

void CKademliaUDPListener::ProcessKademlia2Request(const byte* data, uint32 length, uint32 ip, uint16 port,
	const CKadUDPKey& senderKey)
{
	CKadMemFile in(data, length);
	// The low five bits give the number of contacts wanted, 1 to 31: 0x22 asks for 2, while 0x20
	// leaves 0 and is refused.
	const uint8 wanted = in.ReadUInt8() & 0x1F;
	if (wanted == 0) {
		throw CKadPlainText((CFormat(wxT("***NOTE: Received wrong type (0x%02x) in %s")) % 0u % kLookupRequest)
				.GetString());
	}
	const CUInt128 target = in.ReadUInt128();
	const CUInt128 check = in.ReadUInt128();
	const CUInt128& ownID = m_context.prefs->GetKadID();
	// The request is meant for another node that the sender believes at this address; it is left
	// unanswered, without an error.
	if (check != ownID) {
		return;
	}

	// The target and the count.
	const int fits = ContactsInReplyRoom(KADEMLIA2_LOOKUP_ANSWER, ip, port, senderKey, 17, wanted);
	if (fits < 0) {
		return;
	}
	ContactMap closest;
	// The distance is worked out on a copy of our ID, because Xor changes the object it is called
	// on.
	m_context.routingZone->CollectClosest(CContact::TYPE_ANSWERED, target, CUInt128(ownID).Xor(target), uint32(fits),
		closest);
	CKadMemFile answer(1024);
	answer.WriteUInt128(target);
	answer.WriteUInt8(static_cast<uint8>(closest.size()));
	for (const auto& entry : closest) {
		CContactRecord::Write(answer, *entry.second);
	}
	SendKadPacket(answer, KADEMLIA2_LOOKUP_ANSWER, ip, port, senderKey, nullptr);
}

void CKademliaUDPListener::ProcessKademlia2Response(const byte* data, uint32 length, uint32 ip, uint16 port)
{
	if (!TakeTrackedRequest(ip, KADEMLIA2_LOOKUP_REQUEST)) {
		throw Unrequested(length, kLookupResponse);
	}
	CRoutingZone& zone = *m_context.routingZone;
	CKadMemFile in(data, length);
	const CUInt128 target = in.ReadUInt128();
	const uint8 count = in.ReadUInt8();

	CUInt128 challengedID;
	// Comes before the length test: the target is our random number, not one of a search, so the
	// contacts listed are not read. The answer proves that the node with the challenged ID is at
	// this address.
	if (IsLegacyChallenge(target, ip, KADEMLIA2_LOOKUP_REQUEST, challengedID)) {
		CContact* contact = zone.LookupContact(challengedID);
		if (contact && contact->GetIPAddress() == ip && !contact->IsIPVerified()) {
			contact->SetIPVerified(true);
		}
		return;
	}
	// The length must match exactly; an answer without contacts has 17 bytes.
	if (length != 17 + CContactRecord::SIZE * count) {
		throw WrongSize(length, kLookupResponse);
	}

	// Decided once for the whole answer. Contacts of a firewall-check lookup go to the tester
	// alone, neither into the routing table nor to the search, which is handed an empty list.
	const bool firewallTest = IsFirewallCheckPending() && m_context.searches->IsFirewallCheckTarget(target);
	LookupContactList results;
	for (uint8 i = 0; i < count; ++i) {
		const CContactRecord entry = CContactRecord::Read(in);
		// The record has been read by now, so skipping it leaves the next one in its place.
		if (entry.version <= 1 || !zone.IsAcceptable(entry.ip, entry.udpPort, entry.version)) {
			continue;
		}
		if (firewallTest) {
			m_context.firewallTester->OfferTestContact(
				entry.id, entry.ip, entry.udpPort, entry.tcpPort, target, entry.version);
			continue;
		}
		// The contact is known from the responder's word only, so it enters unverified and without
		// a key.
		bool verified = false;
		const bool added = zone.AddUnfiltered(
			entry.ip, entry.id, entry.udpPort, entry.tcpPort, entry.version, CKadUDPKey(), verified, false, false);
		std::unique_ptr<CContact> contact(new CContact(
			entry.id, target, entry.ip, entry.udpPort, entry.tcpPort, entry.version, CKadUDPKey(), false));
		// A contact the table did not add can still serve the search, if the zone accepts it as an
		// answer.
		if (added || zone.AcceptsAnswerContact(*contact)) {
			results.push_back(std::move(contact));
		}
	}
	m_context.searches->DeliverNodeResponse(target, ip, port, std::move(results));
}

// --- Firewall, buddy and ping ----------------------------------------------

void CKademliaUDPListener::ProcessFirewalledRequest(uint32 length, uint32 ip, uint16 port,
	const CKadUDPKey& senderKey)
{
	// The TCP port it holds is of no use: this node makes no TCP connection.
	if (length != 2) {
		throw WrongSize(length, kFirewalledRequest);
	}
	CKadMemFile answer(4);
	// The answer is the address this datagram came from, which tells the sender how it is seen
	// from outside.
	answer.WriteUInt32(ip);
	SendKadPacket(answer, KADEMLIA_FIREWALLED_ANSWER, ip, port, senderKey, nullptr);
}

void CKademliaUDPListener::ProcessFirewalled2Request(uint32 length, uint32 ip, uint16 port,
	const CKadUDPKey& senderKey)
{
	// TCP port, user hash and connection options: not needed without TCP.
	if (length < 19) {
		throw WrongSize(length, kFirewalled2Request);
	}
	// Same answer as to the short request. A longer payload is accepted, as only the first 19
	// bytes are required.
	CKadMemFile answer(4);
	answer.WriteUInt32(ip);
	SendKadPacket(answer, KADEMLIA_FIREWALLED_ANSWER, ip, port, senderKey, nullptr);
}

void CKademliaUDPListener::ProcessFirewalledResponse(const byte* data, uint32 length, uint32 ip)
{
	if (length != 4) {
		throw WrongSize(length, kFirewalledResponse);
	}
	// Follows the length test, so that a malformed answer does not use up the request entry.
	if (!m_context.peers->TakeFirewallCheckRequest(SwapIP(ip))) {
		throw CKadPlainText(wxString(wxT("Received unrequested firewall response packet in ")) + kFirewalledResponse);
	}
	CKadMemFile in(data, length);
	const uint32 reported = in.ReadUInt32();
	if (reported == 0 || !IsRoutableIP(thePrefs::FilterLanIPs(), SwapIP(reported))) {
		return;
	}

	// A new address needs two equal reports in a row from different peers,
	// so that no single peer can set it.
	CKadPreferences& prefs = *m_context.prefs;
	if (reported != prefs.GetIPAddress()) {
		// If A reports X twice, X stays a mere report, because the reporter is the same. When B
		// then reports X it becomes our address. Had B reported Y, Y would be the new report and
		// the count would start over. A last reporter of 0 means there was none yet.
		if (reported == prefs.GetReportedIP() && m_lastReporter != 0 && m_lastReporter != ip) {
			prefs.SetIPAddress(reported);
		} else {
			prefs.SetReportedIP(reported);
			m_lastReporter = ip;
		}
	}
	// Counts each usable report, whether or not it changed the address; one of 0 or of an address
	// that is not routable has returned above.
	prefs.IncFirewallCheckAnswers();
}

void CKademliaUDPListener::ProcessFindBuddyRequest(const byte* data, uint32 length, uint32 ip, uint16 port,
	const CKadUDPKey& senderKey)
{
	if (length < 34) {
		throw WrongSize(length, kFindBuddyRequest);
	}
	if (CKadPreferences::IsTcpFirewalled()) {
		return;
	}
	CKadFirewallTester& tester = *m_context.firewallTester;
	// A buddy must be reachable, so the offer needs an open UDP port with a verdict behind it, or
	// LAN mode, and no buddy connected yet.
	if (tester.IsFirewalledUDP() || !(tester.IsVerified() || IsLanMode()) || m_context.peers->GetBuddyStatus() == CKadFirewallCheckPeers::BUDDY_CONNECTED) {
		return;
	}
	CKadMemFile in(data, length);
	const CUInt128 buddyID = in.ReadUInt128();
	in.ReadUInt128(); // the requester's user hash
	in.ReadUInt16();  // its TCP port

	CKadMemFile answer(40);
	answer.WriteUInt128(buddyID);
	answer.WriteUInt128(m_context.prefs->GetClientHash());
	answer.WriteUInt16(thePrefs::GetPort());
	// The options byte makes the answer 35 bytes instead of 34; the reader tells the two apart by
	// the length.
	if (!senderKey.IsEmpty()) {
		answer.WriteUInt8(CryptConnectOptions());
	}
	SendKadPacket(answer, KADEMLIA_FIND_BUDDY_ANSWER, ip, port, senderKey, nullptr);
}

void CKademliaUDPListener::ProcessFindBuddyResponse(const byte* data, uint32 length, uint32 ip)
{
	if (length < 34) {
		throw WrongSize(length, kFindBuddyResponse);
	}
	if (!TakeTrackedRequest(ip, KADEMLIA_FIND_BUDDY_REQUEST)) {
		throw Unrequested(length, kFindBuddyResponse);
	}
	// This node holds no buddy: the answer is read and nothing is kept.
	CKadMemFile in(data, length);
	CUInt128 check = in.ReadUInt128();
	CUInt128 allOnes;
	for (unsigned chunk = 0; chunk < 4; ++chunk) {
		allOnes.Set32BitChunk(chunk, 0xFFFFFFFFu);
	}
	// The check is expected to be our ID with all bits flipped, so flipping them again must give
	// the ID: a chunk of 0x0000FFFF turns into 0xFFFF0000.
	check.Xor(allOnes);
	if (check == m_context.prefs->GetKadID()) {
		in.ReadUInt128();
		in.ReadUInt16();
		if (length > 34) {
			in.ReadUInt8();
		}
	}
}

void CKademliaUDPListener::HandlePing(uint32 ip, uint16 port, const CKadUDPKey& senderKey)
{
	CKadMemFile answer(2);
	// The port is the one the ping came from as seen here, which may differ from the port the
	// sender has open locally.
	answer.WriteUInt16(port);
	SendKadPacket(answer, KADEMLIA2_PING_ANSWER, ip, port, senderKey, nullptr);
}

void CKademliaUDPListener::Process2Pong(const byte* data, uint32 length, uint32 ip)
{
	if (length < 2) {
		throw WrongSize(length, kPong);
	}
	if (!TakeTrackedRequest(ip, KADEMLIA2_PING)) {
		throw Unrequested(length, kPong);
	}
	CUInt128 challengedID;
	// A pong repeats no target, so its challenge is looked up under the value 0.
	if (IsLegacyChallenge(CUInt128(0u), ip, KADEMLIA2_PING, challengedID)) {
		CContact* contact = m_context.routingZone->LookupContact(challengedID);
		if (contact && contact->GetIPAddress() == ip && !contact->IsIPVerified()) {
			contact->SetIPVerified(true);
		}
		return;
	}
	CKadPreferences& prefs = *m_context.prefs;
	if (prefs.GetExternPortAnswerSources() >= 3 || IsLanMode()) {
		return;
	}
	CKadMemFile in(data, length);
	prefs.AddExternPortAnswer(in.ReadUInt16(), ip);
	// The tester moves on only after the port has been recorded, and only while its verdict is
	// open.
	if (IsFirewallCheckPending()) {
		m_context.firewallTester->QueryNextClient();
	}
}

void CKademliaUDPListener::Process2FirewallUDP(const byte* data, uint32 length, uint32 ip)
{
	if (length < 3) {
		throw WrongSize(length, kFirewallUDP);
	}
	CKadMemFile in(data, length);
	const uint8 errorCode = in.ReadUInt8();
	const uint16 port = in.ReadUInt16();
	// Success needs error code 0 and a port that is ours, external or local. With error code 1, or
	// port 0, the tester gets port 0 and the check as cancelled, not as a finding that we are
	// firewalled.
	const bool succeeded = port != 0
		&& (port == m_context.prefs->GetExternalKadPort() || port == thePrefs::GetUDPPort()) && errorCode == 0;
	m_context.firewallTester->SetUDPFWCheckResult(ip, succeeded ? port : 0, succeeded, !succeeded);
}

} // namespace Kademlia
