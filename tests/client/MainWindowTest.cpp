// The main window's start-up and shut-down against real parts: a loopback
// web service, a settings file and XDG folders in a temporary home, and a
// recording Kad facade.

#include "MainWindowFixture.h"
#include "WarningRecorder.h"

#include "Content.h"
#include "FeedbackWindow.h"
#include "PlayListWidget.h"
#include "ResultTabWidget.h"
#include "ResultTree.h"
#include "Settings.h"
#include "StatusBar.h"
#include "SystemTray.h"
#include "TitleBar.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

using namespace mainwindowtest;

namespace {

// These tests build the main window through the fixture, act on it with direct calls, clicks or
// canned service replies, and then read back the recorded engine calls, the requests the service
// got, the files on disk and the widgets. Whatever a window must find at start-up, such as a
// settings file, a NAT server or a service result, is set before build(). Requests are made on the
// service manager's own thread and their replies come back through the event loop, so tests wait
// with waitUntil before reading them. window.reset() runs the destructor, and tests of what
// shut-down leaves behind check after it.
class MainWindowTest : public MainWindowFixture {};

} // namespace

// The order is proved by snapshots the facade takes inside its Init and Close calls. A look at the
// same state after build() or after the destructor could not tell which step came first.
TEST_F(MainWindowTest, StartsTheEngineLastAndClosesItAfterSavingTheSettings)
{
	build();
	EXPECT_EQ(theMainWindow, window.get());
	ASSERT_EQ(facade.calls, std::vector<std::string>{"Init"});
	EXPECT_EQ(facade.initCallback, &onKadSearchResult);
	// The skin was loaded and the event pump installed before the engine starts.
	EXPECT_TRUE(facade.styleSheetAtInit.contains("#titleBar")) << facade.styleSheetAtInit.left(200).toStdString();
	EXPECT_NE(facade.wakeHookAtInit, nullptr);

	// The destructor does the shut-down. FirstRun=0 must already be in the settings as they stood
	// when Close was called, so saving after closing the engine would fail here even though the
	// file ends up the same.
	window.reset();
	EXPECT_EQ(facade.calls, (std::vector<std::string>{"Init", "Close"}));
	EXPECT_TRUE(facade.settingsAtClose.contains("FirstRun=0")) << facade.settingsAtClose.toStdString();
	// The pump is still there while the engine closes, gone afterwards.
	EXPECT_NE(facade.wakeHookAtClose, nullptr);
	// Both globals must be null once the window is gone, or the next window built in this process
	// would start with leftovers of this one.
	EXPECT_EQ(currentWakeHook(), nullptr);
	EXPECT_EQ(theServiceManager, nullptr);
}

TEST_F(MainWindowTest, ANatServerThatIsNoIPv4AddressWithAPortKeepsNatTraversalOff)
{
	// Each entry breaks the address-and-port form in its own way: a host name needs a lookup,
	// 99999 is above the highest port 65535, the third has no port, and 1.2.3.4.5 has five parts
	// where IPv4 has four.
	const char* const bad[] = {"nat.example:15555", "127.0.0.1:99999", "127.0.0.1", "1.2.3.4.5:15555", ""};
	for (const char* server : bad) {
		natServer2 = server;
		// The recorder has to exist before build(), because the warnings come while the window
		// starts. A new one for each server keeps an earlier server's warning from satisfying this
		// check.
		WarningRecorder warnings;
		build();
		EXPECT_TRUE(warnings.warnings().join('\n').contains("NatServer2")) << server;
		EXPECT_TRUE(warnings.warnings().join('\n').contains("NAT traversal stays off")) << server;
		window.reset();
	}
	// The counter-case: a well-formed address and port must not give the warning. Without it, a
	// window that always kept NAT traversal off would pass the loop above.
	natServer2 = "127.0.0.1:9";
	WarningRecorder warnings;
	build();
	EXPECT_FALSE(warnings.warnings().join('\n').contains("NAT traversal stays off"));
}

