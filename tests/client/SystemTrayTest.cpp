// The tray icon: its menu rows in order with their texts and signals, the
// show/hide text on activation, and the skin strips of the header and footer.

#include "client/SystemTray.h"
#include "client/Settings.h"
#include "shared/resources/ClientResources.h"

#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace {

// Tests the tray object without needing a desktop tray: menu entries are triggered in code, the
// activated signal is emitted by hand and the header and footer rows are rendered into images. The
// fixture's plain mainWindow is the tray's parent, and its visibility decides the text of the show
// entry. rowWidget() digs the header and footer out of their widget actions at the two ends of the
// menu. Tests that paint set the global SkinName, which TearDown puts back.
class SystemTrayTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		initClientResources();
		savedSkin = SkinName;
	}
	void TearDown() override { SkinName = savedSkin; }

	QWidget* rowWidget(int index) const
	{
		// The index must exist in the menu. A row that is a plain action gives null, which the
		// callers can test for.
		auto* action = qobject_cast<QWidgetAction*>(tray.trayMenu()->actions().at(index));
		return action ? action->defaultWidget() : nullptr;
	}
	QWidget* header() const { return rowWidget(0); }
	QWidget* footer() const { return rowWidget(6); }

	QWidget mainWindow;
	// Declared after mainWindow, so it is destroyed first. The other way round, the parent would
	// delete a child that is a member of this fixture.
	SystemTray tray{&mainWindow};
	QString savedSkin;
};

TEST_F(SystemTrayTest, IconTipAndMenu)
{
	EXPECT_EQ(tray.toolTip(), QStringLiteral("Quillmoor"));
	EXPECT_FALSE(tray.icon().isNull());
	ASSERT_NE(tray.trayMenu(), nullptr);
	EXPECT_EQ(tray.contextMenu(), tray.trayMenu());
	EXPECT_EQ(tray.trayMenu()->objectName(), QStringLiteral("trayMenu"));
	// With no parent, and as QSystemTrayIcon does not take ownership of its context menu, the menu
	// is not deleted by Qt along with either of them.
	EXPECT_EQ(tray.trayMenu()->parent(), nullptr);
}

TEST_F(SystemTrayTest, MenuRowsInOrder)
{
	const QList<QAction*> actions = tray.trayMenu()->actions();
	ASSERT_EQ(actions.size(), 7);
	EXPECT_NE(header(), nullptr);
	EXPECT_EQ(actions[1], tray.showAction());
	EXPECT_EQ(actions[1]->text(), QStringLiteral("打开"));
	EXPECT_TRUE(actions[2]->isSeparator());
	EXPECT_EQ(actions[3], tray.closePlayAction());
	EXPECT_EQ(actions[3]->text(), QStringLiteral("关闭播放窗口"));
	EXPECT_TRUE(actions[4]->isSeparator());
	EXPECT_EQ(actions[5], tray.quitAction());
	EXPECT_EQ(actions[5]->text(), QStringLiteral("退出"));
	EXPECT_NE(footer(), nullptr);
}

TEST_F(SystemTrayTest, HeaderShowsTheNameFooterHoldsTwoHiddenButtons)
{
	const QList<QLabel*> labels = header()->findChildren<QLabel*>();
	ASSERT_EQ(labels.size(), 1);
	EXPECT_EQ(labels[0]->objectName(), QStringLiteral("whiteLabel"));
	EXPECT_EQ(labels[0]->text(), QStringLiteral("Quillmoor"));
	EXPECT_EQ(header()->layout()->contentsMargins(), QMargins(10, 7, 10, 7));
	EXPECT_EQ(header()->layout()->spacing(), 10);

	const QList<QPushButton*> buttons = footer()->findChildren<QPushButton*>();
	ASSERT_EQ(buttons.size(), 2);
	const char* texts[] = {"精简模式", "完整模式"};
	for (int i = 0; i < 2; ++i) {
		EXPECT_EQ(buttons[i]->text(), QString::fromUtf8(texts[i]));
		EXPECT_EQ(buttons[i]->objectName(), QStringLiteral("trayButton"));
		EXPECT_EQ(buttons[i]->cursor().shape(), Qt::PointingHandCursor);
		// isHidden() reads the button's own state; isVisible() would be false anyway, since the
		// menu is not open.
		EXPECT_TRUE(buttons[i]->isHidden());
	}
	EXPECT_EQ(footer()->layout()->contentsMargins(), QMargins(10, 7, 10, 7));
	EXPECT_EQ(footer()->layout()->spacing(), 0);
}

TEST_F(SystemTrayTest, EntriesEmitTheirSignals)
{
	QSignalSpy closePlay(&tray, &SystemTray::closePlayWindow);
	QSignalSpy showWidget(&tray, &SystemTray::showWidget);
	QSignalSpy cloud(&tray, &SystemTray::showCloudWindow);

	tray.showAction()->trigger();
	EXPECT_EQ(showWidget.count(), 1);
	// Each trigger is checked against the other signal too, so swapped connections fail.
	EXPECT_EQ(closePlay.count(), 0);

	tray.closePlayAction()->trigger();
	EXPECT_EQ(closePlay.count(), 1);
	EXPECT_EQ(showWidget.count(), 1);
	EXPECT_EQ(cloud.count(), 0);
}

