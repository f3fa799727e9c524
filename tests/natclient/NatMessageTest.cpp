// The NAT protocol's message classes: the schema as registered, the example
// encodings, and how bodies decode, each outcome also checked against the
// Python implementation.

#include "NatProtocol.pb.h"
#include "NatTestSupport.h"

#include <google/protobuf/descriptor.pb.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using nattest::Bytes;
using nattest::FromHex;
using nattest::Hex;
using nattest::PeerHex;
using nattest::PythonPeer;

namespace {

// Drives the generated protobuf classes with fixed byte strings, written as hex so that a mismatch
// shows which byte moved. The tests go from the embedded schema through encoding, defaults and
// decoding to copying, and build their own messages, so they can run in any order. One table of
// bodies feeds two tests: the first parses a body with the C++ class and checks the verdict, the
// fields and the bytes written back, the second puts the same body to the Python peer and expects
// the same verdict. Encode serializes without the check for required fields, so an incomplete
// message would still give bytes.
std::string Encode(const google::protobuf::MessageLite& msg)
{
	return msg.SerializePartialAsString();
}

} // namespace

TEST(NatMessageTest, SchemaRegistersItsTypesInOrderWithA2250ByteDescriptor)
{
	const google::protobuf::FileDescriptor* file = NatProtocol::GHostAddr::descriptor()->file();
	EXPECT_EQ(file->name(), "NatProtocol.proto");
	EXPECT_EQ(file->package(), "NatProtocol");

	// Copying the live descriptor into a FileDescriptorProto and serializing it lets the schema be
	// compared byte for byte with the table compiled into the generated code.
	google::protobuf::FileDescriptorProto proto;
	file->CopyTo(&proto);
	EXPECT_EQ(proto.SerializeAsString().size(), 2250u);
	EXPECT_EQ(descriptor_table_NatProtocol_2eproto.size, 2250);
	// The length is passed because serialized bytes can hold zeros, at which a plain C string
	// would end.
	EXPECT_EQ(std::string(descriptor_table_NatProtocol_2eproto.descriptor, 2250), proto.SerializeAsString());

	const std::vector<std::string> messages = {"GHostAddr", "DetectReqMsg", "DetectRspMsg",
		"InnerLoginReqMsg", "LoginReqMsg", "LoginRspMsg", "InnerLogoutReqMsg", "LogoutReqMsg",
		"LogoutRspMsg", "HeartbeatReqMsg", "HeartbeatRspMsg", "InnerInviteReqMsg", "InviteReqMsg",
		"InviteRspMsg", "TryConnectionMsg", "ConnectionReqMsg", "ConnectionRspMsg",
		"PeerHeartbeatReqMsg", "PeerHeartbeatRspMsg", "InnerQueryOnlineReqMsg", "QueryOnlineReqMsg",
		"GOnline", "QueryOnlineRspMsg"};
	// Fatal on a mismatch, because the loop below uses the same index for both lists.
	ASSERT_EQ(file->message_type_count(), int(messages.size()));
	for (int i = 0; i < file->message_type_count(); ++i) {
		EXPECT_EQ(file->message_type(i)->name(), messages[size_t(i)]);
	}
	ASSERT_EQ(file->enum_type_count(), 2);
	EXPECT_EQ(file->enum_type(0)->name(), "GDetectType");
	EXPECT_EQ(file->enum_type(1)->name(), "GNetType");
	EXPECT_EQ(NatProtocol::GDetectType_MIN, NatProtocol::PublicDetect);
	EXPECT_EQ(NatProtocol::SymmetricDetect, 5);
	EXPECT_EQ(NatProtocol::GNetType_MIN, NatProtocol::PublicNet);
	EXPECT_EQ(NatProtocol::SymmetricNat, 5);
	// The field spelled as the protocol spells it.
	EXPECT_NE(NatProtocol::DetectReqMsg::descriptor()->FindFieldByName("decect_type"), nullptr);
}

