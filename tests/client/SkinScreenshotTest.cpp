// The skins and the two option windows as a real X server draws them (run
// under Xvfb; skipped on other platforms). The pictures are kept in
// <build>/screenshots/: the main window in three skins, the skin window and
// the settings window.

#include "MainWindowFixture.h"

#include "ChangeSkinWidget.h"
#include "Settings.h"
#include "SettingWindow.h"
#include "SkinWindow.h"
#include "TitleBar.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSet>
#include <QtTest/QTest>

using namespace mainwindowtest;

namespace {

// Shows real windows on an X server, saves what they draw and tests single pixels, colour counts
// and child positions in the same image. SetUp builds the main window and opens the skin and
// settings windows through its title bar, so the tests reach them the way a user does. A test
// applies a skin with useSkin() first and then calls shoot(), whose image has to be taken after
// the new style is in force. areaOf() turns widgets into image coordinates, and near() and
// coloursIn() judge the pixels there.
QString screenshotFolder()
{
	const QString folder = QStringLiteral(QUILL_BINARY_DIR "/screenshots");
	QDir().mkpath(folder);
	return folder;
}

// Waits for the window to be exposed and runs pending events, so that layout and style are settled
// before the grab. The checks are EXPECT because a gtest ASSERT cannot be used in a function that
// returns a value.
QImage shoot(QWidget& widget, const QString& file)
{
	widget.show();
	EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
	QCoreApplication::processEvents();
	const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
	EXPECT_TRUE(image.save(screenshotFolder() + "/" + file)) << file.toStdString();
	return image;
}

// The window must be an ancestor of the widget, as mapTo() requires.
QRect areaOf(const QWidget& window, const QWidget& widget)
{
	return QRect(widget.mapTo(&window, QPoint(0, 0)), widget.size());
}

// The area must lie inside the image. QRect's bottom() and right() are the last row and column
// themselves, hence the <= in both loops.
int coloursIn(const QImage& image, const QRect& area)
{
	QSet<QRgb> colours;
	for (int y = area.top(); y <= area.bottom(); ++y) {
		for (int x = area.left(); x <= area.right(); ++x) {
			colours.insert(image.pixel(x, y));
		}
	}
	return colours.size();
}

// The tolerance holds for each channel by itself and is inclusive.
bool near(const QColor& a, const QColor& b, int tolerance)
{
	return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
		&& std::abs(a.blue() - b.blue()) <= tolerance;
}

class X11SkinScreenshot : public MainWindowFixture {
protected:
	void SetUp() override
	{
		if (QGuiApplication::platformName() != QLatin1String("xcb")) {
			GTEST_SKIP() << "needs an X server (runs under xvfb-run)";
		}
		savedSkin = SkinName;
		build();
		// The windows the main window opens from its title bar.
		auto* titleBar = window->findChild<TitleBar*>(QStringLiteral("titleBar"));
		ASSERT_NE(titleBar, nullptr);
		titleBar->skinButton->click();
		skinWindow = window->findChild<SkinWindow*>(QStringLiteral("skinWindow"));
		ASSERT_NE(skinWindow, nullptr);
		// Hidden again, so that a test shows just the window it shoots.
		skinWindow->hide();
		for (QAction* action : titleBar->menu->actions()) {
			// The entry is found by its text; if none matches, no settings window opens and the
			// ASSERT below stops the test.
			if (action->text() == QStringLiteral("设置")) {
				action->trigger();
			}
		}
		settingWindow = window->findChild<SettingWindow*>(QStringLiteral("settingWindow"));
		ASSERT_NE(settingWindow, nullptr);
		settingWindow->hide();
	}

	void TearDown() override
	{
		SkinName = savedSkin;
		qApp->setStyleSheet(QString());
	}

