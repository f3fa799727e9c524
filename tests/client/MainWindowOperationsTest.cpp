// The main window at work: the search road, the result routing and the
// filters, the web service's system message, and the update check with the
// update program answering over the real local-socket channel.

#include "FakeBrowserPane.h"
#include "MainWindowFixture.h"
#include "ResultTestFakes.h"

#include "BrowserPane.h"
#include "ClientFunctions.h"
#include "CloudWindow.h"
#include "MiniPortalWindow.h"
#include "PlayListWidget.h"
#include "PlayWindow.h"
#include "ResultTabWidget.h"
#include "ResultTree.h"
#include "SettingWindow.h"
#include "Settings.h"
#include "SkinWindow.h"
#include "StatusBar.h"
#include "SystemTray.h"
#include "TitleBar.h"
#include "shared/UpdateChannel.h"

#include <QAction>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>
#include <QtTest/QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <utility>

using namespace mainwindowtest;

namespace {

// One call of the balloon hook, with the icon and the time so that a test can check these as well
// as the texts.
struct Balloon {
	QString title;
	QString text;
	QSystemTrayIcon::MessageIcon icon;
	int milliseconds;
};

// Catches the web pages the window hands to the system's browser.
class UrlCatcher : public QObject {
	Q_OBJECT
public:
	UrlCatcher()
	{
		// QDesktopServices calls the slot by its name, which is why the class needs Q_OBJECT and
		// `open` has to stay a slot. The handlers are process-wide and set per scheme, so the
		// destructor removes both.
		QDesktopServices::setUrlHandler("http", this, "open");
		QDesktopServices::setUrlHandler("https", this, "open");
	}
	~UrlCatcher() override
	{
		QDesktopServices::unsetUrlHandler("http");
		QDesktopServices::unsetUrlHandler("https");
	}
	QList<QUrl> opened;
public slots:
	void open(const QUrl& url) { opened << url; }
};

// Counts the paint events of the widget it watches.
class PaintCounter : public QObject {
public:
	// Returns false so that the watched widget still gets its events; the filter only counts.
	bool eventFilter(QObject*, QEvent* event) override
	{
		count += event->type() == QEvent::Paint ? 1 : 0;
		return false;
	}
	int count = 0;
};

// A browser pane without a browser engine.
class BlankPane : public BrowserPane {
public:
	// The widget is a child of `window`, which deletes it; the pane holds a plain pointer and must
	// not delete it as well.
	explicit BlankPane(QWidget* window) : m_widget(new QWidget(window)) { m_widget->setObjectName("webAxWidget"); }
	QWidget* widget() const override { return m_widget; }
	void navigate(const QString&) override {}
	void setExternalName(const QString&) override {}
	QString urlCookies(const QString&) const override { return {}; }
	void setDocumentCompleteHandler(std::function<void()>) override {}

private:
	QWidget* m_widget;
};

class MainWindowOperationsTest : public MainWindowFixture {
protected:
	// Installed before a test calls build(), so a balloon shown during start-up is caught too.
	MainWindowOperationsTest()
	{
		MainWindow::setBalloonHook([this](const QString& title, const QString& text,
									   QSystemTrayIcon::MessageIcon icon, int milliseconds) {
			balloons.push_back({title, text, icon, milliseconds});
		});
	}
	// Runs before the fixture's own destructor, so the window is taken down here, while the
	// balloon hook still captures a live object. The hook, the file name provider, the agent and
	// the two flags outlive a test and would otherwise carry over into the next one.
	~MainWindowOperationsTest() override
	{
		window.reset();
		MainWindow::setBalloonHook({});
		ResultTreeWidget::setSaveFileNameProvider(nullptr);
		setDownloadAgent(nullptr);
		kadConnected = false;
		userAskedUpdate = false;
	}

	ResultTabWidget* tabs() const { return child<ResultTabWidget>("resultTabWidget"); }
	QComboBox* keywordBox() const { return child<QComboBox>("searchComboBox"); }

	// Types `text` into the keyword box and starts the search by the button
	// or by Enter.
	void searchFor(const QString& text, bool byEnter = false)
	{
		// Both ways of starting are delivered at once, so messages and tabs can be checked as soon
		// as this returns. The log sent to the service arrives later and needs a wait.
		keywordBox()->setEditText(text);
		if (byEnter) {
			// As the keyboard does: the box has the focus and hands keys to its line edit.
			QTest::keyClick(keywordBox(), Qt::Key_Return);
		} else {
			child<QPushButton>("searchPushButton")->click();
		}
	}

	// Two connected searches, "first" (search id 7) and "second" (id 8),
	// and the trees of their tabs.
	std::pair<ResultTreeWidget*, ResultTreeWidget*> searchFirstAndSecond()
	{
		// Without a connection the window refuses the search and opens no tab.
		kadConnected = true;
		searchFor("first");
		searchFor("second");
		// New tabs are added at the end, so index 0 is "first" and 1 is "second". The ids 7 and 8
		// hold only if the test has searched for nothing before. A cast that fails gives null,
		// which callers check.
		return {qobject_cast<ResultTreeWidget*>(tabs()->widget(0)), qobject_cast<ResultTreeWidget*>(tabs()->widget(1))};
	}

	QStringList history() const
	{
		QStringList items;
		for (int i = 0; i < keywordBox()->count(); ++i) {
			items << keywordBox()->itemText(i);
		}
		return items;
	}

	// rfind with position 0 looks only at the start of the text. The 7 characters of "Search " are
	// then cut off, so "Search alpha" gives "alpha".
	std::vector<std::string> searchCalls() const
	{
		std::vector<std::string> searches;
		for (const std::string& call : facade.calls) {
			if (call.rfind("Search ", 0) == 0) {
				searches.push_back(call.substr(7));
			}
		}
		return searches;
	}

	// The keys stay encoded as the service received them, in order of arrival. A log without keys
	// is listed as an empty text, so it still adds to the count.
	std::vector<std::string> searchLogs() const
	{
		std::vector<std::string> keys;
		for (const ReceivedCall& call : service.calls()) {
			if (call.operation == "SetSearchLog") {
				keys.push_back(call.keys.value_or(""));
			}
		}
		return keys;
	}

	// Goes by the visible text and takes the first match; null when no button carries it.
	QRadioButton* typeButton(const QString& text) const
	{
		for (QRadioButton* button : window->findChildren<QRadioButton*>()) {
			if (button->text() == text) {
				return button;
			}
		}
		return nullptr;
	}

	// The update program's argument lines written so far.
	QStringList updateArguments() const
	{
		// The list grows by three lines with each start of the script. Before the first start
		// there is no file and the list is empty, so waitUntil can poll it from the beginning.
		QFile file(programFolder() + "/update-arguments");
		if (!file.open(QIODevice::ReadOnly)) {
			return {};
		}
		return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
	}

