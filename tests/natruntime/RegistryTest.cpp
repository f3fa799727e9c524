/*
 * Exercises a registry that keeps each key as a folder below a root and the key's values in a
 * .values file inside it. The fixture points the root at a temporary folder through the
 * REG_ROOT_ENV variable, so tests can inspect, rewrite or delete the stored files and then watch
 * what the next get returns. The application name outlasts a single test and goes into relative
 * key paths, so a test that changes it sets it back to Quillmoor.
 */
#include "Registry.h"
#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string UserName()
{
	// Goes by the effective user id and falls back to Unknown when that has no password entry; the
	// User/ rows of the key path table rest on this name.
	const passwd* entry = getpwuid(geteuid());
	return entry && entry->pw_name ? entry->pw_name : "Unknown";
}

class RegistryTest : public ::testing::Test {
protected:
	// root_ is built from temp_, so temp_ has to stay declared before it; destruction then runs
	// the other way and root_ goes first.
	RegistryTest() : root_(REG_ROOT_ENV, temp_ / "registry") { REG_SetAppName("Quillmoor"); }

	std::string ValuesFile(const std::string& keyPath) const
	{
		// keyPath is the finished relative path, such as Apps/Quillmoor/Log, not the subkey that
		// the REG_ calls take.
		return temp_ / ("registry/" + keyPath + "/.values");
	}

	rtest::TempDir temp_;
	testsupport::ScopedEnv root_;
};

struct KeyPathCase {
	const char* subkey;
	// Owns its text because the User/ rows are put together at run time.
	std::string expected;
};

class RegistryKeyPathTest : public ::testing::TestWithParam<KeyPathCase> {};

} // namespace

TEST_P(RegistryKeyPathTest, BuildsTheRelativePath)
{
	REG_SetAppName("Quillmoor");
	char path[REG_MAX_PATH + 1];
	ASSERT_TRUE(REG_MakeKeyPath(GetParam().subkey, path, sizeof(path)));
	EXPECT_EQ(std::string(path), GetParam().expected);
}

// A leading separator drops the Apps/Quillmoor prefix and starts at the root. A leading @ moves
// the key under User/ and the account name, still with the application name unless a separator
// follows the @. Backslashes come out as slashes, and a null or empty subkey gives the bare prefix
// with its trailing slash.
INSTANTIATE_TEST_SUITE_P(Cases, RegistryKeyPathTest,
	::testing::Values(KeyPathCase{"Log", "Apps/Quillmoor/Log"},
		KeyPathCase{"Log\\Format", "Apps/Quillmoor/Log/Format"},
		KeyPathCase{"/Log", "Log"},
		KeyPathCase{"\\Shared\\X", "Shared/X"},
		KeyPathCase{"@Log", "User/" + UserName() + "/Quillmoor/Log"},
		KeyPathCase{"@/Log", "User/" + UserName() + "/Log"},
		KeyPathCase{"@\\Log", "User/" + UserName() + "/Log"},
		KeyPathCase{nullptr, "Apps/Quillmoor/"},
		KeyPathCase{"", "Apps/Quillmoor/"}));

TEST(RegistryAppNameTest, NullTakesTheProgramsBaseNameAndNamesAreCut)
{
	char path[REG_MAX_PATH + 1];
	REG_SetAppName(nullptr);
	ASSERT_TRUE(REG_MakeKeyPath("Log", path, sizeof(path)));
	EXPECT_STREQ(path, "Apps/natruntime_tests/Log");
	REG_SetAppName("tool");
	ASSERT_TRUE(REG_MakeKeyPath("Log", path, sizeof(path)));
	EXPECT_STREQ(path, "Apps/tool/Log");
	REG_SetAppName(std::string(300, 'n').c_str());
	EXPECT_EQ(std::string(REG_GetAppName()).size(), REG_MAX_NAME);
	REG_SetAppName("Quillmoor");
}

TEST(RegistryAppNameTest, OverlongPathsAreRefused)
{
	REG_SetAppName("Quillmoor");
	char path[REG_MAX_PATH + 1];
	// The prefix takes 15 characters, so this subkey brings the path to exactly REG_MAX_PATH, and
	// the array has one more byte for the terminator.
	const std::string fits(REG_MAX_PATH - std::string("Apps/Quillmoor/").size(), 'k');
	EXPECT_TRUE(REG_MakeKeyPath(fits.c_str(), path, sizeof(path)));
	EXPECT_FALSE(REG_MakeKeyPath((fits + "k").c_str(), path, sizeof(path)));
	// Apps/Quillmoor/Log needs 19 bytes with its terminator, so the output size is checked as well
	// as REG_MAX_PATH.
	char small[8];
	EXPECT_FALSE(REG_MakeKeyPath("Log", small, sizeof(small)));
}

