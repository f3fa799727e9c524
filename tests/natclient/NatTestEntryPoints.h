#ifndef TESTS_NATCLIENT_NATTESTENTRYPOINTS_H
#define TESTS_NATCLIENT_NATTESTENTRYPOINTS_H

// Entry points for the caller side of a peer connection and for the online
// query, which the program itself never starts: each builds the internal
// request and posts it to the NAT handler's machine, as NS_Login does for a
// login. The results come as events 4 and 3.

#include "CommonUtils.h"
#include "NatAddr.h"
#include "NatPackets.h"
#include "PacketContext.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace nattest {

template <class P> bool Post(P* request, const char* name)
{
	PacketContext context{};
	context.packet = request;
	if (request->PostToFsm(&context))
		return true;
	std::printf("%s func, call Process failure!\n", name);
	delete request;
	return false;
}

// Calls the client `calledMac` at `calledOuter` through `server`; this
// client's inner address is `inner`.
inline bool Connect(const HostAddr& server, const HostAddr& inner, const std::string& calledMac,
	const HostAddr& calledOuter, const std::string& callerMac = std::string())
{
	auto* request = new (std::nothrow) GInnerInviteReqMsg;
	if (!request) {
		std::printf("Connect func, call new failure!\n");
		return false;
	}
	uint8_t mac[MAC_LENGTH] = {};
	CommonUtils::GetLocalMac(mac);
	NatProtocol::InnerInviteReqMsg& msg = request->GetMsg();
	HostAddrToMsg(server, msg.mutable_server_outer_addr());
	msg.set_caller_mac(callerMac.empty() ? CommonUtils::MacToString(mac) : callerMac);
	HostAddrToMsg(inner, msg.mutable_caller_inter_addr());
	msg.set_called_mac(calledMac);
	HostAddrToMsg(calledOuter, msg.mutable_called_outer_addr());
	return Post(request, "Connect");
}

inline bool QueryOnline(const HostAddr& server, uint32_t page, uint32_t pageSize)
{
	auto* request = new (std::nothrow) GInnerQueryOnlineReqMsg;
	if (!request) {
		std::printf("QueryOnline func, call new failure!\n");
		return false;
	}
	HostAddrToMsg(server, request->GetMsg().mutable_server_outer_addr());
	request->GetMsg().set_current_page(page);
	request->GetMsg().set_page_size(pageSize);
	return Post(request, "QueryOnline");
}

} // namespace nattest

#endif
