// The playback window with a fake browser pane: the player address made
// from the cloud-play cookies, the link encoding, the elided title, what
// the pane loads for each play channel and after each finished document,
// and what hiding, minimising and closing do to the page and the window.

#include "FakeBrowserPane.h"
#include "RealPaneFixture.h"

#include "client/ClientFunctions.h"
#include "client/PlayWindow.h"
#include "client/Settings.h"
#include "client/StatusBar.h"
#include "client/TitleBar.h"
#include "client/browser/CookieText.h"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QToolButton>
#include <QUrl>
#include <QWebEngineView>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace panetest;

namespace {

// Checks which addresses a PlayWindow sends its browser pane to, and how window and pane behave
// together. Most of the work is done against a fake pane that records navigations and lets a test
// announce a finished document; the last tests use the real pane with a test server and read the
// screen. On channel 0, play() opens the home page, looks up the cookies and goes on to the player
// or the login page, and finished documents repeat the look-up. PlayChannel is a global that the
// window reads while it works, so tests set it before play().
const QString kLink = QStringLiteral("ed2k://|file|Film 01.avi|734003200|0123456789ABCDEF0123456789ABCDEF|/");
// Written out by hand and not made with encodeLink, so that it can serve as the expected value for
// that function.
const QString kEncodedLink =
	QStringLiteral("ed2k%3A%2F%2F%7Cfile%7CFilm%2001.avi%7C734003200%7C0123456789ABCDEF0123456789ABCDEF%7C%2F");
const QString kLoggedIn = QStringLiteral("userid=U7; isvip=1; sessionid=S9");

QString player(const QString& uvs, const QString& encodedLink = kEncodedLink)
{
	// The two values go in with one call of arg(), which replaces both markers in a single pass.
	// Chained calls would take a "%2" inside the first value for a marker and put the link there.
	return QStringLiteral("http://cloud.test/client/cplayer.html?uvs=%1&url=%2&from=vodClientHome")
		.arg(uvs, encodedLink);
}

const QString kHome = QStringLiteral("http://cloud.test/client/chome.html?clientAction=init");
const QString kLogin = QStringLiteral("http://cloud.test/client/chome.html?list=clist");
const QString kBlank = QStringLiteral("about:blank");

// ---- pure functions -------------------------------------------------------

TEST(PlayWindowElideText, CutsLongTextsAfterTheMaximum)
{
	const QString pair = QString::fromUtf8("\xF0\x9F\x8E\xAC"); // one character, two UTF-16 units
	struct Case {
		QString text;
		int maximum;
		QString expected;
	};
	// The maximum counts UTF-16 units of the kept text, without the dots. With 47 letters before
	// the pair, a cut at 48 would keep half of it, so 47 units stay. With 46 letters the pair ends
	// exactly at 48 and is kept whole, and only the "d" goes.
	const Case cases[] = {
		{QString(), 48, QString()},
		{QString(48, 'a'), 48, QString(48, 'a')},
		{QString(49, 'a'), 48, QString(48, 'a') + "..."},
		{QString(100, 'b'), 48, QString(48, 'b') + "..."},
		{QStringLiteral("abc"), 0, QStringLiteral("...")},
		{QStringLiteral("电影名称"), 2, QStringLiteral("电影...")},
		// The cut falls inside a pair: the whole pair goes.
		{QString(47, 'c') + pair + "d", 48, QString(47, 'c') + "..."},
		{QString(46, 'c') + pair + "d", 48, QString(46, 'c') + pair + "..."},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(elideText(c.text, c.maximum), c.expected) << c.text.toStdString() << " / " << c.maximum;
	}
	// 48 kept units and three dots: the result may be longer than the maximum.
	EXPECT_EQ(elideText(QString(49, 'a'), 48).size(), 51);
}

TEST(PlayWindowEncodeLink, KeepsOnlyUnreservedCharacters)
{
	struct Case {
		QString link;
		QString expected;
	};
	// Letters, digits and "-._~" pass through, and anything else becomes the escaped bytes of its
	// UTF-8 form with capital hex digits. Each of the two Chinese characters takes three bytes and
	// so three escapes.
	const Case cases[] = {
		{kLink, kEncodedLink},
		{QStringLiteral("AZaz09-._~"), QStringLiteral("AZaz09-._~")},
		{QStringLiteral("|:/ %+&=?#"), QStringLiteral("%7C%3A%2F%20%25%2B%26%3D%3F%23")},
		{QStringLiteral("电影"), QStringLiteral("%E7%94%B5%E5%BD%B1")},
		{QString(), QString()},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(PlayWindow::encodeLink(c.link), c.expected) << c.link.toStdString();
	}
}

TEST(PlayWindowPlayerAddress, TakesTheThreeLoginCookiesFromTheCookieText)
{
	struct Case {
		const char* what;
		QString cookies;
		QString expected; // empty: the login page is needed
	};
	// The player needs userid, isvip and sessionid, joined in that order whatever their order in
	// the text. A piece is split at its first "=", so "sessionid=ab==" gives "ab==". Blanks around
	// names and values are dropped, and of two pieces with the same name the later one counts,
	// even when it is empty. An isvip of 0 is a value like any other; only a missing or empty one
	// leads to the login page.
	const Case cases[] = {
		{"the usual order", kLoggedIn, player("U7_1_S9")},
		{"any order", "sessionid=S9; userid=U7; isvip=1", player("U7_1_S9")},
		{"other cookies around them", "lang=zh; isvip=0; theme=dark; sessionid=S9; userid=U7; x=y",
			player("U7_0_S9")},
		{"no cookies", "", ""},
		{"isvip missing", "userid=U7; sessionid=S9", ""},
		{"isvip empty", "userid=U7; isvip=; sessionid=S9", ""},
		{"isvip only blanks", "userid=U7; isvip=   ; sessionid=S9", ""},
		{"a piece without = does not stop the scan", "userid=U7; loggedin; isvip=1; sessionid=S9",
			player("U7_1_S9")},
		{"a bare name of a login cookie sets nothing", "userid=U7; isvip; sessionid=S9", ""},
		{"empty pieces", ";;userid=U7;;isvip=1;;sessionid=S9;", player("U7_1_S9")},
		{"a later duplicate wins", "userid=OLD; isvip=1; sessionid=S9; userid=U7", player("U7_1_S9")},
		{"an empty later duplicate clears", "userid=U7; isvip=1; sessionid=S9; sessionid=", ""},
		{"names are case-sensitive", "UserId=U7; isvip=1; SESSIONID=S9", ""},
		{"wrong-case duplicate ignored", "userid=U7; isvip=1; sessionid=S9; USERID=X", player("U7_1_S9")},
		{"blanks around names and values", "  userid =  U7 ;isvip=\t1\t;   sessionid= S9  ", player("U7_1_S9")},
		{"a value keeps its = signs", "userid=U7; isvip=1; sessionid=ab==", player("U7_1_ab==")},
		{"a value that is only =", "userid=U7; isvip=1; sessionid==", player("U7_1_=")},
		{"values go in unencoded", "userid=u 7; isvip=1; sessionid=s%2Fx", player("u 7_1_s%2Fx")},
		{"a % place holder in a value stays", "userid=%2; isvip=%1; sessionid=%5", player("%2_%1_%5")},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(PlayWindow::playerAddress(QStringLiteral("http://cloud.test"), c.cookies, kLink), c.expected)
			<< c.what;
	}
}

TEST(PlayWindowPages, AreBuiltOnTheServiceAddresses)
{
	const platform::ServiceSettings addresses = testAddresses();
	EXPECT_EQ(PlayWindow::cloudHomePage(addresses), kHome);
	// The login page is the home page's document with another query, which is why a server has to
	// look at the query to tell them apart.
	EXPECT_EQ(PlayWindow::cloudLoginPage(addresses), kLogin);
	// The free channel takes the link as it is, also a "%1" inside it.
	EXPECT_EQ(PlayWindow::freeChannelPage(addresses, kLink), "http://free.test/api.php#!u=" + kLink);
	EXPECT_EQ(PlayWindow::freeChannelPage(addresses, "ed2k://|file|%1%2|1|A|/"),
		"http://free.test/api.php#!u=ed2k://|file|%1%2|1|A|/");
}

// ---- the window -----------------------------------------------------------

class PlayWindowTest : public FakePaneFixture {
protected:
	// A window as the creators make it: built, then play(), not yet shown.
	// It frees itself when it is closed.
	PlayWindow* build(int channel, const QString& title = QStringLiteral("Film 01.avi"), const QString& link = kLink)
	{
		// Set before play(), which chooses what to load by the channel.
		PlayChannel = channel;
		// A plain pointer, as the window deletes itself on closing; the caller either closes it or
		// takes it over.
		auto* built = new PlayWindow(addresses);
		built->play(title, link);
		return built;
	}
	// The same, kept by the test.
	void open(int channel, const QString& title = QStringLiteral("Film 01.avi"))
	{
		// The test owns the window here, so it may hide it but must not close it: the window would
		// then delete itself and be deleted a second time by the pointer. When a window is already
		// held, the new one is built before the old one goes.
		window.reset(build(channel, title));
	}

