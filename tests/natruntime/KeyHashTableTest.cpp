/*
 * Pins the results of the key hash, the lookup3 functions and the prime search, then tests the key
 * hash table. The value tables fix exact numbers, so a change of byte order or mixing fails here
 * even when lookups still work. A table test creates a table, stores pointers into g_values under
 * keys given as bytes plus length, finds or erases them, and destroys the table at the end. Values
 * are compared by address, so a result also tells which insert it came from.
 */
#include "KeyHashTable.h"
#include "Lookup3.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct KeyHashCase {
	std::vector<uint8_t> key;
	uint32_t expected;
};

class KeyHashTest : public ::testing::TestWithParam<KeyHashCase> {};

// The length comes from strlen, so the terminator is not part of the key and a text with an inner
// zero byte would be cut there.
std::vector<uint8_t> Bytes(const char* text)
{
	return std::vector<uint8_t>(text, text + std::strlen(text));
}

// Only the addresses serve as stored values; the ints themselves are not read or written. There
// are 16 of them, so larger tests must wrap their index.
int g_values[16];

} // namespace

TEST_P(KeyHashTest, MatchesTheKnownValue)
{
	const KeyHashCase& c = GetParam();
	EXPECT_EQ(HASH_HashKey(c.key.data(), uint32_t(c.key.size())), c.expected);
}

// Here the keys of 1, 2 and 4 bytes hash to their own little-endian number: 0x01 0x02 gives
// 0x0201, and 0x41 gives 65. The keys of 3, 6 and 8 bytes give mixed values.
INSTANTIATE_TEST_SUITE_P(Vectors, KeyHashTest,
	::testing::Values(KeyHashCase{{0x41}, 65}, KeyHashCase{{0x01, 0x02}, 0x0201},
		KeyHashCase{{0x01, 0x02, 0x03, 0x04}, 0x04030201}, KeyHashCase{Bytes("abc"), 0x0E397631},
		KeyHashCase{Bytes("abcdef"), 0x8C561969}, KeyHashCase{Bytes("abcdefgh"), 0x2995C3BE}));

struct Lookup3Case {
	const char* text;
	uint32_t initval;
	uint32_t expected;
};

class Lookup3Test : public ::testing::TestWithParam<Lookup3Case> {};

// The values lookup3's own self-test prints.
TEST_P(Lookup3Test, HashLittleGivesThePublishedValue)
{
	const Lookup3Case& c = GetParam();
	EXPECT_EQ(LOOKUP3_HashLittle(c.text, std::strlen(c.text), c.initval), c.expected);
}

// An empty text is not mixed: the result is 0xdeadbeef plus length plus initval, so an initval of
// 0xdeadbeef doubles it and wraps at 32 bits to 0xbd5b7dde. The last two cases differ in initval
// alone and show that it reaches the result.
INSTANTIATE_TEST_SUITE_P(Published, Lookup3Test,
	::testing::Values(Lookup3Case{"", 0, 0xdeadbeef}, Lookup3Case{"", 0xdeadbeef, 0xbd5b7dde},
		Lookup3Case{"Four score and seven years ago", 0, 0x17770551},
		Lookup3Case{"Four score and seven years ago", 1, 0xcd628161}));

TEST(Lookup3WordTest, HashWordEqualsHashLittleOverTheSameLittleEndianWords)
{
	const char* text = "Four score and seven years ago, our fathers brought";
	// The text has 51 characters, so this runs from 0 to 12 words, which covers several 12-byte
	// blocks and the different leftover lengths.
	for (size_t words = 0; words * 4 <= std::strlen(text); ++words) {
		// The extra word gives data() real storage to point at when words is 0.
		std::vector<uint32_t> aligned(words + 1);
		std::memcpy(aligned.data(), text, words * 4);
		const uint32_t little = LOOKUP3_HashLittle(text, words * 4, 17);
		// The words were copied in the machine's own byte order, so this equality holds on a
		// little-endian machine.
		EXPECT_EQ(LOOKUP3_HashWord(aligned.data(), words, 17), little) << words << " words";
		EXPECT_EQ(LOOKUP3_HashWordLE(text + 0, words, 17), little) << words << " words";
	}
	// Unaligned bytes hash the same as aligned ones.
	char shifted[64];
	// The first 30 bytes are the published phrase without the comma after it, so its known value
	// for initval 0 applies again.
	std::memcpy(shifted + 1, text, 30);
	EXPECT_EQ(LOOKUP3_HashLittle(shifted + 1, 30, 0), 0x17770551u);
}

