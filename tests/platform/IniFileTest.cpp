/*
 * Pins down how IniFile parses, changes and writes settings, often by parsing a text, calling
 * SetValue or a Remove method and comparing ToString with the exact result. Names are matched
 * without regard to ASCII case, values keep their blanks and quotes, and lines that hold no key
 * are carried along. Load and Save add the disk part: a failed Save leaves the target as it was,
 * and a failed Load leaves the object empty.
 */
#include "platform/IniFile.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using platform::IniFile;

namespace {

IniFile Parse(const std::string& text)
{
	IniFile ini;
	ini.LoadFromString(text);
	return ini;
}

// Writes and parses again in memory, so what is tested is the text format alone, without the disk.
IniFile RoundTrip(const IniFile& ini)
{
	return Parse(ini.ToString());
}

} // namespace

TEST(IniFile, ReadsSectionsKeysAndValues)
{
	const IniFile ini = Parse(
		"[Option]\n"
		"SkinName=:/Skin/2\n"
		"PlayChannel=2\n"
		"\n"
		"[Key]\n"
		"0=first\n"
		"1=second\n");
	EXPECT_EQ(ini.Value("Option", "SkinName"), std::optional<std::string>(":/Skin/2"));
	EXPECT_EQ(ini.Value("Key", "1"), std::optional<std::string>("second"));
	// The form with two arguments can tell a missing key from an empty value; the form with a
	// fallback returns a plain string.
	EXPECT_EQ(ini.Value("Key", "2"), std::nullopt);
	EXPECT_EQ(ini.Value("Missing", "0"), std::nullopt);
	EXPECT_EQ(ini.Value("Key", "2", "fallback"), "fallback");
	EXPECT_EQ(ini.Value("Key", "0", "fallback"), "first");
	EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Option", "Key"}));
	EXPECT_EQ(ini.Keys("Key"), (std::vector<std::string>{"0", "1"}));
	EXPECT_TRUE(ini.Keys("Missing").empty());
}

TEST(IniFile, NamesIgnoreAsciiCaseAndSurroundingBlanks)
{
	// The tab before the equals sign belongs to the name and is dropped, while the blank after it
	// belongs to the value and stays, hence " x" below.
	IniFile ini = Parse("[Option]\n  SkinName\t= x\n");
	struct Case {
		const char* section;
		const char* key;
	};
	const Case cases[] = {
		{"Option", "SkinName"}, {"OPTION", "skinname"}, {"option", "SKINNAME"}, {" Option ", "\tSkinName "},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(ini.Value(c.section, c.key), std::optional<std::string>(" x")) << c.section << "/" << c.key;
	}

	// Changing through another spelling changes the same key and keeps the
	// spelling the file had.
	ASSERT_TRUE(ini.SetValue("OPTION", "SKINNAME", "y"));
	EXPECT_EQ(ini.ToString(), "[Option]\nSkinName=y\n");
	EXPECT_EQ(ini.Keys("option"), (std::vector<std::string>{"SkinName"}));
}

TEST(IniFile, CaseFoldingIsAsciiOnly)
{
	const IniFile ini = Parse("[Ärger]\nÄ=1\n");
	EXPECT_EQ(ini.Value("Ärger", "Ä"), std::optional<std::string>("1"));
	// The ASCII letters RGER do match rger; the first letter alone makes the name differ, because
	// bytes outside ASCII are compared exactly.
	EXPECT_EQ(ini.Value("äRGER", "Ä"), std::nullopt);
	EXPECT_EQ(ini.Value("ÄRGER", "ä"), std::nullopt);
}

TEST(IniFile, OrderIsKeptAndNewEntriesGoToTheEnd)
{
	IniFile ini = Parse("[B]\nz=1\na=2\n[A]\nm=3\n");
	// The new key goes to the end of its own section, before [A], and not to the end of the text.
	// An unknown section is added last, and an existing key changes in place.
	ASSERT_TRUE(ini.SetValue("B", "new", "4"));
	ASSERT_TRUE(ini.SetValue("C", "k", "5"));
	ASSERT_TRUE(ini.SetValue("A", "m", "6"));
	EXPECT_EQ(ini.ToString(), "[B]\nz=1\na=2\nnew=4\n[A]\nm=6\n[C]\nk=5\n");
	EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"B", "A", "C"}));
	EXPECT_EQ(ini.Keys("B"), (std::vector<std::string>{"z", "a", "new"}));
}