	TitleBar* titleBar() const { return window->findChild<TitleBar*>(QStringLiteral("titleBar")); }

	void finishDocument()
	{
		// The window must have hooked itself to the pane before a finished document can be
		// announced.
		ASSERT_TRUE(pane().documentComplete);
		pane().documentComplete();
	}

	std::unique_ptr<PlayWindow> window;
};

TEST_F(PlayWindowTest, HasTheShapeOfAPlaybackWindow)
{
	open(1);
	EXPECT_EQ(window->objectName(), QStringLiteral("playWindow"));
	EXPECT_TRUE(window->testAttribute(Qt::WA_DeleteOnClose));
	EXPECT_EQ(window->size(), QSize(800, 600));
	ASSERT_NE(titleBar(), nullptr);
	// Nothing has been shown yet, so isVisible() would be false for all of them. isHidden() tells
	// apart the buttons that were hidden on purpose.
	for (QToolButton* hidden : {titleBar()->cloudPlayButton, titleBar()->skinButton, titleBar()->miniPortalButton,
			 titleBar()->menuButton}) {
		EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
	}
	for (QToolButton* shown : {titleBar()->minButton, titleBar()->maxButton, titleBar()->closeButton}) {
		EXPECT_FALSE(shown->isHidden()) << shown->objectName().toStdString();
	}
	auto* statusBar = window->findChild<StatusBar*>(QStringLiteral("statusBar"));
	ASSERT_NE(statusBar, nullptr);
	EXPECT_TRUE(statusBar->isHidden());

	QWidget* paneWidget = pane().widget;
	ASSERT_NE(paneWidget, nullptr);
	// The pane has the window as its parent, but its flags make it a frameless top-level window of
	// its own. It is placed in screen coordinates and has to follow the window when that moves.
	EXPECT_EQ(paneWidget->parentWidget(), window.get());
	EXPECT_EQ(paneWidget->objectName(), QStringLiteral("webAxWidget"));
	EXPECT_EQ(paneWidget->windowFlags(), Qt::Tool | Qt::FramelessWindowHint);
	EXPECT_EQ(pane().externalName, QStringLiteral("openVodClientWindow"));
}

TEST_F(PlayWindowTest, LoadsWhatThePlayChannelSays)
{
	struct Case {
		int channel;
		QString cookies;
		QStringList loads;
	};
	// "; pad=" takes 6 units, so the padding brings the cookie text to one unit less than the
	// buffer in the first case and to exactly its size in the second. The shorter text still fits,
	// while the full one counts as no cookies. Channels other than 0 and 2 load nothing.
	const Case cases[] = {
		{0, QString(), {kHome, kLogin}},
		{0, QStringLiteral("userid=U7; sessionid=S9"), {kHome, kLogin}},
		{0, kLoggedIn, {kHome, player("U7_1_S9")}},
		// A cookie text that does not fit the look-up's buffer is no cookies.
		{0, kLoggedIn + "; pad=" + QString(kCookieBufferUnits - kLoggedIn.size() - 7, 'x'), {kHome, player("U7_1_S9")}},
		{0, kLoggedIn + "; pad=" + QString(kCookieBufferUnits - kLoggedIn.size() - 6, 'x'), {kHome, kLogin}},
		{1, kLoggedIn, {}},
		{2, kLoggedIn, {"http://free.test/api.php#!u=" + kLink}},
		{3, kLoggedIn, {}},
		{-1, kLoggedIn, {}},
	};
	for (const Case& c : cases) {
		// The records of the last round are dropped, so that pane() stands for the window about to
		// be built.
		panes.clear();
		// The cookies have to be in place before open(), because play() looks them up at once.
		cookies.text = c.cookies;
		open(c.channel);
		EXPECT_EQ(pane().navigations, c.loads) << "channel " << c.channel << " cookies " << c.cookies.toStdString();
		if (c.channel == 0) {
			// One look-up during play(), made for the address of the home page.
			EXPECT_EQ(pane().cookieAddresses, QStringList{kHome});
		}
	}
}

TEST_F(PlayWindowTest, OpensThePlayerOnceTheLoginCookiesArrive)
{
	open(0);
	EXPECT_EQ(pane().navigations, (QStringList{kHome, kLogin}));

	// Pages of the login finish while the cookies are still missing.
	finishDocument();
	cookies.text = QStringLiteral("userid=U7; sessionid=S9");
	// Without isvip the login is not complete, so the window goes on waiting and does not load the
	// login page again.
	finishDocument();
	EXPECT_EQ(pane().navigations, (QStringList{kHome, kLogin}));

	cookies.text = kLoggedIn;
	// The first finished document that finds the three cookies opens the player.
	finishDocument();
	EXPECT_EQ(pane().navigations, (QStringList{kHome, kLogin, player("U7_1_S9")}));

	// The player's own documents change nothing any more.
	finishDocument();
	finishDocument();
	// The cookies are still complete, so only the memory of having opened the player keeps it from
	// loading again and again.
	EXPECT_EQ(pane().navigations.size(), 3);
}

TEST_F(PlayWindowTest, LoadsThePlayerTwiceWhenTheCookiesWereThereAlready)
{
	cookies.text = kLoggedIn;
	open(0);
	finishDocument();
	finishDocument();
	// play() opens the player straight away, and the first finished document opens it once more,
	// as that is the step which ends the waiting. The second finished document adds nothing.
	EXPECT_EQ(pane().navigations, (QStringList{kHome, player("U7_1_S9"), player("U7_1_S9")}));
}

TEST_F(PlayWindowTest, FinishedDocumentsDoNothingOnTheOtherChannels)
{
	// With complete cookies, the channel is the only thing left that can hold the player back.
	cookies.text = kLoggedIn;
	for (int channel : {1, 2}) {
		panes.clear();
		open(channel);
		const QStringList before = pane().navigations;
		finishDocument();
		EXPECT_EQ(pane().navigations, before) << "channel " << channel;
	}

	// The channel is read at each finished document.
	panes.clear();
	cookies.text.clear();
	open(0);
	// The window was opened on channel 0 and is waiting for a login. With the channel changed, the
	// cookies that arrive now no longer lead to the player.
	PlayChannel = 2;
	cookies.text = kLoggedIn;
	finishDocument();
	EXPECT_EQ(pane().navigations, (QStringList{kHome, kLogin}));
}

TEST_F(PlayWindowTest, PlayingAgainOpensThePlayerForTheNewLink)
{
	open(0);
	cookies.text = kLoggedIn;
	finishDocument();
	const QString second = QStringLiteral("ed2k://|file|b.mkv|1|A|/");
	// The cookies are known by now, so the new link goes straight to the player without the home
	// page. play() also starts the waiting anew, so the next finished document loads the same
	// address a second time.
	window->play(QStringLiteral("b.mkv"), second);
	finishDocument();
	const QString secondPlayer = player("U7_1_S9", PlayWindow::encodeLink(second));
	EXPECT_EQ(pane().navigations, (QStringList{kHome, kLogin, player("U7_1_S9"), secondPlayer, secondPlayer}));
}

TEST_F(PlayWindowTest, ShowsTheElidedFileNameAsPlainText)
{
	struct Case {
		QString title;
		QString shown;
	};
	// The markup in the last title has to come through untouched, "&amp;" included, since a file
	// name is no HTML.
	const Case cases[] = {
		{QString(48, 'x'), QString(48, 'x')},
		{QString(100, 'y'), QString(48, 'y') + "..."},
		{QStringLiteral("<b>粗体</b> &amp; <a href='x'>x</a>.avi"), QStringLiteral("<b>粗体</b> &amp; <a href='x'>x</a>.avi")},
	};
	for (const Case& c : cases) {
		panes.clear();
		open(1, c.title);
		EXPECT_EQ(titleBar()->titleLabel->text(), c.shown);
		EXPECT_EQ(titleBar()->titleLabel->textFormat(), Qt::PlainText);
		// The window's own title is the shortened text too, not the full name.
		EXPECT_EQ(window->windowTitle(), c.shown);
		// Channel 1 loads nothing, the title is still there.
		EXPECT_TRUE(pane().navigations.isEmpty());
	}
}

TEST_F(PlayWindowTest, KeepsThePaneOverTheContentArea)
{
	open(1);
	window->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
	QWidget* paneWidget = pane().widget;
	EXPECT_TRUE(paneWidget->isVisible());
	const int titleHeight = titleBar()->height();
	ASSERT_GT(titleHeight, 0);

	window->move(120, 80);
	// The pane keeps 5 pixels from the window's edge and from the title bar: a window at 120, 80
	// puts it at 125 and at 80 plus the title height plus 5.
	EXPECT_EQ(paneWidget->pos(), QPoint(125, 80 + titleHeight + 5));
	window->resize(900, 700);
	// Both margins come off the size: 900 wide leaves 890, and 700 high leaves 690 less the title
	// bar.
	EXPECT_EQ(paneWidget->size(), QSize(890, 700 - titleHeight - 10));
	window->move(10, 20);
	EXPECT_EQ(paneWidget->pos(), QPoint(15, 20 + titleHeight + 5));
	// Moving the window must not change the size that the resize before gave the pane.
	EXPECT_EQ(paneWidget->size(), QSize(890, 700 - titleHeight - 10));
}

TEST_F(PlayWindowTest, HidingLeavesThePageAndShowingBringsThePaneBack)
{
	cookies.text = kLoggedIn;
	open(0);
	window->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
	window->hide();
	EXPECT_FALSE(pane().widget->isVisible());
	// Hiding loads the empty page in place of the player, so the page does not run on behind a
	// hidden window.
	EXPECT_EQ(pane().navigations.last(), kBlank);

	window->show();
	EXPECT_TRUE(pane().widget->isVisible());
}

TEST_F(PlayWindowTest, MinimisingHidesThePaneButKeepsThePage)
{
	cookies.text = kLoggedIn;
	open(0);
	window->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
	window->showMinimized();
	// The change of state reaches the window as an event, so pending events are handled before the
	// pane is looked at.
	QCoreApplication::processEvents();
	EXPECT_FALSE(pane().widget->isVisible());
	// Unlike hiding, minimising must not add the empty page to the list.
	EXPECT_EQ(pane().navigations, (QStringList{kHome, player("U7_1_S9")}));

	window->showNormal();
	QCoreApplication::processEvents();
	EXPECT_TRUE(pane().widget->isVisible());
	// Still the two loads from play(): coming back does not reload the player either.
	EXPECT_EQ(pane().navigations.size(), 2);
}

TEST_F(PlayWindowTest, TheCloseButtonLeavesThePageAndFreesTheWindow)
{
	cookies.text = kLoggedIn;
	// Built without an owner, since the window frees itself. The QPointer turns null when that
	// happens, which is what the test looks for.
	QPointer<PlayWindow> closing = build(0);
	// A share in the record keeps it readable after the pane itself is gone.
	std::shared_ptr<PaneRecord> record = panes.back();
	closing->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(closing.data()));

