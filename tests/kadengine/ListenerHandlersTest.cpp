// The handlers behind the listener's opcodes: hello, bootstrap and node
// lookup; firewall check, buddy, ping and the UDP firewall test result.

#include "ListenerTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace listenertest;
using namespace Kademlia;

namespace {

// The usual sender, in host order. The socket records addresses in network order, hence NetOrder()
// where sent datagrams are compared.
const uint32 kPeer = PublicIP(7);
const std::string kWrongSize = "***NOTE: Received wrong size (";
const std::string kUnrequested = "***NOTE: Received unrequested response packet, size (";

// WrongSize(28, "AddContact2") gives "***NOTE: Received wrong size (28) packet in
// Kademlia::CKademliaUDPListener::AddContact2". Tests compare the whole text, so the wording and
// the handler's name are both pinned.
std::string WrongSize(uint32 length, const std::string& handler)
{
	return kWrongSize + std::to_string(length) + ") packet in Kademlia::CKademliaUDPListener::" + handler;
}

// Here the word "packet" already stands in the prefix, so the part after the length is shorter
// than in WrongSize.
std::string Unrequested(uint32 length, const std::string& handler)
{
	return kUnrequested + std::to_string(length) + ") in Kademlia::CKademliaUDPListener::" + handler;
}

// An ID at the given top word of distance from ours, so contacts spread.
CUInt128 Near(const CUInt128& own, uint32 top, uint32 low = 1)
{
	// XOR undoes itself, so the distance between own and the result is exactly MakeID(top, 0, 0,
	// low). A different low keeps IDs apart when top repeats.
	return own ^ MakeID(top, 0, 0, low);
}

// Looks into the routing table directly, so a test sees what a handler stored and not just what it
// answered.
class HandlerTest : public ListenerTest {
protected:
	// Null when the table has no such contact; several tests use this to show that nothing was
	// added.
	CContact* Known(const CUInt128& id) { return routing->Root().LookupContact(id); }
	unsigned Count() { return routing->Root().CountContacts(); }
	// A contact in the table, not verified.
	CContact* AddUnverified(const CUInt128& id, uint32 ip, uint8 version = 8)
	{
		bool verified = false;
		routing->Root().AddUnfiltered(ip, id, 4672, 4662, version, CKadUDPKey(), verified, false, false);
		// Null if the table did not take the contact.
		return Known(id);
	}
};

// --- Size and request checks shared by all handlers ------------------------

struct RefusalCase {
	const char* name;
	uint8 opcode;
	Bytes payload;
	// Requested before the datagram arrives (0: nothing).
	uint8 requested;
	// The complete exception text, not a part of it.
	std::string error;
};

TEST_F(HandlerTest, SizeAndRequestChecksRefuseWithTheirTexts)
{
	const CUInt128 id = MakeID(1, 2, 3, 4);
	// The sizes sit right at the limits. A node record is 16 + 2 + 1 = 19 bytes, plus one for the
	// tag count; with 8 more bytes that makes 28, too few for three tags. A lookup answer must
	// have exactly 17 + 25 * n bytes: for n = 2 that is 67, so 66 is refused, and for n = 1 it is
	// 42, so 43 is refused too. A lookup request takes its count from the low five bits of the
	// first byte, which makes 0x20 a count of 0.
	const RefusalCase cases[] = {
		{"bootstrap answer unrequested", KADEMLIA2_BOOTSTRAP_ANSWER, Bytes(21, 0), 0,
			Unrequested(21, "Process2BootstrapResponse")},
		{"bootstrap answer header short", KADEMLIA2_BOOTSTRAP_ANSWER, Bytes(20, 0), KADEMLIA2_BOOTSTRAP_REQUEST,
			"end of data"},
		{"hello answer unrequested", KADEMLIA2_HELLO_ANSWER, Details(id, 1, 8).U8(0).Get(), 0,
			Unrequested(20, "Process2HelloResponse")},
		{"hello request version 0", KADEMLIA2_HELLO_REQUEST, Details(id, 1, 0).U8(0).Get(), 0,
			"***NOTE: Received invalid Kademlia2 version (0) in Kademlia::CKademliaUDPListener::AddContact2"},
		{"hello request without tag count", KADEMLIA2_HELLO_REQUEST, Details(id, 1, 8).Get(), 0, "end of data"},
		{"hello request tag count beyond its bytes", KADEMLIA2_HELLO_REQUEST, Details(id, 1, 8).U8(3).Zeros(8).Get(),
			0, WrongSize(28, "AddContact2")},
		{"hello ack 16 bytes", KADEMLIA2_HELLO_ANSWER_ACK, Bytes(16, 0), KADEMLIA2_HELLO_ANSWER,
			WrongSize(16, "Process2HelloResponseAck")},
		{"hello ack unrequested", KADEMLIA2_HELLO_ANSWER_ACK, Bytes(17, 0), 0,
			Unrequested(17, "Process2HelloResponseAck")},
		{"lookup count 0", KADEMLIA2_LOOKUP_REQUEST, Payload().U8(0x20).ID(id).ID(id).Get(), 0,
			"***NOTE: Received wrong type (0x00) in Kademlia::CKademliaUDPListener::ProcessKademlia2Request"},
		{"lookup request short", KADEMLIA2_LOOKUP_REQUEST, Payload().U8(2).ID(id).Get(), 0, "end of data"},
		{"lookup answer unrequested", KADEMLIA2_LOOKUP_ANSWER, Payload().ID(id).U8(0).Get(), 0,
			Unrequested(17, "ProcessKademlia2Response")},
		{"lookup answer 16 bytes", KADEMLIA2_LOOKUP_ANSWER, Bytes(16, 0), KADEMLIA2_LOOKUP_REQUEST, "end of data"},
		{"lookup answer n=2 in 66 bytes", KADEMLIA2_LOOKUP_ANSWER, Payload().ID(id).U8(2).Zeros(49).Get(),
			KADEMLIA2_LOOKUP_REQUEST, WrongSize(66, "ProcessKademlia2Response")},
		{"lookup answer n=1 in 43 bytes", KADEMLIA2_LOOKUP_ANSWER, Payload().ID(id).U8(1).Zeros(26).Get(),
			KADEMLIA2_LOOKUP_REQUEST, WrongSize(43, "ProcessKademlia2Response")},
		{"firewalled request 3 bytes", KADEMLIA_FIREWALLED_REQUEST, Bytes(3, 0), 0,
			WrongSize(3, "ProcessFirewalledRequest")},
		{"firewalled request 1 byte", KADEMLIA_FIREWALLED_REQUEST, Bytes(1, 0), 0,
			WrongSize(1, "ProcessFirewalledRequest")},
		{"firewalled2 request 18 bytes", KADEMLIA_FIREWALLED2_REQUEST, Bytes(18, 0), 0,
			WrongSize(18, "ProcessFirewalled2Request")},
		{"firewalled answer 5 bytes", KADEMLIA_FIREWALLED_ANSWER, Bytes(5, 0), 0,
			WrongSize(5, "ProcessFirewalledResponse")},
		{"firewalled answer unasked", KADEMLIA_FIREWALLED_ANSWER, Bytes(4, 1), 0,
			"Received unrequested firewall response packet in "
			"Kademlia::CKademliaUDPListener::ProcessFirewalledResponse"},
		{"find buddy 33 bytes", KADEMLIA_FIND_BUDDY_REQUEST, Bytes(33, 0), 0,
			WrongSize(33, "ProcessFindBuddyRequest")},
		{"buddy answer 33 bytes", KADEMLIA_FIND_BUDDY_ANSWER, Bytes(33, 0), KADEMLIA_FIND_BUDDY_REQUEST,
			WrongSize(33, "ProcessFindBuddyResponse")},
		{"buddy answer unrequested", KADEMLIA_FIND_BUDDY_ANSWER, Bytes(34, 0), 0,
			Unrequested(34, "ProcessFindBuddyResponse")},
		{"pong 1 byte", KADEMLIA2_PING_ANSWER, Bytes(1, 0), KADEMLIA2_PING, WrongSize(1, "Process2Pong")},
		{"pong unrequested", KADEMLIA2_PING_ANSWER, Bytes(2, 0), 0, Unrequested(2, "Process2Pong")},
		{"firewall test result 2 bytes", KADEMLIA2_UDP_FIREWALL_TEST, Bytes(2, 0), 0,
			WrongSize(2, "Process2FirewallUDP")},
	};
	uint32 n = 0;
	for (const RefusalCase& c : cases) {
		SCOPED_TRACE(c.name);
		// A new sender for every case, so that a request noted for one case cannot let the answer
		// of another through.
		const uint32 from = PublicIP(1000 + n++);
		if (c.requested) {
			Requested(from, c.requested);
		}
		// Cleared last, so that whatever is found afterwards was caused by the datagram itself.
		socket.sent_.clear();
		EXPECT_EQ(ReceiveError(c.opcode, c.payload, from), c.error);
		EXPECT_TRUE(socket.sent_.empty());
	}
	// Checked once behind all cases: a refused datagram leaves no contact, reaches no search and
	// counts as no firewall answer.
	EXPECT_EQ(Count(), 0u);
	EXPECT_TRUE(searches.delivered.empty());
	EXPECT_EQ(prefs->GetFirewallCheckAnswers(), 0u);
}

// --- Bootstrap ------------------------------------------------------------------

TEST_F(HandlerTest, BootstrapRequestIsAnsweredWithUpTo20ContactsAndTheRequesterIsNotAdded)
{
	for (uint32 n = 0; n < 30; ++n) {
		// The top bit moves through eight positions so that the contacts spread over the table,
		// and n + 1 keeps their IDs distinct.
		routing->AddPlain(Near(ownID, 0x80000000u >> (n % 8), n + 1), PublicIP(n));
	}
	const unsigned before = Count();
	ASSERT_EQ(before, 30u);
	// The seven bytes of payload have no meaning for this request and must not disturb it. The
	// answer has to go to the source port, 4000.
	Receive(KADEMLIA2_BOOTSTRAP_REQUEST, Bytes(7, 9), kPeer, 4000);
	ASSERT_EQ(socket.sent_.size(), 1u);
	const SentDatagram& d = socket.sent_[0];
	EXPECT_EQ(d.opcode, KADEMLIA2_BOOTSTRAP_ANSWER);
	EXPECT_EQ(d.port, 4000);
	EXPECT_FALSE(d.hasTarget);
	// Our ID, TCP port, version and the count make 21 bytes; an entry has 16 + 4 + 2 + 2 + 1 = 25.
	// With 20 entries the answer is 521 bytes long.
	ASSERT_EQ(d.payload.size(), 16u + 2 + 1 + 2 + 20 * 25);
	Reader r(d.payload);
	EXPECT_EQ(r.ID(), ownID);
	EXPECT_EQ(r.U16(), thePrefs::GetPort());
	EXPECT_EQ(r.U8(), 8);
	EXPECT_EQ(r.U16(), 20);
	// Which 20 of the 30 contacts are sent, and in what order, is left open; each entry is looked
	// up by its ID and compared with the table.
	for (int i = 0; i < 20; ++i) {
		const CUInt128 id = r.ID();
		const CContact* known = Known(id);
		ASSERT_NE(known, nullptr);
		EXPECT_EQ(r.U32(), known->GetIPAddress());
		EXPECT_EQ(r.U16(), known->GetUDPPort());
		EXPECT_EQ(r.U16(), known->GetTCPPort());
		EXPECT_EQ(r.U8(), known->GetVersion());
	}
	EXPECT_EQ(Count(), before);
}

TEST_F(HandlerTest, BootstrapRequestToAnEmptyTableGetsAnEmptyList)
{
	Receive(KADEMLIA2_BOOTSTRAP_REQUEST, Bytes(), kPeer);
	ASSERT_EQ(socket.sent_.size(), 1u);
	// The header alone, with a count of 0.
	EXPECT_EQ(socket.sent_[0].payload.size(), 21u);
	EXPECT_EQ(Count(), 0u);
}

// Writes the 21 bytes before the entries. The count is written as given and not compared with the
// entries a test appends, so a test can announce more than it sends.
Payload BootstrapAnswer(const CUInt128& responder, uint16 count)
{
	Payload p;
	p.ID(responder).U16(4662).U8(8).U16(count);
	return p;
}

TEST_F(HandlerTest, BootstrapAnswerOnEmptyTableAddsVerifiedThenUnverified)
{
	const CUInt128 responder = Near(ownID, 0x40000000);
	const CUInt128 a = Near(ownID, 0x20000000), b = Near(ownID, 0x10000000);
	const CUInt128 c = Near(ownID, 0x08000000), d = Near(ownID, 0x04000000);

	// The table is still empty, so the entries are taken as verified. The responder's own flag
	// follows the valid receiver key, and its UDP port is the source port 4700, because the answer
	// carries just the TCP port.
	Requested(kPeer, KADEMLIA2_BOOTSTRAP_REQUEST);
	Receive(KADEMLIA2_BOOTSTRAP_ANSWER,
		BootstrapAnswer(responder, 2).Entry(a, PublicIP(1), 4672, 4662, 8).Entry(b, PublicIP(2), 4672, 4662, 8).Get(),
		kPeer, 4700, true, CKadUDPKey(5, NetOrder(IP(9, 9, 9, 9))));
	ASSERT_NE(Known(responder), nullptr);
	EXPECT_EQ(Known(responder)->GetUDPPort(), 4700);
	EXPECT_TRUE(Known(responder)->IsIPVerified()); // receiver key valid
	ASSERT_NE(Known(a), nullptr);
	EXPECT_TRUE(Known(a)->IsIPVerified());
	EXPECT_TRUE(Known(b)->IsIPVerified());

	// Now the table has contacts and the receiver key is not valid: the same kind of answer adds
	// the responder and its entries unverified.
	const uint32 second = PublicIP(3);
	Requested(second, KADEMLIA2_BOOTSTRAP_REQUEST);
	Receive(KADEMLIA2_BOOTSTRAP_ANSWER,
		BootstrapAnswer(Near(ownID, 0x02000000), 2)
			.Entry(c, PublicIP(4), 4672, 4662, 8)
			.Entry(d, PublicIP(5), 4672, 4662, 8)
			.Get(),
		second);
	ASSERT_NE(Known(c), nullptr);
	EXPECT_FALSE(Known(c)->IsIPVerified());
	EXPECT_FALSE(Known(d)->IsIPVerified());
	EXPECT_FALSE(Known(Near(ownID, 0x02000000))->IsIPVerified());
	EXPECT_TRUE(socket.sent_.empty());
}

TEST_F(HandlerTest, BootstrapAnswerWhileBootstrapListIsFilledSkipsTheResponder)
{
	// One contact in the bootstrap list is enough to keep the responder out; the entries of its
	// answer still go into the table.
	routing->bootstrapList.emplace_back(
		new CContact(MakeID(9, 9, 9, 9), ownID, PublicIP(90), 4672, 4662, 8, CKadUDPKey(), false));
	const CUInt128 responder = Near(ownID, 0x40000000), listed = Near(ownID, 0x20000000);
	Requested(kPeer, KADEMLIA2_BOOTSTRAP_REQUEST);
	Receive(KADEMLIA2_BOOTSTRAP_ANSWER, BootstrapAnswer(responder, 1).Entry(listed, PublicIP(1), 4672, 4662, 8).Get(),
		kPeer);
	EXPECT_EQ(Known(responder), nullptr);
	EXPECT_NE(Known(listed), nullptr);
}

TEST_F(HandlerTest, BootstrapAnswerEntriesPassTheAddressRules)
{
	// The filter compares addresses in network order, so the blocked one is converted.
	routing->filter.blocked.insert(NetOrder(PublicIP(6)));
	// Port 53 is refused up to version 5 and accepted from version 6, so the two rows mark the
	// boundary.
	const struct {
		const char* name;
		uint32 ip;
		uint16 udpPort;
		uint8 version;
		bool added;
	} cases[] = {
		{"public", PublicIP(1), 4672, 8, true},
		{"LAN address", IP(192, 168, 1, 5), 4672, 8, false},
		{"loopback", IP(127, 0, 0, 1), 4672, 8, false},
		{"port 0", PublicIP(2), 0, 8, false},
		{"port 53 version 5", PublicIP(3), 53, 5, false},
		{"port 53 version 6", PublicIP(4), 53, 6, true},
		{"IP-filtered", PublicIP(6), 4672, 8, false},
	};
	// The count comes from the table of cases, so it stays equal to the number of entries when a
	// row is added.
	Payload answer = BootstrapAnswer(Near(ownID, 0x40000000), sizeof(cases) / sizeof(cases[0]));
	uint32 n = 0;
	for (const auto& c : cases) {
		answer.Entry(Near(ownID, 0x00100000 << n++), c.ip, c.udpPort, 4662, c.version);
	}
	Requested(kPeer, KADEMLIA2_BOOTSTRAP_REQUEST);
	Receive(KADEMLIA2_BOOTSTRAP_ANSWER, answer.Get(), kPeer);
	// The second loop rebuilds the same IDs from n, so it must start at 0 and walk the cases in
	// the same order.
	n = 0;
	for (const auto& c : cases) {
		EXPECT_EQ(Known(Near(ownID, 0x00100000 << n++)) != nullptr, c.added) << c.name;
	}
}

TEST_F(HandlerTest, BootstrapAnswerWithCountBeyondItsBytesChangesNothing)
{
	// Two entries announced, one and a half present: refused before the
	// responder or any entry goes in.
	const CUInt128 responder = Near(ownID, 0x40000000), first = Near(ownID, 0x20000000);
	// 21 + 25 + 12 = 58 bytes, while two entries need 71. The first entry is complete, yet it must
	// not be added either.
	const Bytes answer = BootstrapAnswer(responder, 2).Entry(first, PublicIP(1), 4672, 4662, 8).Zeros(12).Get();
	Requested(kPeer, KADEMLIA2_BOOTSTRAP_REQUEST);
	EXPECT_EQ(ReceiveError(KADEMLIA2_BOOTSTRAP_ANSWER, answer, kPeer),
		WrongSize(uint32(answer.size()), "Process2BootstrapResponse"));
	EXPECT_EQ(Count(), 0u);

	// 0xFFFF entries in a small datagram.
	Requested(kPeer, KADEMLIA2_BOOTSTRAP_REQUEST);
	// 71 bytes would hold two entries. The announced 65535 need 65535 * 25 = 1638375 bytes, a
	// product that does not fit into 16 bits, so the size check has to calculate wider.
	EXPECT_EQ(ReceiveError(KADEMLIA2_BOOTSTRAP_ANSWER, BootstrapAnswer(responder, 0xFFFF).Zeros(50).Get(), kPeer),
		WrongSize(71, "Process2BootstrapResponse"));
	EXPECT_EQ(Count(), 0u);
}

// --- Hello ------------------------------------------------------------------------

struct HelloRequestCase {
	const char* name;
	uint8 version;
	// Passed to Receive(). The new contact counts as verified exactly when this is set.
	bool validReceiverKey;
	size_t portSources;    // external-port answer sources already held
	// A legacy challenge to the sender's address is already waiting for its answer.
	bool challengePending;
	// Expected:
	bool ackRequested;
	bool ping;
	// The challenge goes out as a KADEMLIA2_LOOKUP_REQUEST.
	bool challenge;
	uint8 firewallCheck;   // opcode, 0: none
};

TEST_F(HandlerTest, HelloRequestAnswersAndFollowUps)
{
	// Two things cause a ping: from version 6 on, an external port that is not yet known, and for
	// an unverified version 7 contact the missing proof of its address, unless a challenge is
	// pending. Three port sources make the port known, so "v7 new" with three sources pings for
	// the proof alone, and with a pending challenge not at all. Unverified contacts of version 5
	// and 6 get the legacy challenge instead. Version 7 and later receive the newer firewall
	// request.
	const HelloRequestCase cases[] = {
		{"v8 new, key not valid", 8, false, 0, false, true, true, false, KADEMLIA_FIREWALLED2_REQUEST},
		{"v8 valid key", 8, true, 0, false, false, true, false, KADEMLIA_FIREWALLED2_REQUEST},
		{"v8 port known", 8, true, 3, false, false, false, false, KADEMLIA_FIREWALLED2_REQUEST},
		{"v7 new: ping for the proof", 7, false, 3, false, true, true, false, KADEMLIA_FIREWALLED2_REQUEST},
		{"v7 new, challenge pending, port known", 7, false, 3, true, true, false, false,
			KADEMLIA_FIREWALLED2_REQUEST},
		{"v7 valid key, port known", 7, true, 3, false, false, false, false, KADEMLIA_FIREWALLED2_REQUEST},
		{"v6 new: legacy challenge", 6, false, 0, false, true, true, true, KADEMLIA_FIREWALLED_REQUEST},
		{"v5 new: challenge, no ping", 5, false, 0, false, true, false, true, KADEMLIA_FIREWALLED_REQUEST},
		{"v5 challenge pending", 5, false, 0, true, true, false, false, KADEMLIA_FIREWALLED_REQUEST},
		{"v5 valid key", 5, true, 0, false, false, false, false, KADEMLIA_FIREWALLED_REQUEST},
	};
	uint32 n = 0;
	for (const HelloRequestCase& c : cases) {
		SCOPED_TRACE(c.name);
		// The preferences outlast a case, so port sources of the previous row would otherwise be
		// counted again.
		prefs->ResetExternPortAnswers();
		for (size_t s = 0; s < c.portSources; ++s) {
			// Each answer comes from another address, because the count is of sources.
			prefs->AddExternPortAnswer(uint16(5000 + s), IP(1, 1, 1, uint8(s + 1)));
		}
		ASSERT_EQ(prefs->GetExternPortAnswerSources(), c.portSources);
		const uint32 from = PublicIP(2000 + n);
		// The shift repeats after 16 cases, and n + 1 still keeps the IDs apart.
		const CUInt128 id = Near(ownID, 0x80000000u >> (n % 16), n + 1);
		++n;
		if (c.challengePending) {
			// The challenge names an unrelated contact: for the pending check the address alone
			// decides.
			listener->RememberLegacyChallenge(MakeID(0, 0, 0, 77), MakeID(0, 0, 0, 78), from);
		}
		socket.sent_.clear();
		const CKadUDPKey key(0x99, NetOrder(IP(8, 8, 4, 4)));
		Receive(KADEMLIA2_HELLO_REQUEST, Details(id, 4662, c.version).U8(0).Get(), from, 4672, c.validReceiverKey,
			key);
		ASSERT_NE(Known(id), nullptr);
		// The sender is added in either case; the receiver key decides about the flag and not
		// about the entry.
		EXPECT_EQ(Known(id)->IsIPVerified(), c.validReceiverKey);

		ASSERT_FALSE(socket.sent_.empty());
		const SentDatagram& answer = socket.sent_[0];
		EXPECT_EQ(answer.opcode, KADEMLIA2_HELLO_ANSWER);
		// From version 6 on the answer is sent with the ID of its receiver, below that without
		// one.
		EXPECT_EQ(answer.hasTarget, c.version >= 6);
		if (c.version >= 6) {
			EXPECT_EQ(answer.target, id);
		}
		// Our options tag: the ack bit only towards version 8.
		Reader r(answer.payload);
		// Skips our ID, port and version, which leaves the reader at the tag count.
		r.ID();
		r.U16();
		r.U8();
		uint64 options = 0;
		for (uint8 t = r.U8(); t > 0; --t) {
			const std::unique_ptr<CTag> tag = r.Tag();
			if (tag->GetName() == wxString(wxUniChar(0xF2))) {
				options = tag->GetInt();
			}
		}
		// In the rows below version 8 ackRequested may be true, but the bit must still be missing:
		// "v7 new" expects 0 here.
		EXPECT_EQ((options & 0x04) != 0, c.ackRequested && c.version >= 8);

		EXPECT_EQ(socket.OfOpcode(KADEMLIA2_PING).size(), c.ping ? 1u : 0u);
		EXPECT_EQ(socket.OfOpcode(KADEMLIA2_LOOKUP_REQUEST).size(), c.challenge ? 1u : 0u);
		// Exactly one check of either kind goes out, and the next line shows that it is the
		// expected kind.
		EXPECT_EQ(socket.OfOpcode(KADEMLIA_FIREWALLED_REQUEST).size() + socket.OfOpcode(KADEMLIA_FIREWALLED2_REQUEST).size(),
			1u);
		EXPECT_EQ(socket.OfOpcode(c.firewallCheck).size(), 1u);
		for (const SentDatagram& d : socket.sent_) {
			// Every follow-up goes to the source address and UDP port, not to the TCP port 4662 in
			// the record.
			EXPECT_EQ(d.ip, NetOrder(from));
			EXPECT_EQ(d.port, 4672);
		}
	}
}

TEST_F(HandlerTest, HelloRequestAfterFourFirewallAnswersSendsNoCheck)
{
	// With four firewall answers counted no further check is needed. The hello itself is still
	// answered.
	for (int i = 0; i < 4; ++i) {
		prefs->IncFirewallCheckAnswers();
	}
	Receive(KADEMLIA2_HELLO_REQUEST, Details(Near(ownID, 0x40000000), 4662, 8).U8(0).Get(), kPeer, 4672, true);
	EXPECT_TRUE(socket.OfOpcode(KADEMLIA_FIREWALLED2_REQUEST).empty());
	EXPECT_EQ(socket.OfOpcode(KADEMLIA2_HELLO_ANSWER).size(), 1u);
}

struct RecordTagCase {
	const char* name;
	// Writes the tag count as well as the tags.
	std::function<void(Payload&)> tags;
	// The port the answer goes to and, when the sender is added, the port it is stored with.
	uint16 answerPort;
	bool added;
};

TEST_F(HandlerTest, NodeDetailsRecordTags)
{
	// 4672 is the source port of the datagram, which holds unless the tag gives a usable port.
	// From 0x00011389 the low 16 bits remain, 0x1389 = 5001. In the options tag 0xF2, bit 0x01
	// keeps the sender out of the table and bit 0x02 does not.
	const RecordTagCase cases[] = {
		{"UDP port tag replaces the port", [](Payload& p) { p.U8(1).Tag(CTagVarInt(0xFC, 5000)); }, 5000, true},
		{"UDP port tag of 0 leaves it", [](Payload& p) { p.U8(1).Tag(CTagVarInt(0xFC, 0)); }, 4672, true},
		{"32-bit port tag: low 16 bits", [](Payload& p) { p.U8(1).Tag(CTagInt32(0xFC, 0x00011389)); }, 5001, true},
		{"UDP port as a string is not a port", [](Payload& p) { p.U8(1).Tag(CTagString(0xFC, wxT("5000"))); }, 4672,
			true},
		{"UDP-firewalled sender is not added", [](Payload& p) { p.U8(1).Tag(CTagVarInt(0xF2, 0x01)); }, 4672, false},
		{"TCP-firewalled sender is added", [](Payload& p) { p.U8(1).Tag(CTagVarInt(0xF2, 0x02)); }, 4672, true},
		{"unknown tags are skipped",
			[](Payload& p) {
				// The port tag stands last, so it is found only if the two unknown tags before it
				// were read to their exact end.
				p.U8(3).Tag(CTagString(wxT("name"), wxT("x"))).Tag(CTagVarInt(0x33, 7)).Tag(CTagVarInt(0xFC, 6000));
			},
			6000, true},
	};
	uint32 n = 0;
	for (const RecordTagCase& c : cases) {
		SCOPED_TRACE(c.name);
		socket.sent_.clear();
		const CUInt128 id = Near(ownID, 0x80000000u >> n, 1);
		const uint32 from = PublicIP(3000 + n++);
		Payload record = Details(id, 4662, 8);
		c.tags(record);
		EXPECT_EQ(ReceiveError(KADEMLIA2_HELLO_REQUEST, record.Get(), from), "");
		EXPECT_EQ(Known(id) != nullptr, c.added);
		// A sender that was not added has no contact to look at, but it gets its answer all the
		// same.
		if (c.added) {
			EXPECT_EQ(Known(id)->GetUDPPort(), c.answerPort);
		}
		ASSERT_FALSE(socket.sent_.empty());
		EXPECT_EQ(socket.sent_[0].opcode, KADEMLIA2_HELLO_ANSWER);
		EXPECT_EQ(socket.sent_[0].port, c.answerPort);
	}
}

TEST_F(HandlerTest, TruncatedNodeDetailsRecordAddsNothing)
{
	const CUInt128 id = Near(ownID, 0x40000000);
	Bytes record = Details(id, 4662, 8).U8(2).Tag(CTagVarInt(0xFC, 5000)).Tag(CTagVarInt(0xF2, 2)).Get();
	// Cuts the second tag by one byte. The first one is whole and names a port, so a handler that
	// stored the contact while still reading tags would be noticed.
	record.resize(record.size() - 1);
	EXPECT_EQ(ReceiveError(KADEMLIA2_HELLO_REQUEST, record, kPeer), "end of data");
	EXPECT_EQ(Known(id), nullptr);
	EXPECT_TRUE(socket.sent_.empty());
}

TEST_F(HandlerTest, HelloAnswerAcknowledgementNeedsASenderKey)
{
	const struct {
		const char* name;
		uint8 version;
		uint8 options;
		CKadUDPKey key;
		bool ack;
		bool challenge;
	} cases[] = {
		{"ack asked, key present", 8, 0x04, CKadUDPKey(0x42, NetOrder(IP(8, 8, 8, 8))), true, false},
		{"ack asked, no key", 8, 0x04, CKadUDPKey(), false, false},
		{"ack bit below version 8 is no request", 7, 0x04, CKadUDPKey(0x42, NetOrder(IP(8, 8, 8, 8))), false, false},
		{"no ack, old contact: challenge", 5, 0, CKadUDPKey(), false, true},
	};
	uint32 n = 0;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		socket.sent_.clear();
		const CUInt128 id = Near(ownID, 0x80000000u >> n, 1);
		const uint32 from = PublicIP(4000 + n++);
		Requested(from, KADEMLIA2_HELLO_REQUEST);
		Payload record = Details(id, 4662, c.version);
		// Without options the record ends with a tag count of 0 and holds no options tag.
		if (c.options) {
			record.U8(1).Tag(CTagVarInt(0xF2, c.options));
		} else {
			record.U8(0);
		}
		EXPECT_EQ(ReceiveError(KADEMLIA2_HELLO_ANSWER, record.Get(), from, 4672, false, c.key), "");
		const std::vector<SentDatagram> acks = socket.OfOpcode(KADEMLIA2_HELLO_ANSWER_ACK);
		ASSERT_EQ(acks.size(), c.ack ? 1u : 0u);
		if (c.ack) {
			// Our ID and an empty tag list, 17 bytes: the least the handler on the other side
			// accepts.
			EXPECT_EQ(acks[0].payload, Payload().ID(ownID).U8(0).Get());
			EXPECT_EQ(acks[0].key, 0u); // made for another address of ours
			EXPECT_FALSE(acks[0].hasTarget);
		}
		EXPECT_EQ(socket.OfOpcode(KADEMLIA2_LOOKUP_REQUEST).size(), c.challenge ? 1u : 0u);
		// An answer must not be answered in turn, or two nodes would go on greeting each other.
		EXPECT_TRUE(socket.OfOpcode(KADEMLIA2_HELLO_ANSWER).empty());
	}
}

