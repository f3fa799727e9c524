/*
 * Runs the settings loader and saver against a real file in a temporary folder. The settings are
 * global variables, so the fixture fills them with stale values before each test and puts the
 * defaults back afterwards. A test either writes raw bytes, loads them and checks the globals, or
 * sets the globals, saves and checks the bytes in the file. Round trips scribble over the globals
 * between save and load, so a value can only come from the file. The last tests make saving fail
 * and check that what was on disk survives.
 */
#include "Settings.h"

#include "WarningRecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// GoogleTest builds a new fixture for each test, so each one gets its own folder, which
// QTemporaryDir deletes when the fixture is destroyed.
class SettingsTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(m_dir.isValid());
		m_path = m_dir.filePath(QStringLiteral("setting.ini"));
		scribble();
	}
	void TearDown() override
	{
		// FailedSaveKeepsTheOldFile takes write permission from the folder, and a failed ASSERT
		// there returns before giving it back. TearDown still runs, and without this the temporary
		// folder could not be emptied and removed.
		chmod(QFile::encodeName(m_dir.path()).constData(), 0700);
		// The globals outlive the fixture, so stale values would otherwise reach the next test in
		// the same process.
		resetToDefaults();
	}

	// Values no file would give, so a load that skips one shows.
	static void scribble()
	{
		SkinName = QStringLiteral("stale");
		PlayChannel = 77;
		AutoStart = true;
		SaveHistory = false;
		FirstRun = false;
		DoubleClick = 77;
		Key = QStringList{QStringLiteral("stale")};
		History = Key;
		Favorite = Key;
	}
	static void resetToDefaults()
	{
		SkinName = QStringLiteral(":/Skin/0");
		PlayChannel = 0;
		AutoStart = false;
		SaveHistory = true;
		FirstRun = true;
		DoubleClick = 0;
		Key.clear();
		History.clear();
		Favorite.clear();
	}

	// The file is closed, and so flushed, when this returns. A failed ASSERT leaves only this
	// helper; the calling test runs on.
	void writeFile(const QByteArray& bytes)
	{
		QFile file(m_path);
		ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
		ASSERT_EQ(file.write(bytes), bytes.size());
	}
	// Gives an empty array both for an empty file and for one that cannot be opened.
	QByteArray readFile() const
	{
		QFile file(m_path);
		return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
	}
	// Hidden entries are listed too, so a leftover temporary file with a leading dot would show.
	QStringList folderEntries() const
	{
		return QDir(m_dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
	}

	QTemporaryDir m_dir;
	QString m_path;
};

// SetUp has scribbled over every setting, so these values prove that the load assigns defaults
// rather than leaving the globals alone.
TEST_F(SettingsTest, MissingFileGivesDefaults)
{
	WarningRecorder log;
	loadSettingsFile(m_path);
	EXPECT_TRUE(log.warnings().isEmpty()) << "a first run is nothing to report";
	EXPECT_EQ(SkinName, QStringLiteral(":/Skin/0"));
	EXPECT_EQ(PlayChannel, 0);
	EXPECT_FALSE(AutoStart);
	EXPECT_TRUE(SaveHistory);
	EXPECT_TRUE(FirstRun);
	EXPECT_EQ(DoubleClick, 0);
	EXPECT_TRUE(Key.isEmpty());
	EXPECT_TRUE(History.isEmpty());
	EXPECT_TRUE(Favorite.isEmpty());
}

