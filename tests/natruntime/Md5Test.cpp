/*
 * Runs the MD5 functions over known inputs and compares the digests as uppercase hex text. The
 * vector tests start a context, add the input in chunks, finish it and convert the 16 bytes to
 * hex. A further test drives one context by hand to show that finishing ends its use until the
 * next start.
 */
#include "CommonUtils.h"
#include "Md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Md5Case {
	std::string input;
	const char* digest;
};

class Md5VectorTest : public ::testing::TestWithParam<Md5Case> {};

std::string Hex(const uint8_t* bytes, size_t count)
{
	std::string text(count * 2, '\0');
	// The size passed also counts the terminator that the string keeps behind its text: 16 bytes
	// make 32 characters and a size of 33.
	CommonUtils::HexEncode(bytes, uint16_t(count), &text[0], uint16_t(text.size() + 1));
	return text;
}

std::string Digest(const std::string& input, size_t chunkSize)
{
	Md5Context context{};
	MD5_Start(&context);
	// chunkSize must be above 0 or the loop would not advance. An empty input skips the loop, so
	// its digest comes from start and finish alone.
	for (size_t at = 0; at < input.size(); at += chunkSize) {
		MD5_Add(&context, input.data() + at, uint32_t(std::min(chunkSize, input.size() - at)));
	}
	uint8_t digest[MD5_DIGEST_LENGTH];
	MD5_Finish(&context, digest);
	return Hex(digest, sizeof(digest));
}

} // namespace

// The test suite of RFC 1321, appendix A.5.
TEST_P(Md5VectorTest, MatchesTheRfcDigest)
{
	const Md5Case& c = GetParam();
	// One more than the size puts the whole input in one chunk and keeps the chunk size above 0
	// for the empty case.
	EXPECT_EQ(Digest(c.input, c.input.size() + 1), c.digest);
	// Added in chunks that cross the 64-byte block boundaries.
	EXPECT_EQ(Digest(c.input, 7), c.digest);
}

INSTANTIATE_TEST_SUITE_P(Rfc1321, Md5VectorTest,
	::testing::Values(Md5Case{"", "D41D8CD98F00B204E9800998ECF8427E"},
		Md5Case{"a", "0CC175B9C0F1B6A831C399E269772661"},
		Md5Case{"abc", "900150983CD24FB0D6963F7D28E17F72"},
		Md5Case{"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
		Md5Case{"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
		Md5Case{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
			"D174AB98D277D9F5A5611C2C9F419D9F"},
		Md5Case{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
			"57EDF4A22BE3C955AC49DA2E2107B67A"}));

TEST(Md5Test, FinishClearsTheContextForAFreshStart)
{
	Md5Context context{};
	MD5_Start(&context);
	MD5_Add(&context, "abc", 3);
	uint8_t first[MD5_DIGEST_LENGTH];
	MD5_Finish(&context, first);
	EXPECT_FALSE(context.started);
	MD5_Start(&context);
	MD5_Add(&context, "abc", 3);
	uint8_t second[MD5_DIGEST_LENGTH];
	MD5_Finish(&context, second);
	EXPECT_EQ(std::memcmp(first, second, sizeof(first)), 0);
	// Adding to or finishing a context that was not started does nothing.
	uint8_t untouched[MD5_DIGEST_LENGTH] = {};
	// The digest buffer starts as zeros, and 16 zero bytes print as 32 '0' characters, so a digest
	// written by the finish would show.
	MD5_Add(&context, "abc", 3);
	MD5_Finish(&context, untouched);
	EXPECT_EQ(Hex(untouched, sizeof(untouched)), std::string(32, '0'));
}