TEST(NatMessageTest, ExamplesEncodeToTheirBytesAndBack)
{
	NatProtocol::GHostAddr addr;
	addr.set_ip("");
	// 15555 is 121 * 128 + 67, so its varint is c3 (67 with the continuation bit) and then 79
	// (121). The ip set to an empty text still counts as present and is written as 0a00.
	addr.set_port(15555);
	EXPECT_EQ(Hex(Encode(addr)), "0a0010c379");

	NatProtocol::LoginRspMsg login;
	// A zero that was set explicitly is written too, as 0800. The address follows as field 2 with
	// its length: 12, 05, then the five bytes from above.
	login.set_result(0);
	*login.mutable_outer_addr() = addr;
	EXPECT_EQ(Hex(Encode(login)), "080012050a0010c379");

	NatProtocol::QueryOnlineReqMsg query;
	query.set_current_page(1);
	query.set_page_size(20);
	EXPECT_EQ(Hex(Encode(query)), "08011014");

	NatProtocol::HeartbeatRspMsg heartbeat;
	heartbeat.set_prompt("abc");
	EXPECT_EQ(Hex(Encode(heartbeat)), "0a03616263");

	NatProtocol::LoginRspMsg loginBack;
	// Decoding starts from literal bytes rather than from Encode, so an error made alike in
	// writing and reading can't cancel itself out.
	const Bytes loginBytes = FromHex("080012050a0010c379");
	ASSERT_TRUE(loginBack.ParseFromArray(loginBytes.data(), int(loginBytes.size())));
	EXPECT_TRUE(loginBack.has_result());
	EXPECT_EQ(loginBack.result(), 0u);
	ASSERT_TRUE(loginBack.has_outer_addr());
	// Presence and value are checked apart, since an absent ip would also read as an empty text.
	EXPECT_TRUE(loginBack.outer_addr().has_ip());
	EXPECT_EQ(loginBack.outer_addr().ip(), "");
	EXPECT_EQ(loginBack.outer_addr().port(), 15555u);

	NatProtocol::QueryOnlineReqMsg queryBack;
	ASSERT_TRUE(queryBack.ParseFromString(Encode(query)));
	EXPECT_EQ(queryBack.current_page(), 1u);
	EXPECT_EQ(queryBack.page_size(), 20u);

	NatProtocol::HeartbeatRspMsg heartbeatBack;
	ASSERT_TRUE(heartbeatBack.ParseFromString(Encode(heartbeat)));
	EXPECT_EQ(heartbeatBack.prompt(), "abc");
}

TEST(NatMessageTest, AbsentFieldsReadAsTheirDefaults)
{
	const NatProtocol::GOnline online;
	EXPECT_FALSE(online.has_net_type());
	EXPECT_EQ(online.net_type(), NatProtocol::PublicNet);
	EXPECT_FALSE(online.has_addr());
	// Compares addresses, not contents: the getter of an unset sub-message returns the shared
	// default instance and allocates nothing. Reading the port through it therefore needs no check
	// for null.
	EXPECT_EQ(&online.addr(), &NatProtocol::GHostAddr::default_instance());
	EXPECT_EQ(online.addr().port(), 0u);
	EXPECT_EQ(online.mac(), "");
	const NatProtocol::DetectReqMsg detect;
	EXPECT_EQ(detect.decect_type(), NatProtocol::PublicDetect);
	// The getter above returned a valid enum value although the field is unset, so only
	// IsInitialized or a has_ call reveals that the required field is missing.
	EXPECT_FALSE(detect.IsInitialized());
}

