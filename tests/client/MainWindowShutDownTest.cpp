// How the program's event loop ends, with the main window built against real
// parts (MainWindowFixture): closing the window ends it where there is no
// tray (the offscreen platform has none) and only hides it where there is one
// (an X server with a tray the test plays, under xvfb-run); a message
// answered while the window is hidden in the tray never ends it.

#include "MainWindowFixture.h"

#include "SystemTray.h"
#include "TitleBar.h"
#include "X11SelectionOwner.h"

#include <QAction>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>

using namespace mainwindowtest;

namespace {

// What runInLoop returns when the loop still ran after the scenario.
constexpr int kStillRunning = 42;

// Runs the application's own loop with `scenario` inside it. Its exit code,
// or kStillRunning when nothing the scenario did (its posted events, a quit
// among them, included) ended it.
int runInLoop(const std::function<void()>& scenario)
{
	bool inLoop = false;
	// A loop told to end still handles the rest of the events posted before;
	// only the next round of them shows that it went on.
	const auto stillRunning = [&inLoop] {
		if (inLoop) {
			QCoreApplication::exit(kStillRunning);
		}
	};
	QTimer::singleShot(0, [&] {
		inLoop = true;
		scenario();
		QMetaObject::invokeMethod(
			qApp, [&] { QMetaObject::invokeMethod(qApp, stillRunning, Qt::QueuedConnection); },
			Qt::QueuedConnection);
	});
	const int code = QApplication::exec();
	inLoop = false;
	QCoreApplication::processEvents();
	return code;
}

struct Closing {
	const char* how;
	std::function<void(MainWindow&)> close;
};

std::vector<Closing> closings()
{
	return {
		{"the close button", [](MainWindow& window) { window.findChild<TitleBar*>("titleBar")->closeButton->click(); }},
		{"the window system's close", [](MainWindow& window) { window.close(); }},
	};
}

class MainWindowShutDown : public MainWindowFixture {};

} // namespace

TEST_F(MainWindowShutDown, WithoutATrayClosingEndsTheProgramByItsNormalShutDown)
{
	ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
	for (const Closing& c : closings()) {
		SCOPED_TRACE(c.how);
		facade.calls.clear();
		QFile::remove(settingsFile());
		build();
		window->show();
		EXPECT_EQ(runInLoop([&] { c.close(*window); }), 0);
		EXPECT_TRUE(window->isHidden());
		EXPECT_FALSE(child<SystemTray>("systemTray")->isVisible());
		// What main does after the loop: the destructor saves and closes.
		window.reset();
		EXPECT_EQ(facade.calls.back(), "Close");
		EXPECT_TRUE(facade.settingsAtClose.contains("FirstRun=0")) << facade.settingsAtClose.toStdString();
	}
}

TEST_F(MainWindowShutDown, TheTrayQuitEndsTheProgramWithEveryWindowHidden)
{
	build();
	window->show();
	window->showSettingWindow();
	EXPECT_EQ(runInLoop([this] { child<SystemTray>("systemTray")->quitAction()->trigger(); }), 0);
	for (QWidget* shown : QApplication::topLevelWidgets()) {
		EXPECT_TRUE(shown->isHidden()) << shown->objectName().toStdString();
	}
}

// The main window hidden (in the tray, or started with -auto): each kind of
// message is answered, and the program goes on.
TEST_F(MainWindowShutDown, AMessageAnsweredWhileTheWindowIsHiddenLeavesTheProgramRunning)
{
	struct Case {
		const char* message;
		std::function<void(MainWindow&)> show;
	};
	const std::vector<Case> cases = {
		{"the update program is missing",
			[this](MainWindow& window) {
				QFile::remove(programFolder() + "/update");
				window.showUpdate();
			}},
		{"a system message with a link",
			[](MainWindow& window) { window.on_getSystemMessage_emited("新版本 http://www.example.test/"); }},
		{"the about box", [](MainWindow& window) { window.showAbout(); }},
	};
	build();
	ASSERT_TRUE(window->isHidden());
	for (const Case& c : cases) {
		SCOPED_TRACE(c.message);
		messages.clear();
		EXPECT_EQ(runInLoop([&] { c.show(*window); }), kStillRunning);
		EXPECT_EQ(messages.size(), 1u);
		EXPECT_FALSE(MessageWindow::instance().isVisible());
	}
	EXPECT_EQ(facade.calls, std::vector<std::string>{"Init"});
}

namespace {

// An X server with a system tray: the test owns the tray's selection.
class X11MainWindowShutDown : public MainWindowFixture {
protected:
	void SetUp() override
	{
		if (QGuiApplication::platformName() != QLatin1String("xcb")) {
			GTEST_SKIP() << "needs an X server (runs under xvfb-run)";
		}
		tray = std::make_unique<X11SelectionOwner>(std::string(), "_NET_SYSTEM_TRAY_S");
		ASSERT_TRUE(tray->Owns());
		ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
	}

	void TearDown() override
	{
		if (!tray) {
			return;
		}
		window.reset();
		tray.reset();
		EXPECT_TRUE(waitUntil([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));
	}

	std::unique_ptr<X11SelectionOwner> tray;
};

} // namespace

TEST_F(X11MainWindowShutDown, WithATrayClosingOnlyHidesTheWindow)
{
	build();
	for (const Closing& c : closings()) {
		SCOPED_TRACE(c.how);
		window->show();
		ASSERT_TRUE(window->isVisible());
		EXPECT_EQ(runInLoop([&] { c.close(*window); }), kStillRunning);
		EXPECT_TRUE(window->isHidden());
		EXPECT_TRUE(child<SystemTray>("systemTray")->isVisible());
	}
	EXPECT_EQ(facade.calls, std::vector<std::string>{"Init"});
}
