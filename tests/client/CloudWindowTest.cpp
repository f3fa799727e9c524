// The cloud and portal windows with a fake browser pane: the home page of
// each play channel, reloaded when the cloud window is hidden; the portal
// page, kept; the title bar each window offers and the pane placement.

#include "FakeBrowserPane.h"
#include "RealPaneFixture.h"

#include "client/CloudWindow.h"
#include "client/MiniPortalWindow.h"
#include "client/Settings.h"
#include "client/StatusBar.h"
#include "client/PlayWindow.h"
#include "client/TitleBar.h"

#include <QCoreApplication>
#include <QPointer>
#include <QToolButton>
#include <QUrl>
#include <QWebEngineView>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace panetest;

namespace {

const QString kCloudHome = QStringLiteral("http://cloud.test/client/chome.html?clientAction=init");
const QString kFreeHome = QStringLiteral("http://api.free.test/");
const QString kPortal = QStringLiteral("http://portal.test/mini/index.html?aid=7");

// Serves both window types. The `template` keyword is needed because findChild is a member
// template of a dependent type. The result is null when there is no such child, so the shape tests
// assert on it before use.
template <typename Window>
TitleBar* titleBarOf(const Window& window)
{
	return window.template findChild<TitleBar*>(QStringLiteral("titleBar"));
}

class CloudWindowTest : public FakePaneFixture {
protected:
	// PlayChannel has to be set before the window is built, because construction already loads
	// that channel's home page. The base fixture puts the old value back. On a second call the new
	// window is built before the old one is destroyed.
	void open(int channel)
	{
		PlayChannel = channel;
		window = std::make_unique<CloudWindow>(addresses);
	}
	// Waits until the window system has exposed the window, so that the hiding, minimising and
	// moving that follow act on a window that is on screen.
	void showAndWait()
	{
		window->show();
		ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
	}

