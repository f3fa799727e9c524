// Frameless windows, pop-up menus and the play window's browser pane on an X
// server with no compositing manager (Xvfb runs none): each window is built
// opaque, and what the server shows of it is what the window painted, the
// grey border line and the skin included, with no black where a shadow would
// be. Runs under xvfb-run; skipped elsewhere.

#include "MainWindowFixture.h"
#include "RealPaneFixture.h"

#include "BaseWindow.h"
#include "ClientFunctions.h"
#include "FeedbackWindow.h"
#include "PlayListWidget.h"
#include "PlayWindow.h"
#include "ResultTabWidget.h"
#include "ResultTree.h"
#include "SettingWindow.h"
#include "Settings.h"
#include "TitleBar.h"

#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest/QTest>

using namespace mainwindowtest;

namespace {

const QRgb kBorderLine = qRgb(155, 155, 155);

// The X server's pixels where the window lies.
QImage onScreen(const QWidget& window)
{
	return window.screen()
		->grabWindow(0, window.x(), window.y(), window.width(), window.height())
		.toImage()
		.convertToFormat(QImage::Format_RGB32);
}

QImage painted(QWidget& window)
{
	return window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Pixels that differ, leaving out `covered` (where another window lies).
int differingPixels(const QImage& a, const QImage& b, const QRect& covered = QRect())
{
	if (a.size() != b.size()) {
		return a.width() * a.height();
	}
	int count = 0;
	for (int y = 0; y < a.height(); ++y) {
		for (int x = 0; x < a.width(); ++x) {
			if (!covered.contains(x, y)) {
				count += (a.pixel(x, y) & 0xffffff) != (b.pixel(x, y) & 0xffffff) ? 1 : 0;
			}
		}
	}
	return count;
}

void expectShownAsPainted(QWidget& window, const QImage& picture, const QRect& covered = QRect());

// The window is shown: it is opaque everywhere, its outermost ring is the
// border line, the margin inside it is not black, and the server shows
// exactly what it painted (polled: the server may not have it yet).
void expectDrawnOpaque(BaseWindow& window)
{
	SCOPED_TRACE(window.objectName().toStdString());
	EXPECT_FALSE(window.isTranslucent());
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
	const QImage picture = painted(window);
	const int w = picture.width();
	const int h = picture.height();
	for (const QPoint point : {QPoint(0, 0), QPoint(w - 1, h / 2), QPoint(w / 2, h - 1), QPoint(2, h / 2), QPoint(w / 2, 2)}) {
		EXPECT_EQ(qAlpha(picture.pixel(point)), 255) << point.x() << "," << point.y();
	}
	for (const QPoint ring : {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, 0), QPoint(w / 2, h - 1)}) {
		EXPECT_EQ(picture.pixel(ring) & 0xffffff, kBorderLine & 0xffffff) << ring.x() << "," << ring.y();
	}
	EXPECT_NE(picture.pixel(2, h / 2) & 0xffffff, 0u) << "the margin is black";
	expectShownAsPainted(window, picture);
}

// The server shows exactly what the window painted (polled: the server may
// not have it yet).
void expectShownAsPainted(QWidget& window, const QImage& picture, const QRect& covered)
{
	int differing = -1;
	EXPECT_TRUE(waitUntil([&] {
		differing = differingPixels(onScreen(window), picture, covered);
		return differing == 0;
	})) << differing
		<< " pixels on the screen differ from what the window painted";
}

class X11Frame : public MainWindowFixture {
protected:
	void SetUp() override
	{
		if (QGuiApplication::platformName() != QLatin1String("xcb")) {
			GTEST_SKIP() << "needs an X server (runs under xvfb-run)";
		}
		// A test before may have played a compositor that Qt still sees.
		ASSERT_TRUE(waitUntil([] { return !BaseWindow::compositorRuns(); }));
	}
};

// The play window with its real browser pane, a window of its own laid
// over the window's content.
class X11FramePlayWindow : public panetest::RealPaneFixture {
protected:
	void SetUp() override
	{
		RealPaneFixture::SetUp();
		if (IsSkipped()) {
			return;
		}
		ASSERT_TRUE(waitUntil([] { return !BaseWindow::compositorRuns(); }));
	}
	void TearDown() override
	{
		window.reset();
		qApp->setStyleSheet(QString());
		RealPaneFixture::TearDown();
	}

	std::unique_ptr<PlayWindow> window;
};

} // namespace