TEST_F(RegistryTest, ValuesRoundTripUnderTheirKeyFolder)
{
	EXPECT_TRUE(REG_SetDword("Log", "Query Interval", 5));
	EXPECT_TRUE(REG_SetString("Log\\Category\\File", "namePrefix", "Quillmoor"));
	EXPECT_TRUE(rtest::FileExists(ValuesFile("Apps/Quillmoor/Log")));
	EXPECT_TRUE(rtest::FileExists(ValuesFile("Apps/Quillmoor/Log/Category/File")));
	uint32_t value = 0;
	EXPECT_TRUE(REG_GetDword("Log", "Query Interval", &value));
	EXPECT_EQ(value, 5u);
	char text[32];
	EXPECT_TRUE(REG_GetString("Log/Category/File", "namePrefix", text, sizeof(text)));
	EXPECT_STREQ(text, "Quillmoor");
	// Value names compare without case, as in the registry.
	EXPECT_TRUE(REG_GetDword("Log", "query interval", &value));
	EXPECT_TRUE(REG_SetDword("Log", "QUERY INTERVAL", 0xFFFFFFFFu));
	EXPECT_TRUE(REG_GetDword("Log", "Query Interval", &value));
	EXPECT_EQ(value, 0xFFFFFFFFu);
}

TEST_F(RegistryTest, MissingValuesAndWrongTypesReadAsAbsent)
{
	uint32_t value = 77;
	char text[16] = "untouched";
	EXPECT_FALSE(REG_GetDword("Log", "Query Interval", &value));
	EXPECT_FALSE(REG_GetString("Log", "folder", text, sizeof(text)));
	// A text that looks like a number is still no dword; types are not converted on reading.
	REG_SetString("Log\\Format", "ftms", "1");
	EXPECT_FALSE(REG_GetDword("Log\\Format", "ftms", &value));
	REG_SetDword("Log\\Format", "ftms", 0); // the caller's write-back replaces the type
	EXPECT_TRUE(REG_GetDword("Log\\Format", "ftms", &value));
	EXPECT_EQ(value, 0u);
	EXPECT_FALSE(REG_GetString("Log\\Format", "ftms", text, sizeof(text)));
	EXPECT_EQ(value, 0u);
	// A failed get must leave the output alone, so that a default placed there beforehand
	// survives.
	EXPECT_STREQ(text, "untouched");
	EXPECT_FALSE(REG_GetDword("Log", "x", nullptr));
	EXPECT_FALSE(REG_GetString("Log", "x", nullptr, 10));
}

TEST_F(RegistryTest, StringThatDoesNotFitIsReportedAndLeftAlone)
{
	const std::string stored(40, 'p');
	ASSERT_TRUE(REG_SetString("Log\\Category\\File", "namePrefix", stored.c_str()));
	// Forty characters need 41 bytes, so 32 are too few, and tooLong gives that as the reason for
	// the failure.
	char buffer[32] = "default";
	bool tooLong = false;
	EXPECT_FALSE(REG_GetString("Log\\Category\\File", "namePrefix", buffer, sizeof(buffer), &tooLong));
	EXPECT_TRUE(tooLong);
	EXPECT_STREQ(buffer, "default");
	char fits[41];
	EXPECT_TRUE(REG_GetString("Log\\Category\\File", "namePrefix", fits, sizeof(fits), &tooLong));
	EXPECT_FALSE(tooLong);
	EXPECT_EQ(std::string(fits), stored);
}

TEST_F(RegistryTest, LineBreaksInATextCannotForgeAnotherValue)
{
	// Values are stored one per line with tabs between type, name and content, so this text would
	// read as a second record if it were written raw. It ends in a backslash and a t, two plain
	// characters that must not come back as a tab.
	const std::string hostile = "x\ndword\tInjected\t1\r\\t";
	ASSERT_TRUE(REG_SetString("Log", "folder", hostile.c_str()));
	uint32_t value = 0;
	EXPECT_FALSE(REG_GetDword("Log", "Injected", &value));
	char back[64];
	ASSERT_TRUE(REG_GetString("Log", "folder", back, sizeof(back)));
	EXPECT_EQ(std::string(back), hostile);
}

TEST_F(RegistryTest, DamagedOrOversizedValueFilesGiveNoValues)
{
	ASSERT_TRUE(REG_SetDword("Log", "Query Interval", 5));
	const std::string file = ValuesFile("Apps/Quillmoor/Log");
	uint32_t value = 0;
	// Each content breaks one rule of the format: characters after the number, a number above 32
	// bits, no content field, an unknown type, an empty number.
	for (const std::string& content :
		{std::string("dword\tQuery Interval\t12x\n"), std::string("dword\tQuery Interval\t99999999999\n"),
			std::string("dword\tQuery Interval\n"), std::string("qword\tQuery Interval\t5\n"),
			std::string("dword\tQuery Interval\t\n")}) {
		rtest::WriteFile(file, content);
		EXPECT_FALSE(REG_GetDword("Log", "Query Interval", &value)) << content;
	}
	// Lines that make no sense are skipped and do not spoil the valid ones after them.
	rtest::WriteFile(file, "garbage line\n\ndword\tQuery Interval\t7\n");
	EXPECT_TRUE(REG_GetDword("Log", "Query Interval", &value));
	EXPECT_EQ(value, 7u);
	// The valid first line does not help once the file is too large; the key then has no values at
	// all.
	rtest::WriteFile(file, "dword\tQuery Interval\t7\n" + std::string(2 * 1024 * 1024, '#'));
	EXPECT_FALSE(REG_GetDword("Log", "Query Interval", &value));
	EXPECT_FALSE(REG_SetDword("Log", "Other", 1)) << "an unreadable key must not be overwritten";
}

