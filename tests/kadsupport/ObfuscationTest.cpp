#include "KadSocketTestSupport.h"
#include "ObfuscationTestSupport.h"

#include "common/KadAssert.h"
#include "sockets/EncryptedDatagramSocket.h"
#include "sockets/Packet.h"
#include "utils/NetworkFunctions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace kadtest;

namespace {

// Sender at 10.1.2.3, receiver at 10.9.8.7 (network byte order).
const uint32 SENDER_IP = 0x0302010A;
const uint32 RECEIVER_IP = 0x0708090A;

// Names the secret a datagram is keyed with. The first two are the Kad forms, which also carry a
// receiver key and a sender key.
enum class Kind { KadID, VerifyKey, UserHash };

// These words also go into the request lines for RunReference, so the reference must know the same
// spelling.
const char* Name(Kind kind)
{
	switch (kind) {
	case Kind::KadID: return "kadid";
	case Kind::VerifyKey: return "verifykey";
	default: return "userhash";
	}
}

class ObfuscationTest : public ::testing::Test {
protected:
	ObfuscationTest()
	{
		const byte id[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
		receiver.kadID.SetValueBE(id);
		const byte hash[16] = {1, 2, 3, 4, 5, 14, 7, 8, 9, 10, 11, 12, 13, 14, 111, 16};
		receiver.userHash.SetHash(hash);
		// The two sides get different secrets, so that a mix-up between their verify keys can
		// show.
		receiver.verifySecret = 0x5151;
		sender.verifySecret = 0x7373;
		sender.publicIP = SENDER_IP;
	}

	// The plain Kad datagram used throughout.
	std::vector<byte> Plain(size_t payload = 40) const
	{
		// The result is payload + 2 bytes long: two header bytes, then 3, 10, 17 and so on,
		// wrapping at 256. Plain(0) is the header alone.
		std::vector<byte> plain = {KAD_PROTOCOL, 0x21};
		for (size_t i = 0; i < payload; ++i) {
			plain.push_back(byte(i * 7 + 3));
		}
		return plain;
	}

	// The key the receiver computes for the sender's address. The sender quotes it back, and in
	// the VerifyKey form it is also what the datagram is keyed with.
	uint32 KeyForSender() const { return receiver.ComputeUdpVerifyKey(SENDER_IP); }
	// The key the sender computes for the receiver's address and sends along in the Kad forms.
	uint32 SenderOwnKey() const { return sender.ComputeUdpVerifyKey(RECEIVER_IP); }

	// The ID in the byte layout used as key material. The reference takes the ToByteArray layout
	// instead, so the two are not interchangeable.
	std::vector<byte> ReceiverIDStream() const
	{
		std::vector<byte> id(16);
		receiver.kadID.StoreCryptValue(id.data());
		return id;
	}

	// Obfuscates as the sender does for this kind.
	std::vector<byte> Obfuscate(Kind kind, const std::vector<byte>& plain) const
	{
		std::vector<byte> buffer = plain;
		const std::vector<byte> id = ReceiverIDStream();
		const byte zero[16] = {};
		switch (kind) {
		case Kind::KadID:
			CEncryptedDatagramSocket::EncryptSendClient(sender, buffer, id.data(), true, KeyForSender(), SenderOwnKey());
			break;
		case Kind::VerifyKey:
			// Same call as for the Kad ID, but with no ID to use, which leaves the receiver's
			// verify key as the secret.
			CEncryptedDatagramSocket::EncryptSendClient(sender, buffer, zero, true, KeyForSender(), SenderOwnKey());
			break;
		case Kind::UserHash:
			// This form has no room for keys, hence the two zeros.
			CEncryptedDatagramSocket::EncryptSendClient(sender, buffer, receiver.userHash.GetHash(), false, 0, 0);
			break;
		}
		return buffer;
	}

	struct Decoded {
		int length;
		size_t offset; // of the payload inside the buffer
		uint32 receiverKey;
		uint32 senderKey;
	};

	Decoded Deobfuscate(std::vector<byte>& buffer) const
	{
		byte* payload = nullptr;
		Decoded d{};
		d.length = CEncryptedDatagramSocket::DecryptReceivedClient(receiver, buffer.data(), int(buffer.size()),
			SENDER_IP, &payload, &d.receiverKey, &d.senderKey);
		d.offset = size_t(payload - buffer.data());
		return d;
	}

	// The reference's identity arguments for this kind, as the receiver.
	std::string ReferenceIdentity(Kind kind) const
	{
		std::ostringstream out;
		switch (kind) {
		case Kind::KadID: {
			byte be[16];
			receiver.kadID.ToByteArray(be);
			out << Hex(be, 16);
			break;
		}
		case Kind::VerifyKey:
			out << KeyForSender();
			break;
		case Kind::UserHash:
			out << Hex(receiver.userHash.GetHash(), 16) << ' ' << Uint32ToDottedIP(SENDER_IP).utf8_str();
			break;
		}
		return out.str();
	}

	// Takes the datagram by value, since decoding may write to it. Passing through means full
	// length, offset 0, unchanged bytes and both keys zero.
	void ExpectPassesThrough(std::vector<byte> datagram, const char* what) const
	{
		const std::vector<byte> original = datagram;
		const Decoded d = Deobfuscate(datagram);
		EXPECT_EQ(d.length, int(original.size())) << what;
		EXPECT_EQ(d.offset, 0u) << what;
		EXPECT_EQ(datagram, original) << what;
		EXPECT_EQ(d.receiverKey, 0u) << what;
		EXPECT_EQ(d.senderKey, 0u) << what;
	}

	FakeNodeSettings sender;
	FakeNodeSettings receiver;
};

// The order matters: the reference test below relies on the two Kad forms coming before the user
// hash.
const Kind ALL_KINDS[] = {Kind::KadID, Kind::VerifyKey, Kind::UserHash};

} // namespace

TEST_F(ObfuscationTest, EachKindRoundTripsWithItsOverheadAndMarker)
{
	// The Kad forms cost 8 bytes more because they carry two 32-bit keys. The user hash form
	// claims every odd marker, so its mask covers one bit, while the Kad forms need two bits to be
	// told apart.
	struct Case {
		Kind kind;
		size_t overhead;
		byte markerMask;
		byte markerBits;
		bool carriesKeys;
	} cases[] = {
		{Kind::KadID, 16, 0x03, 0x00, true},
		{Kind::VerifyKey, 16, 0x03, 0x02, true},
		{Kind::UserHash, 8, 0x01, 0x01, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(Name(c.kind));
		const std::vector<byte> plain = Plain();
		std::vector<byte> wire = Obfuscate(c.kind, plain);
		ASSERT_EQ(wire.size(), plain.size() + c.overhead);
		EXPECT_EQ(wire[0] & c.markerMask, c.markerBits);
		// Compares the last plain.size() bytes, where the datagram would be readable if it had
		// been sent unencrypted.
		EXPECT_NE(std::vector<byte>(wire.end() - plain.size(), wire.end()), plain);

		const Decoded d = Deobfuscate(wire);
		ASSERT_EQ(d.length, int(plain.size()));
		EXPECT_EQ(std::vector<byte>(wire.begin() + d.offset, wire.begin() + d.offset + d.length), plain);
		EXPECT_EQ(d.receiverKey, c.carriesKeys ? KeyForSender() : 0u);
		EXPECT_EQ(d.senderKey, c.carriesKeys ? SenderOwnKey() : 0u);
	}
}

TEST_F(ObfuscationTest, MarkersFollowTheirKindAndNeverLookPlain)
{
	for (Kind kind : ALL_KINDS) {
		SCOPED_TRACE(Name(kind));
		// Repeated many times in case the marker varies between datagrams, so that a rare clash
		// with a plain protocol byte has a chance to show.
		for (int i = 0; i < 3000; ++i) {
			const byte marker = Obfuscate(kind, Plain(1))[0];
			ASSERT_FALSE(IsPlainProtocolByte(marker)) << int(marker);
			switch (kind) {
			case Kind::KadID: ASSERT_EQ(marker & 3, 0); break;
			case Kind::VerifyKey: ASSERT_EQ(marker & 3, 2); break;
			case Kind::UserHash: ASSERT_EQ(marker & 1, 1); break;
			}
		}
	}
}

TEST_F(ObfuscationTest, DatagramsThatAreNotOursPassThroughUnchanged)
{
	std::vector<byte> kadWire = Obfuscate(Kind::KadID, Plain());
	const std::vector<byte> material(ReceiverIDStream());
	const std::vector<byte> keys = {1, 0, 0, 0, 2, 0, 0, 0};
	// Announces 20 bytes of padding. The table cuts the result to 20 bytes in all, which leaves
	// only 12 after the 8-byte header.
	const std::vector<byte> longPadding = HandObfuscated(material, 0x00, 0x1234, std::vector<byte>(20, 0xAA), keys, Plain(4));
	// The rows cover datagrams that are too short, start with a plain protocol byte, match no key,
	// or decrypt properly but have nothing left after the padding or the keys.
	struct Case {
		const char* what;
		std::vector<byte> datagram;
	} cases[] = {
		{"9 bytes starting 0xE4", {0xE4, 1, 2, 3, 4, 5, 6, 7, 8}},
		{"7 bytes of an obfuscated datagram", std::vector<byte>(kadWire.begin(), kadWire.begin() + 7)},
		{"8 bytes of an obfuscated datagram", std::vector<byte>(kadWire.begin(), kadWire.begin() + 8)},
		{"plain 0xA3", {0xA3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
		{"plain 0xB2", {0xB2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
		{"plain 0xC5", {0xC5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
		{"plain 0xD4", {0xD4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
		{"plain 0xE5", {0xE5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
		{"random bytes", {0x40, 0x99, 0x13, 0x77, 0x01, 0xFE, 0x80, 0x42, 0x11, 0x22, 0x33, 0x44}},
		{"padding as long as the rest", HandObfuscated(material, 0x00, 0x1234, std::vector<byte>(4, 0xAA), {}, {})},
		{"padding longer than the rest", std::vector<byte>(longPadding.begin(), longPadding.begin() + 20)},
		{"Kad form with keys but no datagram", HandObfuscated(material, 0x00, 0x1234, std::vector<byte>(3, 0), keys, {})},
	};
	for (const Case& c : cases) {
		ExpectPassesThrough(c.datagram, c.what);
	}

	// Shares neither ID, user hash nor verify secret with the receiver, so every form has to fail
	// for it.
	FakeNodeSettings stranger = receiver;
	stranger.kadID = Kademlia::CUInt128(7u);
	stranger.userHash.Clear();
	stranger.verifySecret = 99;
	for (Kind kind : ALL_KINDS) {
		std::vector<byte> wire = Obfuscate(kind, Plain());
		const std::vector<byte> original = wire;
		byte* payload = nullptr;
		uint32 rk = 1;
		uint32 sk = 1;
		EXPECT_EQ(CEncryptedDatagramSocket::DecryptReceivedClient(stranger, wire.data(), int(wire.size()),
			SENDER_IP, &payload, &rk, &sk), int(wire.size())) << Name(kind);
		EXPECT_EQ(wire, original) << "a failed try must leave the datagram alone: " << Name(kind);
		EXPECT_EQ(payload, wire.data());
		EXPECT_EQ(rk | sk, 0u);
	}
}

TEST_F(ObfuscationTest, EveryKindIsFoundWhateverTheMarkerSays)
{
	// The receiver starts with the kind the marker names and tries the others
	// after it, each on an untouched datagram.
	const std::vector<byte> keys = {9, 0, 0, 0, 8, 0, 0, 0};
	// Key material built by hand: the verify key is 4 little-endian bytes, and the user hash form
	// is 16 hash bytes, the 4 address bytes and a closing 0x5B, 21 in all.
	std::vector<byte> verifyMaterial;
	AppendLE(verifyMaterial, KeyForSender());
	std::vector<byte> hashMaterial(receiver.userHash.GetHash(), receiver.userHash.GetHash() + 16);
	AppendLE(hashMaterial, SENDER_IP);
	hashMaterial.push_back(0x5B);

	// Each marker contradicts its material. For example, 0x04 ends in bits 00 like a Kad ID and
	// 0x06 in bits 10 like a verify key, yet both rows are keyed with the user hash.
	struct Case {
		const char* what;
		std::vector<byte> material;
		byte marker;
		bool kad;
	} cases[] = {
		{"verify key, marker says Kad ID", verifyMaterial, 0x00, true},
		{"verify key, marker says user hash", verifyMaterial, 0x01, true},
		{"Kad ID, marker says verify key", ReceiverIDStream(), 0x02, true},
		{"user hash, marker says Kad ID", hashMaterial, 0x04, false},
		{"user hash, marker says verify key", hashMaterial, 0x06, false},
	};
	for (const Case& c : cases) {
		const std::vector<byte> plain = Plain(12);
		// Only the Kad forms get the key bytes. Their first four, 9 0 0 0, read as little-endian,
		// give the receiver key 9 expected below.
		std::vector<byte> wire = HandObfuscated(c.material, c.marker, 0xBEEF, {}, c.kad ? keys : std::vector<byte>{}, plain);
		const Decoded d = Deobfuscate(wire);
		ASSERT_EQ(d.length, int(plain.size())) << c.what;
		EXPECT_EQ(std::vector<byte>(wire.begin() + d.offset, wire.end()), plain) << c.what;
		EXPECT_EQ(d.receiverKey, c.kad ? 9u : 0u) << c.what;
	}
}

TEST_F(ObfuscationTest, BeforeTheNodeStartsOnlyTheUserHashIsTried)
{
	// Without preferences the receiver must leave both Kad forms untouched, although the same
	// datagrams would decode once this is true.
	receiver.hasPreferences = false;
	const std::vector<byte> plain = Plain();
	ExpectPassesThrough(Obfuscate(Kind::KadID, plain), "Kad ID");
	ExpectPassesThrough(Obfuscate(Kind::VerifyKey, plain), "verify key");
	std::vector<byte> wire = Obfuscate(Kind::UserHash, plain);
	const Decoded d = Deobfuscate(wire);
	ASSERT_EQ(d.length, int(plain.size()));
	EXPECT_EQ(std::vector<byte>(wire.begin() + d.offset, wire.end()), plain);
}

TEST_F(ObfuscationTest, KadFormWithoutIdOrKeyGoesOutPlain)
{
	// Must be in place before the call, which raises an assert when it has neither an ID nor a
	// verify key. The buffer then keeps its 42 plain bytes.
	CKadAssertCapture capture;
	const byte zero[16] = {};
	std::vector<byte> buffer = Plain();
	EXPECT_EQ(CEncryptedDatagramSocket::EncryptSendClient(sender, buffer, zero, true, 0, 0), int(Plain().size()));
	EXPECT_EQ(buffer, Plain());
	EXPECT_TRUE(capture.Saw(wxT("Assert failure")));
}

TEST_F(ObfuscationTest, MissingKeyOutputsLeaveTheDatagramAlone)
{
	CKadAssertCapture capture;
	std::vector<byte> wire = Obfuscate(Kind::KadID, Plain());
	const std::vector<byte> original = wire;
	byte* payload = nullptr;
	uint32 key = 0;
	// The datagram itself would decode. The null sender key output alone makes the call assert and
	// return the full length.
	EXPECT_EQ(CEncryptedDatagramSocket::DecryptReceivedClient(receiver, wire.data(), int(wire.size()),
		SENDER_IP, &payload, &key, nullptr), int(wire.size()));
	EXPECT_EQ(wire, original);
	EXPECT_TRUE(capture.Saw(wxT("Assert failure")));
}

TEST_F(ObfuscationTest, ReferenceDecodesWhatWeObfuscate)
{
	std::vector<std::string> requests;
	// Runs parallel to requests, so plains[i] is the text that answer i must contain.
	std::vector<std::vector<byte>> plains;
	for (Kind kind : ALL_KINDS) {
		for (size_t payload : {0, 1, 100, 1000}) {
			const std::vector<byte> plain = Plain(payload);
			plains.push_back(plain);
			requests.push_back(std::string("decode ") + Name(kind) + " " + ReferenceIdentity(kind) + " "
				+ Hex(Obfuscate(kind, plain)));
		}
	}
	// All requests go out in one batch, and no answers at all means the reference could not run,
	// so the test skips instead of failing.
	const std::vector<std::string> answers = RunReference(requests);
	if (answers.empty()) {
		GTEST_SKIP() << "python3 with the cryptography package is not available";
	}
	ASSERT_EQ(answers.size(), requests.size());
	for (size_t i = 0; i < answers.size(); ++i) {
		// Three kinds with four payload sizes make 12 requests, and the first 8 belong to the two
		// Kad forms. Changing either list means changing this bound.
		const bool kad = i < 8;
		std::ostringstream expected;
		expected << "ok " << Hex(plains[i]) << ' ' << (kad ? KeyForSender() : 0) << ' ' << (kad ? SenderOwnKey() : 0);
		EXPECT_EQ(answers[i], expected.str()) << requests[i];
	}
}

TEST_F(ObfuscationTest, WeDecodeWhatTheReferenceObfuscatesWithPadding)
{
	struct Request {
		Kind kind;
		unsigned padding;
		size_t payload;
	};
	std::vector<Request> table;
	for (Kind kind : ALL_KINDS) {
		for (unsigned padding : {0u, 1u, 17u, 255u}) {
			table.push_back(Request{kind, padding, 30});
		}
	}
	// The shortest datagram, just two header bytes behind the padding. With the 12 combinations
	// above it makes 13 requests.
	table.push_back(Request{Kind::UserHash, 3, 0});
	std::vector<std::string> requests;
	for (const Request& r : table) {
		std::ostringstream line;
		line << "encode " << Name(r.kind) << ' ' << ReferenceIdentity(r.kind) << ' ' << r.padding << ' ';
		if (r.kind != Kind::UserHash) {
			// Arbitrary keys that match nothing the receiver computes. The decoder must hand them
			// back as they came, for the caller to judge.
			line << 777 << ' ' << 888 << ' ';
		}
		line << Hex(Plain(r.payload));
		requests.push_back(line.str());
	}
	const std::vector<std::string> answers = RunReference(requests);
	if (answers.empty()) {
		GTEST_SKIP() << "python3 with the cryptography package is not available";
	}
	ASSERT_EQ(answers.size(), table.size());
	for (size_t i = 0; i < table.size(); ++i) {
		SCOPED_TRACE(requests[i]);
		std::vector<byte> wire = FromHex(answers[i]);
		const std::vector<byte> plain = Plain(table[i].payload);
		const Decoded d = Deobfuscate(wire);
		ASSERT_EQ(d.length, int(plain.size()));
		// Reading up to wire.end() also checks that the payload closes the datagram, with all
		// padding placed before it.
		EXPECT_EQ(std::vector<byte>(wire.begin() + d.offset, wire.end()), plain);
		const bool kad = table[i].kind != Kind::UserHash;
		EXPECT_EQ(d.receiverKey, kad ? 777u : 0u);
		EXPECT_EQ(d.senderKey, kad ? 888u : 0u);
	}
}