	QTest::mouseClick(closing->findChild<TitleBar*>(QStringLiteral("titleBar"))->closeButton, Qt::LeftButton);
	// The window is deleted by a posted event and no event loop runs here, so the deletion has to
	// be delivered by hand.
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	EXPECT_TRUE(closing.isNull());
	EXPECT_EQ(record->widget, nullptr);
	// The empty page was requested before the pane was destroyed.
	EXPECT_EQ(record->navigations.last(), kBlank);
}

TEST_F(PlayWindowTest, ClosingAHiddenWindowFreesItToo)
{
	QPointer<PlayWindow> closing = build(2);
	// The window was never shown, so closing it hides nothing, yet it must still lead to the
	// deletion.
	closing->close();
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	EXPECT_TRUE(closing.isNull());
}

// ---- the real pane on an X server ------------------------------------------

bool near(QRgb pixel, const QColor& colour)
{
	// Drawn colours may be slightly off, so each channel may differ by up to 7: a red of 42
	// accepts 35 to 49.
	return qAbs(qRed(pixel) - colour.red()) < 8 && qAbs(qGreen(pixel) - colour.green()) < 8
		&& qAbs(qBlue(pixel) - colour.blue()) < 8;
}

class X11PlayWindow : public RealPaneFixture {
protected:
	void TearDown() override
	{
		// The window and its web view go first, while what the base fixture set up for them still
		// stands.
		window.reset();
		RealPaneFixture::TearDown();
	}