TEST_F(RegistryTest, SettledKeyFileChangedInPlaceOrRemovedIsReadAgain)
{
	// A get may take a settled file's values as read before, so changes of
	// every kind must show at the next get.
	ASSERT_TRUE(REG_SetDword("Log", "Query Interval", 5));
	const std::string file = ValuesFile("Apps/Quillmoor/Log");
	const std::string before = rtest::ReadFile(file);
	std::this_thread::sleep_for(std::chrono::milliseconds(2200)); // past the two seconds a change settles in
	uint32_t value = 0;
	ASSERT_TRUE(REG_GetDword("Log", "Query Interval", &value));
	// This second get may be answered from what the first one kept, which is the state the changes
	// below have to overcome.
	ASSERT_TRUE(REG_GetDword("Log", "Query Interval", &value));
	EXPECT_EQ(value, 5u);

	std::string edited = before;
	// Neither dword nor Query Interval contains a 5, so the first one found belongs to the value.
	edited.replace(edited.find('5'), 1, "7"); // same size, same file
	rtest::WriteFile(file, edited);
	EXPECT_TRUE(REG_GetDword("Log", "Query Interval", &value));
	EXPECT_EQ(value, 7u);

	EXPECT_TRUE(REG_SetDword("Log", "Query Interval", 9));
	EXPECT_TRUE(REG_GetDword("Log", "Query Interval", &value));
	EXPECT_EQ(value, 9u);

	ASSERT_EQ(std::remove(file.c_str()), 0);
	EXPECT_FALSE(REG_GetDword("Log", "Query Interval", &value));
}

TEST_F(RegistryTest, KeyNamesCannotLeaveTheRoot)
{
	EXPECT_FALSE(REG_SetDword("/../escape", "v", 1));
	EXPECT_FALSE(REG_SetDword("Log\\..\\..\\escape", "v", 1));
	// The name .values is taken by the file that holds a key's values, so no key folder may use
	// it.
	EXPECT_FALSE(REG_SetDword("Log\\.values", "v", 1));
	// Followed literally, the first key would land beside the registry folder, and the second
	// would climb from Log past Quillmoor to registry/Apps/escape.
	EXPECT_FALSE(rtest::FileExists(temp_ / "escape"));
	EXPECT_FALSE(rtest::FileExists(temp_ / "registry/Apps/escape"));
}

TEST_F(RegistryTest, RootThatCannotBeMadeFailsEveryOperationQuietly)
{
	// A plain file stands where the root needs a parent folder, so the root cannot be created.
	rtest::WriteFile(temp_ / "plainfile", "x");
	testsupport::ScopedEnv blocked(REG_ROOT_ENV, temp_ / "plainfile/registry");
	EXPECT_FALSE(REG_SetDword("Log", "Query Interval", 5));
	EXPECT_FALSE(REG_SetString("Log", "folder", "x"));
	uint32_t value = 0;
	EXPECT_FALSE(REG_GetDword("Log", "Query Interval", &value));
}

TEST_F(RegistryTest, RootFollowsTheConfigFolderWhenNotMoved)
{
	testsupport::ScopedEnv config("XDG_CONFIG_HOME", temp_ / "config");
	// The fixture has set this variable, and while it is set it decides the root.
	unsetenv(REG_ROOT_ENV);
	EXPECT_TRUE(REG_SetDword("Log", "Query Interval", 5));
	EXPECT_TRUE(rtest::FileExists(temp_ / "config/Brelund Co., LTD./Apps/Quillmoor/Log/.values"));
}

TEST_F(RegistryTest, ConcurrentWritersLoseNoValue)
{
	std::vector<std::thread> writers;
	for (int t = 0; t < 4; ++t) {
		writers.emplace_back([t] {
			// All threads write 25 names of their own into the same key and so share one file; a
			// set that replaced the file from an older reading would drop values another thread
			// had just added.
			for (int i = 0; i < 25; ++i) {
				const std::string name = "v" + std::to_string(t) + "_" + std::to_string(i);
				REG_SetDword("Log", name.c_str(), uint32_t(i));
			}
		});
	}
	for (auto& writer : writers) {
		writer.join();
	}
	for (int t = 0; t < 4; ++t) {
		for (int i = 0; i < 25; ++i) {
			const std::string name = "v" + std::to_string(t) + "_" + std::to_string(i);
			uint32_t value = 999;
			ASSERT_TRUE(REG_GetDword("Log", name.c_str(), &value)) << name;
			EXPECT_EQ(value, uint32_t(i));
		}
	}
}
