// Frameless windows on an X server with no compositing manager (Xvfb runs
// none): each window is built opaque, and what the server shows of it is what
// the window painted, the grey border line and the skin included, with no
// black where a shadow would be. Runs under xvfb-run; skipped elsewhere.

#include "MainWindowFixture.h"

#include "BaseWindow.h"
#include "FeedbackWindow.h"
#include "SettingWindow.h"

#include <QImage>
#include <QPixmap>
#include <QScreen>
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

int differingPixels(const QImage& a, const QImage& b)
{
	if (a.size() != b.size()) {
		return a.width() * a.height();
	}
	int count = 0;
	for (int y = 0; y < a.height(); ++y) {
		for (int x = 0; x < a.width(); ++x) {
			count += (a.pixel(x, y) & 0xffffff) != (b.pixel(x, y) & 0xffffff) ? 1 : 0;
		}
	}
	return count;
}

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

	int differing = -1;
	EXPECT_TRUE(waitUntil([&] {
		differing = differingPixels(onScreen(window), picture);
		return differing == 0;
	})) << differing << " pixels on the screen differ from what the window painted";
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
