/*
 * Pins the exact text that Base64EncodeArmoured gives, line feeds included. One table varies the
 * input length to show where line feeds fall, the other picks bytes that reach chosen characters
 * of the alphabet.
 */
#include "encryption/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Repeat(const std::string& piece, size_t times)
{
	std::string out;
	for (size_t i = 0; i < times; ++i) {
		out += piece;
	}
	return out;
}

std::string Encode(const std::string& input)
{
	const wxString text =
		Base64EncodeArmoured(uint32(input.size()), reinterpret_cast<const byte*>(input.data()));
	return std::string(text.utf8_str());
}

} // namespace

TEST(Base64, LineFeedsFollowFullLinesAndPaddedGroups)
{
	// "abc" encodes as "YWJj", so the layout of each text is easy to read.
	const std::string line = Repeat("YWJj", 18) + "\n";
	// 54 bytes fill a line of 72 characters. At 57 bytes the second line ends in a whole group, so
	// no line feed closes it.
	struct Case {
		std::string input;
		std::string expected;
	} cases[] = {
		{"", ""},
		{"a", "YQ==\n"},
		{"ab", "YWI=\n"},
		{"abc", "YWJj"},
		{Repeat("abc", 17) + "ab", Repeat("YWJj", 17) + "YWI=\n"},
		{Repeat("abc", 18), line},
		{Repeat("abc", 18) + "a", line + "YQ==\n"},
		{Repeat("abc", 18) + "ab", line + "YWI=\n"},
		{Repeat("abc", 19), line + "YWJj"},
		{Repeat("abc", 36), line + line},
		{Repeat("abc", 36) + "ab", line + line + "YWI=\n"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.input.size());
		EXPECT_EQ(Encode(c.input), c.expected);
	}
}

TEST(Base64, UsesTheStandardAlphabet)
{
	// Inputs with a zero byte carry an explicit length. The bytes 00 10 83 split into the six-bit
	// values 0, 1, 2, 3, hence "ABCD".
	struct Case {
		std::string input;
		const char* expected;
	} cases[] = {
		{std::string("\x00\x10\x83", 3), "ABCD"},
		{"\xFB\xEF\xBE", "++++"},
		{"\xFF\xFF\xFF", "////"},
		{"\xFF", "/w==\n"},
		{"user:secret", "dXNlcjpzZWNyZXQ=\n"},
		{std::string("\x00", 1), "AA==\n"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.expected);
		EXPECT_EQ(Encode(c.input), c.expected);
	}
}