	// Being a member of the derived fixture, the window is destroyed before the base fixture's
	// addresses, cookies and Kad facade. The fake pane holds a reference to those cookies.
	std::unique_ptr<CloudWindow> window;
};

TEST_F(CloudWindowTest, HasTheShapeOfTheCloudWindow)
{
	open(0);
	EXPECT_EQ(window->objectName(), QStringLiteral("cloudWindow"));
	EXPECT_EQ(window->size(), QSize(1024, 768));
	EXPECT_FALSE(window->testAttribute(Qt::WA_DeleteOnClose));
	TitleBar* titleBar = titleBarOf(*window);
	ASSERT_NE(titleBar, nullptr);
	// The window is not shown in this test, so isVisible() would be false for every button.
	// isHidden() still tells the explicitly hidden ones from those that will appear with the
	// window.
	for (QToolButton* hidden :
		{titleBar->skinButton, titleBar->cloudPlayButton, titleBar->miniPortalButton, titleBar->menuButton}) {
		EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
	}
	for (QToolButton* shown : {titleBar->minButton, titleBar->maxButton, titleBar->closeButton}) {
		EXPECT_FALSE(shown->isHidden()) << shown->objectName().toStdString();
	}
	EXPECT_TRUE(window->findChild<StatusBar*>(QStringLiteral("statusBar"))->isHidden());
	EXPECT_EQ(pane().widget->parentWidget(), window.get());
	EXPECT_EQ(pane().widget->objectName(), QStringLiteral("webAxWidget"));
	// The fake creates a plain child widget, so these flags come from the window under test.
	// Qt::Tool makes the pane a top-level window despite its parent, which is why its pos() is in
	// screen coordinates in the placement tests.
	EXPECT_EQ(pane().widget->windowFlags(), Qt::Tool | Qt::FramelessWindowHint);
	EXPECT_EQ(pane().externalName, QStringLiteral("openVodClientWindow"));
}

TEST_F(CloudWindowTest, OpensTheHomePageOfThePlayChannel)
{
	struct Case {
		int channel;
		QStringList loads;
	};
	// Channels 0 and 2 have a home page. For 1, 3 and -1 the pane must not be navigated at all,
	// not even to an empty address.
	const Case cases[] = {
		{0, {kCloudHome}},
		{1, {}},
		{2, {kFreeHome}},
		{3, {}},
		{-1, {}},
	};
	for (const Case& c : cases) {
		// pane() expects exactly one record, so the previous case's record is dropped first. The
		// old pane still shares ownership of it and can write to it until open() replaces the
		// window.
		panes.clear();
		open(c.channel);
		EXPECT_EQ(pane().navigations, c.loads) << "channel " << c.channel;
		// value(0) gives an empty string for an empty list, so the same row also states that
		// homePage() is empty for a channel that loads nothing.
		EXPECT_EQ(CloudWindow::homePage(addresses, c.channel), c.loads.value(0)) << "channel " << c.channel;
	}
}

TEST_F(CloudWindowTest, HidingGoesBackToTheHomePageOfTheChannelOfThatMoment)
{
	struct Case {
		int builtWith;
		int hiddenWith;
		QStringList loads;
	};
	// The first load belongs to the channel at construction, the second to the channel at hiding.
	// With {0, 2} the cloud page is followed by the free page; with {0, 1} hiding adds nothing;
	// with {1, 0} the single load comes from hiding.
	const Case cases[] = {
		{0, 0, {kCloudHome, kCloudHome}},
		{2, 2, {kFreeHome, kFreeHome}},
		{1, 1, {}},
		{0, 2, {kCloudHome, kFreeHome}},
		{0, 1, {kCloudHome}},
		{1, 0, {kCloudHome}},
	};
	for (const Case& c : cases) {
		panes.clear();
		open(c.builtWith);
		showAndWait();
		PlayChannel = c.hiddenWith;
		window->hide();
		EXPECT_FALSE(pane().widget->isVisible());
		EXPECT_EQ(pane().navigations, c.loads) << c.builtWith << " then " << c.hiddenWith;
	}
}

TEST_F(CloudWindowTest, TheCloseButtonOnlyHidesTheWindow)
{
	open(0);
	showAndWait();
	QPointer<CloudWindow> alive = window.get();
	QTest::mouseClick(titleBarOf(*window)->closeButton, Qt::LeftButton);
	// A deleteLater() takes effect only when its event is delivered. Without this step a window
	// that deleted itself on closing would still look alive below.
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	ASSERT_FALSE(alive.isNull());
	EXPECT_TRUE(window->isHidden());
	EXPECT_EQ(pane().navigations, (QStringList{kCloudHome, kCloudHome}));

	window->show();
	EXPECT_TRUE(pane().widget->isVisible());
}

TEST_F(CloudWindowTest, MinimisingKeepsThePage)
{
	open(0);
	showAndWait();
	// Unlike hide(), minimising takes the pane off the screen without a return to the home page,
	// so the load from construction stays the only one.
	window->showMinimized();
	QCoreApplication::processEvents();
	EXPECT_FALSE(pane().widget->isVisible());
	window->showNormal();
	QCoreApplication::processEvents();
	EXPECT_TRUE(pane().widget->isVisible());
	EXPECT_EQ(pane().navigations, QStringList{kCloudHome});
}

TEST_F(CloudWindowTest, KeepsThePaneOverTheContentArea)
{
	open(0);
	showAndWait();
	const int titleHeight = titleBarOf(*window)->height();
	ASSERT_GT(titleHeight, 0);
	window->resize(800, 500);
	// The pane keeps a 5 pixel margin on each side: 800 - 10 = 790 wide, and the height also loses
	// the title bar. With a bar of 30 that would be 500 - 30 - 10 = 460.
	EXPECT_EQ(pane().widget->size(), QSize(790, 500 - titleHeight - 10));
	window->move(40, 30);
	EXPECT_EQ(pane().widget->pos(), QPoint(45, 30 + titleHeight + 5));

	// Maximising through the title bar is a geometry change like any other.
	titleBarOf(*window)->showMaxRestore();
	// The maximised size depends on the screen, so the expectation is taken from the window
	// itself. The second toggle must then bring back the exact 800 by 500 placement at (40, 30).
	EXPECT_EQ(pane().widget->pos(), window->pos() + QPoint(5, titleHeight + 5));
	EXPECT_EQ(pane().widget->size(), window->size() - QSize(10, titleHeight + 10));
	titleBarOf(*window)->showMaxRestore();
	EXPECT_EQ(pane().widget->pos(), QPoint(45, 30 + titleHeight + 5));
	EXPECT_EQ(pane().widget->size(), QSize(790, 500 - titleHeight - 10));
}

class MiniPortalWindowTest : public FakePaneFixture {
protected:
	void SetUp() override { window = std::make_unique<MiniPortalWindow>(addresses); }