	std::unique_ptr<PlayWindow> window;
};

TEST_F(X11PlayWindow, ShowsTheFreeChannelPageOverItsContent)
{
	const QColor page(0x2a, 0x7a, 0xb0);
	// The page writes the link from its own address into its text. The slice by 4 drops "#!u="
	// from the fragment, so the link can be read in the saved picture.
	server.setPage(QStringLiteral("/api.php"),
		"<!doctype html><html><body style=\"margin:0;background:#2a7ab0;color:white;font-size:20px\">"
		"<p id=\"link\" style=\"margin:20px\"></p><script>"
		"document.getElementById('link').textContent = decodeURIComponent(location.hash.slice(4));"
		"</script></body></html>");
	// Dressed as in the program: the default skin's style sheet.
	loadStyleSheet(SkinName + QStringLiteral(".qss"));
	// The style sheet belongs to the whole application. The destructor takes it off again even
	// when a failed ASSERT leaves the test early.
	struct PlainStyle {
		~PlainStyle() { qApp->setStyleSheet(QString()); }
	} plainAfterwards;
	PlayChannel = 2;
	window = std::make_unique<PlayWindow>(addresses);
	auto* pane = window->findChild<WebAxWidget*>(QStringLiteral("webAxWidget"));
	ASSERT_NE(pane, nullptr);
	// Set up before play(), so that no finished document is missed.
	QSignalSpy completed(pane, &WebAxWidget::DocumentComplete);
	window->play(QStringLiteral("测试影片 01.avi"), kLink);
	window->move(40, 30);
	window->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), kPageWaitMs));
	ASSERT_TRUE(waitFor([&] { return completed.count() > 0; }));
	EXPECT_TRUE(server.wasAsked(QStringLiteral("/api.php")));

	auto* titleBar = window->findChild<TitleBar*>(QStringLiteral("titleBar"));
	const int titleHeight = titleBar->height();
	EXPECT_EQ(pane->geometry(), QRect(window->pos() + QPoint(5, titleHeight + 5),
					    window->size() - QSize(10, titleHeight + 10)));

	// The page shows once the engine has drawn it.
	const QRect area = window->frameGeometry();
	// The pane's geometry is in screen coordinates, while the picture starts at the window's
	// frame, so the frame's corner is subtracted.
	const QPoint paneMiddle = pane->geometry().center() - area.topLeft();
	QImage picture;
	// A finished document does not mean a drawn one. New pictures are taken until the middle of
	// the pane has the page's colour, and the last one taken serves the checks below.
	EXPECT_TRUE(waitFor([&] {
		picture = screenPicture(area);
		return near(picture.pixel(paneMiddle), page);
	}));
	const QString folder = QStringLiteral(QUILL_BINARY_DIR "/screenshots");
	ASSERT_TRUE(QDir().mkpath(folder));
	EXPECT_TRUE(picture.save(folder + "/play-window.png"));

	// The pane covers the content, not the title bar.
	EXPECT_TRUE(near(picture.pixel(pane->geometry().bottomRight() - area.topLeft() - QPoint(2, 2)), page));
	// The middle of the title bar must not have the page's colour, or the pane would be lying over
	// it.
	EXPECT_FALSE(near(picture.pixel(area.width() / 2, 5 + titleHeight / 2), page));
	EXPECT_EQ(titleBar->titleLabel->text(), QStringLiteral("测试影片 01.avi"));
}