	// Builds the window and lets its start-up check run.
	void buildAndCheck()
	{
		build();
		ASSERT_TRUE(waitUntil([this] { return updateArguments().size() == 3; }));
		ASSERT_NE(window->updateChannel(), nullptr);
		ASSERT_TRUE(window->updateChannel()->isListening());
	}

	// Sends `message` as the update program does and waits until the window
	// has handled it.
	void sendUpdateMessage(int message)
	{
		// The spy is in place before the message is sent, so the signal cannot be missed. Being
		// new for each call it counts from zero, and the wait is for this one message.
		QSignalSpy received(window->updateChannel(), &UpdateChannel::messageReceived);
		ASSERT_TRUE(UpdateChannel::send(window->updateChannel()->id(), message));
		ASSERT_TRUE(waitUntil([&] { return received.count() == 1; }));
		// The window's handler is queued behind the channel's signal.
		QCoreApplication::processEvents();
	}

	// Runs the application's own loop until something ends it; `start` runs
	// inside it. Returns the loop's exit code, 1 when nothing ended it.
	static int runEventLoop(const std::function<void()>& start)
	{
		// Both timers are set before exec() but fire only inside it, so an exit() called from
		// `start` finds a running loop; called earlier it would have no effect. The guard is local
		// and ends with this function, so it cannot end a later loop.
		QTimer::singleShot(0, start);
		QTimer guard;
		guard.setSingleShot(true);
		QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
		guard.start(10000);
		return QApplication::exec();
	}

	std::vector<Balloon> balloons;
};

const std::u16string kHash = u"0123456789ABCDEF0123456789ABCDEF";
// The size 100 and kHash are the values record() puts into fileSize and, by default, hashHex, so
// link and record agree.
const std::u16string kLinkTail = u"|100|" + kHash + u"|/";

// The engine's record, its texts as they stand (at most 1023 units each).
std::unique_ptr<_SEARCHRESULT> record(const std::u16string& name, const std::u16string& link,
	const std::u16string& hash = kHash)
{
	// The copies write no terminator; they rely on the value-initialised record being zero behind
	// the text. Name and link are cut at 1023 units, but the hash is copied whole, so it has to
	// fit its field.
	auto result = std::make_unique<_SEARCHRESULT>();
	std::copy(name.begin(), name.begin() + std::min<size_t>(name.size(), 1023), result->name);
	std::copy(link.begin(), link.begin() + std::min<size_t>(link.size(), 1023), result->ed2kLink);
	std::copy(hash.begin(), hash.end(), result->hashHex);
	result->sourceCount = 2;
	result->fileSize = 100;
	return result;
}

std::unique_ptr<_SEARCHRESULT> record(const std::u16string& name)
{
	return record(name, u"ed2k://|file|" + name + kLinkTail);
}

} // namespace

TEST_F(MainWindowOperationsTest, SearchRefusalsAndTheTrimmedKeyword)
{
	build();
	window->on_getSensitiveWords_emited({QStringLiteral("赌博"), QStringLiteral("Bad")});
	const QString twenty(20, QChar('a'));
	const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
	struct Case {
		QString typed;
		bool connected;
		bool byEnter;
		QString message;  // empty: searched
		QString searched; // the tab's keyword
	};
	// The limit is 20 UTF-16 units: 20 letters pass, 19 letters and the two-unit face make 21 and
	// are refused, 18 and the face make 20 and pass. Length and restricted words are checked
	// before the connection, as the unconnected rows show. A restricted word matches only the
	// whole keyword in the same case, so 赌博片 and "bad" are searched although 赌博 and "Bad" are on
	// the list.
	const std::vector<Case> cases{
		{"", true, false, "请输入搜索关键字。", ""},
		{" \t\u3000 ", true, true, "请输入搜索关键字。", ""},
		{twenty + "b", true, false, "输入的关键字超长。", ""},
		{QString(19, QChar('c')) + face, true, false, "输入的关键字超长。", ""},
		{QString(21, QChar('d')), false, false, "输入的关键字超长。", ""},
		{"赌博", true, true, "该关键字限制搜索。", ""},
		{"赌博", false, false, "该关键字限制搜索。", ""},
		{"movie", false, true, "未连接Kad服务器。", ""},
		{twenty, true, false, "", twenty},
		{QString(18, QChar('e')) + face, true, false, "", QString(18, QChar('e')) + face},
		{"  film  ", true, true, "", "film"},
		{"赌博片", true, false, "", "赌博片"},
		{"bad", true, false, "", "bad"},
	};
	// Grows only with an accepted row, so a refused one is held to the number of tabs the rows
	// before it opened.
	int tabCount = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.typed.toStdString() + (c.connected ? " (connected)" : " (not connected)"));
		messages.clear();
		kadConnected = c.connected;
		searchFor(c.typed, c.byEnter);
		if (!c.message.isEmpty()) {
			EXPECT_EQ(messages, std::vector<QString>{"提示|" + c.message});
			EXPECT_EQ(tabs()->count(), tabCount);
			continue;
		}
		EXPECT_TRUE(messages.empty());
		ASSERT_EQ(tabs()->count(), ++tabCount);
		EXPECT_EQ(tabs()->keywords().last(), c.searched);
		EXPECT_EQ(tabs()->currentIndex(), tabCount - 1);
		EXPECT_EQ(searchCalls().back(), c.searched.toStdString());
		EXPECT_EQ(Key.first(), c.searched);
	}
	// The five accepted rows reached the engine, and none of the eight refused ones did.
	EXPECT_EQ(searchCalls().size(), 5u);
}

TEST_F(MainWindowOperationsTest, AKeywordWithATabDoesNothingAtAll)
{
	build();
	ASSERT_TRUE(waitUntil([this] { return service.calls().size() >= 4; }));
	kadConnected = true;
	searchFor("alpha");
	searchFor("beta");
	ASSERT_EQ(tabs()->count(), 2);
	ASSERT_EQ(tabs()->currentIndex(), 1);
	ASSERT_TRUE(waitUntil([this] { return searchLogs().size() == 2; }));

	for (bool byEnter : {false, true}) {
		SCOPED_TRACE(byEnter ? "Enter" : "button");
		// Trimmed, this is the keyword of the tab at index 0. The repeat neither switches to that
		// tab nor moves the keyword to the front of Key, and it is passed over without a message.
		searchFor(" alpha", byEnter);
		EXPECT_EQ(tabs()->count(), 2);
		EXPECT_EQ(tabs()->currentIndex(), 1);
		EXPECT_EQ(Key, (QStringList{"beta", "alpha"}));
		EXPECT_TRUE(messages.empty());
	}
	EXPECT_EQ(searchCalls(), (std::vector<std::string>{"alpha", "beta"}));
	// A later search's log arrives after any the repeat could have queued.
	searchFor("gamma");
	ASSERT_TRUE(waitUntil([this] { return searchLogs().size() == 3; }));
	EXPECT_EQ(searchLogs(), (std::vector<std::string>{Encoded("alpha"), Encoded("beta"), Encoded("gamma")}));
}

