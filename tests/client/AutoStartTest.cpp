/*
 * Exercises the autostart entry and the desktop shortcut with real files in a throwaway home
 * folder. The fixture points HOME and two XDG variables into that folder before a test and puts
 * the old values back afterwards, so the paths the tested functions build end up there. A test
 * calls them, then reads the written .desktop file back as raw bytes and picks single keys out of
 * it, or lists a folder to show that nothing else was left in it.
 */
#include "AutoStart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>

namespace {

// HOME and the XDG folders inside a temporary folder for each test.
class AutoStartTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// A failed ASSERT here skips the test body but TearDown still runs; m_saved is then empty,
		// so the environment stays as it was.
		ASSERT_TRUE(m_home.isValid());
		// Old values are saved before the first qputenv. nullopt marks a variable that was unset,
		// so TearDown can tell it from one that was set but empty.
		for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
			m_saved.push_back({name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
																	 : std::nullopt});
		}
		qputenv("HOME", QFile::encodeName(m_home.path()));
		qputenv("XDG_CONFIG_HOME", QFile::encodeName(path("config")));
		qputenv("XDG_DATA_HOME", QFile::encodeName(path("data")));
	}
	void TearDown() override
	{
		for (const auto& [name, value] : m_saved) {
			if (value) {
				qputenv(name, *value);
			} else {
				qunsetenv(name);
			}
		}
	}
	QString path(const QString& below) const { return m_home.path() + QLatin1Char('/') + below; }
	// A missing or unreadable file gives an empty array, so the caller's comparison fails instead
	// of the helper.
	static QByteArray readFile(const QString& file)
	{
		QFile f(file);
		return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
	}
	// Value of the first line beginning with the key and "=", or a null array without one. The
	// match is at the line start, so "Exec" does not find a "TryExec=" line.
	static QByteArray line(const QByteArray& text, const QByteArray& key)
	{
		for (const QByteArray& l : text.split('\n')) {
			if (l.startsWith(key + "=")) {
				return l.mid(key.size() + 1);
			}
		}
		return QByteArray();
	}
	// Mode bits with the file type masked off, or -1 when stat fails, which equals no expected
	// mode.
	static int mode(const QString& file)
	{
		struct stat st {};
		return stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
	}

	QTemporaryDir m_home;
	std::vector<std::pair<const char*, std::optional<QByteArray>>> m_saved;
};

