/*
 * Checks an index that finds files by hash and size, and separately by hash, size and name. The
 * tests add entries step by step and look earlier ones up again, so an entry lost during growth
 * shows up as a wrong or null pointer. Results are compared by address. The index is handed raw
 * pointers, while the tests' own vectors and smart pointers keep the real files alive during the
 * lookups.
 */
#include "kademlia/SearchResultIndex.h"

#include "kademlia/SearchFile.h"
#include "tags/Tag.h"
#include "utils/MD4Hash.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Key {
	std::array<byte, 16> hash;
	uint64 size;
};

Key MakeKey(uint32 n, uint64 size)
{
	// n fills the first four bytes and the other twelve stay zero, so keys with different n differ
	// only at the start of the hash.
	Key key{{}, size};
	std::memcpy(key.hash.data(), &n, sizeof(n));
	return key;
}

// Files are only pointed to; distinct addresses stand for distinct files.
CSearchFile* FileNumber(size_t n)
{
	// n must stay below 6000; the first test reaches 4999. No CSearchFile lives here, so the
	// pointers may be compared but not dereferenced.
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
		// True when i + 1 is a power of two: after 1, 2, 4 and so on up to 4096 additions.
		// Rechecking all earlier keys only then avoids quadratic cost; the loop below covers the
		// rest.
		if ((i & (i + 1)) == 0) {
			for (size_t j = 0; j <= i; ++j) {
				ASSERT_EQ(index.Find(keys[j].hash.data(), keys[j].size), FileNumber(j)) << i << " " << j;
			}
		}
	}
	for (size_t i = 0; i < keys.size(); ++i) {
		EXPECT_EQ(index.Find(keys[i].hash.data(), keys[i].size), FileNumber(i));
	}
	// Near misses: hash 7 is stored with sizes 100 and 207, while size 200 is stored only with
	// hash 0. Hashes end at 2499.
	const Key absent[] = {MakeKey(0, 101), MakeKey(2500, 100), MakeKey(7, 200), MakeKey(0xFFFFFFFFu, 0)};
	for (const Key& key : absent) {
		EXPECT_EQ(index.Find(key.hash.data(), key.size), nullptr);
	}
}

// A found file as an answer entry of that name makes it.
std::unique_ptr<CSearchFile> AnswerCopy(const Key& key, const wxString& name)
{
	std::unique_ptr<CSearchFile> file(new CSearchFile(
		CMD4Hash(key.hash.data()),
		[&key, &name](const std::function<void(const CTag&)>& visit) {
			visit(CTagString(uint8(0x01), name));
			visit(CTagInt64(uint8(0x02), key.size));
		},
		true, 1));
	file->NoteAnswerName(name);
	return file;
}

TEST(SearchResultIndexTest, EveryNotedCopyIsFoundByItsKeyAndNameAsTheTableGrows)
{
	CSearchResultIndex index;
	const Key first = MakeKey(1, 100);
	EXPECT_EQ(index.FindCopy(first.hash.data(), first.size, wxT("a.avi")), nullptr);

	// Names shared by many keys, keys that differ only in hash or size, and
	// several names per key, as a search's files and children are.
	struct Noted {
		Key key;
		wxString name;
		std::unique_ptr<CSearchFile> copy;
	};
	std::vector<Noted> noted;
	for (uint32 n = 0; n < 1000; ++n) {
		for (const Key& key : {MakeKey(n, 100), MakeKey(n, 200 + n)}) {
			// The trailing space makes the third name distinct, so a lookup that trimmed names
			// would return the wrong copy.
			for (const wxChar* name : {wxT("a.avi"), wxT("b.avi"), wxT("a.avi ")}) {
				noted.push_back({key, name, AnswerCopy(key, name)});
			}
		}
	}
	for (size_t i = 0; i < noted.size(); ++i) {
		index.AddCopy(noted[i].copy.get());
		if ((i & (i + 1)) == 0) {
			for (size_t j = 0; j <= i; ++j) {
				ASSERT_EQ(index.FindCopy(noted[j].key.hash.data(), noted[j].key.size, noted[j].name),
					noted[j].copy.get())
					<< i << " " << j;
			}
		}
	}
	for (const Noted& copy : noted) {
		EXPECT_EQ(index.FindCopy(copy.key.hash.data(), copy.key.size, copy.name), copy.copy.get());
	}

	struct Absent {
		Key key;
		const wxChar* name;
	};
	// A.avi and a.av differ from a stored name only in case or by one missing letter.
	const Absent absent[] = {{MakeKey(0, 101), wxT("a.avi")}, {MakeKey(1000, 100), wxT("a.avi")},
		{MakeKey(7, 200), wxT("a.avi")}, {MakeKey(7, 100), wxT("c.avi")}, {MakeKey(7, 100), wxT("A.avi")},
		{MakeKey(7, 100), wxT("a.av")}};
	for (const Absent& key : absent) {
		EXPECT_EQ(index.FindCopy(key.key.hash.data(), key.key.size, key.name), nullptr) << key.name;
	}
}

TEST(SearchResultIndexTest, CopiesAreFoundOnlyUnderTheNameTheirEntryGave)
{
	CSearchResultIndex index;
	const Key key = MakeKey(3, 100);
	// Read from an entry of another spelling: the name is not the entry's.
	std::unique_ptr<CSearchFile> readOtherwise = AnswerCopy(key, wxT("x.avi"));
	// The name tag still says x.avi, but the noted name now starts with U+FEFF. With the two
	// unequal, neither spelling may find the file.
	readOtherwise->NoteAnswerName(wxT("\uFEFFx.avi"));
	index.AddCopy(readOtherwise.get());
	EXPECT_EQ(index.FindCopy(key.hash.data(), key.size, wxT("x.avi")), nullptr);
	EXPECT_EQ(index.FindCopy(key.hash.data(), key.size, wxT("\uFEFFx.avi")), nullptr);
}

TEST(SearchResultIndexTest, AReplacingCopyIsFoundInsteadOfTheReplaced)
{
	CSearchResultIndex index;
	std::vector<std::unique_ptr<CSearchFile>> files;
	for (uint32 n = 0; n < 40; ++n) {
		files.push_back(AnswerCopy(MakeKey(n, 100), wxT("a.avi")));
		index.AddCopy(files.back().get());
	}
	const Key key = MakeKey(17, 100);
	// Built from files[17], this has the same key and name, so it must answer the same lookup from
	// a new address.
	const std::unique_ptr<CSearchFile> own(new CSearchFile(*files[17]));
	index.ReplaceCopy(files[17].get(), own.get());
	EXPECT_EQ(index.FindCopy(key.hash.data(), key.size, wxT("a.avi")), own.get());
	for (uint32 n = 0; n < 40; ++n) {
		if (n != 17) {
			const Key other = MakeKey(n, 100);
			EXPECT_EQ(index.FindCopy(other.hash.data(), other.size, wxT("a.avi")), files[n].get()) << n;
		}
	}
}

} // namespace
