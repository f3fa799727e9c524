// The main window with the default skin as a real X server draws it (run
// under Xvfb; skipped on other platforms), a compositing manager running.
// The picture is kept in <build>/screenshots/main-window.png.

#include "MainWindowFixture.h"

#include "BaseWindow.h"
#include "StatusBar.h"
#include "TitleBar.h"
#include "X11SelectionOwner.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QSet>
#include <QToolButton>
#include <QtTest/QTest>

using namespace mainwindowtest;

namespace {

class Screenshot : public MainWindowFixture {
protected:
	void SetUp() override
	{
		if (QGuiApplication::platformName() != QLatin1String("xcb")) {
			GTEST_SKIP() << "needs an X server (runs under xvfb-run)";
		}
		// Xvfb runs none: the test is one.
		compositor = std::make_unique<X11SelectionOwner>(std::string(), "_NET_WM_CM_S");
		ASSERT_TRUE(compositor->Owns());
		ASSERT_TRUE(waitUntil([] { return BaseWindow::compositorRuns(); }));
	}

	void TearDown() override
	{
		if (!compositor) {
			return;
		}
		window.reset();
		compositor.reset();
		EXPECT_TRUE(waitUntil([] { return !BaseWindow::compositorRuns(); }));
	}

	// How many different colours the window's picture has inside `widget`.
	static int coloursIn(const QImage& image, const QWidget& window, const QWidget& widget)
	{
		const QRect area(widget.mapTo(&window, QPoint(0, 0)), widget.size());
		QSet<QRgb> colours;
		for (int y = area.top(); y <= area.bottom(); ++y) {
			for (int x = area.left(); x <= area.right(); ++x) {
				colours.insert(image.pixel(x, y));
			}
		}
		return colours.size();
	}

	std::unique_ptr<X11SelectionOwner> compositor;
};

} // namespace

TEST_F(Screenshot, MainWindowWithTheDefaultSkin)
{
	build();
	EXPECT_TRUE(window->isTranslucent());
	window->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
	QCoreApplication::processEvents();

	const QImage image = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
	ASSERT_EQ(image.size(), QSize(1024, 768));
	const QString folder = QStringLiteral(QUILL_BINARY_DIR "/screenshots");
	ASSERT_TRUE(QDir().mkpath(folder));
	EXPECT_TRUE(image.save(folder + "/main-window.png"));

	// The margin is transparent and the edge line fades out into it: dark
	// and partly opaque at the body's edge, clear at the window's.
	const int w = image.width();
	const int h = image.height();
	for (const QPoint outer : {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, 0), QPoint(w / 2, h - 1)}) {
		EXPECT_EQ(qAlpha(image.pixel(outer)), 0) << outer.x() << "," << outer.y();
	}
	const QRgb edge = image.pixel(4, h / 2);
	EXPECT_GT(qAlpha(edge), 20);
	EXPECT_LT(qAlpha(edge), 255);
	EXPECT_LT(qMax(qRed(edge), qMax(qGreen(edge), qBlue(edge))), 100);
	EXPECT_GT(qAlpha(edge), qAlpha(image.pixel(2, h / 2)));
	// Inside the edge the body is opaque.
	EXPECT_EQ(qAlpha(image.pixel(6, h / 2)), 255);
	EXPECT_EQ(qAlpha(image.pixel(w / 2, h / 2)), 255);

	// The title bar's buttons and the status bar's connection picture are
	// drawn (pictures, not a flat fill).
	auto* titleBar = window->findChild<TitleBar*>("titleBar");
	ASSERT_NE(titleBar, nullptr);
	for (QToolButton* button : {titleBar->closeButton, titleBar->minButton, titleBar->skinButton}) {
		EXPECT_TRUE(button->isVisible()) << button->objectName().toStdString();
		EXPECT_GT(coloursIn(image, *window, *button), 2) << button->objectName().toStdString();
	}
	EXPECT_GT(coloursIn(image, *window, *titleBar->titleLabel), 2);
	auto* statusBar = window->findChild<StatusBar*>("statusBar");
	ASSERT_NE(statusBar, nullptr);
	auto* picture = statusBar->findChild<QLabel*>("serverImageLabel");
	ASSERT_NE(picture, nullptr);
	EXPECT_EQ(picture->size(), QSize(16, 16));
	EXPECT_GT(coloursIn(image, *window, *picture), 2);
	auto* notice = statusBar->findChild<QLabel*>("copyrightLabel");
	ASSERT_NE(notice, nullptr);
	EXPECT_GT(coloursIn(image, *window, *notice), 2);
}
