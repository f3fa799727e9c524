#include "platform/DesktopEntry.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

class ScopedEnv {
public:
	ScopedEnv(const char* name, std::optional<std::string> value)
		: m_name(name)
	{
		if (const char* old = getenv(name)) {
			m_old = old;
		}
		Set(value);
	}
	~ScopedEnv() { Set(m_old); }

private:
	void Set(const std::optional<std::string>& value)
	{
		if (value) {
			setenv(m_name.c_str(), value->c_str(), 1);
		} else {
			unsetenv(m_name.c_str());
		}
	}
	std::string m_name;
	std::optional<std::string> m_old;
};

class DesktopEntryFiles : public ::testing::Test {
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/quill-desktop-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		m_folder = pattern;
	}
	void TearDown() override
	{
		std::string command = "rm -rf '" + m_folder + "'";
		ASSERT_EQ(system(command.c_str()), 0);
	}
	std::vector<std::string> Names(const std::string& folder) const
	{
		std::vector<std::string> names;
		if (DIR* dir = opendir(folder.c_str())) {
			while (dirent* entry = readdir(dir)) {
				const std::string name = entry->d_name;
				if (name != "." && name != "..") {
					names.push_back(name);
				}
			}
			closedir(dir);
		}
		return names;
	}
	void WriteText(const std::string& path, const std::string& text)
	{
		std::ofstream(path) << text;
	}
	std::string m_folder;
};

std::string ReadText(const std::string& path)
{
	std::ifstream in(path);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

TEST(DesktopEntryExec, QuotesAndEscapesTheProgramPath)
{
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
	EXPECT_EQ(platform::ExecLine("/usr/bin/Quillmoor", ""), R"("/usr/bin/Quillmoor")");
}

TEST(DesktopEntryExec, QuotingAloneLeavesTheStringEscapeOut)
{
	EXPECT_EQ(platform::QuoteExecArgument("/a b\\c$d`e\"f"), R"("/a b\\c\$d\`e\"f")");
	EXPECT_EQ(platform::EscapeStringValue("a\\b\tc\rd\ne"), R"(a\\b\tc\rd\ne)");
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
	entry.icon.clear();
	EXPECT_EQ(platform::DesktopEntryText(entry).find("Icon="), std::string::npos);
}

TEST_F(DesktopEntryFiles, AtomicWriteSetsTheModeAndLeavesNoTemporaryFile)
{
	const mode_t oldMask = umask(077);
	const std::string path = m_folder + "/Quillmoor.desktop";
	for (mode_t mode : {mode_t(0755), mode_t(0644)}) {
		ASSERT_TRUE(platform::WriteFileAtomically(path, "text", mode));
		struct stat st {};
		ASSERT_EQ(stat(path.c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, mode) << "not cut by the umask";
	}
	umask(oldMask);
	EXPECT_EQ(ReadText(path), "text");
	EXPECT_EQ(Names(m_folder), std::vector<std::string>{"Quillmoor.desktop"});
}

TEST_F(DesktopEntryFiles, AtomicWriteIntoAMissingFolderFails)
{
	EXPECT_FALSE(platform::WriteFileAtomically(m_folder + "/missing/Quillmoor.desktop", "text", 0755));
	EXPECT_EQ(Names(m_folder), std::vector<std::string>{});
}

TEST_F(DesktopEntryFiles, AtomicWriteOverAFolderKeepsIt)
{
	const std::string path = m_folder + "/Quillmoor.desktop";
	ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
	EXPECT_FALSE(platform::WriteFileAtomically(path, "text", 0755));
	EXPECT_EQ(Names(m_folder), std::vector<std::string>{"Quillmoor.desktop"});
}

TEST_F(DesktopEntryFiles, XdgFoldersFollowTheEnvironment)
{
	ScopedEnv home("HOME", m_folder);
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
	EXPECT_FALSE(platform::MakeFolders(m_folder + "/file"));
	EXPECT_FALSE(platform::MakeFolders(m_folder + "/file/sub"));
	EXPECT_FALSE(platform::MakeFolders("relative/folder"));
}

} // namespace