TEST_F(HandlerTest, HelloAcknowledgementVerifiesOnlyWithValidReceiverKeyAndMatchingIP)
{
	const CUInt128 id = Near(ownID, 0x40000000);
	ASSERT_NE(AddUnverified(id, kPeer), nullptr);
	// All three steps send the same bytes; what changes is the sender and the receiver key.
	const Bytes ack = Payload().ID(id).U8(0).Get();

	Requested(kPeer, KADEMLIA2_HELLO_ANSWER);
	Receive(KADEMLIA2_HELLO_ANSWER_ACK, ack, kPeer, 4672, false);
	EXPECT_FALSE(Known(id)->IsIPVerified());

	// The key is valid here, but the contact is stored with another address, so the sender has
	// proved nothing about it.
	const uint32 other = PublicIP(8);
	Requested(other, KADEMLIA2_HELLO_ANSWER);
	Receive(KADEMLIA2_HELLO_ANSWER_ACK, ack, other, 4672, true);
	EXPECT_FALSE(Known(id)->IsIPVerified());

	// Both conditions hold. This step comes last, because the flag it sets would hide a failure of
	// the other two.
	Requested(kPeer, KADEMLIA2_HELLO_ANSWER);
	Receive(KADEMLIA2_HELLO_ANSWER_ACK, ack, kPeer, 4672, true);
	EXPECT_TRUE(Known(id)->IsIPVerified());
}

