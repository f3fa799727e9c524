// The keyword hash against the MD4 test suite of RFC 1320 and against MD4
// digests of UTF-8 words computed elsewhere, in value and on the wire.

#include "kademlia/Kademlia.h"

#include "files/KadMemFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using Kademlia::CKademlia;
using Kademlia::CUInt128;

namespace {

std::string Hex(const byte* data, size_t length)
{
	std::string text;
	char digits[3];
	for (size_t i = 0; i < length; ++i) {
		std::snprintf(digits, sizeof(digits), "%02x", data[i]);
		text += digits;
	}
	return text;
}

std::string DigestHex(const CUInt128& value)
{
	byte bytes[16];
	value.ToByteArray(bytes);
	return Hex(bytes, sizeof(bytes));
}

// What WriteUInt128 puts on the wire: four 32-bit words, most significant
// first, each little-endian.
std::string WireFormOf(const std::string& digestHex)
{
	std::string wire;
	for (size_t word = 0; word < 4; ++word) {
		for (size_t b = 4; b-- > 0;) {
			wire += digestHex.substr(word * 8 + b * 2, 2);
		}
	}
	return wire;
}

const struct {
	const char* utf8;
	const char* md4;
} kVectors[] = {
	// RFC 1320, appendix A.5.
	{"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
	{"a", "bde52cb31de33e46245e05fbdbd6fb24"},
	{"abc", "a448017aaf21d8525fc10ae87aa6729d"},
	{"message digest", "d9130a8164549fe818874806e1c7014b"},
	{"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
	{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4"},
	{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
		"e33b4ddc9c38f2199c3e7b164fcc0536"},
	// Words beyond ASCII hash their UTF-8 bytes.
	{"\xe4\xb8\xad\xe6\x96\x87", "223088bf7bd45a16436b15360c5fc5a0"},
	{"\xc3\xa9t\xc3\xa9", "57253b24e7d1023929ef7c14ba78b094"},
	{"star", "ecf1e963f79866ca919f9c05a8fb682c"},
};

TEST(KeywordHashTest, IsTheMD4DigestReadBigEndian)
{
	for (const auto& v : kVectors) {
		EXPECT_EQ(DigestHex(CKademlia::KeywordHash(wxString::FromUTF8(v.utf8))), v.md4) << "word \"" << v.utf8 << "\"";
	}
}

TEST(KeywordHashTest, GoesOnTheWireAsFourLittleEndianWords)
{
	for (const auto& v : kVectors) {
		CKadMemFile file;
		file.WriteUInt128(CKademlia::KeywordHash(wxString::FromUTF8(v.utf8)));
		ASSERT_EQ(file.GetLength(), 16u);
		EXPECT_EQ(Hex(file.GetBuffer(), 16), WireFormOf(v.md4)) << "word \"" << v.utf8 << "\"";
	}
	// "abc" spelled out: a4 48 01 7a becomes 7a 01 48 a4, and so on.
	EXPECT_EQ(WireFormOf("a448017aaf21d8525fc10ae87aa6729d"), "7a0148a452d821afe80ac15f9d72a67a");
}

TEST(KeywordHashTest, UnpairedSurrogateHashesAsQuestionMark)
{
	wxString word;
	word += wxUniChar(0xD800);
	word += wxT("x");
	EXPECT_EQ(DigestHex(CKademlia::KeywordHash(word)), "619c2d603da0ac5cf7f7cbbf9ada14eb");
}

} // namespace
