/*
 * Converts addresses between wire and client form; strnlen bounds the read even without a
 * terminating zero.
 */
#include "NatAddr.h"

#include <cstring>

HostAddr HostAddrFromMsg(const NatProtocol::GHostAddr& addr)
{
	HostAddr out;
	CopyHostAddr(&out, addr.ip().data(), addr.ip().size(), addr.port());
	return out;
}

void HostAddrToMsg(const HostAddr& addr, NatProtocol::GHostAddr* out)
{
	out->set_ip(std::string(addr.ip, strnlen(addr.ip, HOST_ADDR_IP_SIZE)));
	out->set_port(addr.port);
}
