// Messages of all 23 types encode to the same bytes here and in the Python
// implementation (classes generated from the same schema), and each side
// decodes what the other wrote back to the same message.

#include "NatProtocol.pb.h"
#include "NatTestSupport.h"

#include <google/protobuf/text_format.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

using nattest::FromPeerHex;
using nattest::Hex;
using nattest::PeerHex;
using nattest::PythonPeer;

namespace {

// One message to try in both languages. The type name selects the class at run time, here through
// NewMessage and in Python as a word of the command, so a new case needs only a row in the table
// and no code.
struct CrossCase {
	const char* type;
	const char* text; // the message in text format
};

// Types appear more than once to cover optional fields both present and absent, the largest 32-bit
// port (4294967295), a page size just above the signed range (2147483648), and the repeated online
// field with no entries and with three. Each text has to set every required field, or parsing it
// fails the test.
const CrossCase kCrossCases[] = {
	{"GHostAddr", "ip: \"203.0.113.7\" port: 15555"},
	{"GHostAddr", "ip: \"\" port: 4294967295"},
	{"DetectReqMsg", "decect_type: SymmetricDetect"},
	{"DetectReqMsg", "decect_type: FullConeAssistDetect outer_addr { ip: \"198.51.100.1\" port: 50000 }"},
	{"DetectRspMsg", ""},
	{"DetectRspMsg", "outer_addr { ip: \"198.51.100.23\" port: 61234 }"},
	{"InnerLoginReqMsg", "server_outer_addr { ip: \"192.0.2.1\" port: 15555 } mac: \"02FC00000001\""},
	{"InnerLoginReqMsg",
		"server_outer_addr { ip: \"192.0.2.1\" port: 15555 } mac: \"02FC00000001\" net_type: PortRestrictedConeNat"},
	{"LoginReqMsg", "mac: \"02FC00000001\""},
	{"LoginReqMsg", "mac: \"02FC00000001\" net_type: FullConeNat"},
	{"LoginRspMsg", "result: 0 outer_addr { ip: \"198.51.100.23\" port: 50003 }"},
	{"LoginRspMsg", "result: 4294967295"},
	{"InnerLogoutReqMsg", "server_outer_addr { ip: \"192.0.2.2\" port: 15555 } mac: \"02FC00000001\""},
	{"LogoutReqMsg", "mac: \"02FC00000001\""},
	{"LogoutRspMsg", "result: 0"},
	{"LogoutRspMsg", "result: 300"},
	{"HeartbeatReqMsg", "mac: \"02FC00000001\" prompt: \"Heartbeat Resquest\""},
	{"HeartbeatReqMsg", "mac: \"02FC00000001\" prompt: \"Heartbeat Resquest\" net_type: SymmetricNat"},
	{"HeartbeatRspMsg", "prompt: \"\xe5\xbf\x83\xe8\xb7\xb3 Heartbeat Response\""},
	{"InnerInviteReqMsg",
		"server_outer_addr { ip: \"192.0.2.1\" port: 15555 } caller_mac: \"0A0B0C0D0E0F\" "
		"caller_inter_addr { ip: \"10.0.0.5\" port: 50000 } called_mac: \"02FC00000001\" "
		"called_outer_addr { ip: \"198.51.100.23\" port: 50003 }"},
	{"InviteReqMsg",
		"caller_mac: \"0A0B0C0D0E0F\" caller_inter_addr { ip: \"10.0.0.5\" port: 50000 } "
		"called_mac: \"02FC00000001\" called_outer_addr { ip: \"198.51.100.23\" port: 50003 }"},
	{"InviteReqMsg",
		"caller_mac: \"0A0B0C0D0E0F\" caller_inter_addr { ip: \"10.0.0.5\" port: 50000 } "
		"called_mac: \"02FC00000001\" called_outer_addr { ip: \"198.51.100.23\" port: 50003 } "
		"caller_outer_addr { ip: \"203.0.113.9\" port: 40001 }"},
	{"InviteRspMsg", "result: 1"},
	{"InviteRspMsg",
		"result: 0 caller_outer_addr { ip: \"203.0.113.9\" port: 40001 } "
		"called_inter_addr { ip: \"192.168.1.20\" port: 50000 } "
		"called_outer_addr { ip: \"198.51.100.23\" port: 50003 }"},
	{"TryConnectionMsg", "prompt: \"Try Connection\""},
	{"ConnectionReqMsg", "caller_mac: \"0A0B0C0D0E0F\" called_mac: \"02FC00000001\" prompt: \"Connection Request\""},
	{"ConnectionRspMsg", "prompt: \"Connection Response\""},
	{"PeerHeartbeatReqMsg",
		"caller_mac: \"0A0B0C0D0E0F\" called_mac: \"02FC00000001\" prompt: \"Peer Heartbeat Resquest\""},
	{"PeerHeartbeatRspMsg", "prompt: \"Peer Heartbeat Response\""},
	{"InnerQueryOnlineReqMsg", "server_outer_addr { ip: \"192.0.2.1\" port: 15555 } current_page: 3 page_size: 32"},
	{"QueryOnlineReqMsg", "current_page: 1 page_size: 20"},
	{"QueryOnlineReqMsg", "current_page: 0 page_size: 2147483648"},
	{"GOnline", "mac: \"0A0B0C0D0E0F\" addr { ip: \"203.0.113.9\" port: 40001 }"},
	{"GOnline", "mac: \"0A0B0C0D0E0F\" addr { ip: \"203.0.113.9\" port: 40001 } net_type: RestrictedConeNat"},
	{"QueryOnlineRspMsg", "result: 0"},
	{"QueryOnlineRspMsg",
		"result: 0 online { mac: \"0A0B0C0D0E0F\" addr { ip: \"203.0.113.9\" port: 40001 } net_type: PublicNet } "
		"online { mac: \"02FC00000001\" addr { ip: \"198.51.100.23\" port: 50003 } } "
		"online { mac: \"\" addr { ip: \"\" port: 0 } net_type: SymmetricNat }"},
};

} // namespace