TEST_F(MainWindowTest, QueuesTheFourFirstRequestsInOrder)
{
	build();
	// The wait ends at four or more calls, but the comparison below is exact, so a wrong order or
	// an extra request already received fails the test.
	ASSERT_TRUE(waitUntil([this] { return service.calls().size() >= 4; }));
	const std::vector<ReceivedCall> calls = service.calls();
	EXPECT_EQ(serviceOperations(),
		(std::vector<std::string>{"GetSystemMessage", "GetSensitiveWords", "GetHotEd2ks", "GetHotWords"}));
	EXPECT_EQ(calls[0].version, Encoded(QStringLiteral("1.0.0.7")));
	ASSERT_NE(theServiceManager, nullptr);
	// The manager lives on another thread, so calls to it from here go through a queued
	// invokeMethod, as in the second hot words test.
	EXPECT_NE(theServiceManager->thread(), QThread::currentThread());
}

TEST_F(MainWindowTest, RepliesReachTheStatusBarAndThePlayList)
{
	const QString link = QStringLiteral("ed2k://|file|a.avi|1|0123456789ABCDEF0123456789ABCDEF|/");
	service.setResult("GetSensitiveWords", Encoded(QStringLiteral("赌博,枪支")));
	service.setResult("GetHotEd2ks", Encoded(link));
	service.setResult("GetHotWords", Encoded(QStringLiteral("电影,音乐")));
	build();
	// Hot words are the last of the four start-up requests, so once both words are in, the
	// sensitive words and the links asked for earlier can be checked without waits of their own.
	ASSERT_TRUE(waitUntil([this] { return window->receivedHotWords().size() == 2; }));

	EXPECT_EQ(window->receivedSensitiveWords(), (QStringList{"赌博", "枪支"}));
	EXPECT_EQ(window->playListWidget()->recommendedLinks(), QStringList{link});
	auto* statusBar = child<StatusBar>("statusBar");
	ASSERT_NE(statusBar, nullptr);
	auto* label = statusBar->findChild<QLabel*>("copyrightLabel");
	ASSERT_NE(label, nullptr);
	// The slot is called directly, each call standing for one tick, so the test needs no real time
	// to pass.
	statusBar->on_getWord_timeout();
	EXPECT_EQ(label->text(), QStringLiteral("热门搜索：电影"));
	statusBar->on_getWord_timeout();
	EXPECT_EQ(label->text(), QStringLiteral("热门搜索：音乐"));
}

// Received words add up over replies: two, then three. If the status bar were handed the whole
// list again and appended it, it would hold 电影, 音乐, 电影, 音乐, 综艺, and the third tick would show 电影
// instead of 综艺.
TEST_F(MainWindowTest, ASecondHotWordsReplyListsEveryWordOnce)
{
	service.setResult("GetHotWords", Encoded(QStringLiteral("电影,音乐")));
	build();
	ASSERT_TRUE(waitUntil([this] { return window->receivedHotWords().size() == 2; }));
	// The canned result is changed only after the first reply has arrived; changed earlier, the
	// start-up request itself could be answered with the new word.
	service.setResult("GetHotWords", Encoded(QStringLiteral("综艺")));
	QMetaObject::invokeMethod(theServiceManager, "GetHotWords", Qt::QueuedConnection);
	ASSERT_TRUE(waitUntil([this] { return window->receivedHotWords().size() == 3; }));

	auto* statusBar = child<StatusBar>("statusBar");
	ASSERT_NE(statusBar, nullptr);
	auto* label = statusBar->findChild<QLabel*>("copyrightLabel");
	ASSERT_NE(label, nullptr);
	// Each word once, the last one held for a second tick, then round again.
	const QStringList expected = {"电影", "音乐", "综艺", "综艺", "电影"};
	for (int tick = 0; tick < expected.size(); ++tick) {
		SCOPED_TRACE(tick);
		statusBar->on_getWord_timeout();
		EXPECT_EQ(label->text(), QStringLiteral("热门搜索：") + expected.at(tick));
	}
}