TEST_F(AutoStartTest, OnWritesTheEntryOffRemovesIt)
{
	// Backslashes in the raw strings stand for themselves: the "$" case expects two of them in the
	// file. Reading the entry's string value turns the pair into one, and that one then escapes
	// the "$" inside the quoted argument.
	struct Case {
		QString program;
		QByteArray exec;
	} cases[] = {
		{QStringLiteral("/opt/quillmoor/Quillmoor"), R"("/opt/quillmoor/Quillmoor" -auto)"},
		{QStringLiteral("/opt/my programs/Quillmoor"), R"("/opt/my programs/Quillmoor" -auto)"},
		{QStringLiteral("/opt/$HOME/Quillmoor"), R"("/opt/\\$HOME/Quillmoor" -auto)"},
		{QString::fromUtf8("/opt/程序/Quillmoor"), QByteArray(R"("/opt/)") + "程序" + R"(/Quillmoor" -auto)"},
	};
	const QString entry = path("config/autostart/Quillmoor.desktop");
	EXPECT_EQ(autoStartEntryPath(QStringLiteral("Quillmoor")), entry);
	// Each round removes the entry again, which is what lets the next round begin with
	// isAutoStart() false.
	for (const Case& c : cases) {
		SCOPED_TRACE(c.program.toStdString());
		EXPECT_FALSE(isAutoStart(QStringLiteral("Quillmoor")));
		setAutoStart(QStringLiteral("Quillmoor"), true, c.program);
		EXPECT_TRUE(isAutoStart(QStringLiteral("Quillmoor")));
		const QByteArray text = readFile(entry);
		EXPECT_TRUE(text.startsWith("[Desktop Entry]\n")) << text.constData();
		EXPECT_EQ(line(text, "Exec"), c.exec);
		EXPECT_EQ(line(text, "Type"), "Application");

		setAutoStart(QStringLiteral("Quillmoor"), false, c.program);
		EXPECT_FALSE(isAutoStart(QStringLiteral("Quillmoor")));
		EXPECT_FALSE(QFileInfo::exists(entry));
	}
	setAutoStart(QStringLiteral("Quillmoor"), false); // nothing there: no error
	// Hidden entries are listed too, so a leftover temporary file with a leading dot would also
	// show up.
	EXPECT_EQ(QDir(path("config/autostart")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
		QStringList{});
}

TEST_F(AutoStartTest, EntryCarriesTheProgramIcon)
{
	setAutoStart(QStringLiteral("Quillmoor"), true, QStringLiteral("/opt/q/Quillmoor"));
	const QByteArray icon = line(readFile(path("config/autostart/Quillmoor.desktop")), "Icon");
	EXPECT_EQ(QString::fromUtf8(icon), path("data/icons/Quillmoor.png"));
	EXPECT_EQ(programIconPath(), path("data/icons/Quillmoor.png"));
	const QImage image(QString::fromUtf8(icon));
	EXPECT_FALSE(image.isNull()) << "no readable picture at " << icon.constData();
	EXPECT_GE(image.width(), 48);
}

TEST_F(AutoStartTest, IsAutoStartLooksOnlyAtTheEntry)
{
	EXPECT_FALSE(isAutoStart(QStringLiteral("Quillmoor")));
	ASSERT_TRUE(QDir().mkpath(path("config/autostart")));
	QFile hand(path("config/autostart/Quillmoor.desktop"));
	ASSERT_TRUE(hand.open(QIODevice::WriteOnly));
	hand.close();
	// An empty file under the right name is enough to count as on.
	EXPECT_TRUE(isAutoStart(QStringLiteral("Quillmoor"))) << "the content is not read";
	EXPECT_FALSE(isAutoStart(QStringLiteral("Other")));
	QFile::remove(hand.fileName());
	EXPECT_FALSE(isAutoStart(QStringLiteral("Quillmoor")));
}

TEST_F(AutoStartTest, DefaultProgramIsTheRunningOne)
{
	EXPECT_EQ(runningProgramPath(), QCoreApplication::applicationFilePath());
	setAutoStart(QStringLiteral("Quillmoor"), true);
	const QByteArray exec = line(readFile(path("config/autostart/Quillmoor.desktop")), "Exec");
	// The expected text escapes nothing, so it holds for a test program path without characters
	// that need escaping.
	EXPECT_EQ(exec, "\"" + QFile::encodeName(QCoreApplication::applicationFilePath()) + "\" -auto");
}

TEST_F(AutoStartTest, NamesThatLeaveTheFolderAreRefused)
{
	for (const char* name : {"", ".", "..", "../Quillmoor", "a/b"}) {
		setAutoStart(QString::fromUtf8(name), true, QStringLiteral("/opt/q/Quillmoor"));
		EXPECT_FALSE(isAutoStart(QString::fromUtf8(name))) << name;
	}
	// This is where "../Quillmoor" would land when appended to the autostart folder; the folder
	// itself must not be created either.
	EXPECT_FALSE(QFileInfo::exists(path("config/Quillmoor.desktop")));
	EXPECT_FALSE(QFileInfo::exists(path("config/autostart")));
}

TEST_F(AutoStartTest, DesktopShortcutIsAnExecutableLauncher)
{
	ASSERT_TRUE(QDir().mkpath(path("Desktop")));
	ASSERT_TRUE(createDesktopShortcut(QStringLiteral("/opt/my apps/Quillmoor")));
	const QString launcher = path("Desktop/Quillmoor.desktop");
	EXPECT_EQ(mode(launcher), 0755);
	const QByteArray text = readFile(launcher);
	EXPECT_EQ(line(text, "Exec"), R"("/opt/my apps/Quillmoor")") << "started without arguments";
	EXPECT_EQ(line(text, "Name"), "Quillmoor");
	EXPECT_TRUE(QFileInfo::exists(QString::fromUtf8(line(text, "Icon"))));
	EXPECT_EQ(QDir(path("Desktop")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
		QStringList{QStringLiteral("Quillmoor.desktop")});
}

// No "Desktop" folder is made here. "$HOME" in the file must be expanded to the temporary home for
// the launcher to reach the folder checked below.
TEST_F(AutoStartTest, DesktopShortcutGoesWhereUserDirsSays)
{
	ASSERT_TRUE(QDir().mkpath(path("config")));
	ASSERT_TRUE(QDir().mkpath(path("桌面")));
	QFile dirs(path("config/user-dirs.dirs"));
	ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
	dirs.write("XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
	dirs.close();
	ASSERT_TRUE(createDesktopShortcut(QStringLiteral("/opt/q/Quillmoor")));
	EXPECT_EQ(mode(path("桌面/Quillmoor.desktop")), 0755);
}

TEST_F(AutoStartTest, NoDesktopFolderGivesFalseAndNoFile)
{
	EXPECT_FALSE(createDesktopShortcut(QStringLiteral("/opt/q/Quillmoor")));
	// The whole home must stay empty, so a failed call may not leave an icon under "data" either.
	EXPECT_EQ(QDir(m_home.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList{});

	// With the folder present, the two refusals below can only come from the program path.
	ASSERT_TRUE(QDir().mkpath(path("Desktop")));
	EXPECT_FALSE(createDesktopShortcut(QStringLiteral("Quillmoor"))) << "a path without a folder";
	EXPECT_FALSE(createDesktopShortcut(QStringLiteral("/opt/q/"))) << "a path without a file name";
	EXPECT_EQ(QDir(path("Desktop")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
		QStringList{});
}

} // namespace
