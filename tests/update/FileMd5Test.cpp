// The package file's MD5 and its comparison with the description's.

#include "update/FileMd5.h"

#include "TestFolder.h"

#include <gtest/gtest.h>

using update::CheckPackageMD5;
using update::GetFileMD5;
using updatetest::TestFolder;
using updatetest::WriteFile;

TEST(UpdateFileMd5, DigestsWholeFiles)
{
	struct Case {
		std::string contents;
		const char* digest;
	};
	// The first three inputs are well-known MD5 examples. The last one has zero bytes at both ends
	// and so needs its explicit length of 3; its digest comes out right only if the file is read
	// as binary data and not as text.
	const Case cases[] = {
		{"", "d41d8cd98f00b204e9800998ecf8427e"},
		{"abc", "900150983cd24fb0d6963f7d28e17f72"},
		{"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
		// Several read blocks, the last one short.
		{std::string(2500, 'a'), "02cc5d5de2e53b5ed3f09a965bd77700"},
		{std::string("\0\xff\0", 3), "b2b237a1bbd9c57b93b952c24e7936a8"},
	};
	// One folder serves all cases, and each case writes its contents to the same file name.
	TestFolder folder;
	for (const Case& c : cases) {
		WriteFile(folder / "package", c.contents);
		std::string digest;
		ASSERT_TRUE(GetFileMD5(folder / "package", digest));
		EXPECT_EQ(digest, c.digest) << c.contents.size() << " bytes";
	}
	std::string digest;
	// A file that can't be read is reported through the return value, not as the digest of
	// nothing.
	EXPECT_FALSE(GetFileMD5(folder / "missing", digest));
}

TEST(UpdateFileMd5, ComparesTheWholeTextInAnyCase)
{
	TestFolder folder;
	WriteFile(folder / "package", "abc");
	struct Case {
		const char* expected;
		bool match;
	};
	// The expected text must be the complete digest of "abc"; only the case of its letters is
	// free. One digit less or more fails, and so does an empty text, which therefore does not
	// switch the check off. The last row is well formed but is the digest of an empty file.
	const Case cases[] = {
		{"900150983cd24fb0d6963f7d28e17f72", true},
		{"900150983CD24FB0D6963F7D28E17F72", true},
		{" 900150983cd24fb0d6963f7d28e17f72", false}, // blanks never match
		{"900150983cd24fb0d6963f7d28e17f7", false},
		{"900150983cd24fb0d6963f7d28e17f720", false},
		{"", false},
		{"d41d8cd98f00b204e9800998ecf8427e", false},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(CheckPackageMD5(folder / "package", c.expected), c.match) << '"' << c.expected << '"';
	}
	// The digest given is that of empty contents, so this would match if a missing file were
	// treated as an empty one.
	EXPECT_FALSE(CheckPackageMD5(folder / "missing", "d41d8cd98f00b204e9800998ecf8427e"));
}
