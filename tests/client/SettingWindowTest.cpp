// The settings window: its controls show the stored options, nothing changes
// until OK, Cancel and every kind of close give the stored values back, and
// OK writes or removes the XDG autostart entry of the running program.

#include "SettingWindow.h"
#include "AutoStart.h"
#include "Settings.h"
#include "TitleBar.h"
#include "shared/resources/ClientResources.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Environment variable that marks the linked copy of this program.
// EntryQuotesAProgramPathWithABlankOrDollar sets it to 1 for its child process, and
// SettingWindowChild skips itself without it, so an ordinary run does not write an entry outside a
// temporary home.
const char kChildSwitch[] = "QUILL_SETTINGWINDOW_CHILD";

// A file that is missing or cannot be opened reads as empty, so a test fails on the comparison
// that follows.
QByteArray readFile(const QString& path)
{
	QFile file(path);
	return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns what follows Exec= on the first such line, with quotes and backslashes left as the file
// holds them; empty when there is no such line.
QByteArray execLine(const QByteArray& entry)
{
	for (const QByteArray& line : entry.split('\n')) {
		if (line.startsWith("Exec=")) {
			return line.mid(5);
		}
	}
	return QByteArray();
}

// The four options the window edits, to set and compare them as one.
struct Options {
	int playChannel;
	bool autoStart;
	bool saveHistory;
	int doubleClick;

	// The braces fill the members by position, so this order has to match the declarations above;
	// two ints or two bools swapped would still compile.
	static Options stored() { return {PlayChannel, AutoStart, SaveHistory, DoubleClick}; }
	// Const although it writes: it changes the program-wide option variables, not this object.
	// They outlive a test, which is why the fixture puts them back.
	void store() const
	{
		PlayChannel = playChannel;
		AutoStart = autoStart;
		SaveHistory = saveHistory;
		DoubleClick = doubleClick;
	}
	bool operator==(const Options& other) const
	{
		return playChannel == other.playChannel && autoStart == other.autoStart && saveHistory == other.saveHistory
			&& doubleClick == other.doubleClick;
	}
};

// Lets googletest print an Options in failed comparisons and in SCOPED_TRACE; the bools come out
// as 0 or 1.
std::ostream& operator<<(std::ostream& out, const Options& o)
{
	return out << "{channel " << o.playChannel << ", autostart " << o.autoStart << ", history " << o.saveHistory
			   << ", double-click " << o.doubleClick << "}";
}

// HOME and the XDG folders in a temporary folder, and the option values
// restored afterwards.
class SettingWindowTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		initClientResources();
		ASSERT_TRUE(home.isValid());
		for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
			// An unset variable is kept as nullopt, apart from one set to an empty value, so that
			// TearDown can unset it again.
			savedEnvironment.push_back(
				{name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt});
		}
		// These changes reach the child process of the quoting test too, because it starts from a
		// copy of this environment.
		qputenv("HOME", QFile::encodeName(home.path()));
		qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
		qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/data"));
		savedOptions = Options::stored();
	}

	void TearDown() override
	{
		// The window goes first, while the test's options and folders are still in force.
		window.reset();
		savedOptions.store();
		for (const auto& [name, value] : savedEnvironment) {
			if (value) {
				qputenv(name, *value);
			} else {
				qunsetenv(name);
			}
		}
	}

	QString configHome() const { return home.path() + "/config"; }
	// The file name is the name the tests pass to isAutoStart, plus .desktop.
	QString entryPath() const { return configHome() + "/autostart/Quillmoor.desktop"; }

	// Options have to be stored before this call for the window to show them. Called again in a
	// loop, it constructs the new window before the old one is destroyed.
	void build()
	{
		window = std::make_unique<SettingWindow>();
		window->show();
	}

	// The lookups go by object name and give null when nothing matches, so a widget renamed in the
	// window breaks the tests that dereference the result.
	QButtonGroup* group(const char* name) const { return window->findChild<QButtonGroup*>(QLatin1String(name)); }
	QCheckBox* checkBox(const char* name) const { return window->findChild<QCheckBox*>(QLatin1String(name)); }
	QPushButton* pushButton(const char* name) const { return window->findChild<QPushButton*>(QLatin1String(name)); }
	TitleBar* titleBar() const { return window->findChild<TitleBar*>(QStringLiteral("titleBar")); }

	// What the controls show, in the options' terms.
	Options shown() const
	{
		// Button ids double as option values. With no button checked, checkedId() is -1, so a
		// stored channel of 7 is shown as -1.
		return {group("playChannelButtonGroup")->checkedId(), checkBox("autoStartCheckBox")->isChecked(),
			checkBox("saveHistoryCheckBox")->isChecked(), group("doubleClickButtonGroup")->checkedId()};
	}

	// Clicks every control into the given choice.
	void choose(const Options& choice)
	{
		// button() gives null for an id the group does not have, so a choice must keep to 0, 1 or
		// 2 in both groups.
		group("playChannelButtonGroup")->button(choice.playChannel)->click();
		group("doubleClickButtonGroup")->button(choice.doubleClick)->click();
		// A click toggles the box, so it is clicked just when its state differs from the choice.
		if (checkBox("autoStartCheckBox")->isChecked() != choice.autoStart) {
			checkBox("autoStartCheckBox")->click();
		}
		if (checkBox("saveHistoryCheckBox")->isChecked() != choice.saveHistory) {
			checkBox("saveHistoryCheckBox")->click();
		}
	}

	QTemporaryDir home;
	// The names are string literals, so the bare pointers stay valid until TearDown.
	std::vector<std::pair<const char*, std::optional<QByteArray>>> savedEnvironment;
	Options savedOptions{};
	std::unique_ptr<SettingWindow> window;
};

