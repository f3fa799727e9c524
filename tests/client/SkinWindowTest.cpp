// The skin window: two pages of thumbnails (eight, then seven), the page
// words and numbers, a click on a thumbnail or its button applies that skin
// (a release outside does not), and applying a skin sets SkinName and the
// application style sheet and tells the main window to repaint.

#include "SkinWindow.h"
#include "ChangeSkinWidget.h"
#include "SettingWindow.h"
#include "Settings.h"
#include "TitleBar.h"
#include "shared/resources/ClientResources.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Drives a live SkinWindow through its page words, its buttons and synthetic mouse events, then
// reads the results from the thumbnails, the global SkinName, the application style sheet and the
// changeSkin signal. The fixture starts each test with a shown window on skin 0 and puts the
// global state back afterwards. expectPage() is the common check for paging: it walks the eight
// slots and hands each filled one to expectShowsSkin(), which uses nameShown() and previewOf() to
// look inside the thumbnail. Later tests compare grabbed pixels to prove that a skin change is
// really painted.
QString readText(const QString& path)
{
	QFile file(path);
	return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A missing label gives an empty string, so the comparison with the expected name fails instead of
// a null pointer being used.
QString nameShown(ChangeSkinWidget* thumbnail)
{
	auto* label = thumbnail->findChild<QLabel*>(QStringLiteral("blackLabel"));
	return label ? label->text() : QString();
}

// Finds the picture label by exclusion: the first label that is not the name label. Another label
// added to the thumbnail could be returned in its place.
QLabel* previewOf(ChangeSkinWidget* thumbnail)
{
	for (QLabel* label : thumbnail->findChildren<QLabel*>()) {
		if (label->objectName() != QLatin1String("blackLabel")) {
			return label;
		}
	}
	return nullptr;
}

// SkinName and the style sheet belong to the whole process, so both are saved and restored, or one
// test's skin would leak into the next.
class SkinWindowTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		initClientResources();
		savedSkin = SkinName;
		savedStyleSheet = qApp->styleSheet();
		SkinName = QStringLiteral(":/Skin/0");
		window = std::make_unique<SkinWindow>();
		// Needed for the visibility checks: isVisible() is false for every child while its window
		// is hidden.
		window->show();
	}

	void TearDown() override
	{
		// Destroyed before the style sheet is restored, so the window is not restyled just to be
		// thrown away.
		window.reset();
		SkinName = savedSkin;
		qApp->setStyleSheet(savedStyleSheet);
	}

	// Thumbnail i shows skin number `skin` (0-based) by path, name and picture.
	void expectShowsSkin(int i, int skin)
	{
		ChangeSkinWidget* thumbnail = window->thumbnails().at(i);
		SCOPED_TRACE(testing::Message() << "thumbnail " << i << ", skin " << skin);
		EXPECT_TRUE(thumbnail->isVisible());
		EXPECT_EQ(thumbnail->skinPath(), QStringLiteral(":/Skin/%1").arg(skin));
		// Paths count from 0 and names from 1: :/Skin/11 is shown as 皮肤12.
		EXPECT_EQ(nameShown(thumbnail), QStringLiteral("皮肤%1").arg(skin + 1));
		QLabel* preview = previewOf(thumbnail);
		// Leaves only this helper; the calling test goes on with the next thumbnail.
		ASSERT_NE(preview, nullptr);
		const QImage expected = QImage(QStringLiteral(":/Skin/%1").arg(skin)).convertToFormat(QImage::Format_RGB32);
		// QImage equality needs the same format and size, so both sides are converted to RGB32,
		// and the label's pixmap must hold the picture at its full size.
		EXPECT_EQ(preview->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_RGB32), expected);
	}

	// The page the thumbnails show: all eight of page 1, or 9 to 15 and one
	// hidden slot on page 2.
	void expectPage(int page)
	{
		ASSERT_EQ(window->currentPage(), page);
		const int shown = page == 1 ? 8 : 7;
		for (int i = 0; i < shown; ++i) {
			// Page 2 starts at skin 8: slot 3 shows skin (2 - 1) * 8 + 3 = 11, and the last filled
			// slot, 6, shows skin 14.
			expectShowsSkin(i, (page - 1) * 8 + i);
		}
		for (int i = shown; i < 8; ++i) {
			EXPECT_FALSE(window->thumbnails().at(i)->isVisible()) << "thumbnail " << i;
		}
	}

	QString savedSkin;
	QString savedStyleSheet;
	std::unique_ptr<SkinWindow> window;
};

