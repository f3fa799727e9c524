/*
 * Turns messages into one-line log texts by repeated formatting. Each MsgText formats the leading
 * fields first, then, for an optional field that is present, formats the text so far together with
 * the new part into a fresh string. AddrText handles addresses, and strings from a message pass
 * through LogText before they reach FormatText. They are passed as arguments and never as the
 * format, so a percent sign in them is printed as it stands.
 */
#include "NatMsgText.h"

#include "NatLog.h"

#include <cstdarg>
#include <cstdio>

std::string FormatText(const char* format, ...)
{
	char buffer[1024];
	va_list args;
	va_start(args, format);
	// Writes at most 1023 characters and the closing zero, so a long result is cut rather than
	// overrunning the buffer.
	std::vsnprintf(buffer, sizeof(buffer), format, args);
	va_end(args);
	// The return type makes a std::string copy here, before the local buffer goes.
	return buffer;
}

std::string AddrText(const NatProtocol::GHostAddr& addr)
{
	// LogText also turns zero bytes into '?', so c_str() can't end the ip early. The temporary
	// string lives until the call returns, which keeps its pointer valid.
	return FormatText("%s-%lu", LogText(addr.ip()).c_str(), (unsigned long)addr.port());
}

std::string MsgText(const NatProtocol::DetectReqMsg& msg)
{
	std::string text = FormatText("detect_type:%lu", (unsigned long)msg.decect_type());
	// Reading the old text while assigning to it is fine: FormatText has finished its own copy
	// before the assignment happens.
	if (msg.has_outer_addr())
		text = FormatText("%s, outer_addr:%s", text.c_str(), AddrText(msg.outer_addr()).c_str());
	return text;
}

std::string MsgText(const NatProtocol::DetectRspMsg& msg)
{
	// Without an address there is nothing to show, and the text is empty.
	return msg.has_outer_addr() ? FormatText("outer_addr:%s", AddrText(msg.outer_addr()).c_str()) : std::string();
}

std::string MsgText(const NatProtocol::InnerLoginReqMsg& msg)
{
	std::string text = FormatText("server_outer_addr:%s, mac:%s", AddrText(msg.server_outer_addr()).c_str(),
		LogText(msg.mac()).c_str());
	if (msg.has_net_type())
		text = FormatText("%s, net_type:%d", text.c_str(), int(msg.net_type()));
	return text;
}

std::string MsgText(const NatProtocol::LoginReqMsg& msg)
{
	std::string text = FormatText("mac:%s", LogText(msg.mac()).c_str());
	if (msg.has_net_type())
		text = FormatText("%s, net_type:%d", text.c_str(), int(msg.net_type()));
	return text;
}

std::string MsgText(const NatProtocol::LoginRspMsg& msg)
{
	// The cast matches %lu whatever integer width the generated accessor returns; varargs would
	// not convert it.
	std::string text = FormatText("result:%lu", (unsigned long)msg.result());
	if (msg.has_outer_addr())
		text = FormatText("%s, outer_addr:%s", text.c_str(), AddrText(msg.outer_addr()).c_str());
	return text;
}

std::string MsgText(const NatProtocol::InnerLogoutReqMsg& msg)
{
	return FormatText("mac:%s", LogText(msg.mac()).c_str());
}

std::string MsgText(const NatProtocol::LogoutReqMsg& msg)
{
	return FormatText("mac:%s", LogText(msg.mac()).c_str());
}

std::string MsgText(const NatProtocol::LogoutRspMsg& msg)
{
	return FormatText("result:%lu", (unsigned long)msg.result());
}

std::string MsgText(const NatProtocol::HeartbeatReqMsg& msg)
{
	std::string text = FormatText("mac:%s, prompt:%s", LogText(msg.mac()).c_str(), LogText(msg.prompt()).c_str());
	if (msg.has_net_type())
		text = FormatText("%s, net_type:%d", text.c_str(), int(msg.net_type()));
	return text;
}

std::string MsgText(const NatProtocol::HeartbeatRspMsg& msg)
{
	return FormatText("prompt:%s", LogText(msg.prompt()).c_str());
}

std::string MsgText(const NatProtocol::TryConnectionMsg& msg)
{
	return FormatText("prompt:%s", LogText(msg.prompt()).c_str());
}

std::string MsgText(const NatProtocol::ConnectionRspMsg& msg)
{
	return FormatText("prompt:%s", LogText(msg.prompt()).c_str());
}

std::string MsgText(const NatProtocol::PeerHeartbeatRspMsg& msg)
{
	return FormatText("prompt:%s", LogText(msg.prompt()).c_str());
}

std::string MsgText(const NatProtocol::InnerInviteReqMsg& msg)
{
	// These fields are read without a presence test; an unset one shows its protobuf default. The
	// four cleaned strings take at most 67 characters each (64 and the dots), 268 together, so
	// with labels and ports the text stays well below 1024.
	return FormatText("server_outer_addr:%s, caller_mac:%s, caller_inter_addr:%s, called_outer_addr:%s",
		AddrText(msg.server_outer_addr()).c_str(), LogText(msg.caller_mac()).c_str(),
		AddrText(msg.caller_inter_addr()).c_str(), AddrText(msg.called_outer_addr()).c_str());
}

std::string MsgText(const NatProtocol::InviteReqMsg& msg)
{
	std::string text =
		FormatText("caller_mac:%s, caller_inter_addr:%s, called_outer_addr:%s", LogText(msg.caller_mac()).c_str(),
			AddrText(msg.caller_inter_addr()).c_str(), AddrText(msg.called_outer_addr()).c_str());
	// Tested because this address is optional: a request without it is logged with the three
	// leading fields alone.
	if (msg.has_caller_outer_addr()) {
		text = FormatText("%s, caller_outer_addr:%s", text.c_str(), AddrText(msg.caller_outer_addr()).c_str());
	}
	return text;
}

std::string MsgText(const NatProtocol::InviteRspMsg& msg)
{
	std::string text = FormatText("result:%lu", (unsigned long)msg.result());
	// The two addresses are tested independently, so a response may show both, either one or just
	// the result.
	if (msg.has_called_inter_addr()) {
		text = FormatText("%s, called_inter_addr:%s", text.c_str(), AddrText(msg.called_inter_addr()).c_str());
	}
	if (msg.has_called_outer_addr()) {
		// Ip and port get labels of their own here instead of the AddrText form, so a log search
		// for called_outer_addr won't find this response.
		text = FormatText("%s, called_outer_ip:%s, called_outer_port:%lu", text.c_str(),
			LogText(msg.called_outer_addr().ip()).c_str(), (unsigned long)msg.called_outer_addr().port());
	}
	return text;
}

std::string MsgText(const NatProtocol::ConnectionReqMsg& msg)
{
	return FormatText("caller_mac:%s, called_mac:%s, prompt:%s", LogText(msg.caller_mac()).c_str(),
		LogText(msg.called_mac()).c_str(), LogText(msg.prompt()).c_str());
}

std::string MsgText(const NatProtocol::PeerHeartbeatReqMsg& msg)
{
	return FormatText("caller_mac:%s, called_mac:%s, prompt:%s", LogText(msg.caller_mac()).c_str(),
		LogText(msg.called_mac()).c_str(), LogText(msg.prompt()).c_str());
}