TEST_F(SettingWindowTest, HasTheControlsAndShapeOfTheOptionsDialog)
{
	build();
	EXPECT_EQ(window->objectName(), "settingWindow");
	EXPECT_EQ(window->size(), QSize(700, 450));
	EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable";

	// A text's position is the id its button must have, and so the option value: "下载", second in
	// its list, stands for DoubleClick 1.
	struct GroupCase {
		const char* group;
		QStringList texts;
	} groups[] = {
		{"playChannelButtonGroup",
			{"迅雷通道（完整播放需迅雷白金VIP，普通会员只可预览）", "QQ通道（近期开通）", "免费通道（免费，但不稳定）"}},
		{"doubleClickButtonGroup", {"播放", "下载", "复制"}},
	};
	for (const GroupCase& c : groups) {
		QButtonGroup* buttons = group(c.group);
		ASSERT_NE(buttons, nullptr) << c.group;
		EXPECT_TRUE(buttons->exclusive()) << c.group;
		ASSERT_EQ(buttons->buttons().size(), c.texts.size()) << c.group;
		for (int id = 0; id < c.texts.size(); ++id) {
			// Fatal, because the next line dereferences the button.
			ASSERT_NE(buttons->button(id), nullptr) << c.group << " id " << id;
			EXPECT_EQ(buttons->button(id)->text(), c.texts.at(id)) << c.group << " id " << id;
		}
	}
	EXPECT_EQ(checkBox("autoStartCheckBox")->text(), "开机自动运行");
	EXPECT_EQ(checkBox("saveHistoryCheckBox")->text(), "保存搜索记录");
	EXPECT_EQ(pushButton("okButton")->text(), "确定");
	EXPECT_EQ(pushButton("cancelButton")->text(), "取消");
	EXPECT_EQ(pushButton("okButton")->size(), QSize(60, 25));
	EXPECT_EQ(pushButton("cancelButton")->size(), QSize(60, 25));
	auto* label = window->findChild<QLabel*>(QStringLiteral("blackLabel"));
	ASSERT_NE(label, nullptr);
	EXPECT_EQ(label->text(), "双击操作：");

	// Only the close button on the title bar; the status bar is hidden.
	TitleBar* bar = titleBar();
	ASSERT_NE(bar, nullptr);
	for (QToolButton* button : {bar->skinButton, bar->miniPortalButton, bar->cloudPlayButton, bar->menuButton,
			 bar->minButton, bar->maxButton}) {
		EXPECT_FALSE(button->isVisible()) << button->objectName().toStdString();
	}
	// Also gives the checks above their meaning: in a window that was not shown, isVisible() would
	// be false for all the buttons.
	EXPECT_TRUE(bar->closeButton->isVisible());
	QWidget* statusBar = window->findChild<QWidget*>(QStringLiteral("statusBar"));
	ASSERT_NE(statusBar, nullptr);
	EXPECT_FALSE(statusBar->isVisible());
}

TEST_F(SettingWindowTest, ControlsShowTheStoredOptions)
{
	// Together the rows cover each channel, each double-click action and all four combinations of
	// the two boxes.
	const Options cases[] = {
		{0, false, true, 0},
		{1, true, false, 1},
		{2, true, true, 2},
		{2, false, false, 0},
	};
	for (const Options& stored : cases) {
		SCOPED_TRACE(testing::Message() << stored);
		stored.store();
		build();
		EXPECT_EQ(shown(), stored);
	}
}