// The player's full-screen button fills the screen with the pane; Esc puts
// it back over the content. Closing the window in full screen leaves the
// pane hidden.
TEST_F(X11PlayWindow, ThePlayersFullScreenButtonAndEscBringThePaneBackOverTheContent)
{
	// The button covers 300 x 200 pixels from the top left corner, so a click at 50, 50 is sure to
	// hit it. A browser grants full screen only after a user's action, hence the click and not a
	// script call.
	server.setPage(QStringLiteral("/api.php"), R"HTML(<html><body style="margin:0">
<button style="position:absolute;left:0;top:0;width:300px;height:200px"
	onclick="document.documentElement.requestFullscreen()">full screen</button></body></html>)HTML");
	PlayChannel = 2;
	window = std::make_unique<PlayWindow>(addresses);
	auto* pane = window->findChild<WebAxWidget*>(QStringLiteral("webAxWidget"));
	ASSERT_NE(pane, nullptr);
	QSignalSpy completed(pane, &WebAxWidget::DocumentComplete);
	window->play(QStringLiteral("Film 01.avi"), kLink);
	window->move(40, 30);
	window->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), kPageWaitMs));
	ASSERT_TRUE(waitFor([&] { return completed.count() > 0; }));
	const int titleHeight = window->findChild<TitleBar*>(QStringLiteral("titleBar"))->height();
	const QRect overTheContent(window->pos() + QPoint(5, titleHeight + 5), window->size() - QSize(10, titleHeight + 10));
	ASSERT_EQ(pane->geometry(), overTheContent);
	// The web view hands its input to an inner widget, its focus proxy. Test events have to go
	// there to reach the page; the view itself is used only when there is no proxy.
	QWidget* target = pane->view()->focusProxy() ? pane->view()->focusProxy() : pane->view();

	QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
	ASSERT_TRUE(waitFor([&] { return pane->isFullScreen(); }));
	QTest::keyClick(target, Qt::Key_Escape);
	ASSERT_TRUE(waitFor([&] { return !pane->isFullScreen(); }));
	// The pane must return to exactly the place it had before, not merely leave full screen.
	EXPECT_EQ(pane->geometry(), overTheContent);
	EXPECT_TRUE(pane->isVisible());

	// Full screen a second time, now to see it end by hiding the window and not by a key.
	QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
	ASSERT_TRUE(waitFor([&] { return pane->isFullScreen(); }));
	window->hide();
	EXPECT_TRUE(waitFor([&] { return !pane->isFullScreen(); }));
	// Leaving full screen must not bring the pane back on the screen while its window is hidden.
	EXPECT_FALSE(pane->isVisible());
}