TEST_F(MainWindowTest, BuildsTheWidgetTreeTheStyleSheetsSelect)
{
	build();
	EXPECT_EQ(window->objectName(), "mainWindow");
	EXPECT_EQ(window->size(), QSize(1024, 768));
	EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
	EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);

	struct Expected {
		const char* name;
		const char* className;
	};
	for (const Expected& e : std::vector<Expected>{
		     {"titleBar", "TitleBar"},
		     {"searchComboBox", "QComboBox"},
		     {"searchPushButton", "QPushButton"},
		     {"filterLineEdit", "QLineEdit"},
		     {"resultTabWidget", "ResultTabWidget"},
		     {"playListWidget", "PlayListWidget"},
		     {"playListToolButton", "QToolButton"},
		     {"statusBar", "StatusBar"},
		     {"systemTray", "SystemTray"},
	     }) {
		// Style sheets select by object name and class name, so a rename here drops styling
		// without any error. className() comes from the meta-object: a class without Q_OBJECT
		// would report its base class and fail the comparison.
		QObject* object = window->findChild<QObject*>(e.name);
		ASSERT_NE(object, nullptr) << e.name;
		EXPECT_STREQ(object->metaObject()->className(), e.className) << e.name;
	}

	// The content frame has no name, so the white "content" page rule stays off.
	const QList<Content*> frames = window->findChildren<Content*>(QString(), Qt::FindDirectChildrenOnly);
	ASSERT_EQ(frames.size(), 1);
	EXPECT_TRUE(frames[0]->objectName().isEmpty());

	// Window layout: title bar, content, status bar; margins 5, no spacing.
	QLayout* windowLayout = window->layout();
	ASSERT_NE(windowLayout, nullptr);
	EXPECT_EQ(windowLayout->contentsMargins(), QMargins(5, 5, 5, 5));
	EXPECT_EQ(windowLayout->spacing(), 0);
	ASSERT_EQ(windowLayout->count(), 3);
	EXPECT_EQ(windowLayout->itemAt(0)->widget(), child<TitleBar>("titleBar"));
	EXPECT_EQ(windowLayout->itemAt(1)->widget(), frames[0]);
	EXPECT_EQ(windowLayout->itemAt(2)->widget(), child<StatusBar>("statusBar"));

	auto* combo = child<QComboBox>("searchComboBox");
	EXPECT_TRUE(combo->isEditable());
	EXPECT_EQ(combo->lineEdit()->placeholderText(), QStringLiteral("输入影片名称"));
	auto* search = child<QPushButton>("searchPushButton");
	EXPECT_EQ(search->text(), QStringLiteral("搜索"));
	EXPECT_EQ(search->focusPolicy(), Qt::NoFocus);

	QStringList radioTexts;
	// The search for radio buttons goes through all levels below the frame. Five texts in total
	// and a group of five for each button together mean that all share one group, with only 全部
	// checked.
	for (QRadioButton* radio : frames[0]->findChildren<QRadioButton*>()) {
		radioTexts << radio->text();
		EXPECT_TRUE(radio->objectName().isEmpty());
		EXPECT_EQ(radio->isChecked(), radio->text() == QStringLiteral("全部"));
		ASSERT_NE(radio->group(), nullptr);
		EXPECT_EQ(radio->group()->buttons().size(), 5);
	}
	EXPECT_EQ(radioTexts, (QStringList{"全部", "影视", "音乐", "文件", "其他"}));
	// Only direct children count here, since labels deeper down, inside the frame's child widgets,
	// are not this page's own.
	const QList<QLabel*> labels = frames[0]->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
	ASSERT_EQ(labels.size(), 1);
	EXPECT_EQ(labels[0]->text(), QStringLiteral("名称过滤："));
	EXPECT_TRUE(labels[0]->objectName().isEmpty());

	auto* tabs = child<ResultTabWidget>("resultTabWidget");
	auto* button = child<QToolButton>("playListToolButton");
	// As a child of the tabs, the button has its position in the tabs' coordinates; the panel test
	// below computes its expected points on that basis.
	EXPECT_EQ(button->parentWidget(), tabs);
	EXPECT_TRUE(button->isCheckable());
	EXPECT_FALSE(button->isChecked());
	EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
	EXPECT_TRUE(child<PlayListWidget>("playListWidget")->isHidden());
	EXPECT_EQ(window->playListWidget(), child<PlayListWidget>("playListWidget"));
}