TEST(IniFile, ValuesAreKeptVerbatim)
{
	// The value is all that follows the first equals sign, including quotes, comment signs,
	// further equals signs and blanks. An empty value is still a value and not a missing key.
	struct Case {
		const char* line;
		const char* value;
	};
	const Case cases[] = {
		{"k=\"quoted\"", "\"quoted\""},
		{"k=a ; not a comment", "a ; not a comment"},
		{"k=a # not a comment", "a # not a comment"},
		{"k=a=b=c", "a=b=c"},
		{"k=  padded  ", "  padded  "},
		{"k=", ""},
		{"k =x", "x"},
	};
	for (const Case& c : cases) {
		const IniFile ini = Parse(std::string("[S]\n") + c.line + "\n");
		EXPECT_EQ(ini.Value("S", "k"), std::optional<std::string>(c.value)) << c.line;
	}
}

TEST(IniFile, AwkwardValuesRoundTripByteForByte)
{
	// Values that begin with a semicolon, # or [ come back because the key and the equals sign
	// stand before them, so the line is not taken for a comment or a header.
	const std::string values[] = {
		"ed2k://|file|影片 第01集.mkv|734003200|0123456789ABCDEF0123456789ABCDEF|/",
		"a,b;c\"d'e=f#g|h",
		"; looks like a comment",
		"# looks like a comment",
		"[Looks like a section]",
		"  leading and trailing blanks\t ",
		"中文，全角；标点",
		"\xF0\x9F\x8E\xAC emoji",
		"",
	};
	IniFile ini;
	for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
		ASSERT_TRUE(ini.SetValue("Favorite", std::to_string(i), values[i]));
	}
	TempFolder folder;
	const std::string path = folder.PathOf("setting.ini");
	ASSERT_TRUE(ini.Save(path));
	IniFile loaded;
	ASSERT_TRUE(loaded.Load(path));
	// Counted first, since a value that broke its line or got lost would change the number of
	// keys.
	ASSERT_EQ(loaded.Keys("Favorite").size(), sizeof values / sizeof values[0]);
	for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
		EXPECT_EQ(loaded.Value("Favorite", std::to_string(i)), std::optional<std::string>(values[i])) << i;
	}
}

TEST(IniFile, LineBreaksInAValueCannotInjectKeysOrSections)
{
	const std::string attacks[] = {
		"x\n[Option]\nAutoStart=1",
		"x\r[Option]\rAutoStart=1",
		"x\r\nAutoStart=1",
		"x\n\nAutoStart=1\n",
	};
	for (const std::string& attack : attacks) {
		IniFile ini;
		ASSERT_TRUE(ini.SetValue("Key", "0", attack));
		const IniFile loaded = RoundTrip(ini);
		EXPECT_EQ(loaded.Sections(), (std::vector<std::string>{"Key"}));
		EXPECT_EQ(loaded.Keys("Key"), (std::vector<std::string>{"0"}));
		EXPECT_EQ(loaded.Value("Option", "AutoStart"), std::nullopt);
		EXPECT_EQ(loaded.Value("Key", "AutoStart"), std::nullopt);

		// Each break character becomes one space, so CR LF gives two, and the value stays on a
		// single line with its length unchanged.
		std::string expected = attack;
		for (char& c : expected) {
			if (c == '\r' || c == '\n') {
				c = ' ';
			}
		}
		// The replacement already happens in SetValue: the object returns the changed text before
		// anything is written, so memory and file agree.
		EXPECT_EQ(ini.Value("Key", "0"), std::optional<std::string>(expected));
		EXPECT_EQ(loaded.Value("Key", "0"), std::optional<std::string>(expected));
	}
}

TEST(IniFile, NamesThatCouldNotBeReadBackAreRefused)
{
	struct Case {
		const char* section;
		const char* key;
	};
	// Each of these would read back as something else. A ] closes the header early, an equals sign
	// ends the key early, a leading semicolon or # makes a comment, a leading [ looks like a
	// header, and a line break splits the line. Names that are empty after trimming have nothing
	// to be found by.
	const Case cases[] = {
		{"", "k"},
		{"  ", "k"},
		{"Sec]tion", "k"},
		{"Sec\ntion", "k"},
		{"Sec\rtion", "k"},
		{"S", ""},
		{"S", "\t"},
		{"S", "a=b"},
		{"S", "a\nb"},
		{"S", "a\rb"},
		{"S", "[a]"},
		{"S", ";a"},
		{"S", "#a"},
	};
	for (const Case& c : cases) {
		IniFile ini = Parse("[S]\nk=old\n");
		EXPECT_FALSE(ini.SetValue(c.section, c.key, "v")) << c.section << "/" << c.key;
		// A refused call changes nothing; in particular it adds no empty section for the refused
		// name.
		EXPECT_EQ(ini.ToString(), "[S]\nk=old\n") << c.section << "/" << c.key;
	}
}