TEST_F(MainWindowOperationsTest, HistoryPutsTheLatestKeywordFirstWithoutDuplicates)
{
	// The history is loaded from [Key] when the window starts. "alpha" is already there in second
	// place, so searching for it has to move it and not add it again.
	writeSettings("[Option]\nFirstRun=0\n[Key]\n0=old\n1=alpha\n");
	build();
	kadConnected = true;
	searchFor("alpha");
	EXPECT_EQ(Key, (QStringList{"alpha", "old"}));
	searchFor("beta");
	EXPECT_EQ(Key, (QStringList{"beta", "alpha", "old"}));
	EXPECT_EQ(history(), Key);

	// Once its tab is closed the keyword can be searched again, and moves up.
	tabs()->on_resultTabWidget_tabCloseRequested(0);
	searchFor("alpha");
	EXPECT_EQ(Key, (QStringList{"alpha", "beta", "old"}));
	EXPECT_EQ(history(), Key);
	EXPECT_EQ(keywordBox()->currentText(), "alpha");

	// Destroying the window writes the settings. The order alpha, beta, old becomes the entries 0,
	// 1 and 2.
	window.reset();
	QFile file(settingsFile());
	ASSERT_TRUE(file.open(QIODevice::ReadOnly));
	const QString saved = QString::fromUtf8(file.readAll());
	EXPECT_TRUE(saved.contains("0=alpha")) << saved.toStdString();
	EXPECT_TRUE(saved.contains("2=old")) << saved.toStdString();
}

TEST_F(MainWindowOperationsTest, EnterAddsToTheKeywordBoxOnlyThroughTheHistory)
{
	writeSettings("[Option]\nFirstRun=0\n[Key]\n0=old\n");
	build();
	window->on_getSensitiveWords_emited({QStringLiteral("赌博")});
	kadConnected = true;
	searchFor("alpha", true);
	const QStringList expected{"alpha", "old"};
	ASSERT_EQ(history(), expected);

	struct Case {
		QString typed;
		bool connected;
		bool refused;
	};
	// An editable QComboBox inserts the typed text on Enter by default. Such an insertion would
	// show up here as an extra item for a refused keyword or for the untrimmed "  alpha  ", while
	// the list must stay equal to Key.
	const std::vector<Case> cases{
		{"赌博", true, true},
		{QString(21, QChar('x')), true, true},
		{"beta", false, true},
		{"alpha", true, false},
		{"  alpha  ", true, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.typed.toStdString());
		messages.clear();
		kadConnected = c.connected;
		searchFor(c.typed, true);
		EXPECT_EQ(messages.size(), c.refused ? 1u : 0u);
		EXPECT_EQ(history(), expected);
		EXPECT_EQ(Key, expected);
		EXPECT_EQ(tabs()->count(), 1);
	}

	window.reset();
	QFile file(settingsFile());
	ASSERT_TRUE(file.open(QIODevice::ReadOnly));
	const QString saved = QString::fromUtf8(file.readAll());
	// Cuts out the [Key] section, from its heading up to the next line that starts with a bracket,
	// so entries numbered 0 and 1 in other sections cannot be taken for keywords.
	const QString keySection = saved.mid(saved.indexOf("[Key]")).section("\n[", 0, 0);
	EXPECT_EQ(keySection.split('\n', Qt::SkipEmptyParts), (QStringList{"[Key]", "0=alpha", "1=old"}))
		<< saved.toStdString();
}

TEST_F(MainWindowOperationsTest, ResultsReachOnlyTheTabOfTheirSearch)
{
	build();
	const auto [first, second] = searchFirstAndSecond();
	ASSERT_NE(first, nullptr);
	ASSERT_NE(second, nullptr);
	ASSERT_EQ(first->searchId(), 7);
	ASSERT_EQ(second->searchId(), 8);

	const auto result = record(u"second.avi");
	// The id alone picks the tab: 8 belongs to the second search, and the first tab stays empty
	// although it was opened earlier.
	onKadSearchResult(8, *result);
	EXPECT_TRUE(first->results().isEmpty());
	ASSERT_EQ(second->results().size(), 1);
	EXPECT_EQ(second->results()[0].name, "second.avi");
	EXPECT_EQ(second->results()[0].category, CategoryVideo);
	EXPECT_EQ(second->results()[0].size, 100u);

	// The tab of search 7 closed: its results are dropped.
	tabs()->on_resultTabWidget_tabCloseRequested(0);
	onKadSearchResult(7, *record(u"late.avi"));
	EXPECT_EQ(second->results().size(), 1);
}

// A file the engine took out of its search to make room leaves that
// search's tab, named by its hash and size; kept again, it is one row.
TEST_F(MainWindowOperationsTest, AFileTheEngineTookOutLeavesItsTabAndComesBackAsOneRow)
{
	build();
	// Shows that the window registered this very function, so the calls through
	// facade.removedCallback below take the way the engine's own calls would.
	ASSERT_EQ(facade.removedCallback, &onKadSearchResultRemoved);
	const auto [first, second] = searchFirstAndSecond();
	ASSERT_NE(first, nullptr);
	ASSERT_NE(second, nullptr);
	const std::u16string flood = u"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";
	// Both tabs get a file with the same hash and size, so only the search id tells the two rows
	// apart.
	const auto floodRecord = [&flood](const std::u16string& name) {
		return record(name, u"ed2k://|file|" + name + u"|100|" + flood + u"|/", flood);
	};
	onKadSearchResult(7, *record(u"kept.avi"));
	onKadSearchResult(7, *floodRecord(u"flood.avi"));
	onKadSearchResult(8, *floodRecord(u"flood.avi"));

	// Each entry differs from the flood row in one respect: size 99 in place of 100, other digits,
	// or 33 or 31 digits in place of 32. None may remove a row, so hash and size both have to
	// match in full.
	const struct {
		const char* what;
		std::u16string hash;
		uint64_t size;
	} strangers[] = {
		{"another size", flood, 99},
		{"another hash", u"EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE", 100},
		{"a hash too long", flood + u"F", 100},
		{"a hash too short", flood.substr(1), 100},
	};
	for (const auto& stranger : strangers) {
		facade.removedCallback(7, stranger.hash.c_str(), stranger.size);
		EXPECT_EQ(first->topLevelItemCount(), 2) << stranger.what;
	}
	facade.removedCallback(7, flood.c_str(), 100);
	ASSERT_EQ(first->topLevelItemCount(), 1);
	EXPECT_EQ(first->topLevelItem(0)->text(1), QStringLiteral("kept.avi"));
	EXPECT_EQ(second->topLevelItemCount(), 1) << "the other search's tab keeps its row";
	// The number in the tab's text follows the removal: two rows have become one.
	EXPECT_EQ(tabs()->tabText(tabs()->indexOf(first)), QStringLiteral("%1 [1]").arg(first->keyword()));

	// Same hash and size under a new name. Since the old row is gone the file counts as new and
	// gets a row of its own; the search in column 1, the name, finds no second one.
	onKadSearchResult(7, *floodRecord(u"flood again.avi"));
	ASSERT_EQ(first->topLevelItemCount(), 2);
	EXPECT_EQ(first->findItems(QStringLiteral("flood"), Qt::MatchStartsWith, 1).size(), 1);
}