// --- Node lookup ----------------------------------------------------------------

TEST_F(HandlerTest, LookupRequestAnswersTheClosestVerifiedContacts)
{
	// Every contact halves the distance of the one before, so no two are equally far away.
	for (uint32 n = 0; n < 12; ++n) {
		const CUInt128 id = Near(ownID, 0x80000000u >> n, 1);
		routing->AddPlain(id, PublicIP(n));
		// Answered once: only such contacts are handed out.
		Known(id)->RefreshType();
	}
	// Closest of all, answered, but its address is not verified.
	AddUnverified(Near(ownID, 0x00001000), PublicIP(50))->RefreshType();
	// Measured from here, the unverified contact has the top word 0x1100 and the nearest verified
	// one 0x00100100. Without the filter it would therefore come first in every answer.
	const CUInt128 target = Near(ownID, 0x00000100);

	// The low five bits are the number wanted: 0x22 asks for 2, as 0x02 does. 0x1F asks for 31 and
	// gets the 12 there are.
	const struct {
		uint8 type;
		size_t answered;
	} cases[] = {{0x02, 2}, {0x0B, 11}, {0x22, 2}, {0x1F, 12}};
	for (const auto& c : cases) {
		socket.sent_.clear();
		Receive(KADEMLIA2_LOOKUP_REQUEST, Payload().U8(c.type).ID(target).ID(ownID).Get(), PublicIP(60 + c.type));
		ASSERT_EQ(socket.sent_.size(), 1u);
		const SentDatagram& d = socket.sent_[0];
		EXPECT_EQ(d.opcode, KADEMLIA2_LOOKUP_ANSWER);
		ASSERT_EQ(d.payload.size(), 17 + 25 * c.answered);
		Reader r(d.payload);
		EXPECT_EQ(r.ID(), target);
		EXPECT_EQ(r.U8(), c.answered);
		// Holds the distance of the previous entry. The comparison is strict, so it demands
		// ascending order and rules out a contact sent twice.
		CUInt128 last;
		for (size_t i = 0; i < c.answered; ++i) {
			const CUInt128 id = r.ID();
			ASSERT_NE(Known(id), nullptr);
			EXPECT_TRUE(Known(id)->IsIPVerified());
			const CUInt128 distance = id ^ target;
			if (i > 0) {
				EXPECT_TRUE(last < distance);
			}
			last = distance;
			// Reads over address, ports and version to reach the next entry.
			r.U32();
			r.U16();
			r.U16();
			r.U8();
		}
	}
}