TEST_F(X11PlayWindow, LoggingInInsideThePaneMovesOnToThePlayer)
{
	// The login page logs in by script a moment after it loaded.
	server.setPage(QStringLiteral("/client/chome.html"),
		"<html><body>login<script>if (location.search == '?list=clist') setTimeout(function () {"
		"document.cookie = 'isvip=0; path=/'; document.cookie = 'userid=u42; path=/';"
		"document.cookie = 'sessionid=z9==; path=/'; }, 300);</script></body></html>");
	server.setPage(QStringLiteral("/client/cplayer.html"), "<html><body>player</body></html>");
	PlayChannel = 0;
	window = std::make_unique<PlayWindow>(addresses);
	window->play(QStringLiteral("Film 01.avi"), kLink);
	window->show();

	// The value is put together from the script's cookies: user u42, isvip 0 and session z9==,
	// whose "=" signs go into the address unencoded.
	const QString player = QStringLiteral("/client/cplayer.html?uvs=u42_0_z9==&url=%1&from=vodClientHome").arg(kEncodedLink);
	// When the player is not asked for in time, the message lists the addresses that the server
	// did get.
	ASSERT_TRUE(waitFor([&] { return server.wasAsked(player); })) << server.targets().join(' ').toStdString();
	EXPECT_TRUE(server.wasAsked(QStringLiteral("/client/chome.html?list=clist")));

	// Hiding leaves the player for the empty page.
	auto* pane = window->findChild<WebAxWidget*>(QStringLiteral("webAxWidget"));
	window->hide();
	// The real pane changes its page in its own time, so the address is polled and not checked
	// once.
	EXPECT_TRUE(waitFor([&] { return pane->view()->url() == QUrl(QStringLiteral("about:blank")); }));
}

} // namespace
