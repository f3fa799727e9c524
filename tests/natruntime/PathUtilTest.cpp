/*
 * Checks the path, folder and bounded-copy helpers of PathUtil against expected results. The
 * splitting and copying tests run from tables, one row per case, while the folder tests create and
 * inspect real folders below a temporary one. The module-name test depends on the program being
 * built as natruntime_tests.
 */
#include "PathUtil.h"
#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

namespace {

struct PathCase {
	const char* path;
	const char* fileName;
	const char* extension;
	const char* baseName;
};

class PathPartsTest : public ::testing::TestWithParam<PathCase> {};

bool IsFolder(const std::string& path)
{
	struct stat info{};
	return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

TEST_P(PathPartsTest, SplitsFileNameExtensionAndBaseName)
{
	const PathCase& c = GetParam();
	EXPECT_STREQ(PATH_GetFileName(c.path), c.fileName);
	EXPECT_STREQ(PATH_GetExtension(c.path), c.extension);
	char base[260];
	EXPECT_STREQ(PATH_GetBaseName(c.path, base, sizeof(base)), c.baseName);
}

// Both separators end a folder, even mixed in one path, and only the last dot starts the
// extension: archive.tar.gz gives .gz and the base name archive.tar.
INSTANTIATE_TEST_SUITE_P(Cases, PathPartsTest,
	::testing::Values(PathCase{"C:\\Program Files\\Quillmoor\\Quillmoor.exe", "Quillmoor.exe", ".exe", "Quillmoor"},
		PathCase{"/opt/quillmoor/Quillmoor", "Quillmoor", "", "Quillmoor"},
		PathCase{"C:\\dir.d\\file", "file", "", "file"}, // a dot in a folder is no extension
		PathCase{"tool", "tool", "", "tool"},
		PathCase{"archive.tar.gz", "archive.tar.gz", ".gz", "archive.tar"},
		PathCase{"mixed\\sep/name.log", "name.log", ".log", "name"},
		PathCase{"folder/", "", "", ""}));

TEST(PathUtilTest, ExtensionOfNullIsNullAndTheEmptyEndIsTheTextsEnd)
{
	EXPECT_EQ(PATH_GetExtension(nullptr), nullptr);
	const char* path = "C:\\dir.d\\file";
	// Compares addresses, not texts: without an extension the result points at the path's own
	// terminator.
	EXPECT_EQ(PATH_GetExtension(path), path + std::strlen(path));
}

TEST(PathUtilTest, BaseNameIsCutToTheOutputSize)
{
	// Five bytes hold four characters and the terminator, hence Quil.
	char base[5];
	EXPECT_STREQ(PATH_GetBaseName("/bin/Quillmoor.exe", base, sizeof(base)), "Quil");
}

TEST(PathUtilTest, ModuleFileNameIsThisProgram)
{
	char path[4096];
	ASSERT_TRUE(PATH_GetModuleFileName(path, sizeof(path)));
	EXPECT_STREQ(PATH_GetFileName(path), "natruntime_tests");
	// Too small for the path, and here the call fails instead of cutting the text as
	// PATH_GetBaseName does.
	char tiny[4];
	EXPECT_FALSE(PATH_GetModuleFileName(tiny, sizeof(tiny)));
}

TEST(DirMakeTest, MakesEveryMissingFolderAndSucceedsAgain)
{
	rtest::TempDir temp;
	const std::string log = temp / "Log";
	const std::string program = log + "/Quillmoor";
	EXPECT_TRUE(DIR_MakeRecursive(program.c_str()));
	EXPECT_TRUE(IsFolder(log));
	EXPECT_TRUE(IsFolder(program));
	EXPECT_TRUE(DIR_MakeRecursive(program.c_str()));
	EXPECT_TRUE(DIR_MakeRecursive((program + "/").c_str()));
	EXPECT_TRUE(DIR_MakeRecursive((temp.Path() + "\\win\\style").c_str()));
	EXPECT_TRUE(IsFolder(temp / "win/style"));
}

TEST(DirMakeTest, FailsWhereAFileHoldsTheName)
{
	rtest::TempDir temp;
	rtest::WriteFile(temp / "Log", "not a folder");
	EXPECT_FALSE(DIR_Make((temp / "Log").c_str()));
	EXPECT_FALSE(DIR_MakeRecursive((temp / "Log/Quillmoor").c_str()));
	EXPECT_FALSE(rtest::FileExists(temp / "Log/Quillmoor"));
}

TEST(DirMakeTest, RefusesNullAndOverlongPaths)
{
	rtest::TempDir temp;
	EXPECT_FALSE(DIR_MakeRecursive(nullptr));
	EXPECT_FALSE(DIR_Make(nullptr));
	std::string deep = temp.Path();
	// Each step adds 11 characters, so the loop stops at the first length above PATH_MAX_LENGTH.
	while (deep.size() <= PATH_MAX_LENGTH) {
		deep += "/abcdefghij";
	}
	EXPECT_FALSE(DIR_MakeRecursive(deep.c_str()));
	// The refusal must come before any folder is made; not even the topmost may be left behind.
	EXPECT_FALSE(rtest::FileExists(temp / "abcdefghij"));
}

struct CopyCase {
	const char* source;
	uint32_t size;
	const char* expected;
};

class StrCopyTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(StrCopyTest, CopiesAtMostSizeMinusOneAndTerminates)
{
	const CopyCase& c = GetParam();
	char buffer[64];
	std::memset(buffer, 'x', sizeof(buffer));
	STR_CopyN(buffer, c.size, c.source);
	EXPECT_STREQ(buffer, c.expected);
	// The byte just past the size must keep its fill, so every size in the table has to stay below
	// 64.
	EXPECT_EQ(buffer[c.size], 'x') << "wrote past the size";
}

// With size 5, exact loses its last letter to the terminator; with 6 it fits whole.
INSTANTIATE_TEST_SUITE_P(Cases, StrCopyTest,
	::testing::Values(CopyCase{"0123456789012345678901234567890123456789", 32, "0123456789012345678901234567890"},
		CopyCase{"short", 32, "short"}, CopyCase{"exact", 6, "exact"}, CopyCase{"exact", 5, "exac"},
		CopyCase{"", 8, ""}, CopyCase{"abc", 1, ""}));