TEST_F(SettingsTest, OptionValuesReadByTheIntegerRules)
{
	// A leading number counts and what follows it is ignored: "12abc" gives 12. Text without a
	// leading number gives 0, but an empty or missing value gives the default, so SaveHistory is 0
	// for "true" and 1 for "". A flag is set only by exactly 1, so "2" is off. Large numbers keep
	// their low 32 bits: 4294967297 is 2^32 + 1 and reads as 1.
	struct Case {
		const char* key;
		const char* text; // nullptr: the key is missing
		int expected;     // the int, or 1/0 for the flags
	} cases[] = {
		{"AutoStart", "1", 1},
		{"AutoStart", "2", 0},
		{"AutoStart", "0", 0},
		{"AutoStart", "-1", 0},
		{"AutoStart", "yes", 0},
		{"AutoStart", " 1 ", 1},
		{"AutoStart", "1abc", 1},
		{"AutoStart", "01", 1},
		{"AutoStart", "", 0},
		{"AutoStart", nullptr, 0},
		{"SaveHistory", "0", 0},
		{"SaveHistory", "true", 0},
		{"SaveHistory", "", 1},
		{"SaveHistory", nullptr, 1},
		{"FirstRun", "0", 0},
		{"FirstRun", "1", 1},
		{"FirstRun", "4294967297", 1},
		{"FirstRun", nullptr, 1},
		{"PlayChannel", "2", 2},
		{"PlayChannel", "abc", 0},
		{"PlayChannel", "-3", -3},
		{"PlayChannel", "12abc", 12},
		{"PlayChannel", "+7", 7},
		{"PlayChannel", nullptr, 0},
		{"DoubleClick", "1", 1},
		{"DoubleClick", "x1", 0},
		{"DoubleClick", "4294967298", 2},
	};
	for (const Case& c : cases) {
		// The section is there even when the key is not, so the nullptr rows test a missing key,
		// not a missing file.
		QByteArray text = "[Option]\n";
		if (c.text != nullptr) {
			text += QByteArray(c.key) + "=" + c.text + "\n";
		}
		writeFile(text);
		// Without this, the result of the row before could pass for this one.
		scribble();
		loadSettingsFile(m_path);
		const QByteArray key = c.key;
		// The last branch takes every other key, so a new key in the table needs its own branch or
		// it is compared with DoubleClick.
		const int got = key == "AutoStart" ? int(AutoStart)
			: key == "SaveHistory"         ? int(SaveHistory)
			: key == "FirstRun"            ? int(FirstRun)
			: key == "PlayChannel"         ? PlayChannel
										   : DoubleClick;
		EXPECT_EQ(got, c.expected) << c.key << "=" << (c.text ? c.text : "(missing)");
	}
}

TEST_F(SettingsTest, SkinNameIsCutAt259Characters)
{
	// One character of four UTF-8 bytes, which takes two QChars. The limit counts whole
	// characters: 300 of them are 600 QChars, and the 259 kept are 518, with no pair split.
	const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
	// Exactly 259 characters pass uncut. A key that is present but empty gives an empty name, not
	// the default skin.
	struct Case {
		QString stored;
		QString expected;
	} cases[] = {
		{QStringLiteral(":/Skin/3"), QStringLiteral(":/Skin/3")},
		{QString(259, QLatin1Char('a')), QString(259, QLatin1Char('a'))},
		{QString(300, QLatin1Char('a')), QString(259, QLatin1Char('a'))},
		{QString(300, QChar(0x76AE)), QString(259, QChar(0x76AE))},
		{emoji.repeated(300), emoji.repeated(259)},
		{QString(), QString()},
	};
	for (const Case& c : cases) {
		writeFile("[Option]\nSkinName=" + c.stored.toUtf8() + "\n");
		loadSettingsFile(m_path);
		EXPECT_EQ(SkinName, c.expected) << c.stored.size();
	}
}

// Twelve entries reach two-digit keys; sorted as text, 10 and 11 would come before 2.
TEST_F(SettingsTest, TwelveEntriesAreSavedUnderTheirPositionsAndReadBackInOrder)
{
	QStringList entries;
	for (int i = 0; i < 12; ++i) {
		entries << QStringLiteral("entry %1").arg(i);
	}
	Key = entries;
	History = entries;
	Favorite = entries;
	// Needed for the [Key] section, which is not written when this is false.
	SaveHistory = true;
	ASSERT_TRUE(saveSettingsFile(m_path));

	// The lines must follow the section header directly, from 0 to 11 without a gap.
	QByteArray expectedSection;
	for (int i = 0; i < 12; ++i) {
		expectedSection += QByteArray::number(i) + "=entry " + QByteArray::number(i) + "\n";
	}
	const QByteArray file = readFile();
	for (const char* section : {"[Key]\n", "[History]\n", "[Favorite]\n"}) {
		EXPECT_TRUE(file.contains(section + expectedSection)) << section << file.constData();
	}

	scribble();
	loadSettingsFile(m_path);
	EXPECT_EQ(Key, entries);
	EXPECT_EQ(History, entries);
	EXPECT_EQ(Favorite, entries);
}

// Keys are ordered by value, and gaps are allowed. 2 and 002 are the same number, so both entries
// stay, in file order. Keys that are no number or are negative are dropped.
TEST_F(SettingsTest, ListsFollowTheKeyNumbersNotTheFileOrder)
{
	writeFile("[History]\n10=ten\n2=two\nname=skipped\n0=zero\n002=two again\n1=one\n-1=skipped too\n");
	loadSettingsFile(m_path);
	EXPECT_EQ(History,
		(QStringList{QStringLiteral("zero"), QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("two again"),
			QStringLiteral("ten")}));
}

