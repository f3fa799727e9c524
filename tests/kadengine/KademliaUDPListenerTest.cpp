// The listener's entry point (drop rules, flood limits, last contact,
// dispatch table) and its send path (tracking, packing, keys, node-details
// record, bootstrap, firewall check, legacy challenge, node-ID requests).

#include "ListenerTestSupport.h"

#include <gtest/gtest.h>

using namespace listenertest;
using namespace Kademlia;

namespace {

// Kept in host byte order. The socket fixture records addresses in network order, so comparisons
// with sent datagrams go through NetOrder.
const uint32 kPeer = PublicIP(7);

class ListenerEntryTest : public ListenerTest {};

// --- Dispatch table ---------------------------------------------------------

struct OpcodeCase {
	uint8 opcode;
	// true: ignored (counts as handled, nothing answered).
	bool ignored;
};

// Each opcode arrives twice, once with five zero bytes and once empty, to show that an ignored
// opcode is accepted without looking at its payload.
TEST_F(ListenerEntryTest, IgnoredOpcodesStampContactAndAnswerNothing)
{
	const OpcodeCase cases[] = {
		{0x00, true}, {0x08, true}, {0x10, true}, {0x18, true}, {0x20, true}, {0x28, true},
		{KADEMLIA_KEYWORD_SEARCH_REQUEST, true}, {KADEMLIA_NOTES_SEARCH_REQUEST, true},
		{KADEMLIA_PUBLISH_REQUEST, true}, {0x42, true}, {0x4A, true},
		// No TCP listener here: every firewall acknowledgement is ignored,
		// whatever its size.
		{KADEMLIA_FIREWALLED_ACK, true},
	};
	uint32 n = 0;
	for (const OpcodeCase& c : cases) {
		SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << unsigned(c.opcode));
		// Cleared for each opcode, so that the stamp checked below must come from this datagram
		// and not from the previous row.
		prefs->SetLastContact(0);
		// A fresh sender per opcode keeps the per-IP flood limits out of the result; each address
		// sends just the two datagrams below.
		const uint32 from = PublicIP(100 + n++);
		EXPECT_EQ(ReceiveError(c.opcode, Payload().Zeros(5).Get(), from), "");
		EXPECT_EQ(prefs->GetLastContact(), sint64(kStartSeconds));
		EXPECT_EQ(ReceiveError(c.opcode, Bytes(), from), "");
	}
	EXPECT_TRUE(socket.sent_.empty());
	// The table includes a firewall acknowledgement, which must not count as proof of an open port
	// when it is ignored.
	EXPECT_EQ(prefs->GetOpenConfirmations(), 0u);
}

TEST_F(ListenerEntryTest, UnknownOpcodesThrowAndLeaveLastContact)
{
	// 0x4C and 0x52 are sent by the node but never accepted.
	const struct {
		uint8 opcode;
		// The opcode appears as two lowercase hex digits with a leading zero, so 0x02 reads "02"
		// and 0xFF reads "ff".
		const char* text;
	} cases[] = {
		{KADEMLIA2_PUBLISH_ANSWER_ACK, "Unknown opcode 4c on CKademliaUDPListener::ProcessPacket()"},
		{KADEMLIA_CALLBACK_REQUEST, "Unknown opcode 52 on CKademliaUDPListener::ProcessPacket()"},
		{0x02, "Unknown opcode 02 on CKademliaUDPListener::ProcessPacket()"},
		{0x63, "Unknown opcode 63 on CKademliaUDPListener::ProcessPacket()"},
		{0xFF, "Unknown opcode ff on CKademliaUDPListener::ProcessPacket()"},
	};
	// A nonzero marker, so that both a new stamp and a reset to zero would show up as a change.
	prefs->SetLastContact(1234);
	for (const auto& c : cases) {
		EXPECT_EQ(ReceiveError(c.opcode, Bytes(4, 0), kPeer), c.text);
		EXPECT_EQ(prefs->GetLastContact(), 1234);
	}
	EXPECT_EQ(searches.firewallLookups, 0);
}

TEST_F(ListenerEntryTest, DatagramShorterThanHeaderIsRefused)
{
	// Holds the protocol byte but no opcode. ProcessPacket is called directly with length 1, so
	// the length check has to come before the opcode is read.
	const byte one[1] = {KAD_PROTOCOL};
	EXPECT_THROW(listener->ProcessPacket(one, 1, kPeer, 4672, false, CKadUDPKey()), CKadPlainText);
	EXPECT_EQ(prefs->GetLastContact(), 0);
}

