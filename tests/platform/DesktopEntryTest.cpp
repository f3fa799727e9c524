/*
 * Follows a program path into a desktop entry and back. ExecLine quotes and escapes it,
 * DesktopEntryText builds the file, ReadDesktopFileGroup returns the raw values, and then
 * UnescapeStringValue, SplitExec and ExpandExec turn the command into arguments. Reading undoes
 * the layers in reverse order: the string escape first, the quoting second. The remaining tests
 * cover group parsing, the folders named by the XDG variables and user-dirs.dirs, and the creation
 * of folders.
 */
#include "platform/DesktopEntry.h"

#include "platform/DataFile.h"

#include "ScopedEnv.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

using testsupport::ScopedEnv;

namespace {

class DesktopEntryFiles : public ::testing::Test {
protected:
	TempFolder m_temp;
	const std::string m_folder = m_temp.Path();
};

TEST(DesktopEntryExec, QuotesAndEscapesTheProgramPath)
{
	// Two layers apply in turn. Quoting puts a backslash before a double quote, $, backtick and
	// backslash; the string escape then doubles each backslash and writes a line break as \n. So
	// a\b becomes a\\b and then a\\\\b, while $HOME becomes \$HOME and then \\$HOME. A percent
	// sign is doubled so that it is not read as a field code.
	struct Case {
		const char* program;
		const char* expected; // the Exec value as it stands in the file
	} cases[] = {
		{"/usr/bin/Quillmoor", R"("/usr/bin/Quillmoor" -auto)"},
		{"/opt/my apps/Quillmoor", R"("/opt/my apps/Quillmoor" -auto)"},
		{"/opt/a\"b/Quillmoor", R"("/opt/a\\"b/Quillmoor" -auto)"},
		{"/opt/$HOME/Quillmoor", R"("/opt/\\$HOME/Quillmoor" -auto)"},
		{"/opt/a`id`/Quillmoor", R"("/opt/a\\`id\\`/Quillmoor" -auto)"},
		{"/opt/a\\b/Quillmoor", R"("/opt/a\\\\b/Quillmoor" -auto)"},
		{"/opt/100%/Quillmoor", R"("/opt/100%%/Quillmoor" -auto)"},
		{"/opt/%u/Quillmoor", R"("/opt/%%u/Quillmoor" -auto)"},
		{"/opt/a\nExec=x/Quillmoor", R"("/opt/a\nExec=x/Quillmoor" -auto)"},
		{"/opt/程序/Quillmoor", R"("/opt/程序/Quillmoor" -auto)"},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(platform::ExecLine(c.program, "-auto"), c.expected) << c.program;
	}
	// Without arguments no blank is left after the closing quote.
	EXPECT_EQ(platform::ExecLine("/usr/bin/Quillmoor", ""), R"("/usr/bin/Quillmoor")");
}

TEST(DesktopEntryExec, QuotingAloneLeavesTheStringEscapeOut)
{
	// Each layer by itself: one backslash per quoted character here, where ExecLine shows two.
	EXPECT_EQ(platform::QuoteExecArgument("/a b\\c$d`e\"f"), R"("/a b\\c\$d\`e\"f")");
	EXPECT_EQ(platform::EscapeStringValue("a\\b\tc\rd\ne"), R"(a\\b\tc\rd\ne)");
}

TEST(DesktopEntryExec, SplitsByTheQuotingRules)
{
	// Blanks outside quotes separate words, and a run of them counts once. Quotes may open in the
	// middle of a word and join the text around them, and an empty pair is an argument of its own.
	// Inside quotes a backslash is dropped only before a double quote, backtick, $ or backslash,
	// so \n keeps both characters.
	struct Case {
		std::string exec;
		bool ok;
		std::vector<std::string> arguments;
	};
	const Case cases[] = {
		{"handler %u", true, {"handler", "%u"}},
		{"  handler   --new\t%U ", true, {"handler", "--new", "%U"}},
		{"\"/opt/my tools/handler\" %u", true, {"/opt/my tools/handler", "%u"}},
		{R"("a \"b\" \`c\` \$d \\e")", true, {R"(a "b" `c` $d \e)"}},
		{R"(x "" y)", true, {"x", "", "y"}},
		{R"(x pre"quoted part"post)", true, {"x", "prequoted partpost"}},
		{R"("\n stays")", true, {R"(\n stays)"}},
		{"", true, {}},
		{"handler \"open", false, {}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.exec);
		// The old element shows that the output is cleared first. On an unclosed quote it stays
		// empty, although the word before the quote was complete.
		std::vector<std::string> arguments{"left over"};
		EXPECT_EQ(platform::SplitExec(c.exec, arguments), c.ok);
		EXPECT_EQ(arguments, c.arguments);
	}
}

TEST(DesktopEntryExec, ExpandsFieldCodesWithTheLinkAsOneArgument)
{
	// The link holds blanks, quotes, shell characters and its own %u and %%. Getting it back whole
	// shows that inserted text is neither split nor searched for codes again.
	const std::string link = "ed2k://|file|a b;$(x)`y`'z\"%u%%.mkv|1|HASH|/";
	const std::string name = "Handler";
	const std::string icon = "handler-icon";
	const std::string entry = "/apps/handler.desktop";
	const platform::ExecFields fields{link, name, icon, entry};
	struct Case {
		std::vector<std::string> arguments;
		std::vector<std::string> expanded;
	};
	// %i grows into two arguments. A word left empty by a vanished code is dropped, and so is a
	// single % at the end of a word.
	const Case cases[] = {
		{{"h", "%u"}, {"h", link}},
		{{"h", "%U"}, {"h", link}},
		{{"h", "%f"}, {"h", link}},
		{{"h", "%F"}, {"h", link}},
		{{"h", "--url=%u"}, {"h", "--url=" + link}},
		// No link code: the link goes last.
		{{"h", "--new"}, {"h", "--new", link}},
		{{"h", "100%%", "%u"}, {"h", "100%", link}},
		{{"h", "%i", "%u"}, {"h", "--icon", icon, link}},
		{{"h", "%c", "%k", "%u"}, {"h", name, entry, link}},
		// Deprecated and unknown codes vanish, alone or inside a word.
		{{"h", "%d", "%D", "%n", "%N", "%v", "%m", "%u"}, {"h", link}},
		{{"h", "a%xb", "%u"}, {"h", "ab", link}},
		{{"h", "end%"}, {"h", "end", link}},
	};
	for (const Case& c : cases) {
		// The first word is the same in all rows, so the second one names the row.
		SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[1] : c.arguments[0]);
		EXPECT_EQ(platform::ExpandExec(c.arguments, fields), c.expanded);
	}
	// Without an icon %i disappears completely, so no --icon is left without its value.
	EXPECT_EQ(platform::ExpandExec({"h", "%i", "%u"}, {link, name, "", entry}), (std::vector<std::string>{"h", link}));
}

TEST(DesktopEntryValues, StringEscapesAreUndone)
{
	EXPECT_EQ(platform::UnescapeStringValue(R"(a\sb\tc\rd\ne\\f)"), "a b\tc\rd\ne\\f");
	// Other escapes are the Exec quoting's; a lone last backslash stays.
	EXPECT_EQ(platform::UnescapeStringValue(R"(\$ \" \x end\)"), R"(\$ \" \x end\)");
}

TEST(DesktopEntryText, IsAnApplicationEntry)
{
	platform::DesktopEntry entry;
	entry.name = "Quillmoor";
	entry.exec = platform::ExecLine("/opt/q/Quillmoor", "-auto");
	entry.icon = "/home/u/.local/share/icons/Quillmoor.png";
	EXPECT_EQ(platform::DesktopEntryText(entry),
		"[Desktop Entry]\n"
		"Type=Application\n"
		"Name=Quillmoor\n"
		"Exec=\"/opt/q/Quillmoor\" -auto\n"
		"Icon=/home/u/.local/share/icons/Quillmoor.png\n"
		"Terminal=false\n");
	// An empty icon drops the whole line instead of writing an empty value.
	entry.icon.clear();
	EXPECT_EQ(platform::DesktopEntryText(entry).find("Icon="), std::string::npos);
}

TEST_F(DesktopEntryFiles, GroupIsReadWithItsFirstValuesOnly)
{
	const std::string path = m_folder + "/mimeapps.list";
	// Blanks around the header, the equals sign and the value are ignored, and the first of two
	// equal keys wins. Comments, lines without an equals sign and lines with an empty key are
	// skipped. The header must match in full, so the last group stays out. Values come back raw:
	// a\sb keeps its escape and loses only the carriage return.
	WriteText(path,
		"# a comment\n"
		"[Added Associations]\n"
		"x-scheme-handler/ed2k=other.desktop;\n"
		"  [Default Applications]  \n"
		"x-scheme-handler/ed2k = first.desktop;  \n"
		"x-scheme-handler/ed2k=second.desktop\n"
		"# x-scheme-handler/magnet=commented.desktop\n"
		"no equals sign\n"
		"=no key\n"
		"Key=a\\sb\r\n"
		"key=lower case is another key\n"
		"[Default Applications x]\n"
		"text/plain=wrong-group.desktop\n");
	const std::map<std::string, std::string> expected{
		{"x-scheme-handler/ed2k", "first.desktop;"},
		{"Key", "a\\sb"},
		{"key", "lower case is another key"},
	};
	EXPECT_EQ(platform::ReadDesktopFileGroup(path, "Default Applications"), expected);
	EXPECT_TRUE(platform::ReadDesktopFileGroup(path, "Missing Group").empty());
}

TEST_F(DesktopEntryFiles, FilesThatAreNoDesktopFilesReadAsEmpty)
{
	const std::string large = m_folder + "/large.desktop";
	// The top of the file is a valid entry and the padding alone has the maximum size, so the
	// empty result comes from the size and not from the content.
	WriteText(large, "[Desktop Entry]\nExec=x\n" + std::string(platform::kMaxDesktopFileSize, '#'));
	const std::string fifo = m_folder + "/fifo.desktop";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	for (const std::string& path : {large, fifo, m_folder + "/missing.desktop", m_folder}) {
		EXPECT_TRUE(platform::ReadDesktopFileGroup(path, "Desktop Entry").empty()) << path;
	}
}

TEST_F(DesktopEntryFiles, WrittenEntryReadsBackAsTheSameProgram)
{
	const std::string path = m_folder + "/Quillmoor.desktop";
	const char* const programs[] = {"/usr/bin/Quillmoor", "/opt/my apps/Quillmoor", "/opt/a\"b/Quillmoor",
		"/opt/$HOME/Quillmoor", "/opt/a`id`/Quillmoor", "/opt/a\\b/Quillmoor", "/opt/100%/Quillmoor",
		"/opt/%u/Quillmoor", "/opt/a\nExec=x/Quillmoor", "/opt/tab\there/Quillmoor", "/opt/程序/Quillmoor"};
	for (const char* program : programs) {
		SCOPED_TRACE(program);
		platform::DesktopEntry entry;
		entry.name = "Quill\tmoor \\ 程序";
		entry.exec = platform::ExecLine(program, "-auto");
		entry.icon = std::string(program) + ".png";
		// All rounds write to the same path, so each one also replaces the entry of the round
		// before.
		ASSERT_TRUE(platform::WriteFileAtomically(path, platform::DesktopEntryText(entry), 0644));

		const std::map<std::string, std::string> group = platform::ReadDesktopFileGroup(path, "Desktop Entry");
		EXPECT_EQ(group.at("Type"), "Application");
		EXPECT_EQ(platform::UnescapeStringValue(group.at("Name")), entry.name);
		EXPECT_EQ(platform::UnescapeStringValue(group.at("Icon")), entry.icon);
		std::vector<std::string> arguments;
		ASSERT_TRUE(platform::SplitExec(platform::UnescapeStringValue(group.at("Exec")), arguments));
		// The written command has no link code, so the link lands behind -auto. This step also
		// turns 100%% back into 100%.
		EXPECT_EQ(platform::ExpandExec(arguments, {"ed2k://x", "", "", ""}),
			(std::vector<std::string>{program, "-auto", "ed2k://x"}));
	}
}

TEST_F(DesktopEntryFiles, XdgFoldersFollowTheEnvironment)
{
	// The defaults are built from HOME, so it must point to a known folder.
	ScopedEnv home("HOME", m_folder);
	// Only absolute paths are accepted. An unset, empty or relative variable falls back to the
	// default under HOME.
	struct Case {
		std::optional<std::string> config;
		std::optional<std::string> data;
		std::string expectedConfig;
		std::string expectedData;
	} cases[] = {
		{std::nullopt, std::nullopt, m_folder + "/.config", m_folder + "/.local/share"},
		{std::string("/x/conf"), std::string("/x/data"), "/x/conf", "/x/data"},
		{std::string(""), std::string(""), m_folder + "/.config", m_folder + "/.local/share"},
		{std::string("rel/conf"), std::string("rel/data"), m_folder + "/.config", m_folder + "/.local/share"},
	};
	for (const Case& c : cases) {
		ScopedEnv config("XDG_CONFIG_HOME", c.config);
		ScopedEnv data("XDG_DATA_HOME", c.data);
		EXPECT_EQ(platform::ConfigHome(), c.expectedConfig);
		EXPECT_EQ(platform::DataHome(), c.expectedData);
		EXPECT_EQ(platform::AutostartFolder(), c.expectedConfig + "/autostart");
	}
}

TEST_F(DesktopEntryFiles, DesktopFolderComesFromUserDirs)
{
	ScopedEnv home("HOME", m_folder);
	ScopedEnv config("XDG_CONFIG_HOME", m_folder + "/conf");
	ASSERT_EQ(mkdir((m_folder + "/conf").c_str(), 0700), 0);
	const std::string dirs = m_folder + "/conf/user-dirs.dirs";
	// $HOME is replaced only when the value ends there or a slash follows, so $HOMEX is refused. A
	// relative path, an unclosed quote and a file without the desktop line are treated the same
	// way: the result is Desktop under HOME. Escaped quotes inside the value are undone.
	struct Case {
		std::optional<std::string> file;
		std::string expected;
	} cases[] = {
		{std::nullopt, m_folder + "/Desktop"},
		{std::string("# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n"), m_folder + "/桌面"},
		{std::string("XDG_MUSIC_DIR=\"$HOME/Music\"\n  XDG_DESKTOP_DIR=\"/srv/desk\"\n"), "/srv/desk"},
		{std::string("XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\"\"\n"), m_folder + "/My \"Desk\""},
		{std::string("XDG_DESKTOP_DIR=\"$HOME\"\n"), m_folder},
		{std::string("XDG_DESKTOP_DIR=\"$HOMEX/desk\"\n"), m_folder + "/Desktop"},
		{std::string("XDG_DESKTOP_DIR=\"relative/desk\"\n"), m_folder + "/Desktop"},
		{std::string("XDG_DESKTOP_DIR=\"$HOME/unclosed\n"), m_folder + "/Desktop"},
		{std::string("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"), m_folder + "/Desktop"},
	};
	for (const Case& c : cases) {
		// Removes the file of the row before, so a row without a file really has none. It may fail
		// in the first round, when there is nothing to remove.
		unlink(dirs.c_str());
		if (c.file) {
			WriteText(dirs, *c.file);
		}
		EXPECT_EQ(platform::DesktopFolder(), c.expected) << c.file.value_or("(no file)");
	}
}

TEST_F(DesktopEntryFiles, MakeFoldersCreatesMissingParents)
{
	const std::string deep = m_folder + "/a/b/c";
	EXPECT_TRUE(platform::MakeFolders(deep));
	struct stat st {};
	ASSERT_EQ(stat(deep.c_str(), &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	EXPECT_TRUE(platform::MakeFolders(deep)) << "existing folders are fine";
	WriteText(m_folder + "/file", "x");
	// A plain file in the way is an error both as the last part of the path and as a parent.
	// Relative paths are refused as well.
	EXPECT_FALSE(platform::MakeFolders(m_folder + "/file"));
	EXPECT_FALSE(platform::MakeFolders(m_folder + "/file/sub"));
	EXPECT_FALSE(platform::MakeFolders("relative/folder"));
}

} // namespace