TEST_F(MainWindowOperationsTest, AnEndedSearchReachesOnlyTheTabOfItsSearch)
{
	build();
	ASSERT_EQ(facade.endedCallback, &onKadSearchEnded);
	const auto [first, second] = searchFirstAndSecond();
	ASSERT_NE(first, nullptr);
	ASSERT_NE(second, nullptr);

	// Search 8 ends while 7 goes on: the second tab stops loading and gets its notice, and the
	// first is left as it was.
	facade.endedCallback(8);
	EXPECT_TRUE(first->isLoading());
	EXPECT_EQ(first->endedNotice(), nullptr);
	EXPECT_FALSE(second->isLoading());
	ASSERT_NE(second->endedNotice(), nullptr);
	// The end of a search whose tab was closed finds nobody.
	tabs()->on_resultTabWidget_tabCloseRequested(0);
	// No tab has the id 7 any more. The call has to be ignored and must not fall to the tab that
	// now stands at index 0.
	facade.endedCallback(7);
	EXPECT_EQ(tabs()->count(), 1);
}

// What the user changes is in setting.ini within a second, while the
// window still runs: a crash right after loses none of it.
TEST_F(MainWindowOperationsTest, EveryChangeReachesTheSettingsFileWhileTheWindowRuns)
{
	const QString link = QString::fromStdU16String(u"ed2k://|file|film.avi" + kLinkTail);
	// The first three expected texts run from the section heading into its first entries. The
	// favourite and the played link are the same link, so without the heading one could pass for
	// the other.
	const struct {
		const char* name;
		std::function<void()> change;
		const char* expected;
	} cases[] = {
		{"a favourite",
			[this] {
				auto* tree = qobject_cast<ResultTreeWidget*>(tabs()->widget(0));
				tree->selectAll();
				tree->favoriteCurrentItem();
			},
			"[Favorite]\n0=ed2k://|file|film.avi|100|"},
		{"a played link",
			[this, &link] {
				qobject_cast<ResultTreeWidget*>(tabs()->widget(0))->playLink({link});
			},
			"[History]\n0=ed2k://|file|film.avi|100|"},
		{"a search", [this] { searchFor("second"); }, "[Key]\n0=second\n1=first\n"},
		{"the settings window",
			[this] {
				window->showSettingWindow();
				auto* settings = child<SettingWindow>("settingWindow");
				settings->findChild<QButtonGroup*>("doubleClickButtonGroup")->button(DoubleClickCopy)->click();
				settings->on_okButton_cliecked();
			},
			"DoubleClick=2\n"},
		{"the skin window",
			[this] {
				window->showSkinWindow();
				child<SkinWindow>("skinWindow")->useSkin(QStringLiteral(":/Skin/4"));
			},
			"SkinName=:/Skin/4\n"},
	};
	// Windows with a browser pane get a BlankPane and need no engine. The factory is process-wide,
	// so the test puts the default back at its end.
	setBrowserPaneFactory([](QWidget* window) { return std::make_unique<BlankPane>(window); });
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		// The old window goes first because its destructor saves. Only then is the file removed,
		// so what is found later was written by the new window.
		window.reset();
		QFile::remove(settingsFile());
		build();
		kadConnected = true;
		searchFor("first");
		// Search ids go on from round to round, so this result reaches the tab in the first round,
		// where the favourite needs a row to select. The played link is passed to playLink()
		// directly and needs none.
		onKadSearchResult(7, *record(u"film.avi"));
		// The search above is a change too: wait for its write to be done.
		ASSERT_TRUE(waitUntil([this] { return QFile::exists(settingsFile()); }));
		QCoreApplication::processEvents();
		c.change();
		const auto written = [this, &c] {
			QFile file(settingsFile());
			return file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(c.expected);
		};
		EXPECT_TRUE(waitUntil(written)) << "not written while the window runs";
	}
	setBrowserPaneFactory({});
}

// The engine shortens a long name inside the link to 1023 units; a link
// that was cut (its size and hash lost) gets no row, so it can be neither
// copied nor exported nor downloaded.
TEST_F(MainWindowOperationsTest, ALongNamedResultKeepsItsWholeLinkAndACutOneGetsNoRow)
{
	build();
	kadConnected = true;
	searchFor("long");
	auto* tree = qobject_cast<ResultTreeWidget*>(tabs()->widget(0));
	ASSERT_NE(tree, nullptr);
	AgentLog agent;
	setDownloadAgent(std::make_unique<RecordingAgent>(agent));
	QTemporaryDir folder;
	const QString exportPath = folder.filePath("links.txt");
	ResultTreeWidget::setSaveFileNameProvider(
		[&](QWidget*, const QString&, const QString&, const QString&) { return exportPath; });

	const std::u16string head = u"ed2k://|file|";
	// The name is sized to make the link exactly 1023 units long: 13 for the head, 39 for the tail
	// and 971 for the name, 967 characters and the 4 of ".avi".
	const std::u16string longName = std::u16string(1023 - head.size() - kLinkTail.size() - 4, u'\x4E2D') + u".avi";
	const std::u16string wholeLink = head + longName + kLinkTail;
	ASSERT_EQ(wholeLink.size(), 1023u);
	onKadSearchResult(7, *record(longName, wholeLink));
	// An engine that cut instead: the first 1023 units of a longer link.
	const std::u16string cutName = std::u16string(1100, u'\x6587') + u".avi";
	// After the 13 units of the head, record() has room for 1010 of the name's 1104 units, so the
	// link ends inside the name.
	onKadSearchResult(7, *record(cutName, head + cutName + kLinkTail));

	const QString link = QString::fromStdU16String(wholeLink);
	ASSERT_EQ(tree->results().size(), 1);
	EXPECT_EQ(tree->results()[0].link, link);
	EXPECT_EQ(tree->results()[0].category, CategoryVideo);
	ASSERT_EQ(tree->topLevelItemCount(), 1);
	EXPECT_EQ(tabs()->tabText(0), "long [1]");

	// Clipboard, download agent and exported file are three ways out of the row. Each has to give
	// the whole link, and the file holds it with no line end behind it.
	tree->topLevelItem(0)->setSelected(true);
	tree->copySelectedEd2kItem();
	EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
	tree->downloadSelectedItem();
	EXPECT_EQ(agent.tasks, QStringList{link});
	tree->saveSelectedEd2kItem();
	QFile exported(exportPath);
	ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
	EXPECT_EQ(exported.readAll(), link.toUtf8());
}

