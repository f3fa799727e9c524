#ifndef NAT_SRC_NATPACKETS_H
#define NAT_SRC_NATPACKETS_H

// The packet classes of the NAT protocol: one per message the client uses,
// each fixing the message's type number in the frame and the event under
// which a packet of the class enters the NAT handler's state machine. Every
// packet built here carries 1 in all three flag bytes.
//
// An Inner class carries one of the client's own requests into the machine
// and is never packed; it shares its type number with the wire request built
// from it.

#include "FsmManager.h"
#include "GooglePacket.h"
#include "NatProtocol.pb.h"

#include <cstdint>
#include <new>

// Message type numbers of the frame header.
enum NatMsgType : uint32_t {
	MSG_TYPE_DETECT_REQ = 0x0101,
	MSG_TYPE_DETECT_RSP = 0x0102,
	MSG_TYPE_HEARTBEAT_REQ = 0x0201,
	MSG_TYPE_HEARTBEAT_RSP = 0x0202,
	MSG_TYPE_PEER_HEARTBEAT_REQ = 0x0203,
	MSG_TYPE_PEER_HEARTBEAT_RSP = 0x0204,
	MSG_TYPE_LOGIN_REQ = 0x1001,
	MSG_TYPE_LOGIN_RSP = 0x1002,
	MSG_TYPE_LOGOUT_REQ = 0x1003,
	MSG_TYPE_LOGOUT_RSP = 0x1004,
	MSG_TYPE_INVITE_REQ = 0x1005,
	MSG_TYPE_INVITE_RSP = 0x1006,
	MSG_TYPE_TRY_CONNECTION = 0x1007,
	MSG_TYPE_CONNECTION_REQ = 0x1009,
	MSG_TYPE_CONNECTION_RSP = 0x100A,
	MSG_TYPE_QUERY_ONLINE_REQ = 0x1101,
	MSG_TYPE_QUERY_ONLINE_RSP = 0x1102,
};

// Events of the NAT handler's state machine (its message ids).
enum NatSdkEvent : uint32_t {
	NO_NAT_SDK_EVENT = 0, // a packet that is never posted
	INNER_LOGIN_REQ_MSG = 257,
	LOGIN_RSP_MSG = 258,
	INNER_LOGOUT_REQ_MSG = 259,
	LOGOUT_RSP_MSG = 260,
	HEARTBEAT_RSP_MSG = 261,
	INNER_INVITE_REQ_MSG = 262,
	INVITE_RSP_MSG = 263,
	TRY_CONNECTION_MSG = 264,
	CONNECTION_RSP_MSG = 265,
	PEER_HEARTBEAT_RSP_MSG = 266,
	INNER_QUERY_ONLINE_REQ_MSG = 267,
	QUERY_ONLINE_RSP_MSG = 268,
	INVITE_REQ_MSG = 289,
	CONNECTION_REQ_MSG = 290,
	PEER_HEARTBEAT_REQ_MSG = 291,
};

// The machine packets are posted to: the NAT handler's, which names it once
// its machine runs. While it is 0 every post fails.
void SetNatSdkFsmId(FsmId id);
FsmId GetNatSdkFsmId();

// The message for `event` that carries `context` (its addresses, transaction
// id and packet), built by the NatSdkBuilder for the NAT handler's machine.
void BuildNatSdkFsmMsg(uint32_t event, PacketContext* context, FsmMsgHead** msg);

template <class Self, class Msg, uint32_t Type, uint32_t Event>
class NatPacket : public GooglePacket<Msg> {
public:
	NatPacket() : GooglePacket<Msg>(Type, 1, 1) {}

	Packet* Clone() override { return new (std::nothrow) Self; }

	void BuildFsmMsg(PacketContext* context, FsmMsgHead** msg) override
	{
		if (Event != NO_NAT_SDK_EVENT && context) BuildNatSdkFsmMsg(Event, context, msg);
	}
};

class GDetectReqMsg final
	: public NatPacket<GDetectReqMsg, NatProtocol::DetectReqMsg, MSG_TYPE_DETECT_REQ, NO_NAT_SDK_EVENT> {};
class GDetectRspMsg final
	: public NatPacket<GDetectRspMsg, NatProtocol::DetectRspMsg, MSG_TYPE_DETECT_RSP, NO_NAT_SDK_EVENT> {};
class GHeartbeatReqMsg final
	: public NatPacket<GHeartbeatReqMsg, NatProtocol::HeartbeatReqMsg, MSG_TYPE_HEARTBEAT_REQ, NO_NAT_SDK_EVENT> {};