TEST_F(ListenerEntryTest, SearchAndPublishOpcodesGoToTheirHandlerWhenInstalled)
{
	const uint8 opcodes[] = {KADEMLIA2_KEYWORD_SEARCH_REQUEST, KADEMLIA2_SOURCE_SEARCH_REQUEST,
		KADEMLIA2_NOTES_SEARCH_REQUEST, KADEMLIA_SEARCH_ANSWER, KADEMLIA2_NOTES_SEARCH_ANSWER,
		KADEMLIA2_SEARCH_ANSWER, KADEMLIA2_KEYWORD_PUBLISH_REQUEST, KADEMLIA2_SOURCE_PUBLISH_REQUEST,
		KADEMLIA2_NOTES_PUBLISH_REQUEST, KADEMLIA_PUBLISH_ANSWER, KADEMLIA2_PUBLISH_ANSWER};

	// Without a handler they are ignored, yet count as contact.
	uint32 n = 0;
	// Leaves n at 11, one step per opcode, so the second loop starts at PublicIP(311) and port
	// 5011 and shares no sender with this one.
	for (uint8 opcode : opcodes) {
		prefs->SetLastContact(0);
		EXPECT_EQ(ReceiveError(opcode, Bytes{1, 2, 3}, PublicIP(200 + n++)), "");
		EXPECT_EQ(prefs->GetLastContact(), sint64(kStartSeconds));
	}

	RecordingSearchPublish handler;
	context.searchPublish = &handler;
	// The handler is put into the context before the listener is rebuilt, because the listener
	// receives its context through the constructor.
	listener.reset(new CKademliaUDPListener(context));
	for (uint8 opcode : opcodes) {
		EXPECT_EQ(ReceiveError(opcode, Bytes{1, 2, 3}, PublicIP(300 + n), 5000 + n), "");
		// Stops the test here if nothing was handed over, since back() on an empty container is
		// undefined.
		ASSERT_FALSE(handler.handed.empty());
		EXPECT_EQ(handler.handed.back().opcode, opcode);
		EXPECT_EQ(handler.handed.back().payload, (Bytes{1, 2, 3}));
		EXPECT_EQ(handler.handed.back().ip, PublicIP(300 + n));
		EXPECT_EQ(handler.handed.back().port, 5000 + n);
		++n;
	}
	// Works as an element count because an opcode is one byte: 11 datagrams in, 11 handed over,
	// none twice.
	EXPECT_EQ(handler.handed.size(), sizeof(opcodes));
	EXPECT_TRUE(socket.sent_.empty());
}

// --- Drop rules, flood limits and the last contact ----------------------

TEST_F(ListenerEntryTest, Port53NeedsACompleteSenderKey)
{
	// A key consists of a value and the address it was made for. The rows leave out both, then one
	// half at a time; the last row alone is complete.
	const struct {
		CKadUDPKey key;
		bool processed;
	} cases[] = {
		{CKadUDPKey(), false},
		{CKadUDPKey(0x1234, 0), false},
		{CKadUDPKey(0, NetOrder(IP(1, 2, 3, 4))), false},
		{CKadUDPKey(0x1234, NetOrder(IP(1, 2, 3, 4))), true},
	};
	uint32 n = 0;
	for (const auto& c : cases) {
		socket.sent_.clear();
		prefs->SetLastContact(0);
		// The error text is empty in the dropped rows too: a datagram from port 53 without a full
		// key is discarded silently, not by an exception.
		EXPECT_EQ(ReceiveError(KADEMLIA2_PING, Bytes(), PublicIP(10 + n++), 53, false, c.key), "");
		EXPECT_EQ(socket.sent_.size(), c.processed ? 1u : 0u);
		EXPECT_EQ(prefs->GetLastContact(), c.processed ? sint64(kStartSeconds) : 0);
	}
	// Other ports need no key.
	socket.sent_.clear();
	Receive(KADEMLIA2_PING, Bytes(), PublicIP(20), 54);
	EXPECT_EQ(socket.sent_.size(), 1u);
}