TEST_F(MainWindowTest, FillsTheKeywordBoxFromTheLoadedHistory)
{
	// The keys stand out of order in the file on purpose: the box must follow the numbers 0, 1, 2
	// and not the order of the lines.
	writeSettings("[Option]\nFirstRun=0\n[Key]\n2=third\n0=first\n1=second\n");
	build();
	auto* combo = child<QComboBox>("searchComboBox");
	QStringList items;
	for (int i = 0; i < combo->count(); ++i) {
		items << combo->itemText(i);
	}
	EXPECT_EQ(items, (QStringList{"first", "second", "third"}));
}

TEST_F(MainWindowTest, CreatesTheLauncherOnTheFirstRunOnly)
{
	ASSERT_FALSE(QFile::exists(launcherFile()));
	build();
	// The destructor saves FirstRun=0, which is what makes the next build() a later run. The
	// launcher is then deleted, so that finding it again could only mean the second window had
	// created it.
	window.reset();
	EXPECT_TRUE(QFile::exists(launcherFile())) << launcherFile().toStdString();

	ASSERT_TRUE(QFile::remove(launcherFile()));
	build();
	window.reset();
	EXPECT_FALSE(QFile::exists(launcherFile()));
}

TEST_F(MainWindowTest, AutostartEntryFollowsTheSetting)
{
	struct Case {
		bool setting;
		bool entryBefore;
	};
	// The first two cases need the entry changed, the last two need it left as it is.
	for (const Case& c : std::vector<Case>{{true, false}, {false, true}, {true, true}, {false, false}}) {
		SCOPED_TRACE(std::string("AutoStart=") + (c.setting ? "1" : "0") + (c.entryBefore ? ", entry there" : ", no entry"));
		// Each case sets its own starting point, because the one before leaves its result on disk:
		// the third ends with an entry, while the fourth must begin without one.
		QFile::remove(autoStartEntryPath("Quillmoor"));
		if (c.entryBefore) {
			setAutoStart("Quillmoor", true);
			ASSERT_TRUE(isAutoStart("Quillmoor"));
		}
		writeSettings(QString("[Option]\nFirstRun=0\nAutoStart=%1\n").arg(c.setting ? 1 : 0));
		build();
		EXPECT_EQ(isAutoStart("Quillmoor"), c.setting);
		window.reset();
	}
}

// What the close button does, with a tray and without, is in
// MainWindowShutDownTest.
TEST_F(MainWindowTest, TrayToggleOnlyHidesAndShows)
{
	build();
	window->show();
	ASSERT_TRUE(window->isVisible());
	window->hide();

	// Clicks and double clicks on the tray icon toggle; other reasons do nothing.
	struct Case {
		QSystemTrayIcon::ActivationReason reason;
		bool toggles;
	};
	// Starting hidden, Trigger shows the window and DoubleClick hides it; Context and MiddleClick
	// then leave it hidden. The state is read anew before each step, so the cases do not depend on
	// their order.
	for (const Case& c : std::vector<Case>{{QSystemTrayIcon::Trigger, true},
		     {QSystemTrayIcon::DoubleClick, true},
		     {QSystemTrayIcon::Context, false},
		     {QSystemTrayIcon::MiddleClick, false}}) {
		SCOPED_TRACE(int(c.reason));
		const bool hiddenBefore = window->isHidden();
		window->on_systemTray_activated(c.reason);
		EXPECT_EQ(window->isHidden(), c.toggles ? !hiddenBefore : hiddenBefore);
	}

	// The tray's show/hide entry goes through the same toggle.
	const bool hiddenBefore = window->isHidden();
	child<SystemTray>("systemTray")->showAction()->trigger();
	EXPECT_EQ(window->isHidden(), !hiddenBefore);
}