	std::unique_ptr<MiniPortalWindow> window;
};

TEST_F(MiniPortalWindowTest, HasTheShapeOfThePortalWindow)
{
	EXPECT_EQ(window->objectName(), QStringLiteral("miniPortalWindow"));
	EXPECT_EQ(window->size(), QSize(704, 450));
	// Equal minimum and maximum sizes are what make the window impossible to resize.
	EXPECT_EQ(window->minimumSize(), QSize(704, 450));
	EXPECT_EQ(window->maximumSize(), QSize(704, 450));
	TitleBar* titleBar = titleBarOf(*window);
	ASSERT_NE(titleBar, nullptr);
	for (QToolButton* hidden : {titleBar->skinButton, titleBar->miniPortalButton, titleBar->cloudPlayButton,
			 titleBar->menuButton, titleBar->minButton, titleBar->maxButton}) {
		EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
	}
	EXPECT_FALSE(titleBar->closeButton->isHidden());
	EXPECT_TRUE(window->findChild<StatusBar*>(QStringLiteral("statusBar"))->isHidden());
	EXPECT_EQ(pane().widget->windowFlags(), Qt::Tool | Qt::FramelessWindowHint);
	// Its pages get no window.external method.
	EXPECT_TRUE(pane().externalName.isEmpty());
}

TEST_F(MiniPortalWindowTest, OpensThePortalPageAndKeepsItWhenHidden)
{
	// The portal page must be the same for each channel. The window from SetUp is replaced on the
	// first pass, after its record has been cleared.
	for (int channel : {0, 1, 2}) {
		panes.clear();
		PlayChannel = channel;
		window = std::make_unique<MiniPortalWindow>(addresses);
		window->show();
		ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
		EXPECT_TRUE(pane().widget->isVisible());
		QTest::mouseClick(titleBarOf(*window)->closeButton, Qt::LeftButton);
		EXPECT_TRUE(window->isHidden());
		EXPECT_FALSE(pane().widget->isVisible());
		// Showing the window again before the check means that a reload on hiding or on showing
		// would appear as a second navigation.
		window->show();
		EXPECT_EQ(pane().navigations, QStringList{kPortal}) << "channel " << channel;
	}
}

TEST_F(MiniPortalWindowTest, DoubleClickingTheTitleBarDoesNotMaximise)
{
	window->move(50, 60);
	window->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
	const QRect before = window->geometry();
	TitleBar* titleBar = titleBarOf(*window);
	QTest::mouseDClick(titleBar, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
	EXPECT_FALSE(titleBar->isMaximised());
	EXPECT_EQ(window->geometry(), before);
	const int titleHeight = titleBar->height();
	// The margins match the cloud window's: 50 + 5 = 55 across, 60 plus the bar plus 5 down, and
	// 704 - 10 = 694 wide.
	EXPECT_EQ(pane().widget->pos(), QPoint(55, 60 + titleHeight + 5));
	EXPECT_EQ(pane().widget->size(), QSize(694, 450 - titleHeight - 10));
}

// ---- the real pane on an X server ------------------------------------------

class X11CloudWindow : public RealPaneFixture {};

TEST_F(X11CloudWindow, CookiesSetInTheCloudWindowReachALaterPlaybackWindow)
{
	server.setPage(QStringLiteral("/client/chome.html"), "<html><body>home</body></html>",
		{"Set-Cookie: userid=u1001; Path=/", "Set-Cookie: sessionid=s3ss=ion==; Path=/",
			"Set-Cookie: isvip=1; Path=/"});
	server.setPage(QStringLiteral("/client/cplayer.html"), "<html><body>player</body></html>");
	PlayChannel = 0;
	CloudWindow cloudWindow(addresses);
	cloudWindow.show();
	const QString home = PlayWindow::cloudHomePage(addresses);
	// Cookies arrive some time after the page is requested, so each is polled for by itself. All
	// three must be there before the playback window is built.
	ASSERT_TRUE(waitFor([&] { return WebAxWidget::urlCookies(home).contains(QStringLiteral("isvip=1")); }));
	ASSERT_TRUE(waitFor([&] { return WebAxWidget::urlCookies(home).contains(QStringLiteral("userid=u1001")); }));
	ASSERT_TRUE(waitFor([&] { return WebAxWidget::urlCookies(home).contains(QStringLiteral("sessionid=s3ss=ion==")); }));
	cloudWindow.hide();

	const QString link = QStringLiteral("ed2k://|file|a b.avi|1|0123456789ABCDEF0123456789ABCDEF|/");
	PlayWindow playWindow(addresses);
	playWindow.play(QStringLiteral("a b.avi"), link);
	playWindow.show();
	// The uvs value joins userid, isvip and sessionid with underscores. The session id contains
	// "=" itself, so it only comes out whole if a cookie is split at its first "=".
	const QString player = QStringLiteral("/client/cplayer.html?uvs=u1001_1_s3ss=ion==&url=%1&from=vodClientHome")
				       .arg(PlayWindow::encodeLink(link));
	ASSERT_TRUE(waitFor([&] { return server.wasAsked(player); })) << server.targets().join(' ').toStdString();
	EXPECT_FALSE(server.wasAsked(QStringLiteral("/client/chome.html?list=clist")));
}

TEST_F(X11CloudWindow, APageMovesItsOwnPaneThroughWindowExternal)
{
	// The page calls the method name that the cloud window gave its pane, and the third argument
	// is where the pane ends up. location.origin keeps the target on the test server.
	server.setPage(QStringLiteral("/client/chome.html"),
		"<html><body><script>window.addEventListener('load', function () { setTimeout(function () {"
		"window.external.openVodClientWindow('a', 'b', location.origin + '/moved.html'); }, 100); });"
		"</script></body></html>");
	server.setPage(QStringLiteral("/moved.html"), "<html><body>moved</body></html>");
	PlayChannel = 0;
	CloudWindow cloudWindow(addresses);
	cloudWindow.show();
	auto* pane = cloudWindow.findChild<WebAxWidget*>(QStringLiteral("webAxWidget"));
	ASSERT_NE(pane, nullptr);
	EXPECT_TRUE(waitFor([&] { return pane->view()->url().path() == QLatin1String("/moved.html"); }))
		<< server.targets().join(' ').toStdString();
}

} // namespace