TEST_F(ListenerEntryTest, FloodRefusedDatagramIsNotContact)
{
	// Two pings a minute per IP pass.
	Receive(KADEMLIA2_PING, Bytes(), kPeer);
	// Both answers must go out before the marker is set below, because an accepted ping stamps the
	// contact time and would overwrite 77.
	Receive(KADEMLIA2_PING, Bytes(), kPeer);
	ASSERT_EQ(socket.sent_.size(), 2u);
	prefs->SetLastContact(77);
	Receive(KADEMLIA2_PING, Bytes(), kPeer);
	EXPECT_EQ(socket.sent_.size(), 2u);
	EXPECT_EQ(prefs->GetLastContact(), 77);
}

TEST_F(ListenerEntryTest, RefusedDatagramRestoresLastContact)
{
	// Two kinds of refusal are mixed here: malformed payloads, such as a 10-byte hello that cannot
	// even hold the 16-byte ID, and a well-formed hello answer that nobody asked for.
	const struct {
		uint8 opcode;
		Bytes payload;
	} bad[] = {
		{KADEMLIA_FIREWALLED_REQUEST, Bytes(3, 0)},
		{KADEMLIA2_HELLO_ANSWER, Details(MakeID(1, 2, 3, 4), 4662, 8).U8(0).Get()},
		{KADEMLIA2_LOOKUP_REQUEST, Bytes{0x20}},
		{KADEMLIA2_HELLO_REQUEST, Bytes(10, 0)},
		{KADEMLIA2_PING_ANSWER, Bytes(2, 0)},
	};
	prefs->SetLastContact(4321);
	for (const auto& c : bad) {
		EXPECT_NE(ReceiveError(c.opcode, c.payload, kPeer), "");
		// The contact time is stamped before the handler runs, so a handler that throws must have
		// the old value, 4321, put back.
		EXPECT_EQ(prefs->GetLastContact(), 4321);
	}
}

TEST_F(ListenerEntryTest, HandlerSeesOurPublicAddressThroughTheStamp)
{
	// Contact was long ago, so our public address counts as unknown until
	// the datagram is stamped; the answer then carries the sender's key.
	prefs->SetIPAddress(IP(93, 184, 216, 34));
	prefs->SetLastContact(0);
	// Guards the premise: if our address were already known here, the key check below would pass
	// without the stamp having done anything.
	ASSERT_EQ(thePrefs::GetPublicIP(), 0u);
	const CKadUDPKey key(0xCAFEF00D, NetOrder(IP(93, 184, 216, 34)));
	Receive(KADEMLIA2_PING, Bytes(), kPeer, 4672, false, key);
	ASSERT_EQ(socket.sent_.size(), 1u);
	EXPECT_EQ(socket.sent_[0].key, 0xCAFEF00Du);

	// A key made for another address of ours is not used.
	socket.sent_.clear();
	Receive(KADEMLIA2_PING, Bytes(), PublicIP(8), 4672, false, CKadUDPKey(0xCAFEF00D, NetOrder(IP(1, 1, 1, 1))));
	ASSERT_EQ(socket.sent_.size(), 1u);
	EXPECT_EQ(socket.sent_[0].key, 0u);
}

TEST_F(ListenerEntryTest, FirstAdmittedContactStartsTheFirewallCheckOnce)
{
	// Makes the tester report that no check is under way, so that the first accepted contact is
	// free to start one.
	tester.started = false;
	// Unknown and port-53 datagrams are no contact.
	ReceiveError(0x63, Bytes(), kPeer);
	// Dropped because it comes from port 53 without a key, so it must not trigger the check
	// either.
	Receive(KADEMLIA2_PING, Bytes(), kPeer, 53);
	EXPECT_EQ(searches.firewallLookups, 0);

	Receive(KADEMLIA2_PING, Bytes(), kPeer);
	Receive(KADEMLIA2_PING, Bytes(), PublicIP(8));
	// Two accepted contacts lead to one lookup: the first marks the cycle as started, and the
	// second finds it so.
	EXPECT_EQ(searches.firewallLookups, 1);
	EXPECT_EQ(tester.markCount, 1);

	// Not again once the cycle has a verdict.
	tester.started = false;
	// With started cleared again, the finished count is what has to hold back another check.
	tester.finished = 2;
	Receive(KADEMLIA2_PING, Bytes(), PublicIP(9));
	EXPECT_EQ(searches.firewallLookups, 1);
}