namespace {

// One body and what must come of it. When decodes is false, fields and reencoded are null and must
// not be read.
struct DecodeCase {
	const char* what;
	const char* type;
	// Spaces may separate the parts of a body; they don't count as bytes.
	const char* body;       // hex
	bool decodes;
	const char* fields;     // the decoded message in short text form
	// Needed where a valid body isn't in the form the serializer writes, such as with repeated
	// singular fields or descending field numbers.
	const char* reencoded;  // null: the body itself
};

// A key is the field number times 8 plus the wire type: 78 is field 15 as a varint, 7b and 7c open
// and close group 15, and 7e has wire type 6. In the merge case 12030a0141 brings the ip and
// 120310c379 the port; together they are written once, with length 3 + 3 = 6. An enum number
// outside its type goes to the unknown fields, so an optional field still decodes, while a
// required one stays unset and fails the parse.
const DecodeCase kDecodeCases[] = {
	{"an empty body has no field", "DetectRspMsg", "", true, "", nullptr},
	{"an empty body lacks a required field", "LoginRspMsg", "", false, nullptr, nullptr},
	{"optional sub-message absent", "LoginRspMsg", "0800", true, "result: 0", nullptr},
	{"optional sub-message lacks its own required port", "LoginRspMsg", "080012030a0141", false, nullptr,
		nullptr},
	{"required sub-message present", "InnerLogoutReqMsg", "0a050a0010c37912024142", true,
		"server_outer_addr { ip: \"\" port: 15555 } mac: \"AB\"", nullptr},
	{"repeated entries keep wire order", "QueryOnlineRspMsg",
		"0800 120a 0a0141 12050a01311001 120c 0a0142 12050a01321002 1805", true,
		"result: 0 online { mac: \"A\" addr { ip: \"1\" port: 1 } } "
		"online { mac: \"B\" addr { ip: \"2\" port: 2 } net_type: SymmetricNat }",
		nullptr},
	{"no repeated entry", "QueryOnlineRspMsg", "0801", true, "result: 1", nullptr},
	{"one repeated entry lacks its mac", "QueryOnlineRspMsg", "0800 120a 0a0141 12050a01311001 1207 12050a01321002",
		false, nullptr, nullptr},
	{"enum value out of range is kept as an unknown field", "GOnline", "0a0141 12050a01311001 1809", true,
		"mac: \"A\" addr { ip: \"1\" port: 1 } 3: 9", nullptr},
	{"negative enum value is kept sign-extended", "LoginReqMsg", "0a0141 10ffffffffffffffffff01", true,
		"mac: \"A\" 2: 18446744073709551615", nullptr},
	{"out-of-range required enum leaves it unset", "DetectReqMsg", "0800", false, nullptr, nullptr},
	{"the one value never sent is still a value", "DetectReqMsg", "0803", true,
		"decect_type: FullConeAssistDetect", nullptr},
	{"unknown field number is kept", "HeartbeatRspMsg", "0a03616263 7801", true, "prompt: \"abc\" 15: 1",
		nullptr},
	{"unknown group is kept", "HeartbeatRspMsg", "0a0141 7b 0801 7c", true, "prompt: \"A\" 15 { 1: 1 }",
		nullptr},
	{"known number with another wire type is unknown", "LogoutRspMsg", "0a0100", false, nullptr, nullptr},
	{"a repeated singular field keeps its last value", "LoginRspMsg", "0801 0805", true, "result: 5", "0805"},
	{"a repeated message field is merged", "LoginRspMsg", "0800 12030a0141 120310c379", true,
		"result: 0 outer_addr { ip: \"A\" port: 15555 }", "080012060a014110c379"},
	{"fields in descending order", "LoginRspMsg", "12050a0010c379 0800", true,
		"result: 0 outer_addr { ip: \"\" port: 15555 }", "080012050a0010c379"},
	{"a zero byte where a key belongs", "HeartbeatRspMsg", "0a0141 00", false, nullptr, nullptr},
	{"a varint running past the end", "LoginRspMsg", "08ff", false, nullptr, nullptr},
	{"a length running past the end", "HeartbeatRspMsg", "0a0541", false, nullptr, nullptr},
	{"a length running past its sub-message", "LoginRspMsg", "0800 1203 0a0541414141 4110c379", false,
		nullptr, nullptr},
	{"wire type 6 does not exist", "HeartbeatRspMsg", "0a0141 7e", false, nullptr, nullptr},
	{"an end-group key ends the parse early", "HeartbeatRspMsg", "0a0141 7c", false, nullptr, nullptr},
	{"every field of the largest request", "InviteReqMsg",
		"0a0141 120b0a07312e322e332e341001 1a0142 220b0a07352e362e372e381002 2a0e0a08392e392e392e323110ffff03",
		true,
		"caller_mac: \"A\" caller_inter_addr { ip: \"1.2.3.4\" port: 1 } called_mac: \"B\" "
		"called_outer_addr { ip: \"5.6.7.8\" port: 2 } caller_outer_addr { ip: \"9.9.9.21\" port: 65535 }",
		nullptr},
};

} // namespace

