/*
 * Keeps empty addresses away from the wx base class and converts between its dotted text and the
 * numeric form.
 */
#include "sockets/KadIPV4Address.h"

#include "utils/NetworkFunctions.h"

bool CKadIPV4Address::Hostname(uint32 ip)
{
	if (ip == 0) {
		return false;
	}
	return wxIPV4address::Hostname(Uint32ToDottedIP(ip));
}

bool CKadIPV4Address::Hostname(const wxString& name)
{
	if (name.IsEmpty()) {
		return false;
	}
	return wxIPV4address::Hostname(name);
}

uint32 CKadIPV4Address::GetIP() const
{
	uint32 ip = 0;
	ParseDottedIP(IPAddress(), ip);
	return ip;
}