TEST_F(SettingWindowTest, CancelAndEveryCloseLeaveTheOptionsAndShowThemAgain)
{
	// The lambdas look up the window when they run, not here, so each acts on the one build() made
	// for its round.
	struct Case {
		const char* how;
		std::function<void()> dismiss;
	} cases[] = {
		{"Cancel", [this] { QTest::mouseClick(pushButton("cancelButton"), Qt::LeftButton); }},
		{"title bar close button", [this] { QTest::mouseClick(titleBar()->closeButton, Qt::LeftButton); }},
		{"window manager close", [this] { window->close(); }},
	};
	// The two sets differ in all four fields, so any single option that slipped through would
	// show.
	const Options stored{1, false, true, 2};
	const Options other{2, true, false, 0};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.how);
		stored.store();
		build();
		choose(other);
		// Had the clicks not taken effect, the checks after the dismissal would pass without
		// proving anything.
		ASSERT_EQ(shown(), other);
		EXPECT_EQ(Options::stored(), stored) << "the controls alone change nothing";

		c.dismiss();
		EXPECT_FALSE(window->isVisible());
		EXPECT_EQ(Options::stored(), stored);
		// The discarded choice had autostart ticked, so acting on it would have left a file here.
		EXPECT_FALSE(QFileInfo::exists(entryPath())) << "no autostart entry written";

		// The same window object is shown again, not a new one, so it must itself have dropped the
		// cancelled choices.
		window->show();
		EXPECT_EQ(shown(), stored) << "reopened, the window shows the stored values";
	}
}

TEST_F(SettingWindowTest, OkStoresWhatTheControlsShow)
{
	// Channel, history and double-click change at each step, starting from the values stored
	// below: the channel goes 0, 2, 1, 0. Autostart stays off here; the next test covers it.
	const Options choices[] = {
		{2, false, false, 1},
		{1, false, true, 2},
		{0, false, false, 0},
	};
	Options{0, false, true, 0}.store();
	build();
	for (const Options& choice : choices) {
		SCOPED_TRACE(testing::Message() << choice);
		window->show();
		choose(choice);
		QTest::mouseClick(pushButton("okButton"), Qt::LeftButton);
		EXPECT_FALSE(window->isVisible());
		EXPECT_EQ(Options::stored(), choice);
		window->show();
		EXPECT_EQ(shown(), choice);
	}
}

TEST_F(SettingWindowTest, OkWritesTheAutostartEntryAndUntickedRemovesIt)
{
	AutoStart = false;
	build();
	choose({0, true, true, 0});
	QTest::mouseClick(pushButton("okButton"), Qt::LeftButton);
	EXPECT_TRUE(AutoStart);
	EXPECT_TRUE(isAutoStart(QStringLiteral("Quillmoor")));
	// The expected path is quoted but not escaped, so this holds while the test program's own path
	// has no character that needs a backslash.
	EXPECT_EQ(execLine(readFile(entryPath())),
		"\"" + QFile::encodeName(QCoreApplication::applicationFilePath()) + "\" -auto");

	window->show();
	// Fatal, because the click below toggles: on an unticked box it would tick it instead of
	// removing the entry.
	ASSERT_TRUE(checkBox("autoStartCheckBox")->isChecked());
	checkBox("autoStartCheckBox")->click();
	QTest::mouseClick(pushButton("okButton"), Qt::LeftButton);
	EXPECT_FALSE(AutoStart);
	EXPECT_FALSE(QFileInfo::exists(entryPath()));
}

TEST_F(SettingWindowTest, OkWritesTheEntryAgainWhenItWasRemovedOutside)
{
	// OK with the box ticked writes the entry even when AutoStart was set
	// already, so one the user deleted by hand comes back.
	AutoStart = true;
	// The temporary config folder starts without an entry, so AutoStart is true with no file on
	// disk, just as after a deletion by hand.
	build();
	QTest::mouseClick(pushButton("okButton"), Qt::LeftButton);
	EXPECT_TRUE(QFileInfo::exists(entryPath()));
}

TEST_F(SettingWindowTest, AStoredValueNoButtonStandsForSurvivesOk)
{
	// A hand-edited setting.ini may hold a channel or action the window does
	// not offer: no button is checked then, and OK without a choice keeps it.
	Options{7, false, true, -3}.store();
	build();
	EXPECT_EQ(group("playChannelButtonGroup")->checkedId(), -1);
	EXPECT_EQ(group("doubleClickButtonGroup")->checkedId(), -1);
	QTest::mouseClick(pushButton("okButton"), Qt::LeftButton);
	EXPECT_EQ(PlayChannel, 7);
	EXPECT_EQ(DoubleClick, -3);

	// After a choice was cancelled the buttons are all unchecked again.
	window->show();
	// A click cannot uncheck a button of an exclusive group, so getting back to -1 after Cancel
	// takes the window's own doing.
	group("playChannelButtonGroup")->button(1)->click();
	QTest::mouseClick(pushButton("cancelButton"), Qt::LeftButton);
	EXPECT_EQ(group("playChannelButtonGroup")->checkedId(), -1);
	EXPECT_EQ(PlayChannel, 7);
}

