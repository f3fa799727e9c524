#ifndef NAT_SRC_NATMSGTEXT_H
#define NAT_SRC_NATMSGTEXT_H

// The NAT client's log texts of its messages: one MsgText per message class
// turns a message into a short text, built in a 1024-byte buffer. The first
// part is always there; each further one only when its optional field is
// present. Every text that came from the wire is cut short and cleaned
// (LogText), so a message can neither flood nor forge a log record.

#include "NatProtocol.pb.h"

#include <string>

// printf into a 1024-byte buffer; a longer result is cut.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// An address as "<ip>-<port>".
std::string AddrText(const NatProtocol::GHostAddr& addr);

std::string MsgText(const NatProtocol::DetectReqMsg& msg);
std::string MsgText(const NatProtocol::DetectRspMsg& msg);
std::string MsgText(const NatProtocol::InnerLoginReqMsg& msg);
std::string MsgText(const NatProtocol::LoginReqMsg& msg);
std::string MsgText(const NatProtocol::LoginRspMsg& msg);
std::string MsgText(const NatProtocol::InnerLogoutReqMsg& msg);
std::string MsgText(const NatProtocol::LogoutReqMsg& msg);
std::string MsgText(const NatProtocol::LogoutRspMsg& msg);
std::string MsgText(const NatProtocol::HeartbeatReqMsg& msg);
std::string MsgText(const NatProtocol::HeartbeatRspMsg& msg);
std::string MsgText(const NatProtocol::TryConnectionMsg& msg);
std::string MsgText(const NatProtocol::ConnectionRspMsg& msg);
std::string MsgText(const NatProtocol::PeerHeartbeatRspMsg& msg);
std::string MsgText(const NatProtocol::InnerInviteReqMsg& msg);
std::string MsgText(const NatProtocol::InviteReqMsg& msg);
std::string MsgText(const NatProtocol::InviteRspMsg& msg);
std::string MsgText(const NatProtocol::ConnectionReqMsg& msg);
std::string MsgText(const NatProtocol::PeerHeartbeatReqMsg& msg);

#endif