TEST_F(HandlerTest, LookupRequestForAnotherNodeIsIgnored)
{
	routing->AddPlain(Near(ownID, 0x40000000), PublicIP(1));
	// The second ID says whom the request is meant for. If it is not ours, the request is dropped
	// without an answer.
	Receive(KADEMLIA2_LOOKUP_REQUEST, Payload().U8(2).ID(ownID).ID(MakeID(1, 2, 3, 4)).Get(), kPeer);
	EXPECT_TRUE(socket.sent_.empty());
}

TEST_F(HandlerTest, LookupAnswerIsCheckedAgainstItsCountAndDelivered)
{
	const CUInt128 target = Near(ownID, 0x00010000);
	const CUInt128 a = Near(ownID, 0x40000000), b = Near(ownID, 0x20000000), old = Near(ownID, 0x10000000);
	// Three entries with different fates: a is usable, b has a private address and old is of
	// version 1. The size check counts all three, so the answer has 17 + 75 bytes.
	const Bytes answer = Payload()
		.ID(target)
		.U8(3)
		.Entry(a, PublicIP(1), 4672, 4662, 8)
		.Entry(b, IP(10, 0, 0, 1), 4672, 4662, 8)
		.Entry(old, PublicIP(3), 4672, 4662, 1)
		.Get();
	ASSERT_EQ(answer.size(), 17u + 75);
	Requested(kPeer, KADEMLIA2_LOOKUP_REQUEST);
	Receive(KADEMLIA2_LOOKUP_ANSWER, answer, kPeer, 4800);
	ASSERT_EQ(searches.delivered.size(), 1u);
	const DeliveredResponse& r = searches.delivered[0];
	EXPECT_EQ(r.target, target);
	EXPECT_EQ(r.ip, kPeer);
	EXPECT_EQ(r.port, 4800);
	// The search is told about the accepted entries only, together with the node that answered.
	EXPECT_EQ(r.ids, std::vector<CUInt128>{a});
	ASSERT_NE(Known(a), nullptr);
	// The address was reported by a third node, so it is no proof.
	EXPECT_FALSE(Known(a)->IsIPVerified());
	EXPECT_EQ(Known(b), nullptr);
	EXPECT_EQ(Known(old), nullptr);

	// An empty answer still reaches the search.
	Requested(kPeer, KADEMLIA2_LOOKUP_REQUEST);
	Receive(KADEMLIA2_LOOKUP_ANSWER, Payload().ID(target).U8(0).Get(), kPeer);
	ASSERT_EQ(searches.delivered.size(), 2u);
	EXPECT_TRUE(searches.delivered[1].ids.empty());
}