TEST_F(ListenerEntryTest, FirstContactInLanModeStartsNoFirewallCheck)
{
	// Set before the listener is rebuilt, so that it is constructed with the LAN mode answer in
	// place.
	context.isLanMode = [] { return true; };
	listener.reset(new CKademliaUDPListener(context));
	tester.started = false;
	Receive(KADEMLIA2_PING, Bytes(), kPeer);
	EXPECT_EQ(searches.firewallLookups, 0);
}

// --- Send path ----------------------------------------------------------------

TEST_F(ListenerEntryTest, PayloadsAbove200BytesArePackedWhenTheReceiverCanInflateThem)
{
	// A receiver inflates a packed datagram of n bytes to at most 10 n + 298.
	const struct {
		size_t size;
		bool text;
		uint8 protocol;
	} cases[] = {{0, false, KAD_PROTOCOL}, {199, false, KAD_PROTOCOL}, {200, false, KAD_PROTOCOL},
		{201, false, KAD_PACKED_PROTOCOL}, {4000, true, KAD_PACKED_PROTOCOL}, {4000, false, KAD_PROTOCOL}};
	// The last two rows differ in how well they compress. By the formula above, 4000 bytes need a
	// packed size of at least 371 (10 * 371 + 298 = 4008). Number text packs to roughly 1300 bytes
	// and qualifies; the four-byte cycle packs to far less, so it must go out unpacked. For 201
	// bytes the constant 298 alone is enough.
	for (const auto& c : cases) {
		SCOPED_TRACE(c.size);
		socket.sent_.clear();
		// Decimal numbers pack to about a third; a four-byte cycle to a few
		// bytes.
		std::string numbers;
		// The large step varies the digits, which keeps the text from compressing too well. The
		// string may run past the wanted size; the loop below takes the first c.size characters.
		for (unsigned n = 0; numbers.size() < c.size; n += 7919) {
			numbers += std::to_string(n) + ' ';
		}
		CKadMemFile payload(0);
		for (size_t i = 0; i < c.size; ++i) {
			payload.WriteUInt8(c.text ? uint8(numbers[i]) : uint8(i % 4));
		}
		listener->SendKadPacket(payload, KADEMLIA2_SEARCH_ANSWER, kPeer, 4672, CKadUDPKey(), nullptr);
		ASSERT_EQ(socket.sent_.size(), 1u);
		EXPECT_EQ(socket.sent_[0].protocol, c.protocol);
		// This is the size before packing, also in the rows that expect the packed protocol.
		EXPECT_EQ(socket.sent_[0].payload.size(), c.size);
		EXPECT_EQ(socket.sent_[0].ip, NetOrder(kPeer));
	}
}

TEST_F(ListenerEntryTest, SendingARequestAdmitsExactlyOneAnswer)
{
	const CUInt128 id = MakeID(0x10000000, 0, 0, 1);
	// Sending the hello request records it for this peer, which is what lets one hello answer
	// through.
	listener->SendMyDetails(KADEMLIA2_HELLO_REQUEST, kPeer, 4672, 8, CKadUDPKey(), &id, false);
	// 16 bytes of ID, 2 of port, 1 of version and 1 for the tag count make the 20 bytes named in
	// the error text below.
	const Bytes answer = Details(id, 4662, 8).U8(0).Get();
	EXPECT_EQ(ReceiveError(KADEMLIA2_HELLO_ANSWER, answer, kPeer), "");
	// The first answer used up the recorded request, so an identical second one counts as
	// unrequested.
	EXPECT_EQ(ReceiveError(KADEMLIA2_HELLO_ANSWER, answer, kPeer),
		"***NOTE: Received unrequested response packet, size (20) in "
		"Kademlia::CKademliaUDPListener::Process2HelloResponse");
}

TEST_F(ListenerEntryTest, OutgoingRequestListIsCapped)
{
	// Every ping goes to a different address, so 9000 entries compete for 8192 places and at least
	// the 808 oldest have to go.
	for (uint32 n = 0; n < 9000; ++n) {
		listener->SendEmptyPacket(KADEMLIA2_PING, PublicIP(n), 4672, CKadUDPKey(), nullptr);
	}
	EXPECT_LE(listener->GetTrackedRequestCount(), 8192u);
	// The newest are kept.
	EXPECT_TRUE(listener->TakeTrackedRequest(PublicIP(8999), KADEMLIA2_PING));
	EXPECT_FALSE(listener->TakeTrackedRequest(PublicIP(0), KADEMLIA2_PING));
}

