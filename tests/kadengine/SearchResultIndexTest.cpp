#include "kademlia/SearchResultIndex.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

struct Key {
	std::array<byte, 16> hash;
	uint64 size;
};

Key MakeKey(uint32 n, uint64 size)
{
	Key key{{}, size};
	std::memcpy(key.hash.data(), &n, sizeof(n));
	return key;
}

// Files are only pointed to; distinct addresses stand for distinct files.
CSearchFile* FileNumber(size_t n)
{
	static char files[6000];
	return reinterpret_cast<CSearchFile*>(&files[n]);
}

TEST(SearchResultIndexTest, EveryStoredKeyFindsItsFileAsTheTableGrows)
{
	CSearchResultIndex index;
	const Key first = MakeKey(1, 100);
	EXPECT_EQ(index.Find(first.hash.data(), first.size), nullptr);

	// Keys that differ only in hash or only in size, as many as a search
	// keeps, checked after every growth.
	std::vector<Key> keys;
	for (uint32 n = 0; n < 2500; ++n) {
		keys.push_back(MakeKey(n, 100));
		keys.push_back(MakeKey(n, 200 + n));
	}
	for (size_t i = 0; i < keys.size(); ++i) {
		index.Add(keys[i].hash.data(), keys[i].size, FileNumber(i));
		if ((i & (i + 1)) == 0) {
			for (size_t j = 0; j <= i; ++j) {
				ASSERT_EQ(index.Find(keys[j].hash.data(), keys[j].size), FileNumber(j)) << i << " " << j;
			}
		}
	}
	for (size_t i = 0; i < keys.size(); ++i) {
		EXPECT_EQ(index.Find(keys[i].hash.data(), keys[i].size), FileNumber(i));
	}
	const Key absent[] = {MakeKey(0, 101), MakeKey(2500, 100), MakeKey(7, 200), MakeKey(0xFFFFFFFFu, 0)};
	for (const Key& key : absent) {
		EXPECT_EQ(index.Find(key.hash.data(), key.size), nullptr);
	}
}

} // namespace