TEST_F(HandlerTest, LookupAnswerOfTwoIn67BytesIsProcessed)
{
	const CUInt128 target = Near(ownID, 0x00010000);
	// 16 + 1 + 2 * 25 = 67 bytes, one more than the answer that is refused as too short.
	const Bytes answer = Payload()
		.ID(target)
		.U8(2)
		.Entry(Near(ownID, 0x40000000), PublicIP(1), 4672, 4662, 8)
		.Entry(Near(ownID, 0x20000000), PublicIP(2), 4672, 4662, 8)
		.Get();
	ASSERT_EQ(answer.size(), 67u);
	Requested(kPeer, KADEMLIA2_LOOKUP_REQUEST);
	EXPECT_EQ(ReceiveError(KADEMLIA2_LOOKUP_ANSWER, answer, kPeer), "");
	ASSERT_EQ(searches.delivered.size(), 1u);
	EXPECT_EQ(searches.delivered[0].ids.size(), 2u);
}

TEST_F(HandlerTest, LookupAnswerToAChallengeVerifiesTheContactOnly)
{
	const CUInt128 contact = Near(ownID, 0x40000000);
	ASSERT_NE(AddUnverified(contact, kPeer, 5), nullptr);
	// Sends a lookup request whose target is the challenge. No Requested() is needed further down,
	// since this request is what the answer belongs to.
	listener->SendLegacyChallenge(kPeer, 4672, contact);
	ASSERT_EQ(socket.sent_.size(), 1u);
	Reader sent(socket.sent_[0].payload);
	// Skips the count byte. The challenge is chosen by the listener, so the test has to read it
	// from the datagram.
	sent.U8();
	const CUInt128 challenge = sent.ID();

	// 17 bytes with n = 0 proves the address.
	Receive(KADEMLIA2_LOOKUP_ANSWER, Payload().ID(challenge).U8(0).Get(), kPeer);
	EXPECT_TRUE(Known(contact)->IsIPVerified());
	// The answer is used up by the challenge: no search hears of it, and the challenge is no
	// longer pending.
	EXPECT_TRUE(searches.delivered.empty());
	EXPECT_FALSE(listener->IsChallengePending(kPeer));
}