TEST_F(SettingsTest, TextsComeBackByteForByte)
{
	// Each text holds something an INI reader may treat specially: separators, quotes, comment
	// signs, brackets, outer blanks or text beyond ASCII.
	const QStringList texts{
		QStringLiteral("ed2k://|file|a,b;c\"d\"=e#f|1234|0123456789ABCDEF0123456789ABCDEF|/"),
		QString::fromUtf8("ed2k://|file|电影 第一集.mkv|1|00000000000000000000000000000000|/"),
		QStringLiteral("  blanks around  "),
		QStringLiteral("; not a comment"),
		QStringLiteral("# not a comment either"),
		QStringLiteral("[not a section]"),
		QStringLiteral("key=value"),
		QString::fromUtf8("关键字|竖线"),
	};
	SkinName = texts[1];
	SaveHistory = true;
	Key = texts;
	History = texts;
	Favorite = texts;
	ASSERT_TRUE(saveSettingsFile(m_path));
	const QByteArray file = readFile();
	for (const QString& text : texts) {
		// Looks at the raw bytes, because quoting or escaping that the loader undoes would not
		// show in the round trip.
		EXPECT_TRUE(file.contains("=" + text.toUtf8() + "\n")) << text.toStdString();
	}

	scribble();
	loadSettingsFile(m_path);
	EXPECT_EQ(SkinName, texts[1]);
	EXPECT_EQ(Key, texts);
	EXPECT_EQ(History, texts);
	EXPECT_EQ(Favorite, texts);
}

TEST_F(SettingsTest, OptionsAreWrittenAsTheirNumbersAndFirstRunAsZero)
{
	SkinName = QStringLiteral(":/Skin/7");
	PlayChannel = 2;
	AutoStart = true;
	SaveHistory = false;
	// Set in memory, yet written as 0, so the next load no longer sees a first run.
	FirstRun = true;
	DoubleClick = 1;
	ASSERT_TRUE(saveSettingsFile(m_path));
	// Fixes the order of the keys as well as their values, with [Option] first in a new file.
	EXPECT_TRUE(readFile().startsWith("[Option]\nSkinName=:/Skin/7\nPlayChannel=2\nAutoStart=1\nSaveHistory=0\n"
									  "FirstRun=0\nDoubleClick=1\n"))
		<< readFile().constData();

	scribble();
	loadSettingsFile(m_path);
	EXPECT_EQ(SkinName, QStringLiteral(":/Skin/7"));
	EXPECT_EQ(PlayChannel, 2);
	EXPECT_TRUE(AutoStart);
	EXPECT_FALSE(SaveHistory);
	EXPECT_FALSE(FirstRun);
	EXPECT_EQ(DoubleClick, 1);
}

TEST_F(SettingsTest, WithoutSaveHistoryTheKeySectionIsGone)
{
	// The old section must go from the file, and the new entry in memory must not be written in
	// its place.
	writeFile("[Key]\n0=old search\n1=another\n");
	Key = QStringList{QStringLiteral("new search")};
	History = QStringList{QStringLiteral("played")};
	SaveHistory = false;
	ASSERT_TRUE(saveSettingsFile(m_path));
	const QByteArray file = readFile();
	EXPECT_FALSE(file.contains("[Key]")) << file.constData();
	EXPECT_FALSE(file.contains("search")) << file.constData();
	EXPECT_TRUE(file.contains("[History]\n0=played\n"));

	loadSettingsFile(m_path);
	EXPECT_TRUE(Key.isEmpty());
}

TEST_F(SettingsTest, ListSectionsAreRewrittenWhole)
{
	// The new list is shorter than the old one. Replacing only key 0 would leave b, c and stray to
	// come back on the next load.
	writeFile("[Favorite]\n0=a\n1=b\n2=c\n7=stray\n; note\n");
	Favorite = QStringList{QStringLiteral("x")};
	ASSERT_TRUE(saveSettingsFile(m_path));
	loadSettingsFile(m_path);
	EXPECT_EQ(Favorite, QStringList{QStringLiteral("x")});
	EXPECT_FALSE(readFile().contains("stray"));
}