TEST(IniFile, UnreadLinesAreKeptWhereTheyStood)
{
	const std::string text =
		"; written by hand\n"
		"orphan=before any section\n"
		"[Option]\n"
		"# a comment\n"
		"no equals sign here\n"
		"   \n"
		"=no key\n"
		"SkinName=:/Skin/1\n";
	IniFile ini = Parse(text);
	EXPECT_EQ(ini.ToString(), text);
	EXPECT_EQ(ini.Keys("Option"), (std::vector<std::string>{"SkinName"}));
	EXPECT_EQ(ini.Value("Option", "no equals sign here"), std::nullopt);
	EXPECT_EQ(ini.Value("Option", "# a comment"), std::nullopt);
	// The line "=no key" must not answer to an empty name.
	EXPECT_EQ(ini.Value("Option", ""), std::nullopt);

	ASSERT_TRUE(ini.SetValue("Option", "FirstRun", "0"));
	EXPECT_EQ(ini.ToString(), text + "FirstRun=0\n");
}

TEST(IniFile, LineEndingsAndByteOrderMark)
{
	struct Case {
		const char* name;
		std::string text;
	};
	const Case cases[] = {
		{"LF", "[S]\na=1\nb=2\n"},
		{"CR LF", "[S]\r\na=1\r\nb=2\r\n"},
		{"CR", "[S]\ra=1\rb=2\r"},
		{"no final break", "[S]\na=1\nb=2"},
		{"byte-order mark", "\xEF\xBB\xBF[S]\na=1\nb=2\n"},
		{"repeated byte-order mark", "\xEF\xBB\xBF\xEF\xBB\xBF[S]\na=1\nb=2\n"},
	};
	for (const Case& c : cases) {
		const IniFile ini = Parse(c.text);
		EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"S"})) << c.name;
		EXPECT_EQ(ini.Value("S", "a"), std::optional<std::string>("1")) << c.name;
		EXPECT_EQ(ini.Value("S", "b"), std::optional<std::string>("2")) << c.name;
		// All inputs end as the same text: breaks become LF, a missing last break is added and the
		// byte-order marks go, even two in a row. CR LF counts as one break, or blank lines would
		// appear here.
		EXPECT_EQ(ini.ToString(), "[S]\na=1\nb=2\n") << c.name;
	}
}

TEST(IniFile, FirstDuplicateWins)
{
	// K is the same key as k, and [s] continues [S], so k has three lines spread over two places.
	IniFile ini = Parse("[S]\nk=first\nK=second\n[Other]\nx=1\n[s]\nk=third\nn=4\n");
	EXPECT_EQ(ini.Value("S", "k"), std::optional<std::string>("first"));
	EXPECT_EQ(ini.Value("S", "n"), std::optional<std::string>("4"));
	EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"S", "Other"}));
	EXPECT_EQ(ini.Keys("S"), (std::vector<std::string>{"k", "n"}));

	// Has to change the line that Value reads. Changing a later duplicate would leave "first" in
	// force.
	ASSERT_TRUE(ini.SetValue("S", "k", "changed"));
	EXPECT_EQ(ini.Value("S", "k"), std::optional<std::string>("changed"));

	// Removing a key removes all its lines, so no older duplicate reappears.
	ASSERT_TRUE(ini.RemoveKey("S", "K"));
	EXPECT_EQ(ini.Value("S", "k"), std::nullopt);
	EXPECT_EQ(ini.Value("S", "n"), std::optional<std::string>("4"));
	// The lines under the repeated header have moved up into the first [S], so n=4 now stands
	// before [Other] and the second header is gone.
	EXPECT_EQ(ini.ToString(), "[S]\nn=4\n[Other]\nx=1\n");
}