TEST_F(MainWindowTest, TrayQuitEndsTheEventLoop)
{
	build();
	// The application's own loop: a quit outside it would leave every later
	// local loop of this process returning at once.
	QTimer::singleShot(0, [this] { child<SystemTray>("systemTray")->quitAction()->trigger(); });
	// If the quit fails to end the loop, the guard ends it after ten seconds with code 1, so the
	// test fails instead of hanging. Being local, the timer is gone before any later test runs a
	// loop.
	QTimer guard;
	guard.setSingleShot(true);
	QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
	guard.start(10000);
	EXPECT_EQ(QApplication::exec(), 0);
}

TEST_F(MainWindowTest, FeedbackGoesToTheServiceAndIsThanked)
{
	build();
	// The four start-up requests must be in first, so that the feedback is reliably the fifth
	// call, calls[4] below.
	ASSERT_TRUE(waitUntil([this] { return service.calls().size() >= 4; }));

	// The result tree's reports reach the slot by name, queued.
	ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "showFeedbackWindow", Qt::QueuedConnection, Q_ARG(int, 2),
		Q_ARG(QString, QStringLiteral("keyword\nlink"))));
	ASSERT_TRUE(waitUntil([this] { return child<FeedbackWindow>("feedbackWindow") != nullptr; }));
	auto* feedback = child<FeedbackWindow>("feedbackWindow");
	ASSERT_NE(feedback, nullptr);
	EXPECT_TRUE(feedback->isVisible());
	auto* text = feedback->findChild<QPlainTextEdit*>("feedbackContentPlainTextEdit");
	ASSERT_NE(text, nullptr);
	EXPECT_EQ(text->toPlainText(), QStringLiteral("keyword\nlink"));

	// Opened again: the same window, refilled.
	window->showFeedbackWindow(0, QString());
	EXPECT_EQ(window->findChildren<FeedbackWindow*>().size(), 1);
	text->setPlainText(QStringLiteral("播放不了"));
	feedback->findChild<QPushButton*>("okButton")->click();

	ASSERT_TRUE(waitUntil([this] { return !messages.empty(); }));
	EXPECT_EQ(messages, std::vector<QString>{QStringLiteral("提示|感谢您的反馈，我们会尽快处理。")});
	const std::vector<ReceivedCall> calls = service.calls();
	ASSERT_EQ(calls.size(), 5u);
	EXPECT_EQ(calls[4].operation, "SetFeedback");
	// The window was first opened with type 2 and then with 0, so a 0 here shows that the second
	// opening replaced the type as well.
	EXPECT_EQ(calls[4].type, 0);
	EXPECT_EQ(calls[4].content, Encoded(QStringLiteral("播放不了")));
}

// A service that answers with an empty Body answered nothing: no thanks,
// no message, no words and no links.
TEST_F(MainWindowTest, EmptyRepliesAreNeitherShownNorThanked)
{
	// Every result has content, so a reply wrongly taken for an answer would show up in one of the
	// checks at the end.
	service.setResult("GetSystemMessage", Encoded(QStringLiteral("通知")));
	service.setResult("GetSensitiveWords", Encoded(QStringLiteral("赌博")));
	service.setResult("GetHotEd2ks", Encoded(QStringLiteral("ed2k://|file|a.avi|1|0123456789ABCDEF0123456789ABCDEF|/")));
	service.setResult("GetHotWords", Encoded(QStringLiteral("电影")));
	service.setEmptyBodies(true);
	build();
	window->showFeedbackWindow(0, QStringLiteral("播放不了"));
	auto* feedback = child<FeedbackWindow>("feedbackWindow");
	ASSERT_NE(feedback, nullptr);
	feedback->findChild<QPushButton*>("okButton")->click();
	// Five calls only show that the service received the requests; the replies may still be under
	// way. The blocking marker call below covers that gap, and it works only because the manager
	// lives on another thread: on this one it would deadlock.
	ASSERT_TRUE(waitUntil([this] { return service.calls().size() >= 5; }));
	// Once a marker call on the service's thread ran, every reply is queued here.
	QMetaObject::invokeMethod(theServiceManager, [] {}, Qt::BlockingQueuedConnection);
	// Nothing is expected to happen, so there is no condition to wait for. The queued replies are
	// delivered here, and only then does an empty result mean something.
	QCoreApplication::processEvents();

	EXPECT_EQ(service.calls().back().operation, "SetFeedback");
	// The streamed part is evaluated only when the check fails, so front() is not called on an
	// empty list.
	EXPECT_TRUE(messages.empty()) << messages.front().toStdString();
	EXPECT_TRUE(window->receivedSensitiveWords().isEmpty());
	EXPECT_TRUE(window->receivedHotWords().isEmpty());
	EXPECT_TRUE(window->playListWidget()->recommendedLinks().isEmpty());
}