// --- Node-details record --------------------------------------------------

struct DetailsCase {
	const char* name;
	uint8 version;
	// When set, the record carries no port tag, as the rows with external port show.
	bool useExternPort;
	bool tcpOpen;       // two open confirmations: not TCP-firewalled
	bool udpFirewalled;
	bool requestAck;
	bool sent;
	bool withPortTag;
	// Bit 0x02 reports the TCP firewall; the UDP firewall and the requested acknowledgement
	// together make up 0x05. The tag is left out below version 8 and when no bit is set.
	uint8 options;      // 0: no options tag
	bool keyed;         // key and target used
};

TEST_F(ListenerEntryTest, NodeDetailsRecordByContactVersion)
{
	const DetailsCase cases[] = {
		{"version 1 gets nothing", 1, false, false, false, false, false, false, 0, false},
		{"version 5: no key, no target, no options", 5, false, false, true, true, true, true, 0, false},
		{"version 6: key and target", 6, false, false, false, false, true, true, 0, true},
		{"version 8, nothing to report", 8, false, true, false, false, true, true, 0, true},
		{"version 8, external port, nothing to report", 8, true, true, false, false, true, false, 0, true},
		{"version 8, TCP-firewalled", 8, false, false, false, false, true, true, 0x02, true},
		{"version 8, UDP-firewalled and ack", 8, true, true, true, true, true, false, 0x05, true},
		{"version 8, all bits", 8, false, false, true, true, true, true, 0x07, true},
		{"version 7 gets no options", 7, false, false, true, true, true, true, 0, true},
	};
	const CUInt128 target = MakeID(0xAB, 0xCD, 0xEF, 0x01);
	const CKadUDPKey key(0x11223344, NetOrder(IP(93, 184, 216, 34)));
	prefs->SetIPAddress(IP(93, 184, 216, 34));
	// Our own address counts as known only after a recent contact, and the key is bound to that
	// address; without this the keyed rows could not expect the key value.
	prefs->SetLastContact();
	for (const DetailsCase& c : cases) {
		SCOPED_TRACE(c.name);
		socket.sent_.clear();
		prefs->SetUseExternKadPort(c.useExternPort);
		// Confirmations carry over from row to row, so this tops them up to two instead of adding
		// two each time.
		while (c.tcpOpen && prefs->GetOpenConfirmations() < 2) {
			prefs->IncOpenConfirmations();
		}
		if (!c.tcpOpen) {
			// The second recheck forgets the open verdict of the first.
			prefs->StartFirewallRecheck();
			prefs->StartFirewallRecheck();
		}
		// Checks that the setup took effect, since the expected options depend on it.
		ASSERT_EQ(CKadPreferences::IsTcpFirewalled(), !c.tcpOpen);
		tester.firewalled = c.udpFirewalled;

		listener->SendMyDetails(KADEMLIA2_HELLO_REQUEST, kPeer, 4672, c.version, key, &target, c.requestAck);
		if (!c.sent) {
			EXPECT_TRUE(socket.sent_.empty());
			continue;
		}
		ASSERT_EQ(socket.sent_.size(), 1u);
		const SentDatagram& d = socket.sent_[0];
		EXPECT_EQ(d.opcode, KADEMLIA2_HELLO_REQUEST);
		EXPECT_EQ(d.hasTarget, c.keyed);
		EXPECT_EQ(d.key, c.keyed ? 0x11223344u : 0u);
		if (c.keyed) {
			EXPECT_EQ(d.target, target);
		}

		// The record is read in wire order: ID, TCP port, version, tag count, then the port tag
		// before the options tag. Reading in another order would misinterpret the bytes.
		Reader r(d.payload);
		EXPECT_EQ(r.ID(), ownID);
		EXPECT_EQ(r.U16(), thePrefs::GetPort());
		EXPECT_EQ(r.U8(), KAD_PROTOCOL_VERSION);
		const uint8 count = r.U8();
		// For example, version 8 with all bits gives two tags, and version 8 with an external port
		// and nothing to report gives none.
		EXPECT_EQ(count, (c.withPortTag ? 1 : 0) + (c.options ? 1 : 0));
		if (c.withPortTag) {
			const std::unique_ptr<CTag> tag = r.Tag();
			EXPECT_EQ(tag->GetName(), wxString(wxUniChar(0xFC)));
			EXPECT_EQ(tag->GetInt(), thePrefs::GetUDPPort());
			// The smallest integer type that holds it.
			EXPECT_EQ(tag->GetType(), thePrefs::GetUDPPort() > 0xFF ? TAGTYPE_UINT16 : TAGTYPE_UINT8);
		}
		if (c.options) {
			const std::unique_ptr<CTag> tag = r.Tag();
			EXPECT_EQ(tag->GetName(), wxString(wxUniChar(0xF2)));
			EXPECT_EQ(tag->GetType(), TAGTYPE_UINT8);
			EXPECT_EQ(tag->GetInt(), c.options);
		}
		// Nothing may follow the announced tags.
		EXPECT_EQ(r.Left(), 0u);
	}
}