TEST(IniFile, RemoveKeyAndSection)
{
	IniFile ini = Parse("[Option]\nFirstRun=1\n[Key]\n0=a\n; note\n1=b\n[History]\n0=h\n");
	// Removing what is not there reports false, whether the key or the whole section is missing.
	EXPECT_FALSE(ini.RemoveKey("Option", "Missing"));
	EXPECT_FALSE(ini.RemoveKey("Missing", "FirstRun"));
	EXPECT_FALSE(ini.RemoveSection("Missing"));

	// The section goes with all its lines, including the note between its keys.
	EXPECT_TRUE(ini.RemoveSection("KEY"));
	EXPECT_EQ(ini.Value("Key", "0"), std::nullopt);
	EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Option", "History"}));
	// Sections after a removed one are still found.
	EXPECT_EQ(ini.Value("history", "0"), std::optional<std::string>("h"));

	// A list section written again after its removal goes to the end, fresh.
	ASSERT_TRUE(ini.SetValue("Key", "0", "new"));
	EXPECT_EQ(ini.ToString(), "[Option]\nFirstRun=1\n[History]\n0=h\n[Key]\n0=new\n");

	// Removing the last key leaves the empty section with its header in place.
	EXPECT_TRUE(ini.RemoveKey("Option", "firstrun"));
	EXPECT_EQ(ini.ToString(), "[Option]\n[History]\n0=h\n[Key]\n0=new\n");

	// Keys after a removed one are still found.
	IniFile list = Parse("[L]\n0=a\n1=b\n2=c\n");
	ASSERT_TRUE(list.RemoveKey("L", "0"));
	EXPECT_EQ(list.Value("L", "2"), std::optional<std::string>("c"));
	ASSERT_TRUE(list.SetValue("L", "1", "B"));
	EXPECT_EQ(list.ToString(), "[L]\n1=B\n2=c\n");
}

TEST(IniFile, IntegersReadAsTheWindowsProfileFunctionsDo)
{
	struct Case {
		const char* value;
		int expected;
	};
	// Leading blanks and one sign are accepted, then digits are read up to the first other
	// character, so 0x10 stops at the x and gives 0. The result wraps at 32 bits: 4294967295 is
	// 2^32 - 1 and reads as -1, and 4294967296 reads as 0. The smallest int is written as a
	// subtraction because 2147483648 does not fit an int.
	const Case cases[] = {
		{"1", 1},
		{"2", 2},
		{"0", 0},
		{" 42 ", 42},
		{"-7", -7},
		{"+7", 7},
		{"12abc", 12},
		{"abc", 0},
		{"0x10", 0},
		{"- 5", 0},
		{"4294967295", -1},
		{"4294967296", 0},
		{"2147483648", -2147483647 - 1},
	};
	for (const Case& c : cases) {
		const IniFile ini = Parse(std::string("[Option]\nAutoStart=") + c.value + "\n");
		// The fallback 5 is none of the expected results, so a 0 for "abc" was really read and not
		// filled in.
		EXPECT_EQ(ini.IntValue("Option", "AutoStart", 5), c.expected) << c.value;
	}

	// Only 29 characters are read: the 30th digit is not part of the number.
	const IniFile longer = Parse("[S]\nk=000000000000000000000000000012\n");
	// The 1 is the 29th character and the 2 is cut off; reading everything would give 12.
	EXPECT_EQ(longer.IntValue("S", "k", 5), 1);

	// A value of nothing but blanks counts as missing and yields the fallback, unlike text without
	// digits, which yields 0.
	const IniFile blank = Parse("[Option]\nEmpty=\nBlank=  \n");
	EXPECT_EQ(blank.IntValue("Option", "Empty", 5), 5);
	EXPECT_EQ(blank.IntValue("Option", "Blank", 5), 5);
	EXPECT_EQ(blank.IntValue("Option", "Missing", 5), 5);
}