TEST_F(MainWindowOperationsTest, TypeButtonsAndNameFilterReachTheTabs)
{
	build();
	fileCategory(QStringLiteral("fill.avi")); // the extension table exists once used
	struct Case {
		QString button;
		QStringList categories;
	};
	const std::vector<Case> cases{
		{"影视", {"视频", "字幕"}},
		{"音乐", {"音频", "歌词"}},
		{"文件", {"压缩包", "光盘镜像"}},
		{"其他", {"程序", "文档", "图片", "网页", "BT种子", "电子书"}},
		{"全部", fileCategoryNames()},
	};
	// An empty list also stands for no filter at all, so without this check the row for 全部 could
	// pass while proving nothing.
	ASSERT_FALSE(fileCategoryNames().isEmpty());
	for (const Case& c : cases) {
		SCOPED_TRACE(c.button.toStdString());
		QRadioButton* button = typeButton(c.button);
		ASSERT_NE(button, nullptr);
		button->click();
		EXPECT_EQ(window->currentCategoryFilter(), c.categories);
		EXPECT_EQ(tabs()->categories(), c.categories);
	}
	// The two filters are independent: a new name filter leaves the categories of the last button
	// in place, and the change of category below leaves the name filter.
	child<QLineEdit>("filterLineEdit")->setText("abc");
	EXPECT_EQ(window->currentNameFilter(), "abc");
	EXPECT_EQ(tabs()->filterText(), "abc");
	EXPECT_EQ(tabs()->categories(), fileCategoryNames());

	// Any other button text: no category filter.
	QRadioButton stranger(QStringLiteral("别的"));
	// This button is not in the window's group, so it is handed straight to the slot, which goes
	// by the button's text.
	window->on_typeButtonGroup_buttonClicked(&stranger);
	EXPECT_TRUE(tabs()->categories().isEmpty());
	EXPECT_EQ(tabs()->filterText(), "abc");
}

TEST_F(MainWindowOperationsTest, AllTypesHidesResultsOfUnknownCategory)
{
	build();
	kadConnected = true;
	searchFor("mixed");
	auto* tree = qobject_cast<ResultTreeWidget*>(tabs()->widget(0));
	ASSERT_NE(tree, nullptr);
	onKadSearchResult(7, *record(u"a.avi"));
	onKadSearchResult(7, *record(u"b.unknownextension"));
	// No category filter applies until a type button is clicked, so both rows show. 全部 then sets
	// the list of the known categories as the filter; the file with the unknown extension belongs
	// to none of them, and two rows become one.
	EXPECT_EQ(tree->topLevelItemCount(), 2);
	typeButton("全部")->click();
	EXPECT_EQ(tree->topLevelItemCount(), 1);
	EXPECT_EQ(tree->topLevelItem(0)->text(1), "a.avi");
}

TEST_F(MainWindowOperationsTest, SystemMessageTable)
{
	build();
	struct Case {
		QString text;
		std::vector<QString> messages;
		QString balloon; // empty: none
	};
	const std::vector<Case> cases{
		{"", {}, ""},
		{"今晚维护", {}, "今晚维护"},
		{"<a href=\"file:///etc\">看这里</a> & <b>more</b>", {}, "&lt;a href=&quot;file:///etc&quot;&gt;看这里&lt;/a&gt; &amp; &lt;b&gt;more&lt;/b&gt;"},
		{"新版本 http://www.example.test/new", {"系统通知|新版本 http://www.example.test/new"}, ""},
		{"详情 https://www.example.test/", {"系统通知|详情 https://www.example.test/"}, ""},
		{"HTTP://upper.example.test", {}, "HTTP://upper.example.test"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.text.toStdString());
		messages.clear();
		balloons.clear();
		window->on_getSystemMessage_emited(c.text);
		EXPECT_EQ(messages, c.messages);
		if (c.balloon.isEmpty()) {
			EXPECT_TRUE(balloons.empty());
			continue;
		}
		ASSERT_EQ(balloons.size(), 1u);
		EXPECT_EQ(balloons[0].title, "系统通知");
		EXPECT_EQ(balloons[0].text, c.balloon);
		EXPECT_EQ(balloons[0].icon, QSystemTrayIcon::Information);
		EXPECT_EQ(balloons[0].milliseconds, 10000);
	}
}

TEST_F(MainWindowOperationsTest, SystemMessageFromTheServiceReachesTheUser)
{
	// Set before build(), because the window asks for the message as it starts. The result travels
	// encoded, so the balloon's plain text also shows that it was decoded on the way.
	service.setResult("GetSystemMessage", Encoded(QStringLiteral("欢迎使用")));
	build();
	ASSERT_TRUE(waitUntil([this] { return !balloons.empty(); }));
	EXPECT_EQ(balloons[0].text, "欢迎使用");
}

TEST_F(MainWindowOperationsTest, AutoCloseEndsTheProgramByItsNormalShutDown)
{
	struct Case {
		QString text;
		bool modal;
	};
	// Both texts contain 自动关闭, which ends the program. The address in the second one changes only
	// how it is told: by the message window in place of a balloon.
	for (const Case& c : {Case{"服务停止，自动关闭", false}, Case{"请升级 http://www.example.test/ 自动关闭", true}}) {
		SCOPED_TRACE(c.text.toStdString());
		facade.calls.clear();
		messages.clear();
		balloons.clear();
		// Removed so that the FirstRun=0 found at the end of a round was written in that round.
		QFile::remove(settingsFile());
		build();
		window->show();
		// The slot is called from inside the running loop, where its request to quit can take
		// effect. An exit code of 0 is that request; the guard would give 1.
		EXPECT_EQ(runEventLoop([this, c] { window->on_getSystemMessage_emited(c.text); }), 0);
		EXPECT_TRUE(window->isHidden());
		EXPECT_EQ(messages.size(), c.modal ? 1u : 0u);
		EXPECT_EQ(balloons.size(), c.modal ? 0u : 1u);
		// What main does after the loop: the destructor saves and closes.
		window.reset();
		EXPECT_EQ(facade.calls.back(), "Close");
		// The facade read the file at the moment of Close(), so this shows that the settings are
		// saved before the engine is closed.
		EXPECT_TRUE(facade.settingsAtClose.contains("FirstRun=0")) << facade.settingsAtClose.toStdString();
	}
}