TEST_F(HandlerTest, LookupAnswerToAChallengeFromAnotherAddressVerifiesNothing)
{
	const CUInt128 contact = Near(ownID, 0x40000000);
	// Stored with an address other than kPeer, from which the answer will come.
	AddUnverified(contact, PublicIP(8), 5);
	// The challenge went to kPeer, but the contact is known at another IP.
	listener->RememberLegacyChallenge(MakeID(0, 0, 0, 5), contact, kPeer);
	Requested(kPeer, KADEMLIA2_LOOKUP_REQUEST);
	Receive(KADEMLIA2_LOOKUP_ANSWER, Payload().ID(MakeID(0, 0, 0, 5)).U8(0).Get(), kPeer);
	// The right challenge is not enough; the contact must also be stored with the address that
	// answered.
	EXPECT_FALSE(Known(contact)->IsIPVerified());
}

TEST_F(HandlerTest, LookupAnswerForTheFirewallCheckOffersTestPartners)
{
	const CUInt128 target = Near(ownID, 0x00010000);
	// Makes the searches report this target as the one of the firewall check.
	searches.hasFirewallTarget = true;
	searches.firewallTarget = target;
	const CUInt128 a = Near(ownID, 0x40000000);
	// The ports of a differ from the usual 4672 and 4662, so swapped or assumed ports would show.
	// The second entry has a private address and must not be offered.
	const Bytes answer = Payload()
		.ID(target)
		.U8(2)
		.Entry(a, PublicIP(1), 4673, 4663, 8)
		.Entry(Near(ownID, 0x20000000), IP(192, 168, 0, 1), 4672, 4662, 8)
		.Get();

	Requested(kPeer, KADEMLIA2_LOOKUP_REQUEST);
	Receive(KADEMLIA2_LOOKUP_ANSWER, answer, kPeer);
	ASSERT_EQ(tester.offered.size(), 1u);
	EXPECT_EQ(tester.offered[0].id, a);
	EXPECT_EQ(tester.offered[0].ip, PublicIP(1));
	EXPECT_EQ(tester.offered[0].udpPort, 4673);
	EXPECT_EQ(tester.offered[0].tcpPort, 4663);
	EXPECT_EQ(tester.offered[0].distanceBase, target);
	// While the check is running its partners go to the tester and not into the table. The search
	// still gets its call, with an empty list.
	EXPECT_EQ(Count(), 0u);
	ASSERT_EQ(searches.delivered.size(), 1u);
	EXPECT_TRUE(searches.delivered[0].ids.empty());

	// Once the check has its verdict, the same target feeds routing.
	tester.finished = 2;
	Requested(kPeer, KADEMLIA2_LOOKUP_REQUEST);
	Receive(KADEMLIA2_LOOKUP_ANSWER, answer, kPeer);
	// The count stays at the one partner from before, so nothing new was offered.
	EXPECT_EQ(tester.offered.size(), 1u);
	EXPECT_NE(Known(a), nullptr);
}

