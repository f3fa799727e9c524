/*
 * Checks how the first usable hardware address is picked from a list, first with made-up lists and
 * then on the machine that runs the test. There the adapter list is compared with what the kernel
 * shows below /sys/class/net.
 */
#include "platform/MacAddress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

using platform::MacAddress;

namespace {

// Gives the lower-case colon form that the kernel's address files use, so both sides compare as
// plain strings.
std::string Text(const MacAddress& address)
{
	// Six pairs of digits and five colons are 17 characters, plus the terminating zero.
	char text[18];
	std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", address[0], address[1], address[2],
		address[3], address[4], address[5]);
	return text;
}

} // namespace

TEST(MacAddress, FirstNonZeroWins)
{
	const MacAddress zero {};
	const MacAddress a {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
	const MacAddress b {0x02, 0, 0, 0, 0, 0x01};
	const struct {
		const char* name;
		std::vector<MacAddress> addresses;
		std::optional<MacAddress> first;
	} cases[] = {
		{"no adapters", {}, std::nullopt},
		{"only zero addresses", {zero, zero}, std::nullopt},
		{"zero before a real one", {zero, a, b}, a},
		{"first real one even when a later one exists", {b, a}, b},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(platform::FirstNonZeroMac(c.addresses), c.first) << c.name;
	}
}

TEST(MacAddress, AdaptersMatchTheKernelsList)
{
	const auto addresses = platform::AdapterMacAddresses();
	ASSERT_TRUE(addresses.has_value());
	// Every address the kernel shows for an interface other than loopback.
	std::set<std::string> known;
	// With an error code the iterator does not throw when the folder can't be opened; the loop is
	// then empty.
	std::error_code error;
	for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", error)) {
		if (entry.path().filename() == "lo") {
			continue;
		}
		std::ifstream file(entry.path() / "address");
		std::string text;
		if (std::getline(file, text)) {
			// Keeps six bytes' worth of text where an interface has a longer hardware address.
			known.insert(text.substr(0, 17));
		}
	}
	for (const MacAddress& address : *addresses) {
		// An all-zero address is accepted without a match in the kernel's list.
		const bool zero = address == MacAddress {};
		EXPECT_TRUE(zero || known.count(Text(address))) << Text(address);
	}
	EXPECT_EQ(platform::FirstMacAddress(), platform::FirstNonZeroMac(*addresses));
}
