/*
 * Builds the inputs and expected values of proxy tests: enabled settings that point at the
 * loopback host, IPv4 addresses from dotted text, and byte vectors from integer lists or strings.
 */
#ifndef TESTS_KADSUPPORT_PROXYTESTSUPPORT_H
#define TESTS_KADSUPPORT_PROXYTESTSUPPORT_H

// Small helpers shared by the proxy tests.

#include "defines/Types.h"
#include "sockets/KadIPV4Address.h"
#include "sockets/ProxySettings.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace kadtest {

inline CProxySettings ProxyAt(int type, uint16 port)
{
	CProxySettings settings;
	settings.m_enabled = true;
	settings.m_type = type;
	settings.m_host = wxT("127.0.0.1");
	settings.m_port = port;
	return settings;
}

inline CKadIPV4Address Ipv4(const char* dotted, uint16 port)
{
	CKadIPV4Address address;
	address.Hostname(wxString::FromUTF8(dotted));
	address.Service(port);
	return address;
}

// Takes int values so that literals such as 0xE4 need no cast; each is narrowed to a byte.
inline std::vector<byte> B(std::initializer_list<int> values)
{
	std::vector<byte> out;
	for (int v : values) {
		out.push_back(byte(v));
	}
	return out;
}

// The first vector is taken by value, so the caller's copy stays unchanged and passing the same
// vector twice works.
inline std::vector<byte> Concat(std::vector<byte> a, const std::vector<byte>& b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

inline std::vector<byte> Text(const std::string& text)
{
	return std::vector<byte>(text.begin(), text.end());
}

inline std::string AsText(const std::vector<byte>& bytes)
{
	return std::string(bytes.begin(), bytes.end());
}

} // namespace kadtest

#endif