TEST(NatMessageTest, DecodeOutcomes)
{
	for (const DecodeCase& c : kDecodeCases) {
		SCOPED_TRACE(c.what);
		std::unique_ptr<google::protobuf::Message> msg = nattest::NewMessage(c.type);
		ASSERT_NE(msg, nullptr) << c.type;
		const Bytes body = FromHex(c.body);
		// Parsing also returns false for well-formed bytes that lack a required field, at the top
		// or in a sub-message.
		const bool decoded = msg->ParseFromArray(body.data(), int(body.size()));
		EXPECT_EQ(decoded, c.decodes);
		// A wrong verdict has been reported by now; going on would compare against null texts or a
		// half-filled message.
		if (!decoded || !c.decodes) continue;
		EXPECT_EQ(msg->ShortDebugString(), c.fields);
		// The expected text passes through FromHex and Hex to lose its spaces before the
		// comparison.
		EXPECT_EQ(Hex(msg->SerializeAsString()), Hex(FromHex(c.reencoded ? c.reencoded : c.body)));
	}
}

TEST(NatMessageTest, DecodeOutcomesAgreeWithPython)
{
	NAT_REQUIRE_PYTHON();
	for (const DecodeCase& c : kDecodeCases) {
		SCOPED_TRACE(c.what);
		// The request is one line of three words: the command, the message type and the body in
		// the peer's hex form.
		const std::vector<std::string> answer =
			nattest::Words(PythonPeer::Shared().Call(std::string("decode ") + c.type + " " + PeerHex(FromHex(c.body))));
		ASSERT_FALSE(answer.empty());
		EXPECT_EQ(answer[0], c.decodes ? "ok" : "fail");
		// The bytes are compared only when a second word came with the verdict; otherwise the
		// verdict alone counts.
		if (c.decodes && answer.size() == 2) {
			EXPECT_EQ(nattest::FromPeerHex(answer[1]), FromHex(c.reencoded ? c.reencoded : c.body));
		}
	}
}

TEST(NatMessageTest, StringsCarryAnyBytesBothWays)
{
	// The explicit length 9 keeps the zero byte in third place and what follows it: four raw
	// bytes, a space and four letters.
	const std::string raw("\xff\xfe\x00\x80 text", 9);
	NatProtocol::ConnectionReqMsg msg;
	msg.set_caller_mac(raw);
	msg.set_called_mac(std::string(1, '\0'));
	// c3 opens a two-byte UTF-8 sequence that 28 can't continue, so this text is invalid UTF-8 and
	// must still pass unchanged.
	msg.set_prompt("\xc3\x28");
	const std::string encoded = Encode(msg);
	EXPECT_EQ(Hex(encoded), "0a09fffe008020746578741201001a02c328");

	NatProtocol::ConnectionReqMsg back;
	ASSERT_TRUE(back.ParseFromString(encoded));
	EXPECT_EQ(back.caller_mac(), raw);
	EXPECT_EQ(back.called_mac(), std::string(1, '\0'));
	EXPECT_EQ(back.prompt(), "\xc3\x28");
}

TEST(NatMessageTest, CopyingReplacesTheTargetAndSelfCopyKeepsIt)
{
	NatProtocol::InnerLoginReqMsg source;
	source.mutable_server_outer_addr()->set_ip("10.0.0.1");
	source.mutable_server_outer_addr()->set_port(15555);
	source.set_mac("0123456789AB");

	NatProtocol::InnerLoginReqMsg target;
	// Set only in the target: assignment must clear it, whereas a merge would leave it standing.
	target.set_net_type(NatProtocol::SymmetricNat);
	target = source;
	EXPECT_FALSE(target.has_net_type());
	EXPECT_EQ(Encode(target), Encode(source));

	// Assigns the message to itself through a reference. A copy that cleared its target before
	// reading the source would leave it empty here.
	const NatProtocol::InnerLoginReqMsg& same = target;
	target = same;
	EXPECT_EQ(Encode(target), Encode(source));
}