// Fails when a message is added to the schema without a row in the table. It needs no Python, so
// it also checks the table where the peer cannot run.
TEST(NatMessageCrossTest, EveryTypeIsCovered)
{
	// A set, since types repeat: the two GHostAddr rows count once.
	std::set<std::string> covered;
	for (const CrossCase& c : kCrossCases) covered.insert(c.type);
	// The descriptor's count takes in top-level messages only, not nested ones. Numbers are
	// compared, not names.
	EXPECT_EQ(int(covered.size()), NatProtocol::GHostAddr::descriptor()->file()->message_type_count());
}

// Each case goes three ways from one text: both sides encode it, Python re-encodes our bytes, and
// we parse Python's. A failed ASSERT ends the whole test, so later rows are not tried, while a
// failed EXPECT lets the loop go on.
TEST(NatMessageCrossTest, BothImplementationsWriteAndReadTheSameBytes)
{
	NAT_REQUIRE_PYTHON();
	PythonPeer& python = PythonPeer::Shared();
	for (const CrossCase& c : kCrossCases) {
		SCOPED_TRACE(std::string(c.type) + " { " + c.text + " }");
		std::unique_ptr<google::protobuf::Message> ours = nattest::NewMessage(c.type);
		ASSERT_NE(ours, nullptr);
		ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.text, ours.get()));
		// Checked before serializing because the resulting bytes cannot show a failure: an empty
		// string is also the correct encoding of the DetectRspMsg row without fields.
		ASSERT_TRUE(ours->IsInitialized());
		const std::string ourBytes = ours->SerializeAsString();

		// The same message written by Python.
		const std::vector<std::string> encoded =
			python.Ok(std::string("encode ") + c.type + " " + PeerHex(std::string(c.text)));
		// Exactly one item has to come back, even for a message of zero bytes, because encoded[0]
		// is read next.
		ASSERT_EQ(encoded.size(), 1u);
		const nattest::Bytes theirBytes = FromPeerHex(encoded[0]);
		// Protobuf itself does not promise identical bytes across implementations, so this checks
		// more than that the two can understand each other. Hex keeps a mismatch readable.
		EXPECT_EQ(Hex(theirBytes), Hex(ourBytes));

		// Python reads ours and writes it again unchanged.
		const std::vector<std::string> decoded =
			python.Ok(std::string("decode ") + c.type + " " + PeerHex(ourBytes));
		ASSERT_EQ(decoded.size(), 1u);
		EXPECT_EQ(Hex(FromPeerHex(decoded[0])), Hex(ourBytes));

		// We read Python's into the same message.
		std::unique_ptr<google::protobuf::Message> back = nattest::NewMessage(c.type);
		// Parsing also fails if a required field is missing. The type name is the one already
		// checked for null above.
		ASSERT_TRUE(back->ParseFromArray(theirBytes.data(), int(theirBytes.size())));
		EXPECT_EQ(back->ShortDebugString(), ours->ShortDebugString());
		// Writing the parsed message again also shows that nothing was lost or reordered on the
		// way in.
		EXPECT_EQ(Hex(back->SerializeAsString()), Hex(theirBytes));
	}
}
