/*
 * Checks the hash value type through its hex text, indexed access, equality, clearing and its
 * refusal of an index past the end.
 */
#include "utils/MD4Hash.h"

#include "common/KadAssert.h"
#include "common/KadException.h"

#include <gtest/gtest.h>

namespace {

// Bytes not listed stay zero, so {9, 8, 7} is followed by 13 zeros. The loop has no bound check:
// pass at most MD4HASH_LENGTH values.
CMD4Hash HashOf(std::initializer_list<int> bytes)
{
	byte raw[MD4HASH_LENGTH] = {};
	size_t i = 0;
	for (int b : bytes) {
		raw[i++] = byte(b);
	}
	return CMD4Hash(raw);
}

} // namespace

TEST(MD4Hash, HexTextIsUpperCaseByteZeroFirst)
{
	struct Case {
		CMD4Hash hash;
		const char* hex;
	} cases[] = {
		{HashOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}), "000102030405060708090A0B0C0D0E0F"},
		{CMD4Hash(), "00000000000000000000000000000000"},
		{HashOf({0xAB, 0xCD, 0xEF, 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}),
			"ABCDEF900000000000000000000000FF"},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(c.hash.ToHexString(), wxString::FromUTF8(c.hex));
	}
}

TEST(MD4Hash, IndexAccessAndEquality)
{
	CMD4Hash a = HashOf({9, 8, 7});
	EXPECT_EQ(a[0], 9);
	EXPECT_EQ(a[15], 0);
	// A write through the index must show up in GetHash() and break equality.
	a[15] = 0x42;
	EXPECT_EQ(a.GetHash()[15], 0x42);
	EXPECT_NE(a, HashOf({9, 8, 7}));
	EXPECT_EQ(HashOf({9, 8, 7}), HashOf({9, 8, 7}));
	a.Clear();
	EXPECT_EQ(a, CMD4Hash());
}

TEST(MD4Hash, IndexBeyondTheHashThrows)
{
	// Has to exist before the first bad index, so that Saw can find the assert text.
	CKadAssertCapture capture;
	CMD4Hash hash;
	// The const reference selects the const operator[], so both overloads are tested.
	const CMD4Hash& constHash = hash;
	EXPECT_THROW(hash[16], CInvalidParamsEx);
	EXPECT_THROW(constHash[100], CInvalidParamsEx);
	EXPECT_TRUE(capture.Saw(wxT("((i < MD4HASH_LENGTH))")));
	try {
		hash[16];
	} catch (const CInvalidParamsEx& e) {
		EXPECT_TRUE(e.what().EndsWith(wxT("Invalid index in CMD4Hash::operator[]")));
	}
}