TEST_F(SettingWindowTest, DoubleClickOnTheTitleBarDoesNotMaximise)
{
	build();
	const QRect before = window->geometry();
	QTest::mouseDClick(titleBar(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 10));
	EXPECT_FALSE(titleBar()->isMaximised());
	EXPECT_EQ(window->geometry(), before);
}

// The running program's own path lands in the entry: this program is linked
// into folders whose names need quoting and escaping, and that copy ticks
// the box and presses OK (SettingWindowChild below).
TEST_F(SettingWindowTest, EntryQuotesAProgramPathWithABlankOrDollar)
{
	// The file holds two backslashes before a dollar, quote or backtick: quoting the Exec argument
	// adds one, and the entry file's string escaping doubles it. A blank needs just the
	// surrounding quotes. The literals below double each backslash once more for C++.
	struct Case {
		QString folder;
		QByteArray folderInExec; // as the entry file holds it
	} cases[] = {
		{QStringLiteral("my programs"), "my programs"},
		{QStringLiteral("$HOME"), "\\\\$HOME"},
		{QStringLiteral("a\"b`c"), "a\\\\\"b\\\\`c"},
	};
	// Lies in the build tree, probably on the same file system as the program, which a hard link
	// requires.
	QTemporaryDir programs(QStringLiteral(QUILL_BINARY_DIR "/tests/settingwindow-XXXXXX"));
	ASSERT_TRUE(programs.isValid());
	const QString self = QCoreApplication::applicationFilePath();
	const QString program = QFileInfo(self).fileName();
	for (const Case& c : cases) {
		SCOPED_TRACE(c.folder.toStdString());
		// An entry left by the previous case must not be mistaken for this one's.
		QFile::remove(entryPath());
		const QString folder = programs.path() + "/" + c.folder;
		ASSERT_TRUE(QDir().mkpath(folder));
		// A symbolic link would not do: on Linux applicationFilePath() resolves to the real file,
		// and the entry would name the original folder.
		const QString copy = folder + "/" + program;
		// A hard link shows the program under the new path without copying it.
		if (link(QFile::encodeName(self).constData(), QFile::encodeName(copy).constData()) != 0) {
			ASSERT_TRUE(QFile::copy(self, copy));
		}

		QProcess child;
		// Carries the fixture's HOME and XDG folders along, so the child writes its entry where
		// entryPath() looks.
		QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
		environment.insert(QLatin1String(kChildSwitch), QStringLiteral("1"));
		environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
		child.setProcessEnvironment(environment);
		child.setProcessChannelMode(QProcess::MergedChannels);
		// Without the filter the child would run the whole suite, this test included, and start
		// further copies.
		child.start(copy, {QStringLiteral("--gtest_filter=SettingWindowChild.TicksAutostartAndPressesOk")});
		ASSERT_TRUE(child.waitForFinished(120000)) << "the child did not end";
		const QByteArray output = child.readAll();
		ASSERT_EQ(child.exitCode(), 0) << output.constData();
		// Exit code 0 is not enough: a skipped test, or a filter that matches nothing, ends with
		// it as well.
		ASSERT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();

		const QByteArray expected = "\"" + QFile::encodeName(programs.path()) + "/" + c.folderInExec + "/"
			+ QFile::encodeName(program) + "\" -auto";
		EXPECT_EQ(execLine(readFile(entryPath())), expected);
	}
}

// Runs only inside the linked copy started above.
TEST(SettingWindowChild, TicksAutostartAndPressesOk)
{
	// This test has no fixture; its folders come from the environment the parent passed on, and
	// its option changes end with the process.
	if (qgetenv(kChildSwitch) != "1") {
		GTEST_SKIP() << "runs inside SettingWindowTest's linked copy of this program";
	}
	initClientResources();
	AutoStart = false;
	SettingWindow window;
	window.show();
	auto* box = window.findChild<QCheckBox*>(QStringLiteral("autoStartCheckBox"));
	ASSERT_NE(box, nullptr);
	box->click();
	QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
	EXPECT_TRUE(AutoStart);
	// Checks just that an entry exists; the parent compares its Exec line after this process has
	// ended.
	EXPECT_TRUE(isAutoStart(QStringLiteral("Quillmoor")));
}

} // namespace