TEST_F(MainWindowTest, RoutesKadResultsToTheTabsOfTheirSearch)
{
	build();
	auto* tabs = child<ResultTabWidget>("resultTabWidget");
	tabs->addSearch(QStringLiteral("movie"));
	ASSERT_EQ(tabs->count(), 1);
	auto* tree = qobject_cast<ResultTreeWidget*>(tabs->widget(0));
	ASSERT_NE(tree, nullptr);
	// The id is pinned first because the calls below rest on it: 7 must find this tab and 8 must
	// find none.
	ASSERT_EQ(tree->searchId(), 7);

	auto record = std::make_unique<_SEARCHRESULT>();
	const std::u16string name = u"movie.avi";
	const std::u16string link = u"ed2k://|file|movie.avi|100|0123456789ABCDEF0123456789ABCDEF|/";
	// std::copy writes only the characters, no terminator. The end of the text relies on
	// make_unique value-initialising the record, which zero-fills a plain struct.
	std::copy(name.begin(), name.end(), record->name);
	std::copy(link.begin(), link.end(), record->ed2kLink);
	record->sourceCount = 3;
	record->fileSize = 100;

	onKadSearchResult(8, *record); // no tab has search 8
	EXPECT_TRUE(tree->results().isEmpty());
	// The result is read right after the call with no turn of the event loop, so on this thread
	// the callback has to deliver it directly.
	onKadSearchResult(7, *record);
	ASSERT_EQ(tree->results().size(), 1);
	EXPECT_EQ(tree->results()[0].name, QStringLiteral("movie.avi"));
	EXPECT_EQ(tree->results()[0].popularity, 3u);
}

TEST_F(MainWindowTest, PlayListButtonOpensThePanelOverTheTabs)
{
	build();
	// isVisible() is true only when the parents are shown too, so the panel checks below need the
	// window on show.
	window->show();
	auto* button = child<QToolButton>("playListToolButton");
	auto* panel = child<PlayListWidget>("playListWidget");
	auto* tabs = child<ResultTabWidget>("resultTabWidget");
	// A lambda, because the heights change with the resize below. Each half is rounded down
	// separately, which matters for exact positions: heights 600 and 61 give 300 - 30 = 270, while
	// (600 - 61) / 2 would give 269.
	const auto centredY = [&] { return tabs->height() / 2 - button->height() / 2; };
	EXPECT_EQ(button->pos(), QPoint(0, centredY()));

	button->click();
	EXPECT_TRUE(panel->isVisible());
	EXPECT_TRUE(button->isChecked());
	EXPECT_EQ(button->pos(), QPoint(panel->width(), centredY()));
	// The panel lies over the tabs, not under them.
	const QPoint inside = panel->mapTo(window.get(), QPoint(panel->width() / 2, panel->height() / 2));
	// childAt returns the topmost visible widget at that point. It may be a child of the panel and
	// not the panel itself, so both are accepted; a panel under the tabs would yield one of their
	// widgets.
	QWidget* top = window->childAt(inside);
	ASSERT_NE(top, nullptr);
	EXPECT_TRUE(top == panel || panel->isAncestorOf(top)) << top->metaObject()->className();

	// The resize changes the tabs' height, so the open panel's button has to be centred again
	// while staying at the panel's right edge. Processing events lets pending layout work finish
	// first.
	window->resize(900, 700);
	QCoreApplication::processEvents();
	EXPECT_EQ(button->pos(), QPoint(panel->width(), centredY()));

	button->click();
	EXPECT_FALSE(panel->isVisible());
	EXPECT_EQ(button->pos(), QPoint(0, centredY()));
}