TEST_F(SkinWindowTest, OpensOnPageOneOfTwoWithSevenOnTheLast)
{
	EXPECT_EQ(window->objectName(), "skinWindow");
	EXPECT_EQ(window->size(), QSize(620, 445));
	// Equal minimum and maximum sizes are what fixes the window's size.
	EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable";
	EXPECT_EQ(window->pageCount(), 2);
	EXPECT_EQ(window->lastPageSize(), 7);
	ASSERT_EQ(window->thumbnails().size(), 8);
	expectPage(1);

	// Two rows of four, row by row.
	const QList<ChangeSkinWidget*>& thumbnails = window->thumbnails();
	for (int j = 0; j < 8; ++j) {
		const QPoint place = thumbnails.at(j)->mapTo(window.get(), QPoint(0, 0));
		// Integer division finds the start of the row and the remainder finds the column: for j =
		// 6 these are thumbnails 4 and 2, which must share its y and its x.
		const QPoint first = thumbnails.at(j / 4 * 4)->mapTo(window.get(), QPoint(0, 0));
		const QPoint column = thumbnails.at(j % 4)->mapTo(window.get(), QPoint(0, 0));
		EXPECT_EQ(place.y(), first.y()) << j;
		EXPECT_EQ(place.x(), column.x()) << j;
		if (j % 4 != 0) {
			EXPECT_GT(place.x(), thumbnails.at(j - 1)->mapTo(window.get(), QPoint(0, 0)).x()) << j;
		}
		EXPECT_EQ(thumbnails.at(j)->size(), QSize(140, 160));
	}
	EXPECT_GT(thumbnails.at(4)->mapTo(window.get(), QPoint(0, 0)).y(),
		thumbnails.at(0)->mapTo(window.get(), QPoint(0, 0)).y());
}

TEST_F(SkinWindowTest, PageWordsAndNumbersStopAtBothEnds)
{
	// The steps run on one window, each from the page the step before left, so their order
	// matters. Numbers out of range are ignored, not clamped: "0" on page 2 stays on 2, and the
	// closing "3" on page 1 stays on 1.
	struct Step {
		const char* text;
		int page;
	} steps[] = {
		{"上一页", 1}, {"首页", 1}, {"下一页", 2}, {"下一页", 2}, {"上一页", 1}, {"末页", 2}, {"末页", 2},
		{"0", 2}, {"3", 2}, {"-1", 2}, {"", 2}, {"页", 2}, {"1", 1}, {"2", 2}, {"首页", 1}, {"3", 1},
	};
	for (const Step& step : steps) {
		SCOPED_TRACE(step.text);
		window->showSkin(QString::fromUtf8(step.text));
		expectPage(step.page);
	}
}

TEST_F(SkinWindowTest, NumberedPageButtonsTurnThePages)
{
	QList<QPushButton*> pageButtons;
	for (QPushButton* button : window->findChildren<QPushButton*>(QStringLiteral("blueButton"))) {
		pageButtons << button;
	}
	// Stops here if the count differs, because at(0) and at(1) below need both buttons.
	ASSERT_EQ(pageButtons.size(), 2);
	EXPECT_EQ(pageButtons.at(0)->text(), "1");
	EXPECT_EQ(pageButtons.at(1)->text(), "2");
	EXPECT_EQ(pageButtons.at(0)->width(), 20);

	QTest::mouseClick(pageButtons.at(1), Qt::LeftButton);
	expectPage(2);
	QTest::mouseClick(pageButtons.at(0), Qt::LeftButton);
	expectPage(1);
}