// --- Firewall check -----------------------------------------------------------

TEST_F(HandlerTest, FirewallRequestsAreAnsweredWithTheSendersAddress)
{
	// The older request has exactly 2 bytes. The newer one needs at least 19 and may be longer.
	const struct {
		uint8 opcode;
		size_t size;
	} cases[] = {{KADEMLIA_FIREWALLED_REQUEST, 2}, {KADEMLIA_FIREWALLED2_REQUEST, 19},
		{KADEMLIA_FIREWALLED2_REQUEST, 40}};
	uint32 n = 0;
	for (const auto& c : cases) {
		socket.sent_.clear();
		const uint32 from = PublicIP(100 + n++);
		const CKadUDPKey key(0x77, NetOrder(IP(8, 8, 8, 8)));
		Receive(c.opcode, Bytes(c.size, 3), from, 4999, false, key);
		ASSERT_EQ(socket.sent_.size(), 1u);
		EXPECT_EQ(socket.sent_[0].opcode, KADEMLIA_FIREWALLED_ANSWER);
		EXPECT_EQ(socket.sent_[0].payload, Payload().U32(from).Get());
		// The answer goes to the UDP source port; the port inside the request plays no part in it.
		EXPECT_EQ(socket.sent_[0].port, 4999);
		EXPECT_FALSE(socket.sent_[0].hasTarget);
	}
}

struct ReportStep {
	uint32 from;
	// Our own address as the peer claims to see it.
	uint32 reported;
	// 0 as long as no address has been agreed on.
	uint32 externalAfter;
	// Counts usable reports, whether or not they agree.
	uint32 answersAfter;
};

TEST_F(HandlerTest, ExternalAddressNeedsTwoEqualReportsFromDifferentPeers)
{
	const uint32 a = PublicIP(1), b = PublicIP(2), c = PublicIP(3);
	const uint32 mine = IP(93, 184, 216, 34), other = IP(81, 2, 3, 4);
	// A report is compared with the one before it. In "disagreement then agreement" the second
	// report replaces the first, and the third confirms it, so other is accepted and not mine. The
	// same peer repeating itself raises the count to 2 but leaves the address at 0. Zero, private
	// and reserved addresses are not even counted.
	const struct {
		const char* name;
		std::vector<ReportStep> steps;
	} cases[] = {
		{"two peers agree", {{a, mine, 0, 1}, {b, mine, mine, 2}}},
		{"one peer twice", {{a, mine, 0, 1}, {a, mine, 0, 2}}},
		{"two peers disagree", {{a, mine, 0, 1}, {b, other, 0, 2}}},
		{"disagreement then agreement", {{a, mine, 0, 1}, {b, other, 0, 2}, {c, other, other, 3}}},
		{"zero is ignored", {{a, 0, 0, 0}, {b, mine, 0, 1}}},
		{"LAN address is ignored", {{a, IP(192, 168, 1, 2), 0, 0}, {b, IP(192, 168, 1, 2), 0, 0}}},
		{"reserved address is ignored", {{a, IP(127, 0, 0, 1), 0, 0}, {b, IP(127, 0, 0, 1), 0, 0}}},
	};
	for (const auto& test : cases) {
		SCOPED_TRACE(test.name);
		// A fresh fixture for every case, because the framework sets it up once per test and
		// earlier reports would carry over.
		TearDown();
		SetUp();
		for (const ReportStep& step : test.steps) {
			// Without a check sent to this peer its answer would be refused as unrequested.
			listener->SendFirewallCheck(step.from, 4672, CKadUDPKey(), 8);
			Receive(KADEMLIA_FIREWALLED_ANSWER, Payload().U32(step.reported).Get(), step.from);
			EXPECT_EQ(prefs->GetIPAddress(), step.externalAfter);
			EXPECT_EQ(prefs->GetFirewallCheckAnswers(), step.answersAfter);
		}
	}
}

TEST_F(HandlerTest, EachFirewallAnswerUsesUpOneRequest)
{
	listener->SendFirewallCheck(kPeer, 4672, CKadUDPKey(), 8);
	Receive(KADEMLIA_FIREWALLED_ANSWER, Payload().U32(IP(93, 184, 216, 34)).Get(), kPeer);
	// The same answer again, now without an open request: it is refused and the count stays at 1.
	EXPECT_EQ(ReceiveError(KADEMLIA_FIREWALLED_ANSWER, Payload().U32(IP(93, 184, 216, 34)).Get(), kPeer),
		"Received unrequested firewall response packet in "
		"Kademlia::CKademliaUDPListener::ProcessFirewalledResponse");
	EXPECT_EQ(prefs->GetFirewallCheckAnswers(), 1u);
}

// --- Buddy -------------------------------------------------------------------------

