/*
 * Checks the DES coding of text fields at two levels: desEncrypt and desDecrypt, which turn raw
 * bytes into hex digits and back, and FieldCodec, which adds a code page conversion around the
 * same cipher. Fixed hex strings pin the bytes down, so a change of padding or block mode cannot
 * hide behind a round trip that still works. The codec tests then cover what the conversion loses
 * and which settings Create refuses.
 */
#include "webservice/FieldCoding.h"

#include <cryptopp/cryptlib.h>
#include <gtest/gtest.h>

using webservice::desDecrypt;
using webservice::desEncrypt;
using webservice::FieldCodec;

namespace {

const std::string kKey = "tolvexan";

FieldCodec Codec(const std::string& codePage = "GBK")
{
	// The reason is dropped here: value() throws when Create gave nothing, so a test with a bad
	// code page fails at once.
	std::string why;
	return FieldCodec::Create(kKey, codePage, &why).value();
}

} // namespace

TEST(FieldCoding, DesKnownAnswer)
{
	// FIPS 81's ECB example: key 0123456789abcdef, "Now is t".
	EXPECT_EQ(desEncrypt("Now is t", "\x01\x23\x45\x67\x89\xab\xcd\xef"), "3fa40e8a984d4815");
	EXPECT_EQ(desDecrypt("3fa40e8a984d4815", "\x01\x23\x45\x67\x89\xab\xcd\xef"), "Now is t");
}

TEST(FieldCoding, EncryptsUnderTheFieldKey)
{
	const struct {
		std::string plain;
		std::string hex;
	} cases[] = {
		{"", ""},
		{"hello", "aad8fb0037219d0f"},  // zero padding fills the block
		{"12345678", "c9ddd7d54755aac0"}, // a whole block gets no extra block
		{"123456789", "c9ddd7d54755aac0337926e249af9a69"},
		{"\xD6\xD0\xCE\xC4", "6e689306ca289aed"}, // 中文 in GBK
		{"a,a", "4466b02e6e78ff21"},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(desEncrypt(c.plain, kKey), c.hex) << c.plain;
		EXPECT_EQ(desDecrypt(c.hex, kKey), c.plain) << c.hex;
	}
}

TEST(FieldCoding, HexLengthFollowsWholeBlocks)
{
	const struct {
		size_t plainBytes;
		size_t hexDigits;
	} cases[] = {{0, 0}, {1, 16}, {7, 16}, {8, 16}, {9, 32}, {16, 32}, {17, 48}};
	// Every started block of 8 bytes gives 16 digits: 9 bytes take two blocks and 32 digits, 16
	// bytes still take two.
	for (const auto& c : cases) {
		const std::string hex = desEncrypt(std::string(c.plainBytes, 'x'), kKey);
		EXPECT_EQ(hex.size(), c.hexDigits) << c.plainBytes;
		EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
	}
}

TEST(FieldCoding, DecodingAcceptsUpperCaseHex)
{
	EXPECT_EQ(desDecrypt("C9DDD7D54755AAC0337926E249AF9A69", kKey), "123456789");
	EXPECT_EQ(desDecrypt("AAD8fb0037219D0F", kKey), "hello");
}

TEST(FieldCoding, DecodingRefusesPartialBlocks)
{
	// 5, 12 and 1 decoded bytes.
	for (const std::string hex : {"0123456789", "c9ddd7d54755aac033792600", "ab"}) {
		EXPECT_THROW(desDecrypt(hex, kKey), CryptoPP::InvalidCiphertext) << hex;
	}
}

TEST(FieldCoding, DecryptedTextEndsAtItsFirstZeroByte)
{
	// The explicit length keeps the zero byte and the text after it; built from the literal alone,
	// the string would end at "ab".
	const std::string withZero = desEncrypt(std::string("ab\0cdefghij", 11), kKey);
	EXPECT_EQ(desDecrypt(withZero, kKey), "ab");
}

TEST(FieldCoding, EqualTextsGiveEqualFields)
{
	EXPECT_EQ(desEncrypt("same text", kKey), desEncrypt("same text", kKey));
	// ECB: equal blocks, equal cipher blocks.
	const std::string hex = desEncrypt("12345678" "12345678", kKey);
	EXPECT_EQ(hex.substr(0, 16), hex.substr(16));
}

TEST(FieldCoding, FieldsRoundTripThroughTheCodePage)
{
	const FieldCodec codec = Codec();
	// The digits follow from the length in GBK, not from the character count: "hot words" is 9
	// bytes and two blocks, four Chinese characters are 8 bytes and one block, the mixed text is
	// 26 bytes and four blocks.
	const struct {
		const char* name;
		QString text;
		size_t hexDigits;
	} cases[] = {
		{"empty", QString(), 0},
		{"ascii", QStringLiteral("hot words"), 32},
		{"chinese, two bytes each", QStringLiteral("自动关闭"), 16},
		{"mixed", QStringLiteral("电影 2024, ed2k://|file|x|"), 64},
	};
	for (const auto& c : cases) {
		const std::string hex = codec.encode(c.text);
		EXPECT_EQ(hex.size(), c.hexDigits) << c.name;
		EXPECT_EQ(codec.decode(hex), c.text) << c.name;
	}
	EXPECT_EQ(codec.encode(QStringLiteral("中文")), "6e689306ca289aed");
}

TEST(FieldCoding, UnmappableCharactersComeBackAsQuestionMarks)
{
	const FieldCodec codec = Codec();
	EXPECT_EQ(codec.decode(codec.encode(QStringLiteral("a\u2603b"))), QStringLiteral("a?b"));
	// These four UTF-8 bytes are one character but a surrogate pair in the QString, and still come
	// back as a single question mark.
	EXPECT_EQ(codec.decode(codec.encode(QString::fromUtf8("x\xF0\x9F\x98\x80"))), QStringLiteral("x?"));
}

TEST(FieldCoding, TextEndsAtItsFirstNul)
{
	const FieldCodec codec = Codec();
	EXPECT_EQ(codec.encode(QString::fromUtf16(u"ab\0cd", 5)), codec.encode(QStringLiteral("ab")));
}

TEST(FieldCoding, CodecRefusesUnusableSettings)
{
	const struct {
		const char* name;
		std::string key;
		std::string codePage;
	} cases[] = {
		{"short key", "tolvexa", "GBK"},
		{"long key", "tolvexan1", "GBK"},
		{"empty key", "", "GBK"},
		{"unknown code page", "tolvexan", "NO-SUCH-CODEPAGE"},
	};
	for (const auto& c : cases) {
		// Fresh for each case, so that a reason left by an earlier case cannot pass for this
		// one's.
		std::string why;
		EXPECT_FALSE(FieldCodec::Create(c.key, c.codePage, &why).has_value()) << c.name;
		EXPECT_FALSE(why.empty()) << c.name;
		// The reason never quotes the key.
		if (!c.key.empty()) {
			EXPECT_EQ(why.find(c.key), std::string::npos) << why;
		}
	}
}

TEST(FieldCoding, ShortKeyIsNeverReadPastItsEnd)
{
	// The plain functions take exactly 8 key bytes, filling a short key with zeros.
	EXPECT_EQ(desEncrypt("hello", "ab"), desEncrypt("hello", std::string("ab\0\0\0\0\0\0", 8)));
}