struct PrimeCase {
	uint32_t n;
	uint32_t next;
};

class NextPrimeTest : public ::testing::TestWithParam<PrimeCase> {};

TEST_P(NextPrimeTest, IsTheSmallestPrimeAboveN)
{
	EXPECT_EQ(HASH_NextPrime(GetParam().n), GetParam().next);
}

// The result lies strictly above n: a prime gives the next prime, and 24 passes over 25 to 28 to
// reach 29. No prime above 4294967291 fits in 32 bits, and 0 reports that.
INSTANTIATE_TEST_SUITE_P(Cases, NextPrimeTest,
	::testing::Values(PrimeCase{0, 2}, PrimeCase{1, 2}, PrimeCase{2, 3}, PrimeCase{3, 5}, PrimeCase{24, 29},
		PrimeCase{100, 101}, PrimeCase{1000000, 1000003}, PrimeCase{4294967290u, 4294967291u},
		PrimeCase{4294967291u, 0}));

TEST(KeyHashTableTest, BucketCountIsTheNextPrime)
{
	// Here n is the size asked for and next the bucket count expected. Asking for 0 gives 1000003,
	// the prime after 1000000, and not 2.
	for (const PrimeCase c : {PrimeCase{0, 1000003}, PrimeCase{100, 101}, PrimeCase{1, 2}}) {
		KeyHashTable* table = HASH_Create(c.n);
		ASSERT_NE(table, nullptr);
		EXPECT_EQ(table->bucketCount, c.next) << "asked for " << c.n;
		HASH_Destroy(table);
	}
	// Destroying null must simply return; the test passes by not crashing.
	HASH_Destroy(nullptr);
}

TEST(KeyHashTableTest, InsertRefusesDuplicatesAndBadArguments)
{
	KeyHashTable* table = HASH_Create(100);
	ASSERT_NE(table, nullptr);
	EXPECT_EQ(HASH_Insert(table, "key", 3, &g_values[0]), 1);
	// The refused insert must leave the first value in place, which the next lookup confirms by
	// its address.
	EXPECT_EQ(HASH_Insert(table, "key", 3, &g_values[1]), 0);
	EXPECT_EQ(HASH_Find(table, "key", 3), &g_values[0]);
	// HASH_Find returns null for a missing key, so a stored null could not be told apart from no
	// entry.
	EXPECT_EQ(HASH_Insert(table, "nul", 3, nullptr), 0);
	EXPECT_EQ(HASH_Find(table, "nul", 3), nullptr);
	EXPECT_EQ(HASH_Insert(table, "key", 0, &g_values[2]), 0);
	EXPECT_EQ(HASH_Insert(table, nullptr, 3, &g_values[2]), 0);
	EXPECT_EQ(HASH_Insert(nullptr, "key", 3, &g_values[2]), 0);
	EXPECT_EQ(HASH_Find(nullptr, "key", 3), nullptr);
	EXPECT_EQ(HASH_Find(table, nullptr, 3), nullptr);
	EXPECT_EQ(HASH_Find(table, "key", 0), nullptr);
	HASH_Destroy(table);
}

TEST(KeyHashTableTest, KeysLongerThanTheStoredLengthAreRefused)
{
	KeyHashTable* table = HASH_Create(10);
	ASSERT_NE(table, nullptr);
	std::vector<uint8_t> longest(HASH_MAX_KEY_LENGTH, 'k');
	// The two keys hold the same byte throughout and differ in length alone, so nothing but the
	// length can tell them apart.
	std::vector<uint8_t> tooLong(HASH_MAX_KEY_LENGTH + 1, 'k');
	EXPECT_EQ(HASH_Insert(table, longest.data(), uint32_t(longest.size()), &g_values[0]), 1);
	EXPECT_EQ(HASH_Find(table, longest.data(), uint32_t(longest.size())), &g_values[0]);
	// Stored as 16 bits it would alias a 0-byte key; it must not be stored at all.
	EXPECT_EQ(HASH_Insert(table, tooLong.data(), uint32_t(tooLong.size()), &g_values[1]), 0);
	EXPECT_EQ(HASH_Find(table, tooLong.data(), uint32_t(tooLong.size())), nullptr);
	// Erase must refuse the long key as well; the lookup after it shows that the longest valid key
	// was not removed in its place.
	EXPECT_EQ(HASH_Erase(table, tooLong.data(), uint32_t(tooLong.size())), nullptr);
	EXPECT_EQ(HASH_Find(table, longest.data(), uint32_t(longest.size())), &g_values[0]);
	HASH_Destroy(table);
}