class GHeartbeatRspMsg final
	: public NatPacket<GHeartbeatRspMsg, NatProtocol::HeartbeatRspMsg, MSG_TYPE_HEARTBEAT_RSP, HEARTBEAT_RSP_MSG> {};
class GPeerHeartbeatReqMsg final
	: public NatPacket<GPeerHeartbeatReqMsg, NatProtocol::PeerHeartbeatReqMsg, MSG_TYPE_PEER_HEARTBEAT_REQ, PEER_HEARTBEAT_REQ_MSG> {};
class GPeerHeartbeatRspMsg final
	: public NatPacket<GPeerHeartbeatRspMsg, NatProtocol::PeerHeartbeatRspMsg, MSG_TYPE_PEER_HEARTBEAT_RSP, PEER_HEARTBEAT_RSP_MSG> {};
class GInnerLoginReqMsg final
	: public NatPacket<GInnerLoginReqMsg, NatProtocol::InnerLoginReqMsg, MSG_TYPE_LOGIN_REQ, INNER_LOGIN_REQ_MSG> {};
class GLoginReqMsg final
	: public NatPacket<GLoginReqMsg, NatProtocol::LoginReqMsg, MSG_TYPE_LOGIN_REQ, NO_NAT_SDK_EVENT> {};
class GLoginRspMsg final
	: public NatPacket<GLoginRspMsg, NatProtocol::LoginRspMsg, MSG_TYPE_LOGIN_RSP, LOGIN_RSP_MSG> {};
class GInnerLogoutReqMsg final
	: public NatPacket<GInnerLogoutReqMsg, NatProtocol::InnerLogoutReqMsg, MSG_TYPE_LOGOUT_REQ, INNER_LOGOUT_REQ_MSG> {};
class GLogoutReqMsg final
	: public NatPacket<GLogoutReqMsg, NatProtocol::LogoutReqMsg, MSG_TYPE_LOGOUT_REQ, NO_NAT_SDK_EVENT> {};
class GLogoutRspMsg final
	: public NatPacket<GLogoutRspMsg, NatProtocol::LogoutRspMsg, MSG_TYPE_LOGOUT_RSP, LOGOUT_RSP_MSG> {};
class GInnerInviteReqMsg final
	: public NatPacket<GInnerInviteReqMsg, NatProtocol::InnerInviteReqMsg, MSG_TYPE_INVITE_REQ, INNER_INVITE_REQ_MSG> {};
class GInviteReqMsg final
	: public NatPacket<GInviteReqMsg, NatProtocol::InviteReqMsg, MSG_TYPE_INVITE_REQ, INVITE_REQ_MSG> {};
class GInviteRspMsg final
	: public NatPacket<GInviteRspMsg, NatProtocol::InviteRspMsg, MSG_TYPE_INVITE_RSP, INVITE_RSP_MSG> {};
class GTryConnectionMsg final
	: public NatPacket<GTryConnectionMsg, NatProtocol::TryConnectionMsg, MSG_TYPE_TRY_CONNECTION, TRY_CONNECTION_MSG> {};
class GConnectionReqMsg final
	: public NatPacket<GConnectionReqMsg, NatProtocol::ConnectionReqMsg, MSG_TYPE_CONNECTION_REQ, CONNECTION_REQ_MSG> {};
class GConnectionRspMsg final
	: public NatPacket<GConnectionRspMsg, NatProtocol::ConnectionRspMsg, MSG_TYPE_CONNECTION_RSP, CONNECTION_RSP_MSG> {};
class GInnerQueryOnlineReqMsg final
	: public NatPacket<GInnerQueryOnlineReqMsg, NatProtocol::InnerQueryOnlineReqMsg, MSG_TYPE_QUERY_ONLINE_REQ, INNER_QUERY_ONLINE_REQ_MSG> {};
class GQueryOnlineReqMsg final
	: public NatPacket<GQueryOnlineReqMsg, NatProtocol::QueryOnlineReqMsg, MSG_TYPE_QUERY_ONLINE_REQ, NO_NAT_SDK_EVENT> {};
class GQueryOnlineRspMsg final
	: public NatPacket<GQueryOnlineRspMsg, NatProtocol::QueryOnlineRspMsg, MSG_TYPE_QUERY_ONLINE_RSP, QUERY_ONLINE_RSP_MSG> {};

#endif