TEST_F(MainWindowOperationsTest, StartsTheUpdateProgramWithItsThreeArguments)
{
	buildAndCheck();
	// The value of -hwnd is the channel's id, the number UpdateChannel::send needs to answer this
	// window. The process id is the test's own, since the window runs inside it.
	const QStringList expected{QStringLiteral("-pid=%1").arg(QCoreApplication::applicationPid()),
		QStringLiteral("-hwnd=%1").arg(window->updateChannel()->id()), QStringLiteral("-notify=0")};
	EXPECT_NE(window->updateChannel()->id(), 0u);
	EXPECT_EQ(updateArguments(), expected);
	EXPECT_FALSE(userAskedUpdate); // the start-up check is an automatic one
	EXPECT_TRUE(messages.empty());

	window->showUpdate();
	ASSERT_TRUE(waitUntil([this] { return updateArguments().size() == 6; }));
	// The first three lines belong to the start-up check. A check the user asked for passes the
	// same arguments; the difference is kept on this side, in userAskedUpdate.
	EXPECT_EQ(updateArguments().mid(3), expected);
	EXPECT_TRUE(userAskedUpdate);

	// The hourly timer runs the same automatic check.
	auto* timer = window->findChild<QTimer*>();
	ASSERT_NE(timer, nullptr);
	EXPECT_EQ(timer->interval(), 3600000);
	EXPECT_TRUE(timer->isActive());
	EXPECT_FALSE(timer->isSingleShot());
}

TEST_F(MainWindowOperationsTest, AMissingUpdateProgramIsReported)
{
	ASSERT_TRUE(QFile::remove(programFolder() + "/update"));
	build();
	const QString expected = QStringLiteral("提示|无法启动更新程序，请下载完整的版本。<br>"
											"<a href=\"http://www.quillmoor.example/\">http://www.quillmoor.example/</a>");
	// A program that cannot be started is reported even for the automatic check, unlike a failure
	// the update program itself sends. The start-up check may run after build() has returned,
	// hence the wait, whereas showUpdate() has reported by the time it returns.
	ASSERT_TRUE(waitUntil([this] { return !messages.empty(); }));
	EXPECT_EQ(messages, std::vector<QString>{expected});
	EXPECT_FALSE(userAskedUpdate);
	messages.clear();
	window->showUpdate();
	EXPECT_EQ(messages, std::vector<QString>{expected});
	EXPECT_TRUE(userAskedUpdate);
}

TEST_F(MainWindowOperationsTest, TheLatestVersionIsToldOnlyWhenTheUserAsked)
{
	buildAndCheck();
	const QString latest = QStringLiteral("提示|Version: 1.0.0.7已经是最新版本。");

	sendUpdateMessage(UpdateChannel::UpdateNone); // after the automatic check
	EXPECT_TRUE(messages.empty());

	window->showUpdate();
	sendUpdateMessage(UpdateChannel::UpdateNone);
	EXPECT_EQ(messages, std::vector<QString>{latest});
	sendUpdateMessage(UpdateChannel::UpdateNone); // the flag stays set
	EXPECT_EQ(messages.size(), 2u);

	messages.clear();
	// checkUpdate() is the automatic check and takes back the flag that showUpdate() set, so the
	// same answer is silent again.
	window->checkUpdate();
	sendUpdateMessage(UpdateChannel::UpdateNone);
	EXPECT_TRUE(messages.empty());
}

TEST_F(MainWindowOperationsTest, FoundChangesNothingAndAFailureIsToldOnlyWhenTheUserAsked)
{
	buildAndCheck();
	window->show();
	const QString failed = QStringLiteral("提示|检查更新失败，请稍后再试。");

	sendUpdateMessage(UpdateChannel::UpdateFailed); // after the automatic check
	EXPECT_TRUE(messages.empty());

	// From here on the user has asked, so the silence after UpdateFound belongs to that message
	// and not to the flag; the failure that follows is told.
	window->showUpdate();
	sendUpdateMessage(UpdateChannel::UpdateFound);
	EXPECT_TRUE(messages.empty());
	// The download of a found version fails as well as the check.
	sendUpdateMessage(UpdateChannel::UpdateFailed);
	EXPECT_EQ(messages, std::vector<QString>{failed});
	EXPECT_TRUE(window->isVisible());

	messages.clear();
	window->checkUpdate(); // the hourly check
	sendUpdateMessage(UpdateChannel::UpdateFailed);
	EXPECT_TRUE(messages.empty());
	// Only the start is on record: none of these messages closed the engine.
	EXPECT_EQ(facade.calls, std::vector<std::string>{"Init"});
}