TEST_F(SkinWindowTest, ClickInsideAThumbnailAppliesItsSkinOutsideDoesNot)
{
	// Each case is a gesture on one thumbnail and whether it must apply the skin. Thumbnails are
	// 140 x 160, so inside means x from 0 to 139 and y from 0 to 159.
	struct Case {
		const char* what;
		std::function<void(ChangeSkinWidget*)> act;
		bool applies;
	} cases[] = {
		{"left press and release inside",
			[](ChangeSkinWidget* t) {
				QTest::mousePress(t, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
				QTest::mouseRelease(t, Qt::LeftButton, Qt::NoModifier, QPoint(130, 150));
			},
			true},
		{"press on the picture, release inside",
			[](ChangeSkinWidget* t) {
				QLabel* preview = previewOf(t);
				// Sent to the label, so the press has to travel on to the thumbnail around it; the
				// release position is in the thumbnail's own coordinates.
				QTest::mousePress(preview, Qt::LeftButton, Qt::NoModifier, QPoint(50, 30));
				QTest::mouseRelease(t, Qt::LeftButton, Qt::NoModifier, QPoint(70, 40));
			},
			true},
		{"the use button",
			[](ChangeSkinWidget* t) {
				QTest::mouseClick(t->findChild<QPushButton*>(QStringLiteral("useSkinButton")), Qt::LeftButton);
			},
			true},
		{"left press inside, release outside",
			[](ChangeSkinWidget* t) {
				QTest::mousePress(t, Qt::LeftButton, Qt::NoModifier, QPoint(70, 80));
				// x = 140 is the first column past the right edge.
				QTest::mouseRelease(t, Qt::LeftButton, Qt::NoModifier, QPoint(140, 80));
			},
			false},
		{"left press inside, release above",
			[](ChangeSkinWidget* t) {
				QTest::mousePress(t, Qt::LeftButton, Qt::NoModifier, QPoint(70, 80));
				QTest::mouseRelease(t, Qt::LeftButton, Qt::NoModifier, QPoint(70, -1));
			},
			false},
		{"right press and release inside",
			[](ChangeSkinWidget* t) {
				QTest::mousePress(t, Qt::RightButton, Qt::NoModifier, QPoint(70, 80));
				QTest::mouseRelease(t, Qt::RightButton, Qt::NoModifier, QPoint(70, 80));
			},
			false},
		{"release inside without a press",
			[](ChangeSkinWidget* t) { QTest::mouseRelease(t, Qt::LeftButton, Qt::NoModifier, QPoint(70, 80)); },
			false},
		{"a release outside clears the press for the next release",
			[](ChangeSkinWidget* t) {
				QTest::mousePress(t, Qt::LeftButton, Qt::NoModifier, QPoint(70, 80));
				QTest::mouseRelease(t, Qt::LeftButton, Qt::NoModifier, QPoint(500, 80));
				// This release is inside but has no press of its own; it would apply the skin if
				// the outside release had left the press remembered.
				QTest::mouseRelease(t, Qt::LeftButton, Qt::NoModifier, QPoint(70, 80));
			},
			false},
	};
	// Page 2, slot 3 is skin 8 + 3 = 11, which differs from the skin 0 that each case is reset to.
	window->showSkin(QStringLiteral("2"));
	ChangeSkinWidget* thumbnail = window->thumbnails().at(3); // skin 12
	ASSERT_EQ(thumbnail->skinPath(), ":/Skin/11");
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// Both are reset for each case, otherwise the traces of an earlier case that applied the
		// skin would decide the result of a later one.
		SkinName = QStringLiteral(":/Skin/0");
		qApp->setStyleSheet(QString());
		// A new spy per case, so the count starts from zero.
		QSignalSpy changed(window.get(), &SkinWindow::changeSkin);
		c.act(thumbnail);
		EXPECT_EQ(SkinName, c.applies ? ":/Skin/11" : ":/Skin/0");
		EXPECT_EQ(changed.count(), c.applies ? 1 : 0);
		EXPECT_EQ(qApp->styleSheet().isEmpty(), !c.applies);
	}
}

TEST_F(SkinWindowTest, UseSkinSetsTheSkinNameAndTheCommonPlusSkinStyleSheet)
{
	const QString common = readText(QStringLiteral(":/Skin/common.qss"));
	// readText() also returns an empty string for a file it cannot open; without this check a
	// missing sheet would go unnoticed in the comparison below.
	ASSERT_FALSE(common.isEmpty());
	for (int skin : {4, 14, 0}) {
		SCOPED_TRACE(skin);
		const QString path = QStringLiteral(":/Skin/%1").arg(skin);
		QSignalSpy changed(window.get(), &SkinWindow::changeSkin);
		window->useSkin(path);
		EXPECT_EQ(SkinName, path);
		const QString skinSheet = readText(path + ".qss");
		ASSERT_FALSE(skinSheet.isEmpty());
		// The order counts: between rules of equal weight Qt takes the later one, so the skin's
		// rules override the common ones.
		EXPECT_EQ(qApp->styleSheet(), common + skinSheet);
		EXPECT_EQ(changed.count(), 1);
	}
}