	QString savedSkin;
	SkinWindow* skinWindow = nullptr;
	SettingWindow* settingWindow = nullptr;
};

TEST_F(X11SkinScreenshot, MainWindowInThreeSkins)
{
	// A spot of the title bar where only the skin picture shows.
	std::vector<QColor> backgrounds;
	for (int skin : {0, 4, 12}) {
		SCOPED_TRACE(skin);
		skinWindow->useSkin(QStringLiteral(":/Skin/%1").arg(skin));
		const QImage image = shoot(*window, QStringLiteral("main-window-skin-%1.png").arg(skin));
		ASSERT_EQ(image.size(), QSize(1024, 768));
		// The picture is drawn inside a 5 pixel margin: 1024 x 768 less 5 on each side is 1014 x
		// 758, and window pixel (600, 22) is picture pixel (595, 17).
		const QColor background = image.pixelColor(600, 22);
		const QImage picture = QImage(QStringLiteral(":/Skin/%1").arg(skin)).scaled(1014, 758);
		EXPECT_TRUE(near(background, picture.pixelColor(595, 17), 24))
			<< qPrintable(background.name()) << " is not the skin picture";
		backgrounds.push_back(background);
	}
	// All three pairs are compared, so a skin that left the previous picture standing is noticed.
	// An ASSERT failing in the loop leaves the test, so three entries exist here.
	EXPECT_FALSE(near(backgrounds[0], backgrounds[1], 8));
	EXPECT_FALSE(near(backgrounds[1], backgrounds[2], 8));
	EXPECT_FALSE(near(backgrounds[0], backgrounds[2], 8));
}

TEST_F(X11SkinScreenshot, SkinWindowShowsEightPreviews)
{
	skinWindow->useSkin(QStringLiteral(":/Skin/0"));
	const QImage image = shoot(*skinWindow, QStringLiteral("skin-window.png"));
	ASSERT_EQ(image.size(), QSize(620, 445));
	for (ChangeSkinWidget* thumbnail : skinWindow->thumbnails()) {
		ASSERT_TRUE(thumbnail->isVisible());
		const QRect area = areaOf(*skinWindow, *thumbnail);
		EXPECT_TRUE(QRect(QPoint(0, 0), image.size()).contains(area)) << "thumbnail cut off";
		for (QLabel* label : thumbnail->findChildren<QLabel*>()) {
			// A label with no content is one flat colour; more than two colours means a picture or
			// smoothed text was drawn.
			EXPECT_GT(coloursIn(image, areaOf(*skinWindow, *label)), 2)
				<< qPrintable(thumbnail->skinPath()) << " " << qPrintable(label->objectName());
		}
	}
}

TEST_F(X11SkinScreenshot, SettingWindowFitsAndWearsTheSkin)
{
	skinWindow->useSkin(QStringLiteral(":/Skin/0"));
	const QImage image = shoot(*settingWindow, QStringLiteral("setting-window.png"));
	ASSERT_EQ(image.size(), QSize(700, 450));

	// Nothing is squeezed: the two boxes above the buttons, everything in
	// the content frame.
	auto* content = settingWindow->findChild<QWidget*>(QStringLiteral("content"));
	ASSERT_NE(content, nullptr);
	const QRect page = areaOf(*settingWindow, *content);
	const QList<QGroupBox*> boxes = settingWindow->findChildren<QGroupBox*>();
	ASSERT_EQ(boxes.size(), 2);
	auto* ok = settingWindow->findChild<QPushButton*>(QStringLiteral("okButton"));
	ASSERT_NE(ok, nullptr);
	for (QGroupBox* box : boxes) {
		EXPECT_TRUE(page.contains(areaOf(*settingWindow, *box))) << qPrintable(box->title());
		// bottom() is the box's last row, so a box ending directly above the button still passes.
		EXPECT_LT(areaOf(*settingWindow, *box).bottom(), areaOf(*settingWindow, *ok).top()) << qPrintable(box->title());
		EXPECT_GE(box->height(), box->sizeHint().height()) << qPrintable(box->title()) << " squeezed";
	}
	EXPECT_TRUE(page.contains(areaOf(*settingWindow, *ok)));

	// OK wears the skin's colour.
	const QRect okArea = areaOf(*settingWindow, *ok);
	// Taken near the left edge at mid-height, away from the text in the middle. #27a0b2 is (39,
	// 160, 178), so with tolerance 12 red may lie between 27 and 51.
	const QColor face = image.pixelColor(okArea.left() + 6, okArea.center().y());
	EXPECT_TRUE(near(face, QColor("#27a0b2"), 12)) << qPrintable(face.name());
}

} // namespace