// The real update program, whose description address refuses connections,
// answers every check with its failure.
TEST_F(MainWindowOperationsTest, TheRealUpdateProgramsFailureReachesTheUserWhoAsked)
{
	const QString built = QStringLiteral(QUILL_BINARY_DIR "/bin/update");
	ASSERT_TRUE(QFileInfo::exists(built)) << built.toStdString();
	const QString installed = programFolder() + "/update";
	// QFile::copy does not overwrite, so the fixture's script has to be removed before the built
	// program can take its place.
	ASSERT_TRUE(QFile::remove(installed));
	ASSERT_TRUE(QFile::copy(built, installed));
	// A loopback port bound without listening refuses every connection.
	const int refusing = socket(AF_INET, SOCK_STREAM, 0);
	ASSERT_GE(refusing, 0);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof address;
	// The port in the zeroed address is 0, which lets the system pick a free one; getsockname then
	// reads the choice for the address in service.ini. The socket stays open to the end of the
	// test, so no other program can take the port and answer on it.
	ASSERT_EQ(bind(refusing, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
	ASSERT_EQ(getsockname(refusing, reinterpret_cast<sockaddr*>(&address), &length), 0);
	// Written beside the update program before build(), because the start-up check already runs
	// that program.
	QFile serviceIni(programFolder() + "/service.ini");
	ASSERT_TRUE(serviceIni.open(QIODevice::WriteOnly));
	serviceIni.write(QStringLiteral("[Service]\nUpdateUrl=http://127.0.0.1:%1/update/update.xml\n")
						 .arg(ntohs(address.sin_port))
						 .toUtf8());
	serviceIni.close();
	// The channel and the update program's single-instance lock of this test.
	const QString runtime = home.path() + "/runtime";
	ASSERT_TRUE(QDir().mkpath(runtime));
	ASSERT_TRUE(
		QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
	// Added to the fixture's own list, so its destructor puts this variable back together with the
	// three it saved itself.
	saved.push_back({"XDG_RUNTIME_DIR", qgetenv("XDG_RUNTIME_DIR"), qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")});
	qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());

	build();
	// The start-up check is the automatic one: its failure is not told.
	ASSERT_TRUE(waitUntil([this] { return window->updateChannel() != nullptr; }));
	QSignalSpy received(window->updateChannel(), &UpdateChannel::messageReceived);
	// The spy is kept for the whole test, so the counts add up: 1 for the start-up check, 2 for
	// the user's and 3 for the last one.
	auto answered = [&](int count) {
		const bool arrived = waitUntil([&] { return received.count() == count; });
		// The window's handler is queued behind the channel's signal.
		QCoreApplication::processEvents();
		return arrived;
	};
	ASSERT_TRUE(answered(1));
	EXPECT_EQ(received[0][0].toInt(), int(UpdateChannel::UpdateFailed));
	EXPECT_TRUE(messages.empty());

	// The user's check from the title bar menu.
	QAction* check = nullptr;
	// The action is found by its text. The loop keeps the last match and leaves null if there is
	// none, which the check below catches.
	for (QAction* action : child<TitleBar>("titleBar")->findChildren<QAction*>()) {
		check = action->text() == QStringLiteral("检查更新") ? action : check;
	}
	ASSERT_NE(check, nullptr);
	check->trigger();
	ASSERT_TRUE(answered(2));
	EXPECT_EQ(received[1][0].toInt(), int(UpdateChannel::UpdateFailed));
	EXPECT_EQ(messages, std::vector<QString>{QStringLiteral("提示|检查更新失败，请稍后再试。")});

	messages.clear();
	window->checkUpdate(); // the hourly check
	ASSERT_TRUE(answered(3));
	EXPECT_TRUE(messages.empty());
	close(refusing);
}

TEST_F(MainWindowOperationsTest, InstallEndsTheEventLoopWithZero)
{
	buildAndCheck();
	const uint64_t id = window->updateChannel()->id();
	// The message goes over the socket from inside the loop that it has to end. A message that had
	// no effect would leave the loop to the guard and give 1.
	EXPECT_EQ(runEventLoop([id] { UpdateChannel::send(id, UpdateChannel::UpdateInstall); }), 0);
	window.reset();
	EXPECT_EQ(facade.calls, (std::vector<std::string>{"Init", "Close"}));
}

TEST_F(MainWindowOperationsTest, OnlyThisUserReachesTheUpdateChannel)
{
	buildAndCheck();
	const QString path = UpdateChannel::socketPath(window->updateChannel()->id());
	const QString folder = QFileInfo(path).path();
	struct stat st {};
	// lstat describes the entry itself and does not follow a symbolic link, so a link to a
	// suitable folder would not pass. With mode 0700 other users cannot get through the folder to
	// the socket, whatever the mode of the socket itself.
	ASSERT_EQ(lstat(QFile::encodeName(folder).constData(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0700u);
	EXPECT_EQ(st.st_uid, geteuid());
	if (geteuid() != 0) {
		GTEST_SKIP() << "a client of another user needs root to be made";
	}
	// A client running as nobody cannot even reach the socket.
	const QByteArray name = QFile::encodeName(path);
	// The path is encoded before the fork, which leaves the child little more than system calls to
	// make. The child ends by _exit in each branch, so it neither runs this test's destructors nor
	// goes on with the tests that follow.
	const pid_t child = fork();
	if (child == 0) {
		// The group is changed first, because the right to do so is lost with the user id. The
		// exit code 2 keeps a failed change of user apart from a refused connection, which gives
		// 1; a connection that succeeds gives 0.
		if (setgid(65534) != 0 || setuid(65534) != 0) {
			_exit(2);
		}
		const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
		sockaddr_un address {};
		address.sun_family = AF_UNIX;
		// At most one byte less than the array is copied into a zeroed address, so the path stays
		// terminated.
		strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
		_exit(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : 1);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(MainWindowOperationsTest, SecondaryWindowsAreBuiltOnceAndShownOnEveryRequest)
{
	setBrowserPaneFactory([](QWidget* window) { return std::make_unique<BlankPane>(window); });
	build();
	auto* titleBar = child<TitleBar>("titleBar");
	auto* tray = child<SystemTray>("systemTray");
	struct Case {
		const char* name;
		const char* className;
		std::function<void()> request;
	};
	// The requests are the signals of the title bar and the tray. cloudWindow stands twice because
	// both can ask for it, and the tray's request has to find the window that the title bar's
	// built.
	const std::vector<Case> cases{
		{"skinWindow", "SkinWindow", [&] { emit titleBar->showSkinWindow(); }},
		{"settingWindow", "SettingWindow", [&] { emit titleBar->showSettingWindow(); }},
		{"miniPortalWindow", "MiniPortalWindow", [&] { emit titleBar->showMiniPortalWindow(); }},
		{"cloudWindow", "CloudWindow", [&] { emit titleBar->showCloudWindow(); }},
		{"cloudWindow", "CloudWindow", [&] { emit tray->showCloudWindow(); }},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		c.request();
		QWidget* shown = child<QWidget>(c.name);
		ASSERT_NE(shown, nullptr);
		EXPECT_STREQ(shown->metaObject()->className(), c.className);
		EXPECT_EQ(shown->parentWidget(), window.get());
		EXPECT_TRUE(shown->isVisible());
		shown->hide();
		// After being hidden the same object has to show again. The count of direct children under
		// this name then proves that the second request built nothing new.
		c.request();
		EXPECT_TRUE(shown->isVisible());
		EXPECT_EQ(window->findChildren<QWidget*>(c.name, Qt::FindDirectChildrenOnly).size(), 1);
	}
	// The skin window's choice repaints the main window.
	window->show();
	// Lets the paint events of the first showing pass before the counter is attached, so that they
	// are not taken for the effect of changeSkin.
	QCoreApplication::processEvents();
	PaintCounter paints;
	window->installEventFilter(&paints);
	emit child<SkinWindow>("skinWindow")->changeSkin();
	EXPECT_TRUE(waitUntil([&] { return paints.count > 0; }));
	window->removeEventFilter(&paints);
	setBrowserPaneFactory({});
}

TEST_F(MainWindowOperationsTest, PlayRequestsOpenPlayWindowsThatTheTrayCloses)
{
	setBrowserPaneFactory([](QWidget* window) { return std::make_unique<BlankPane>(window); });
	build();
	const QString link = QStringLiteral("ed2k://|file|movie.avi|100|0123456789ABCDEF0123456789ABCDEF|/");
	emit window->playListWidget()->playRequested(QStringLiteral("movie.avi"), link);
	kadConnected = true;
	searchFor("movie");
	auto* tree = qobject_cast<ResultTreeWidget*>(tabs()->widget(0));
	ASSERT_NE(tree, nullptr);
	tree->playLink({link, link});
	const QList<PlayWindow*> playing = window->findChildren<PlayWindow*>(QString(), Qt::FindDirectChildrenOnly);
	// One window comes from the play list's request and two from playLink(): a link given twice
	// opens two windows, even beside one that already plays it.
	ASSERT_EQ(playing.size(), 3);
	for (PlayWindow* playWindow : playing) {
		EXPECT_EQ(playWindow->objectName(), "playWindow");
		EXPECT_TRUE(playWindow->isVisible());
	}
	// A playback window that is not the main window's own stays open.
	PlayWindow other(platform::ServiceSettings::Defaults());
	other.show();

	child<SystemTray>("systemTray")->closePlayAction()->trigger();
	// The closed windows are gone only when their deferred deletion has been delivered. No event
	// loop is running here to do that, so it is sent explicitly before the children are counted.
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	EXPECT_TRUE(window->findChildren<PlayWindow*>().isEmpty());
	EXPECT_TRUE(other.isVisible());
	setBrowserPaneFactory({});
}

TEST_F(MainWindowOperationsTest, TheTrayMenuNamesItsEntryWhenItOpens)
{
	build();
	auto* tray = child<SystemTray>("systemTray");
	ASSERT_NE(tray, nullptr);
	// Some trays open the menu without reporting an activation.
	for (bool shown : {true, false, true}) {
		SCOPED_TRACE(shown ? "shown" : "hidden");
		window->setVisible(shown);
		tray->trayMenu()->popup(QPoint(0, 0));
		EXPECT_EQ(tray->showAction()->text(), shown ? QStringLiteral("隐藏") : QStringLiteral("打开"));
		// The entry does what its text says, so each round ends with the opposite visibility. That
		// is why a round sets the state it needs and does not build on the one before.
		tray->showAction()->trigger();
		tray->trayMenu()->hide();
		EXPECT_EQ(window->isVisible(), !shown);
	}
}

TEST_F(MainWindowOperationsTest, NamesShowDecodedWhileTheLinksStayAsTheyAre)
{
	std::vector<std::shared_ptr<panetest::PaneRecord>> panes;
	panetest::FakeCookieStore cookies;
	// Each pane shares its record with the list, so the test can read the navigations of every
	// window that was opened.
	setBrowserPaneFactory([&](QWidget* window) -> std::unique_ptr<BrowserPane> {
		panes.push_back(std::make_shared<panetest::PaneRecord>());
		return std::make_unique<panetest::FakeBrowserPane>(window, panes.back(), cookies);
	});
	const QString link = QStringLiteral("ed2k://|file|电影%20黑客帝国.avi|100|0123456789ABCDEF0123456789ABCDEF|/");
	// %E5%A5%BD decodes to 好 and %20 to a space, while %zz is no valid escape and stays, so the
	// name shown is 好 %zz.mkv.
	const QString favourite = QStringLiteral("ed2k://|file|%E5%A5%BD%20%zz.mkv|7|0123456789ABCDEF0123456789ABCDEF|/");
	const QString shown = QStringLiteral("电影 黑客帝国.avi");
	// The free channel hands the link on as it stands.
	writeSettings("[Option]\nFirstRun=0\nPlayChannel=2\n[Favorite]\n0=" + favourite + "\n");
	build();
	PlayListWidget* playList = window->playListWidget();
	ASSERT_EQ(playList->favoriteGroup()->childCount(), 1);
	EXPECT_EQ(playList->favoriteGroup()->child(0)->text(0), QStringLiteral("好 %zz.mkv"));
	// Only the text of the item is decoded; its data keeps the link as it was written in the
	// settings.
	EXPECT_EQ(playList->favoriteGroup()->child(0)->data(0, Qt::UserRole).toString(), favourite);

	kadConnected = true;
	searchFor("黑客帝国");
	window->dispatchSearchResult(7, *record(shown.toStdU16String(), link.toStdU16String()));
	auto* tree = qobject_cast<ResultTreeWidget*>(tabs()->widget(0));
	ASSERT_NE(tree, nullptr);
	ASSERT_EQ(tree->topLevelItemCount(), 1);
	tree->playLink({link});
	// Again from the play list's recently played entry.
	ASSERT_EQ(playList->historyGroup()->childCount(), 1);
	QTreeWidgetItem* played = playList->historyGroup()->child(0);
	EXPECT_EQ(played->text(0), shown);
	EXPECT_EQ(played->data(0, Qt::UserRole).toString(), link);
	emit playList->treeWidget()->itemDoubleClicked(played, 0);

	const QList<PlayWindow*> playing = window->findChildren<PlayWindow*>(QString(), Qt::FindDirectChildrenOnly);
	ASSERT_EQ(playing.size(), 2);
	for (PlayWindow* playWindow : playing) {
		EXPECT_EQ(playWindow->findChild<TitleBar*>("titleBar")->titleLabel->text(), shown);
		EXPECT_EQ(playWindow->windowTitle(), shown);
	}
	ASSERT_EQ(panes.size(), 2u);
	for (const auto& pane : panes) {
		EXPECT_EQ(pane->navigations,
			QStringList{PlayWindow::freeChannelPage(platform::ServiceSettings::Defaults(), link)});
	}
	// Played twice, from the result and from the play list, the link still stands in the history
	// once.
	EXPECT_EQ(History, QStringList{link});

	tree->selectAll();
	tree->copySelectedEd2kItem();
	EXPECT_EQ(QGuiApplication::clipboard()->text(), link);

	window.reset();
	QFile file(settingsFile());
	ASSERT_TRUE(file.open(QIODevice::ReadOnly));
	const QString saved = QString::fromUtf8(file.readAll());
	// Both links are entry 0 of their own sections and are saved with their escapes, not in the
	// decoded form the windows show.
	EXPECT_TRUE(saved.contains("0=" + link)) << saved.toStdString();
	EXPECT_TRUE(saved.contains("0=" + favourite)) << saved.toStdString();
	setBrowserPaneFactory({});
}

TEST_F(MainWindowOperationsTest, HelpAndAbout)
{
	// In place before showHelp(), so the page is recorded and no real browser is started.
	UrlCatcher catcher;
	build();
	window->showHelp();
	EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl("http://www.quillmoor.example/blogpost_help.html")});
	window->showAbout();
	ASSERT_EQ(messages.size(), 1u);
	// Only the beginning and the end of the text are compared, so what stands between the version
	// and the link may change without breaking this test.
	EXPECT_TRUE(messages[0].startsWith("关于|Version: 1.0.0.7<br>")) << messages[0].toStdString();
	EXPECT_TRUE(messages[0].endsWith(
		"<br><a href=\"http://www.quillmoor.example/\">http://www.quillmoor.example/</a>"))
		<< messages[0].toStdString();
}

#include "MainWindowOperationsTest.moc"