TEST_F(SkinWindowTest, AChosenSkinRecoloursAnOpenWindowAtOnce)
{
	// A separate window with no link to the skin window, shown before any skin is chosen here; the
	// new colour can reach it only through the application style sheet.
	SettingWindow settings;
	settings.show();
	auto* ok = settings.findChild<QPushButton*>(QStringLiteral("okButton"));
	ASSERT_NE(ok, nullptr);
	struct Case {
		int skin;
		QColor ok;
	} cases[] = {{0, QColor("#27a0b2")}, {12, QColor("#2c2d2e")}, {2, QColor("#e88a06")}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.skin);
		window->useSkin(QStringLiteral(":/Skin/%1").arg(c.skin));
		// The button is grabbed alone, so (8, 12) counts from its own corner.
		const QColor face = ok->grab().toImage().pixelColor(8, 12);
		EXPECT_NEAR(face.red(), c.ok.red(), 10) << qPrintable(face.name());
		EXPECT_NEAR(face.green(), c.ok.green(), 10) << qPrintable(face.name());
		EXPECT_NEAR(face.blue(), c.ok.blue(), 10) << qPrintable(face.name());
	}
}

TEST_F(SkinWindowTest, TheChosenSkinIsTheOneSavedForTheNextStart)
{
	QTemporaryDir folder;
	ASSERT_TRUE(folder.isValid());
	const QString file = folder.filePath(QStringLiteral("setting.ini"));
	window->showSkin(QStringLiteral("1"));
	// Slot 4 on page 1 is skin 4.
	QTest::mouseClick(window->thumbnails().at(4)->findChild<QPushButton*>(QStringLiteral("useSkinButton")),
		Qt::LeftButton);
	ASSERT_TRUE(saveSettingsFile(file));
	// Put back to skin 0 after saving, so that only the loaded file can bring skin 4 back.
	SkinName = QStringLiteral(":/Skin/0");
	loadSettingsFile(file);
	EXPECT_EQ(SkinName, ":/Skin/4");
}

TEST_F(SkinWindowTest, TheWindowPaintsTheSkinItApplied)
{
	// The title bar's empty stretch lets the skin picture show; it follows the
	// skin at once.
	auto pixelAt = [this](const QPoint& point) { return window->grab().toImage().pixelColor(point); };
	const QPoint point(200, 20);
	window->useSkin(QStringLiteral(":/Skin/12"));
	const QColor dark = pixelAt(point);
	window->useSkin(QStringLiteral(":/Skin/4"));
	const QColor light = pixelAt(point);
	EXPECT_NE(dark, light);

	// The picture fills the 620 x 445 window less a 5 pixel margin on each side, 610 x 435, so
	// window point (200, 20) is picture point (195, 15).
	const QImage picture = QImage(QStringLiteral(":/Skin/4")).scaled(610, 435);
	const QColor expected = picture.pixelColor(point - QPoint(5, 5));
	EXPECT_NEAR(light.red(), expected.red(), 24);
	EXPECT_NEAR(light.green(), expected.green(), 24);
	EXPECT_NEAR(light.blue(), expected.blue(), 24);
}

TEST_F(SkinWindowTest, HoveringAThumbnailOutlinesIt)
{
	ChangeSkinWidget* thumbnail = window->thumbnails().at(0);
	// The middle of the top edge, in the outermost row of pixels where the outline runs.
	auto edge = [thumbnail] { return thumbnail->grab().toImage().pixelColor(70, 0); };
	const QColor outline(210, 225, 230);
	EXPECT_NE(edge(), outline);
	// Enter and Leave are sent directly, so the result does not depend on where the real pointer
	// is.
	QEvent enter(QEvent::Enter);
	QCoreApplication::sendEvent(thumbnail, &enter);
	EXPECT_EQ(edge(), outline);
	QEvent leave(QEvent::Leave);
	QCoreApplication::sendEvent(thumbnail, &leave);
	EXPECT_NE(edge(), outline);
}

TEST_F(SkinWindowTest, OnlyTheCloseButtonAndNoMaximiseOnDoubleClick)
{
	auto* bar = window->findChild<TitleBar*>(QStringLiteral("titleBar"));
	ASSERT_NE(bar, nullptr);
	for (QToolButton* button : {bar->skinButton, bar->miniPortalButton, bar->cloudPlayButton, bar->menuButton,
			 bar->minButton, bar->maxButton}) {
		EXPECT_FALSE(button->isVisible()) << button->objectName().toStdString();
	}
	EXPECT_TRUE(bar->closeButton->isVisible());
	const QRect before = window->geometry();
	QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(100, 10));
	EXPECT_FALSE(bar->isMaximised());
	// The flag alone would not show a window that was resized without being marked as maximised.
	EXPECT_EQ(window->geometry(), before);

	QTest::mouseClick(bar->closeButton, Qt::LeftButton);
	EXPECT_FALSE(window->isVisible());
}

} // namespace