TEST_F(ListenerEntryTest, ZeroTargetIsNotUsedForObfuscation)
{
	const CUInt128 zero;
	// Version 8 would otherwise use the target, and the pointer is not null, so the zero value is
	// the sole reason for leaving it out.
	listener->SendMyDetails(KADEMLIA2_HELLO_ANSWER, kPeer, 4672, 8, CKadUDPKey(), &zero, false);
	ASSERT_EQ(socket.sent_.size(), 1u);
	EXPECT_FALSE(socket.sent_[0].hasTarget);
}

// --- Bootstrap, firewall check, legacy challenge -----------------------------

TEST_F(ListenerEntryTest, BootstrapTargetsOnlyVersion6AndAbove)
{
	const CUInt128 id = MakeID(5, 6, 7, 8);
	const struct {
		uint8 version;
		bool target;
	} cases[] = {{2, false}, {5, false}, {6, true}, {8, true}};
	for (const auto& c : cases) {
		socket.sent_.clear();
		// The ID is passed for every version; the listener itself decides whether to use it, so
		// callers need not check.
		listener->Bootstrap(kPeer, 4672, c.version, &id);
		ASSERT_EQ(socket.sent_.size(), 1u);
		EXPECT_EQ(socket.sent_[0].opcode, KADEMLIA2_BOOTSTRAP_REQUEST);
		EXPECT_TRUE(socket.sent_[0].payload.empty());
		EXPECT_EQ(socket.sent_[0].key, 0u);
		EXPECT_EQ(socket.sent_[0].hasTarget, c.target);
	}
}

TEST_F(ListenerEntryTest, FirewallCheckFormByVersion)
{
	// The short form is the 2-byte TCP port. From version 7 on it is 2 bytes of port, 16 of client
	// hash and 1 more byte, 19 in all.
	const struct {
		uint8 version;
		uint8 opcode;
		size_t size;
	} cases[] = {{2, KADEMLIA_FIREWALLED_REQUEST, 2}, {6, KADEMLIA_FIREWALLED_REQUEST, 2},
		{7, KADEMLIA_FIREWALLED2_REQUEST, 19}, {8, KADEMLIA_FIREWALLED2_REQUEST, 19}};
	uint32 n = 0;
	for (const auto& c : cases) {
		socket.sent_.clear();
		const uint32 ip = PublicIP(50 + n++);
		listener->SendFirewallCheck(ip, 4672, CKadUDPKey(), c.version);
		ASSERT_EQ(socket.sent_.size(), 1u);
		const SentDatagram& d = socket.sent_[0];
		EXPECT_EQ(d.opcode, c.opcode);
		ASSERT_EQ(d.payload.size(), c.size);
		EXPECT_FALSE(d.hasTarget);
		Reader r(d.payload);
		EXPECT_EQ(r.U16(), thePrefs::GetPort());
		if (c.size == 19) {
			EXPECT_EQ(r.ID(), prefs->GetClientHash());
			EXPECT_EQ(r.U8(), 4);
		}
		// Registered in network order, where the answer handler looks.
		ASSERT_FALSE(peers.requests.empty());
		EXPECT_EQ(peers.requests.back(), NetOrder(ip));
	}
}