TEST_F(SettingsTest, OtherSectionsAndKeysAreLeftAlone)
{
	writeFile("; written by hand\n"
			  "[Window]\nx=10\ny=20\n"
			  "[Option]\nSkinName=:/Skin/1\nCustom=keep me\n; option note\n"
			  "[Extra]\nname=值\n");
	// Loading first makes the save write back the file's own values, as a normal run would.
	loadSettingsFile(m_path);
	ASSERT_TRUE(saveSettingsFile(m_path));
	const QByteArray file = readFile();
	for (const char* kept :
		{"; written by hand\n", "[Window]\nx=10\ny=20\n", "Custom=keep me\n", "; option note\n", "[Extra]\nname=值\n"}) {
		EXPECT_TRUE(file.contains(kept)) << kept << " missing from\n" << file.constData();
	}
}

TEST_F(SettingsTest, SaveLeavesNoTemporaryFile)
{
	writeFile("[Option]\nSkinName=:/Skin/1\n");
	ASSERT_TRUE(saveSettingsFile(m_path));
	ASSERT_TRUE(saveSettingsFile(m_path));
	EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("setting.ini")});
}

// A write that fails must say so and leave the old file as it was.
TEST_F(SettingsTest, FailedSaveKeepsTheOldFile)
{
	const QByteArray old = "[Option]\nSkinName=:/Skin/1\n[Mine]\nkeep=1\n";
	// Makes the new file larger than the 1024 byte limit set below.
	SkinName = QString(4096, QLatin1Char('s'));

	// Read-only folder (root may write there anyway).
	if (geteuid() != 0) {
		writeFile(old);
		// The old file itself stays writable; what the folder now refuses is creating, renaming or
		// deleting entries.
		ASSERT_EQ(chmod(QFile::encodeName(m_dir.path()).constData(), 0500), 0);
		EXPECT_FALSE(saveSettingsFile(m_path));
		ASSERT_EQ(chmod(QFile::encodeName(m_dir.path()).constData(), 0700), 0);
		EXPECT_EQ(readFile(), old);
		EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("setting.ini")});
	}

	// A full disk, as the file size limit makes it (binds root too).
	writeFile(old);
	rlimit saved {};
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
	// The default action of SIGXFSZ ends the process. When it is ignored, the write fails with
	// EFBIG instead, the "File too large" checked below.
	const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
	rlimit small = saved;
	// Only the soft limit is lowered, since a process without privileges could not raise a lowered
	// hard limit again.
	small.rlim_cur = 1024;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
	WarningRecorder log;
	// The result is kept and checked after the limit is lifted, because the limit binds every file
	// this process writes, including a redirected test report.
	const bool saved1 = saveSettingsFile(m_path);
	setrlimit(RLIMIT_FSIZE, &saved);
	signal(SIGXFSZ, oldHandler);
	EXPECT_FALSE(saved1);
	EXPECT_EQ(readFile(), old);
	EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("setting.ini")});
	ASSERT_EQ(log.warnings().size(), 1);
	EXPECT_TRUE(log.warnings()[0].startsWith(QStringLiteral("settings not saved: cannot write ")));
	EXPECT_TRUE(log.warnings()[0].endsWith(QStringLiteral(": File too large"))) << qPrintable(log.warnings()[0]);
}

// A file that exists but cannot be read must not be replaced by one that
// lacks its other sections.
TEST_F(SettingsTest, UnreadableFileIsNotOverwritten)
{
	const QByteArray path = QFile::encodeName(m_path);
	writeFile("[Mine]\nkeep=1\n");
	// Grows the file to 17825792 bytes without writing them, just past the 16777216 the message
	// names.
	ASSERT_EQ(truncate(path.constData(), 17 * 1024 * 1024), 0); // larger than any settings file
	WarningRecorder log;
	EXPECT_FALSE(saveSettingsFile(m_path));
	EXPECT_EQ(log.take(),
		QStringList{QStringLiteral("settings not saved, the file stays as it is: ") + m_path
			+ QStringLiteral(" is larger than 16777216 bytes")});
	struct stat st {};
	ASSERT_EQ(stat(path.constData(), &st), 0);
	EXPECT_EQ(st.st_size, 17 * 1024 * 1024);

	// Now a folder stands where the file should be; the save must fail and leave it there.
	QFile::remove(m_path);
	ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("setting.ini")));
	EXPECT_FALSE(saveSettingsFile(m_path));
	EXPECT_TRUE(QFileInfo(m_path).isDir());
}

TEST(SettingsFilePath, IsBesideTheProgram)
{
	const QString path = settingsFilePath();
	EXPECT_TRUE(path.endsWith(QStringLiteral("/setting.ini"))) << path.toStdString();
	EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
}

} // namespace
