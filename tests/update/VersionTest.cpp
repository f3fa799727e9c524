// Dotted versions: what parses, and how versions order.

#include "update/Version.h"

#include <gtest/gtest.h>

#include <vector>

using update::Version;

TEST(UpdateVersion, Parsing)
{
	struct Case {
		const char* text;
		std::vector<uint16_t> components; // empty: not valid
	};
	// A component must fit 16 bits, so 65535 is the largest taken and 65536 is refused. White
	// space around a number is allowed, but a sign, a leading zero or an empty component makes the
	// whole version invalid, and no components are kept.
	const Case cases[] = {
		{"1.0.0.8", {1, 0, 0, 8}},
		{"1", {1}},
		{"0", {0}},
		{"65535.0", {65535, 0}},
		{" 1.2 ", {1, 2}},
		{"1 . 2", {1, 2}},
		{"\t1.\n2", {1, 2}},
		{"", {}},
		{" ", {}},
		{"01.2", {}},
		{"1..2", {}},
		{"1.-2", {}},
		{"+1.2", {}},
		{"1.70000", {}},
		{"1.65536", {}},
		{"1.2.", {}},
		{".1", {}},
		{"1,2", {}}, // the description turns "," into "." before
		{"1.2a", {}},
		{"1. .2", {}},
		{"0x10", {}},
	};
	for (const Case& c : cases) {
		const Version version(c.text);
		EXPECT_EQ(version.Components(), c.components) << '"' << c.text << '"';
		EXPECT_EQ(version.IsValid(), !c.components.empty()) << '"' << c.text << '"';
	}
	EXPECT_FALSE(Version().IsValid());
	// The length of 4 keeps the zero byte and ".2" in the string; without it the text would end
	// after "1", which is valid.
	EXPECT_FALSE(Version(std::string("1\0.2", 4)).IsValid());
}

TEST(UpdateVersion, Order)
{
	struct Case {
		const char* a;
		const char* b;
		int order;
	};
	const Case cases[] = {
		{"1.0.0.7", "1.0.0.8", -1},
		{"1.0.0.9", "1.0.0.10", -1}, // numbers, not text
		{"1.0.0.7", "1.0.0.7", 0},
		{"1.0", "1.0.0.0", 0},
		{"1.0.0.7", "1.0.0.7.0", 0},
		{"1.0.0.7", "1.0.0.7.1", -1},
		{"2", "1.9.9.9", 1},
		{"1.10", "1.9", 1},
		{"", "0.0.1", -1}, // no components orders before any non-zero
		{"", "0.0", 0},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(Version(c.a).CompareTo(Version(c.b)), c.order) << c.a << " vs " << c.b;
		// The swapped comparison must give the opposite sign, and equal versions 0 both ways.
		EXPECT_EQ(Version(c.b).CompareTo(Version(c.a)), -c.order) << c.b << " vs " << c.a;
	}
}