TEST_F(ListenerEntryTest, LegacyChallengeIsALookupForTwoContactsAndWaitsForItsProof)
{
	const CUInt128 contact = MakeID(0x12345678, 1, 2, 3);
	listener->SendLegacyChallenge(kPeer, 4672, contact);
	// Sends nothing, because the challenge from the first call is still pending for this address.
	listener->SendLegacyChallenge(kPeer, 4672, contact);
	ASSERT_EQ(socket.sent_.size(), 1u);
	const SentDatagram& d = socket.sent_[0];
	EXPECT_EQ(d.opcode, KADEMLIA2_LOOKUP_REQUEST);
	EXPECT_FALSE(d.hasTarget);
	EXPECT_EQ(d.key, 0u);
	// One byte for the number of contacts wanted, then two 16-byte IDs: the challenge and the
	// contact being asked.
	ASSERT_EQ(d.payload.size(), 33u);
	Reader r(d.payload);
	EXPECT_EQ(r.U8(), 2);
	const CUInt128 challenge = r.ID();
	EXPECT_FALSE(challenge.IsZero());
	EXPECT_EQ(r.ID(), contact);
	EXPECT_TRUE(listener->IsChallengePending(kPeer));
	CUInt128 who;
	// The challenge ID, address and opcode together identify the pending challenge, and the
	// contact it was sent to comes back through the last argument.
	EXPECT_TRUE(listener->IsLegacyChallenge(challenge, kPeer, KADEMLIA2_LOOKUP_REQUEST, who));
	EXPECT_EQ(who, contact);
}

// --- Node-ID requests -----------------------------------------------------------

struct IdOutcome {
	// Kept apart from the requester, whose ownership passes to the listener. A count instead of a
	// flag reveals a second callback, and status -1 means not called yet, as the tests expect 0 or
	// 2.
	int calls = 0;
	int status = -1;
	Bytes id;
};

class RecordingRequester : public CKadNodeIdRequester {
public:
	explicit RecordingRequester(IdOutcome& outcome) : m_outcome(outcome) {}
	void OnNodeId(int status, const byte* id) override
	{
		++m_outcome.calls;
		m_outcome.status = status;
		// The ID can be null, as on failure; the stored one then stays empty. Otherwise its 16
		// bytes are copied.
		if (id) {
			m_outcome.id.assign(id, id + 16);
		}
	}

private:
	IdOutcome& m_outcome;
};

TEST_F(ListenerEntryTest, NodeIdRequestIsAnsweredByAMatchingHello)
{
	IdOutcome other, match;
	listener->RequestNodeId(std::unique_ptr<CKadNodeIdRequester>(new RecordingRequester(other)), kPeer, 1111, 5000);
	// Same address as the first request but a different TCP port. The hello below announces 4662,
	// so this request matches and the one for 1111 stays pending.
	listener->RequestNodeId(std::unique_ptr<CKadNodeIdRequester>(new RecordingRequester(match)), kPeer, 4662, 5000);
	const CUInt128 id = MakeID(0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10);
	Receive(KADEMLIA2_HELLO_REQUEST, Details(id, 4662, 8).U8(0).Get(), kPeer);
	EXPECT_EQ(match.calls, 1);
	EXPECT_EQ(match.status, 0);
	// Each 32-bit word is delivered with its highest byte first: 0x01020304 becomes 1, 2, 3, 4.
	EXPECT_EQ(match.id, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
	EXPECT_EQ(other.calls, 0);
	EXPECT_EQ(listener->GetNodeIdRequestCount(), 1u);
}

TEST_F(ListenerEntryTest, NodeIdRequestsFailOnExpiryAndOnDestruction)
{
	IdOutcome early, late;
	listener->RequestNodeId(std::unique_ptr<CKadNodeIdRequester>(new RecordingRequester(early)), kPeer, 1, 1000);
	listener->RequestNodeId(std::unique_ptr<CKadNodeIdRequester>(new RecordingRequester(late)), kPeer, 2, 9000);
	// Exactly at the deadline of the 1000 ms request, which still counts as in time; it fails one
	// millisecond later.
	clocks->AdvanceMs(1000);
	listener->ExpireNodeIdRequests();
	EXPECT_EQ(early.calls, 0); // not earlier than now yet
	clocks->AdvanceMs(1);
	listener->ExpireNodeIdRequests();
	EXPECT_EQ(early.calls, 1);
	EXPECT_EQ(early.status, 2);
	EXPECT_TRUE(early.id.empty());
	EXPECT_EQ(late.calls, 0);
	// Destroying the listener must fail what is still waiting: this request has used 1001 of its
	// 9000 ms, yet it gets status 2 so that its owner is not left without an answer.
	listener.reset();
	EXPECT_EQ(late.calls, 1);
	EXPECT_EQ(late.status, 2);
}

} // namespace
