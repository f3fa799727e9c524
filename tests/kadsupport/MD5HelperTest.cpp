/*
 * Compares MD5 digests with known answers, as returned text, as stored text and as raw bytes.
 * Bytes feeds a string to the helper, and HexOf turns the raw digest into text so that it can be
 * compared with the same constant. The last test reuses one helper object, while the others create
 * a new one for each input.
 */
#include "encryption/MD5Helper.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const byte* Bytes(const std::string& s)
{
	return reinterpret_cast<const byte*>(s.data());
}

// Writes the high nibble first and in lower case, as in the expected digests: 0xd4 becomes "d4".
std::string HexOf(const byte* data, size_t size)
{
	static const char digits[] = "0123456789abcdef";
	std::string hex;
	for (size_t i = 0; i < size; ++i) {
		hex += digits[data[i] >> 4];
		hex += digits[data[i] & 0x0F];
	}
	return hex;
}

} // namespace

TEST(MD5Helper, DigestsTheReferenceSuite)
{
	struct Case {
		std::string input;
		const char* digest;
	} cases[] = {
		{"", "d41d8cd98f00b204e9800998ecf8427e"},
		{"a", "0cc175b9c0f1b6a831c399e269772661"},
		{"abc", "900150983cd24fb0d6963f7d28e17f72"},
		{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
		{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
		{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
			"d174ab98d277d9f5a5611c2c9f419d9f"},
		{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
			"57edf4a22be3c955ac49da2e2107b67a"},
	};
	for (const Case& c : cases) {
		// Names the failing input, since the loop shares its checks between cases.
		SCOPED_TRACE(c.input);
		CMD5Helper md5;
		const wxString text = md5.Calculate(Bytes(c.input), uint32(c.input.size()));
		EXPECT_EQ(text, wxString::FromAscii(c.digest));
		EXPECT_EQ(md5.GetHashString(), text);
		EXPECT_EQ(HexOf(md5.GetRawHash(), CMD5Helper::DIGEST_SIZE), c.digest);
	}
}

// MD5 appends one marker byte and an 8-byte length: 55 + 1 + 8 = 64 fills a block exactly, while
// 56 + 1 + 8 = 65 does not fit.
TEST(MD5Helper, DigestsAcrossThePaddingBoundaries)
{
	// 55 bytes still take one block; 56 and 64 need a second for the length.
	struct Case {
		size_t size;
		const char* digest;
	} cases[] = {
		{55, "ef1772b6dff9a122358552954ad0df65"},
		{56, "3b0c8ac703f828b04c6c197006d17218"},
		{64, "014842d480b571495a4a0363793f7367"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.size);
		const std::string input(c.size, 'a');
		CMD5Helper md5;
		EXPECT_EQ(md5.Calculate(Bytes(input), uint32(input.size())), wxString::FromAscii(c.digest));
	}
}

TEST(MD5Helper, ASecondDigestReplacesTheFirstInBothForms)
{
	CMD5Helper md5;
	md5.Calculate(Bytes("abc"), 3);
	// The shorter input comes second, so anything left over from "abc" would change the digest.
	md5.Calculate(Bytes("a"), 1);
	EXPECT_EQ(md5.GetHashString(), wxT("0cc175b9c0f1b6a831c399e269772661"));
	EXPECT_EQ(HexOf(md5.GetRawHash(), CMD5Helper::DIGEST_SIZE), "0cc175b9c0f1b6a831c399e269772661");
}