TEST_F(X11Frame, WindowsAreOpaqueAndShowWhatTheyPaint)
{
	writeSettings("[Option]\nFirstRun=0\n");
	build();
	window->move(0, 0);
	window->show();
	expectDrawnOpaque(*window);

	// Secondary windows, each on its own part of the screen.
	window->showSettingWindow();
	window->showFeedbackWindow(0, QString());
	for (BaseWindow* secondary : {static_cast<BaseWindow*>(child<SettingWindow>("settingWindow")),
			 static_cast<BaseWindow*>(child<FeedbackWindow>("feedbackWindow"))}) {
		ASSERT_NE(secondary, nullptr);
		window->hide();
		secondary->move(0, 0);
		secondary->raise();
		expectDrawnOpaque(*secondary);
		secondary->hide();
	}
}

// The message waits in its own loop while the main window looks on: the
// server must show it, or nobody could answer it.
TEST_F(X11Frame, AModalMessageIsDrawnWhileItWaits)
{
	writeSettings("[Option]\nFirstRun=0\n");
	build();
	window->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
	bool checked = false;
	MessageWindow::setShownHook([&](MessageWindow& message, const MessageWindow::Message&) {
		message.move(window->x() + 100, window->y() + 100);
		message.raise();
		expectDrawnOpaque(message);
		checked = true;
		message.accept();
	});
	MessageWindow::instance().showMessage(QStringLiteral("提示"), QStringLiteral("未连接Kad服务器。"));
	EXPECT_TRUE(checked);
}

// A pop-up menu is a window of its own: on a server with no compositor it
// must be opaque too, or the server shows it as a black box.
TEST_F(X11Frame, ContextMenusShowWhatTheyPaint)
{
	writeSettings("[Option]\nFirstRun=0\n");
	build();
	loadStyleSheet(SkinName + QStringLiteral(".qss"));
	window->move(0, 0);
	window->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
	// The window's activation, when it comes after a pop-up, closes it.
	static_cast<void>(QTest::qWaitForWindowActive(window.get()));
	auto* tabs = child<ResultTabWidget>(QStringLiteral("resultTabWidget"));
	ASSERT_NE(tabs, nullptr);
	tabs->addSearch(QStringLiteral("quietude"));
	auto* tree = qobject_cast<ResultTreeWidget*>(tabs->widget(tabs->count() - 1));
	ASSERT_NE(tree, nullptr);
	auto* titleBar = child<TitleBar>(QStringLiteral("titleBar"));
	ASSERT_NE(titleBar, nullptr);

	for (QMenu* menu : {tree->popupMenu(), window->playListWidget()->contextMenu(), titleBar->menu}) {
		SCOPED_TRACE(menu->objectName().toStdString());
		menu->popup(QPoint(300, 200));
		ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
		EXPECT_FALSE(menu->testAttribute(Qt::WA_TranslucentBackground));
		const QImage picture = painted(*menu);
		EXPECT_EQ(qAlpha(picture.pixel(picture.width() / 2, picture.height() / 2)), 255);
		expectShownAsPainted(*menu, picture);
		EXPECT_TRUE(menu->isVisible());
		menu->hide();
	}
	qApp->setStyleSheet(QString());
}

TEST_F(X11FramePlayWindow, TheWindowAndItsPaneShowWhatTheyPaint)
{
	server.setPage(QStringLiteral("/api.php"),
		"<!doctype html><html><body style=\"margin:0;background:#2a7ab0;color:white;font-size:20px\">"
		"<p style=\"margin:20px\">Film 01.avi</p></body></html>");
	loadStyleSheet(SkinName + QStringLiteral(".qss"));
	PlayChannel = 2;
	window = std::make_unique<PlayWindow>(addresses);
	auto* pane = window->findChild<WebAxWidget*>(QStringLiteral("webAxWidget"));
	ASSERT_NE(pane, nullptr);
	QSignalSpy completed(pane, &WebAxWidget::DocumentComplete);
	window->play(QStringLiteral("Film 01.avi"),
		QStringLiteral("ed2k://|file|Film 01.avi|734003200|0123456789ABCDEF0123456789ABCDEF|/"));
	window->move(0, 0);
	window->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), panetest::kPageWaitMs));
	ASSERT_TRUE(waitFor([&] { return completed.count() > 0; }));
	ASSERT_TRUE(pane->isWindow());
	ASSERT_TRUE(QTest::qWaitForWindowExposed(pane, panetest::kPageWaitMs));

	EXPECT_FALSE(window->isTranslucent());
	EXPECT_FALSE(pane->testAttribute(Qt::WA_TranslucentBackground));
	// The frame around the pane, and the pane once the engine has drawn the
	// page, are on the screen as they were painted.
	expectShownAsPainted(*window, painted(*window), QRect(pane->pos() - window->pos(), pane->size()));
	QImage page;
	EXPECT_TRUE(waitFor([&] {
		page = painted(*pane);
		return page.pixelColor(page.width() / 2, page.height() / 2) == QColor(0x2a, 0x7a, 0xb0);
	}));
	expectShownAsPainted(*pane, page);
}