TEST_F(HandlerTest, FindBuddyRequestIsAnsweredOnlyWhenReachable)
{
	const CUInt128 buddy = MakeID(0xB0, 0xB1, 0xB2, 0xB3);
	// Buddy ID, client hash and TCP port, 16 + 16 + 2 = 34 bytes, the smallest size accepted.
	const Bytes request = Payload().ID(buddy).ID(MakeID(1, 1, 1, 1)).U16(4662).Get();
	const CKadUDPKey key(0x51, NetOrder(IP(8, 8, 8, 8)));
	// An answer needs an open TCP port, a finished UDP check with a good result and a buddy status
	// other than 2. The sender's key changes the length alone: with a key one byte of connect
	// options follows, which makes 35.
	const struct {
		const char* name;
		bool tcpOpen;
		bool udpFirewalled;
		bool verified;
		uint8 buddyStatus;
		CKadUDPKey key;
		size_t answerSize; // 0: no answer
	} cases[] = {
		{"TCP-firewalled", false, false, true, 0, key, 0},
		{"UDP-firewalled", true, true, true, 0, key, 0},
		{"no verdict yet", true, false, false, 0, key, 0},
		{"buddy status 2", true, false, true, 2, key, 0},
		{"reachable, keyed", true, false, true, 0, key, 35},
		{"reachable, no key", true, false, true, 1, CKadUDPKey(), 34},
	};
	uint32 n = 0;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		socket.sent_.clear();
		// The preferences are shared by all rows, so every row first returns to the firewalled
		// state; the ASSERT below confirms it.
		prefs->StartFirewallRecheck();
		prefs->StartFirewallRecheck();
		if (c.tcpOpen) {
			// Two confirmations are what makes the TCP port count as open here.
			prefs->IncOpenConfirmations();
			prefs->IncOpenConfirmations();
		}
		ASSERT_EQ(CKadPreferences::IsTcpFirewalled(), !c.tcpOpen);
		tester.firewalled = c.udpFirewalled;
		tester.verified = c.verified;
		peers.buddyStatus = c.buddyStatus;
		Receive(KADEMLIA_FIND_BUDDY_REQUEST, request, PublicIP(500 + n++), 4672, false, c.key);
		if (c.answerSize == 0) {
			EXPECT_TRUE(socket.sent_.empty());
			continue;
		}
		ASSERT_EQ(socket.sent_.size(), 1u);
		EXPECT_EQ(socket.sent_[0].opcode, KADEMLIA_FIND_BUDDY_ANSWER);
		ASSERT_EQ(socket.sent_[0].payload.size(), c.answerSize);
		Reader r(socket.sent_[0].payload);
		// The ID of the request comes back unchanged, followed by our client hash and TCP port.
		EXPECT_EQ(r.ID(), buddy);
		EXPECT_EQ(r.ID(), prefs->GetClientHash());
		EXPECT_EQ(r.U16(), thePrefs::GetPort());
		if (c.answerSize == 35) {
			EXPECT_EQ(r.U8(), CryptConnectOptions());
		}
	}
}

TEST_F(HandlerTest, FindBuddyAnswerIsReadAndNothingKept)
{
	CUInt128 complement = ownID;
	// XOR with all ones flips every bit of our ID, which gives the ID we look for a buddy with.
	complement.Xor(MakeID(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF));
	// The byte of options is optional, so 35 and 34 bytes are both accepted. An answer for another
	// ID is no error either.
	const struct {
		const char* name;
		Bytes payload;
		std::string error;
	} cases[] = {
		{"our complement, with options", Payload().ID(complement).ID(MakeID(1, 2, 3, 4)).U16(1).U8(4).Get(), ""},
		{"our complement, 34 bytes", Payload().ID(complement).ID(MakeID(1, 2, 3, 4)).U16(1).Get(), ""},
		{"someone else's", Payload().ID(MakeID(5, 5, 5, 5)).Zeros(18).Get(), ""},
	};
	for (const auto& c : cases) {
		Requested(kPeer, KADEMLIA_FIND_BUDDY_REQUEST);
		EXPECT_EQ(ReceiveError(KADEMLIA_FIND_BUDDY_ANSWER, c.payload, kPeer), c.error) << c.name;
	}
	EXPECT_TRUE(socket.sent_.empty());
	EXPECT_EQ(Count(), 0u);
}

// --- Ping ---------------------------------------------------------------------------

TEST_F(HandlerTest, PingIsAnsweredWithTheSourcePort)
{
	// The nine bytes of payload are ignored.
	Receive(KADEMLIA2_PING, Bytes(9, 1), kPeer, 61234);
	ASSERT_EQ(socket.sent_.size(), 1u);
	EXPECT_EQ(socket.sent_[0].opcode, KADEMLIA2_PING_ANSWER);
	// Tells the sender from which port its datagram arrived, which is how it learns its external
	// port.
	EXPECT_EQ(socket.sent_[0].payload, Payload().U16(61234).Get());
	EXPECT_EQ(socket.sent_[0].port, 61234);
}

TEST_F(HandlerTest, PongsFeedTheExternalPortUntilThreeSources)
{
	// The first two sources disagree, so the port stays 0. The third repeats 6666, which two
	// sources now share, and that port is taken. The fourth comes too late to change the count or
	// the port.
	const struct {
		uint32 from;
		uint16 port;
		size_t sourcesAfter;
		uint16 externalAfter;
	} steps[] = {
		{PublicIP(1), 5555, 1, 0},
		{PublicIP(2), 6666, 2, 0},
		{PublicIP(3), 6666, 3, 6666},
		{PublicIP(4), 7777, 3, 6666},
	};
	for (const auto& s : steps) {
		Requested(s.from, KADEMLIA2_PING);
		Receive(KADEMLIA2_PING_ANSWER, Payload().U16(s.port).Get(), s.from);
		EXPECT_EQ(prefs->GetExternPortAnswerSources(), s.sourcesAfter);
		EXPECT_EQ(prefs->GetExternalKadPort(), s.externalAfter);
	}
	// The tester's next step runs for the three counted answers only.
	EXPECT_EQ(tester.queryNextCount, 3);
}

TEST_F(HandlerTest, PongInLanModeChangesNothing)
{
	context.isLanMode = [] { return true; };
	// Rebuilt after the change, so that the listener is constructed with the new isLanMode.
	listener.reset(new CKademliaUDPListener(context));
	Requested(kPeer, KADEMLIA2_PING);
	Receive(KADEMLIA2_PING_ANSWER, Payload().U16(5555).Get(), kPeer);
	EXPECT_EQ(prefs->GetExternPortAnswerSources(), 0u);
	EXPECT_EQ(tester.queryNextCount, 0);
}

// --- UDP firewall test result ---------------------------------------------------

TEST_F(HandlerTest, FirewallTestResultIsPassedToTheTester)
{
	const uint16 own = thePrefs::GetUDPPort();
	const struct {
		const char* name;
		uint8 error;
		uint16 port;
		bool succeeded;
	} cases[] = {
		{"own port, no error", 0, own, true},
		{"error code 1", 1, own, false},
		{"port 0", 0, 0, false},
		{"a foreign port", 0, uint16(own + 1), false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		tester.results.clear();
		Receive(KADEMLIA2_UDP_FIREWALL_TEST, Payload().U8(c.error).U16(c.port).Get(), kPeer);
		ASSERT_EQ(tester.results.size(), 1u);
		EXPECT_EQ(tester.results[0].ip, kPeer);
		// A failed test is reported with port 0, even if the datagram named our own port.
		EXPECT_EQ(tester.results[0].port, c.succeeded ? c.port : 0);
		EXPECT_EQ(tester.results[0].succeeded, c.succeeded);
		// A result that is no success is reported as cancelled, so the two flags are opposites
		// here.
		EXPECT_EQ(tester.results[0].cancelled, !c.succeeded);
	}
}

} // namespace
