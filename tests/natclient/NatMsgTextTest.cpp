// The log texts of the NAT messages: optional fields appear only when
// present, and what came from the wire can neither break a log line nor
// make it long.

#include "NatMsgText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds messages, some with hostile texts, and checks the log line that MsgText makes of them, by
// exact match for ordinary values and by length and forbidden characters for the rest. Addr
// supplies a complete address for the nested fields, and the last test checks the formatter's own
// limit.
NatProtocol::GHostAddr Addr(const std::string& ip, uint32_t port)
{
	NatProtocol::GHostAddr addr;
	addr.set_ip(ip);
	addr.set_port(port);
	return addr;
}

TEST(NatMsgTextTest, OptionalFieldsOnlyWhenPresent)
{
	NatProtocol::LoginRspMsg login;
	login.set_result(0);
	EXPECT_EQ(MsgText(login), "result:0");
	*login.mutable_outer_addr() = Addr("198.51.100.7", 40000);
	// Here the address is one item with a hyphen before the port; the invite reply below prints ip
	// and port as two items.
	EXPECT_EQ(MsgText(login), "result:0, outer_addr:198.51.100.7-40000");

	NatProtocol::HeartbeatReqMsg beat;
	beat.set_mac("02005E100001");
	beat.set_prompt("Heartbeat Resquest");
	EXPECT_EQ(MsgText(beat), "mac:02005E100001, prompt:Heartbeat Resquest");
	beat.set_net_type(NatProtocol::FullConeNat);
	// The enum is logged as its number, not its name.
	EXPECT_EQ(MsgText(beat), "mac:02005E100001, prompt:Heartbeat Resquest, net_type:2");

	NatProtocol::InviteRspMsg invite;
	invite.set_result(1);
	*invite.mutable_called_outer_addr() = Addr("203.0.113.9", 50000);
	EXPECT_EQ(MsgText(invite), "result:1, called_outer_ip:203.0.113.9, called_outer_port:50000");

	NatProtocol::DetectRspMsg detect;
	// With no field present there is neither a label nor a separator.
	EXPECT_EQ(MsgText(detect), "");
}

TEST(NatMsgTextTest, WireTextsAreCutAndCleaned)
{
	NatProtocol::ConnectionReqMsg msg;
	msg.set_caller_mac("AA\nforged record");
	msg.set_called_mac(std::string(5000, 'x'));
	msg.set_prompt("p");
	const std::string text = MsgText(msg);
	EXPECT_EQ(text.find('\n'), std::string::npos);
	// The line feed becomes a question mark and the text after it stays, so the record remains on
	// one line.
	EXPECT_NE(text.find("caller_mac:AA?forged record"), std::string::npos) << text;
	EXPECT_LT(text.size(), 200u) << "each wire text is cut short";

	// An address from the wire too.
	NatProtocol::LoginRspMsg login;
	login.set_result(0);
	*login.mutable_outer_addr() = Addr(std::string(3000, '1') + "\r", 1);
	EXPECT_LT(MsgText(login).size(), 200u);
	EXPECT_EQ(MsgText(login).find('\r'), std::string::npos);
}

TEST(NatMsgTextTest, FormatTextCutsAtItsBuffer)
{
	const std::string big(4000, 'y');
	// 1023 characters are what a 1024-byte buffer holds beside its terminating zero; the rest is
	// dropped without an error.
	EXPECT_EQ(FormatText("%s", big.c_str()).size(), 1023u);
}

} // namespace