TEST(KeyHashTableTest, KeysCompareAsWholeByteStrings)
{
	// Two buckets put most keys into one chain.
	KeyHashTable* table = HASH_Create(1);
	ASSERT_NE(table, nullptr);
	EXPECT_EQ(HASH_Insert(table, "ab", 2, &g_values[0]), 1);
	EXPECT_EQ(HASH_Insert(table, "abc", 3, &g_values[1]), 1);
	// The length of 3 takes in the zero byte written in the literal. A comparison that stopped at
	// a zero would take this key for "ab" and refuse it as a duplicate.
	EXPECT_EQ(HASH_Insert(table, "ab\0", 3, &g_values[2]), 1);
	EXPECT_EQ(HASH_Find(table, "ab", 2), &g_values[0]);
	EXPECT_EQ(HASH_Find(table, "abc", 3), &g_values[1]);
	EXPECT_EQ(HASH_Find(table, "ab\0", 3), &g_values[2]);
	EXPECT_EQ(HASH_Find(table, "a", 1), nullptr);
	HASH_Destroy(table);
}

TEST(KeyHashTableTest, EraseUnlinksOnlyTheMatch)
{
	// Asking for 1 gives 2 buckets, so eight keys leave at least one chain with four or more
	// entries.
	KeyHashTable* table = HASH_Create(1);
	ASSERT_NE(table, nullptr);
	const std::vector<std::string> keys = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"};
	for (size_t i = 0; i < keys.size(); ++i) {
		ASSERT_EQ(HASH_Insert(table, keys[i].data(), 2, &g_values[i]), 1);
	}
	EXPECT_EQ(HASH_Erase(table, "zz", 2), nullptr);
	// Middle, head and tail positions of a chain.
	for (size_t erase : {3u, 7u, 0u}) {
		// Erase hands back the stored value, and a second erase of the same key must find nothing.
		EXPECT_EQ(HASH_Erase(table, keys[erase].data(), 2), &g_values[erase]);
		EXPECT_EQ(HASH_Find(table, keys[erase].data(), 2), nullptr);
		EXPECT_EQ(HASH_Erase(table, keys[erase].data(), 2), nullptr);
	}
	for (size_t i : {1u, 2u, 4u, 5u, 6u}) {
		EXPECT_EQ(HASH_Find(table, keys[i].data(), 2), &g_values[i]) << keys[i];
	}
	// An erased key may be inserted again.
	EXPECT_EQ(HASH_Insert(table, "k3", 2, &g_values[9]), 1);
	// Slot 9 was not used by the first eight inserts, so a leftover of the old "k3" entry cannot
	// pass this check.
	EXPECT_EQ(HASH_Find(table, "k3", 2), &g_values[9]);
	HASH_Destroy(table);
}

TEST(KeyHashTableTest, BinaryMacAndTransactionKeysAreFound)
{
	KeyHashTable* table = HASH_Create(10000);
	ASSERT_NE(table, nullptr);
	std::vector<std::vector<uint8_t>> keys;
	for (int i = 0; i < 500; ++i) {
		// Odd rounds make 6-byte keys and even rounds 16-byte keys, so both lengths share one
		// table.
		std::vector<uint8_t> key(i % 2 ? 6 : 16);
		for (size_t j = 0; j < key.size(); ++j) {
			key[j] = uint8_t(i * 31 + j * 7);
		}
		// The first two bytes hold i, low byte first: 300 gives 0x2C and 0x01. Without them, i and
		// i + 256 would produce the same bytes at the same length, and the second insert would be
		// refused.
		key[0] = uint8_t(i);
		key[1] = uint8_t(i >> 8);
		keys.push_back(key);
	}
	int inserted = 0;
	for (size_t i = 0; i < keys.size(); ++i) {
		// Insert returns 1 or 0, so the sum counts accepted keys, and 500 means that no key was
		// mistaken for another.
		inserted += HASH_Insert(table, keys[i].data(), uint32_t(keys[i].size()), &g_values[i % 16]);
	}
	EXPECT_EQ(inserted, 500);
	for (size_t i = 0; i < keys.size(); ++i) {
		EXPECT_EQ(HASH_Find(table, keys[i].data(), uint32_t(keys[i].size())), &g_values[i % 16]);
	}
	HASH_Destroy(table);
}
