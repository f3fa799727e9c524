/*
 * Tests the conversion between dotted text and 32-bit addresses, and the sorting of addresses into
 * routable and private ones. Addresses are held in network byte order, which Ip builds from four
 * octets. The range tests go through ParseDottedIP, so a parser failure stops them before any
 * address is judged.
 */
#include "utils/NetworkFunctions.h"

#include <gtest/gtest.h>

namespace {

// Network byte order: the first octet in the lowest byte.
constexpr uint32 Ip(uint32 a, uint32 b, uint32 c, uint32 d)
{
	// Ip(1, 2, 3, 4) gives 0x04030201. Octets are not masked, so each must be at most 255.
	return a | (b << 8) | (c << 16) | (d << 24);
}

} // namespace

TEST(DottedIP, Parse)
{
	// No valid case expects this value, so a parser that writes to its output before failing is
	// caught.
	const uint32 untouched = 0xDEADBEEF;
	const struct {
		const wchar_t* text;
		bool ok;
		uint32 expected;
	} cases[] = {
		{L"1.2.3.4", true, Ip(1, 2, 3, 4)},
		{L"  1.2.3.4\t\n", true, Ip(1, 2, 3, 4)},
		{L"0.0.0.0", true, 0},
		{L"255.255.255.255", true, 0xFFFFFFFF},
		{L"192.168.0.10", true, Ip(192, 168, 0, 10)},
		// Leading zeros are decimal, however many.
		{L"010.0.0.1", true, Ip(10, 0, 0, 1)},
		{L"0000000255.001.02.0", true, Ip(255, 1, 2, 0)},
		{L"", false, 0},
		{L"   ", false, 0},
		{L"1.2.3", false, 0},
		{L"1.2.3.4.", false, 0},
		{L"1.2.3.4.5", false, 0},
		{L"1.2.3.4.5.6", false, 0},
		{L"1..2.3", false, 0},
		{L".1.2.3", false, 0},
		{L"1.2.3.", false, 0},
		{L"256.1.1.1", false, 0},
		{L"1.1.1.256", false, 0},
		{L"1.1.1.2560", false, 0},
		{L"1.300.1.1", false, 0},
		{L"1.2 .3.4", false, 0},
		{L"1.2.3.4x", false, 0},
		{L"-1.2.3.4", false, 0},
		{L"+1.2.3.4", false, 0},
		{L"a.b.c.d", false, 0},
		{L"\xFF11.2.3.4", false, 0}, // full-width digit one
		{L"1,2,3,4", false, 0},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(wxString(c.text));
		uint32 ip = untouched;
		EXPECT_EQ(ParseDottedIP(c.text, ip), c.ok);
		EXPECT_EQ(ip, c.ok ? c.expected : untouched);
	}
}

TEST(DottedIP, FormatFirstOctetFirst)
{
	// The literal 0x0100007F pins the byte order without help from Ip: its lowest byte, 0x7F, is
	// the leading 127.
	const struct {
		uint32 ip;
		const wchar_t* text;
	} cases[] = {
		{0x0100007F, L"127.0.0.1"},
		{0, L"0.0.0.0"},
		{0xFFFFFFFF, L"255.255.255.255"},
		{Ip(192, 168, 0, 10), L"192.168.0.10"},
		{Ip(1, 20, 100, 9), L"1.20.100.9"},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(Uint32ToDottedIP(c.ip), wxString(c.text));
		uint32 back = 0;
		EXPECT_TRUE(ParseDottedIP(Uint32ToDottedIP(c.ip), back));
		EXPECT_EQ(back, c.ip);
	}
}

TEST(ReservedRanges, RoutableAndPrivate)
{
	const struct {
		const wchar_t* address;
		bool routable;          // with LAN addresses allowed
		bool routableFiltered;  // with LAN addresses refused
		bool isPrivate;
	} cases[] = {
		{L"8.8.8.8", true, true, false},
		{L"192.168.1.1", true, false, true},
		{L"192.167.255.255", true, true, false},
		{L"10.1.2.3", true, false, true},
		{L"9.255.255.255", true, true, false},
		{L"11.0.0.0", true, true, false},
		{L"172.16.0.1", true, false, true},
		{L"172.31.255.255", true, false, true},
		{L"172.32.0.1", true, true, false},
		{L"172.15.255.255", true, true, false},
		{L"127.0.0.1", false, false, false},
		{L"0.1.2.3", false, false, false},
		{L"169.254.1.1", false, false, false},
		{L"192.0.0.1", false, false, false},
		{L"192.0.1.1", true, true, false},
		{L"192.0.2.5", false, false, false},
		{L"192.88.99.1", false, false, false},
		{L"192.88.98.1", true, true, false},
		{L"198.18.0.1", false, false, false},
		{L"198.19.255.255", false, false, false},
		{L"198.20.0.0", true, true, false},
		{L"224.0.0.1", false, false, false},
		{L"239.255.255.255", false, false, false},
		{L"240.0.0.1", false, false, false},
		{L"255.255.255.255", false, false, false},
		{L"223.255.254.1", true, true, false},
		// Long since given out to public networks.
		{L"39.1.1.1", true, true, false},
		{L"128.0.1.1", true, true, false},
		{L"191.255.1.1", true, true, false},
		{L"223.255.255.1", true, true, false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(wxString(c.address));
		uint32 ip = 0;
		ASSERT_TRUE(ParseDottedIP(c.address, ip));
		// The first argument switches the LAN filter: false lets private addresses through, true
		// refuses them.
		EXPECT_EQ(IsRoutableIP(false, ip), c.routable);
		EXPECT_EQ(IsRoutableIP(true, ip), c.routableFiltered);
		EXPECT_EQ(IsPrivateIP(ip), c.isPrivate);
	}
}