TEST(IniFile, SaveReplacesTheTargetAndLeavesNoTemporaryFile)
{
	TempFolder folder;
	const std::string path = folder.PathOf("setting.ini");
	WriteText(path, "[Option]\nFirstRun=1\n");
	// The new file must take over these bits. With the common umask 022 a newly created file would
	// get 0644 instead.
	chmod(path.c_str(), 0640);

	IniFile ini;
	ASSERT_TRUE(ini.Load(path));
	ASSERT_TRUE(ini.SetValue("Option", "FirstRun", "0"));
	ASSERT_TRUE(ini.Save(path));

	EXPECT_EQ(ReadText(path), "[Option]\nFirstRun=0\n");
	EXPECT_EQ(folder.Names(), (std::vector<std::string>{"setting.ini"}));
	struct stat st {};
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(IniFile, SaveCreatesAMissingFile)
{
	TempFolder folder;
	const std::string path = folder.PathOf("new.ini");
	IniFile ini;
	ASSERT_TRUE(ini.SetValue("Key", "0", "a"));
	ASSERT_TRUE(ini.Save(path));
	EXPECT_EQ(ReadText(path), "[Key]\n0=a\n");
	EXPECT_EQ(folder.Names(), (std::vector<std::string>{"new.ini"}));
}

TEST(IniFile, FailedSaveKeepsTheOldFile)
{
	TempFolder folder;
	IniFile ini;
	ASSERT_TRUE(ini.SetValue("Option", "FirstRun", "0"));

	// Into a folder that does not exist.
	EXPECT_FALSE(ini.Save(folder.PathOf("missing/setting.ini")));
	// Neither a partial file nor the missing folder itself may appear.
	EXPECT_TRUE(folder.Names().empty());

	// Over something that is not a file: the directory and its contents stay.
	const std::string dirPath = folder.PathOf("setting.ini");
	ASSERT_EQ(mkdir(dirPath.c_str(), 0700), 0);
	WriteText(dirPath + "/inside", "kept");
	EXPECT_FALSE(ini.Save(dirPath));
	EXPECT_EQ(ReadText(dirPath + "/inside"), "kept");
	EXPECT_EQ(folder.Names(), (std::vector<std::string>{"setting.ini"}));
	// The directory makes room for the next block, which uses the same path for a file.
	unlink((dirPath + "/inside").c_str());
	rmdir(dirPath.c_str());

	// Into a folder we may not write to (root may write anywhere).
	if (geteuid() != 0) {
		const std::string path = folder.PathOf("setting.ini");
		WriteText(path, "[Option]\nFirstRun=1\n");
		// Only the folder loses its write permission. The file itself could still be overwritten
		// in place, so the failure shows that saving needs to create a new file beside it.
		chmod(folder.Path().c_str(), 0500);
		EXPECT_FALSE(ini.Save(path));
		// Given back at once, so that the folder can be emptied again.
		chmod(folder.Path().c_str(), 0700);
		EXPECT_EQ(ReadText(path), "[Option]\nFirstRun=1\n");
		EXPECT_EQ(folder.Names(), (std::vector<std::string>{"setting.ini"}));
	}
}

TEST(IniFile, FilesThatCannotBeReadLoadAsEmpty)
{
	TempFolder folder;
	const std::string big = folder.PathOf("big.ini");
	{
		std::string contents = "[S]\nk=v\n";
		// One byte over the limit. The text begins with a valid section, so the empty result comes
		// from the size and not from the content.
		contents.resize(IniFile::kMaxFileSize + 1, ';');
		WriteText(big, contents);
	}
	const std::string fifo = folder.PathOf("fifo.ini");
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

	struct Case {
		const char* name;
		std::string path;
	};
	const Case cases[] = {
		{"missing", folder.PathOf("missing.ini")},
		{"folder", folder.Path()},
		{"too large", big},
		{"not a regular file", fifo},
	};
	for (const Case& c : cases) {
		// Starts with contents, so the checks show that a failed Load discards them instead of
		// keeping the old state.
		IniFile ini = Parse("[Old]\nk=v\n");
		EXPECT_FALSE(ini.Load(c.path)) << c.name;
		EXPECT_TRUE(ini.Sections().empty()) << c.name;
		EXPECT_EQ(ini.ToString(), "") << c.name;
	}
}

TEST(IniFile, ListOfManyEntriesKeepsItsOrder)
{
	IniFile ini;
	// Twelve entries reach two digits: sorted as text, 10 and 11 would come right after 1, so this
	// tells the written order from a sorted one.
	for (int i = 0; i < 12; ++i) {
		ASSERT_TRUE(ini.SetValue("History", std::to_string(i), "link " + std::to_string(i)));
	}
	const IniFile loaded = RoundTrip(ini);
	const std::vector<std::string> keys = loaded.Keys("History");
	ASSERT_EQ(keys.size(), 12u);
	for (int i = 0; i < 12; ++i) {
		EXPECT_EQ(keys[size_t(i)], std::to_string(i));
		EXPECT_EQ(loaded.Value("History", keys[size_t(i)]), std::optional<std::string>("link " + std::to_string(i)));
	}
}

TEST(IniFile, ManySectionsAreAllFound)
{
	std::string text;
	// With this many headers, searching all earlier sections for each new one would need about
	// five billion comparisons, which would show as a very slow test.
	for (int i = 0; i < 100000; ++i) {
		text += "[S" + std::to_string(i) + "]\nk=" + std::to_string(i) + "\n";
	}
	// A repeated header continues its section, however far back it was.
	text += "[s0]\nmore=1\n";
	const IniFile ini = Parse(text);
	EXPECT_EQ(ini.Sections().size(), 100000u);
	// Steps of 997 sample 101 sections spread over the whole range.
	for (int i = 0; i < 100000; i += 997) {
		EXPECT_EQ(ini.Value("S" + std::to_string(i), "k"), std::optional<std::string>(std::to_string(i)));
	}
	// The late header [s0] differs in case and stands behind all the others, yet its key joins the
	// very first section.
	EXPECT_EQ(ini.Keys("S0"), (std::vector<std::string>{"k", "more"}));
}