TEST_F(SystemTrayTest, QuitEndsTheEventLoop)
{
	// Bounded: a quit entry that does nothing fails with exit code 1.
	QTimer guard;
	guard.setSingleShot(true);
	QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
	guard.start(10000);
	// Triggered from a zero timer, so that exec() is already running; a quit asked for before the
	// loop starts has no effect.
	QTimer::singleShot(0, tray.quitAction(), [this] { tray.quitAction()->trigger(); });
	EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(SystemTrayTest, ActivationNamesWhatTheEntryWillDo)
{
	const QSystemTrayIcon::ActivationReason reasons[] = {QSystemTrayIcon::Unknown, QSystemTrayIcon::Context,
		QSystemTrayIcon::DoubleClick, QSystemTrayIcon::Trigger, QSystemTrayIcon::MiddleClick};
	// The reason makes no difference: any activation refreshes the text from the window's
	// visibility at that moment.
	for (const auto reason : reasons) {
		mainWindow.show();
		emit tray.activated(reason);
		EXPECT_EQ(tray.showAction()->text(), QStringLiteral("隐藏")) << reason;
		mainWindow.hide();
		emit tray.activated(reason);
		EXPECT_EQ(tray.showAction()->text(), QStringLiteral("打开")) << reason;
	}
}

TEST(SystemTray, WithoutAWindowParentActivationKeepsTheText)
{
	initClientResources();
	// A parent that is not a widget has no visibility to read, so the entry keeps its first text.
	// As in the fixture, it is declared before the tray so that it outlives it.
	QObject owner;
	SystemTray tray(&owner);
	emit tray.activated(QSystemTrayIcon::Trigger);
	EXPECT_EQ(tray.showAction()->text(), QStringLiteral("打开"));
}

// Rows paint the skin picture's strips: the header its top, the footer its
// bottom, unscaled.
TEST_F(SystemTrayTest, RowsPaintTheSkinStripsAndFollowAChange)
{
	QTemporaryDir folder;
	ASSERT_TRUE(folder.isValid());
	// Paints 100 rows at the top and 100 at the bottom of a 600 x 400 picture, leaving rows 100 to
	// 299 grey. The path is returned without .png, the same form as :/Skin/0.
	auto writeSkin = [&](const QString& name, const QColor& top, const QColor& bottom) {
		QImage picture(600, 400, QImage::Format_RGB32);
		picture.fill(Qt::gray);
		for (int y = 0; y < 100; ++y) {
			for (int x = 0; x < picture.width(); ++x) {
				picture.setPixelColor(x, y, top);
				// Mirrors y from the bottom: y = 0 paints row 399 and y = 99 paints row 300.
				picture.setPixelColor(x, picture.height() - 1 - y, bottom);
			}
		}
		const QString base = folder.filePath(name);
		EXPECT_TRUE(picture.save(base + ".png"));
		return base;
	};
	// The rows take the size their layouts give them.
	auto render = [](QWidget* row) {
		row->ensurePolished();
		row->adjustSize();
		QImage image(row->size(), QImage::Format_ARGB32);
		image.fill(Qt::transparent);
		// DrawWindowBackground is left out of the flags, so pixels the row does not paint itself
		// stay transparent.
		row->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
		return image;
	};

	SkinName = writeSkin("first", Qt::red, Qt::blue);
	QImage top = render(header());
	QImage bottom = render(footer());
	// A row of 100 pixels or more could reach past its strip, and the colour checks below would no
	// longer hold for unscaled painting.
	ASSERT_LT(top.height(), 100);
	ASSERT_LT(bottom.height(), 100);
	// Unscaled: the rows show only the strips, not the grey middle.
	for (const QPoint p : {QPoint(0, 0), QPoint(top.width() - 1, top.height() - 1)}) {
		// The far corner catches scaling: a whole picture squeezed into the row would end in its
		// blue bottom strip.
		EXPECT_EQ(top.pixel(p), qRgb(255, 0, 0));
	}
	for (const QPoint p : {QPoint(0, 0), QPoint(bottom.width() - 1, bottom.height() - 1)}) {
		EXPECT_EQ(bottom.pixel(p), qRgb(0, 0, 255));
	}

	// Nothing but SkinName changes and the rows are the same widgets, so they have to look up the
	// skin again when they paint.
	SkinName = writeSkin("second", Qt::green, Qt::yellow);
	top = render(header());
	bottom = render(footer());
	EXPECT_EQ(top.pixel(0, 0), qRgb(0, 255, 0));
	EXPECT_EQ(bottom.pixel(0, 0), qRgb(255, 255, 0));
}

TEST_F(SystemTrayTest, RowsPaintNothingWithoutASkinPicture)
{
	SkinName = QStringLiteral(":/Skin/none");
	header()->adjustSize();
	QImage image(header()->size(), QImage::Format_ARGB32);
	image.fill(Qt::transparent);
	header()->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
	// The image was filled with alpha 0, so alpha 0 here means that nothing was drawn over it.
	EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
}

} // namespace
