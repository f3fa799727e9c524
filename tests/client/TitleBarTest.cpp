// The title bar: its widgets and their names, maximise and restore by the
// button and by a double-click, the menu with its entries and signals, the
// window buttons and the topmost toggle.

#include "client/TitleBar.h"
#include "client/BaseWindow.h"
#include "shared/resources/ClientResources.h"

#include <QAction>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A frameless window holding a title bar, as the windows build it.
class TitleBarWindow : public ::testing::Test {
protected:
	// The order matters: the resources come before the style sheet, which is read from a ":/"
	// path, and the sheet is on the window before the title bar is built and shown.
	void SetUp() override
	{
		initClientResources();
		QFile common(QStringLiteral(":/Skin/common.qss"));
		ASSERT_TRUE(common.open(QIODevice::ReadOnly));
		window.setStyleSheet(QString::fromUtf8(common.readAll()));
		// The window owns the title bar, so this pointer is never deleted here and ends with the
		// fixture's window.
		titleBar = new TitleBar(&window);
		auto* layout = new QVBoxLayout(&window);
		layout->setSpacing(0);
		// The same 5 pixels that maximisedGeometry() adds on each side; a change here needs a
		// change there.
		layout->setContentsMargins(5, 5, 5, 5);
		layout->addWidget(titleBar);
		layout->addStretch();
		window.setGeometry(normal);
		window.show();
		// The tests below compare exact rectangles. A platform that places or sizes the window
		// otherwise stops the test here instead of failing in puzzling ways later.
		ASSERT_EQ(window.geometry(), normal);
	}

	QRect maximisedGeometry() const
	{
		// Grows the usable area by the layout's margin, so that the margin lies off the screen and
		// the title bar meets its edges. An area of 800 x 600 at (0, 0) gives 810 x 610 at (-5,
		// -5).
		return QGuiApplication::primaryScreen()->availableGeometry().adjusted(-5, -5, 5, 5);
	}

	// Draws the button as the style sheet shows it, so that two states can be compared pixel by
	// pixel. The fill is needed because a new QImage holds undefined pixels, and the transparent
	// parts of two equal pictures could differ.
	QImage maxButtonPicture() const
	{
		QImage image(titleBar->maxButton->size(), QImage::Format_ARGB32);
		image.fill(Qt::transparent);
		titleBar->maxButton->render(&image);
		return image;
	}

	// The geometry given in SetUp, which restoring must bring back exactly.
	const QRect normal{120, 80, 420, 320};
	BaseWindow window;
	TitleBar* titleBar = nullptr;
};

TEST_F(TitleBarWindow, WidgetsCarryTheirNamesTipsAndCursor)
{
	EXPECT_EQ(titleBar->objectName(), QStringLiteral("titleBar"));
	EXPECT_EQ(titleBar->menu->objectName(), QStringLiteral("titleMenu"));
	EXPECT_EQ(titleBar->menu->parent(), titleBar);
	EXPECT_EQ(titleBar->titleLabel->text(), QStringLiteral("Quillmoor 1.0.0.7"));
	EXPECT_EQ(titleBar->titleLabel->toolTip(), QStringLiteral("欢迎使用"));
	// Windows show network file names here.
	EXPECT_EQ(titleBar->titleLabel->textFormat(), Qt::PlainText);

	const struct {
		QToolButton* button;
		const char* name;
		const char* toolTip;
		bool shown;
	} buttons[] = {
		{titleBar->cloudPlayButton, "cloudPlayButton", "云播放", true},
		{titleBar->skinButton, "skinButton", "换肤", true},
		{titleBar->miniPortalButton, "miniPortalButton", "今日新闻", false},
		{titleBar->menuButton, "menuButton", "快捷菜单", true},
		{titleBar->minButton, "minButton", "最小化", true},
		{titleBar->maxButton, "maxButton", "最大化", true},
		{titleBar->closeButton, "closeButton", "关闭", true},
	};
	for (const auto& b : buttons) {
		EXPECT_EQ(b.button->objectName(), QLatin1String(b.name));
		EXPECT_EQ(b.button->toolTip(), QString::fromUtf8(b.toolTip)) << b.name;
		EXPECT_EQ(b.button->cursor().shape(), Qt::PointingHandCursor) << b.name;
		// isVisible() also needs every ancestor to be shown, so the true rows rest on the show()
		// in SetUp. The mini portal button alone is expected to be hidden.
		EXPECT_EQ(b.button->isVisible(), b.shown) << b.name;
		EXPECT_TRUE(b.button->text().isEmpty()) << b.name;
	}
	EXPECT_EQ(titleBar->maxButton->property("MaxState"), QVariant(false));
}

TEST_F(TitleBarWindow, LaysOutLabelStretchAndButtonsInOrder)
{
	auto* layout = qobject_cast<QHBoxLayout*>(titleBar->layout());
	ASSERT_NE(layout, nullptr);
	EXPECT_EQ(layout->spacing(), 0);
	EXPECT_EQ(layout->contentsMargins(), QMargins(0, 0, 0, 0));
	EXPECT_EQ(layout->alignment(), Qt::AlignTop);

	// The null entry stands for the stretch, whose layout item has a spacer and no widget.
	const std::vector<QWidget*> expected = {titleBar->titleLabel, nullptr, titleBar->cloudPlayButton,
		titleBar->skinButton, titleBar->miniPortalButton, titleBar->menuButton, titleBar->minButton,
		titleBar->maxButton, titleBar->closeButton};
	// Has to stop the test on a mismatch, since the loop uses the layout's index on the vector.
	ASSERT_EQ(layout->count(), static_cast<int>(expected.size()));
	for (int i = 0; i < layout->count(); ++i) {
		if (expected[i]) {
			EXPECT_EQ(layout->itemAt(i)->widget(), expected[i]) << i;
		} else {
			EXPECT_NE(layout->itemAt(i)->spacerItem(), nullptr) << "stretch at " << i;
		}
	}
}

TEST_F(TitleBarWindow, MaxButtonMaximisesToTheAvailableAreaAndRestoresExactly)
{
	const QImage maximisePicture = maxButtonPicture();

	QTest::mouseClick(titleBar->maxButton, Qt::LeftButton);
	EXPECT_TRUE(titleBar->isMaximised());
	EXPECT_EQ(window.geometry(), maximisedGeometry());
	// The window is enlarged by its geometry alone. With the real maximised state the window
	// manager would choose the rectangle, without the 5 pixels beyond the edges.
	EXPECT_FALSE(window.windowState() & Qt::WindowMaximized);
	EXPECT_EQ(titleBar->maxButton->property("MaxState"), QVariant(true));
	const QImage restorePicture = maxButtonPicture();
	// The property by itself is not enough: Qt does not apply property selectors of a style sheet
	// again when a property changes, so the drawn picture is checked too.
	EXPECT_NE(restorePicture, maximisePicture);

	QTest::mouseClick(titleBar->maxButton, Qt::LeftButton);
	EXPECT_FALSE(titleBar->isMaximised());
	EXPECT_EQ(window.geometry(), normal);
	EXPECT_EQ(titleBar->maxButton->property("MaxState"), QVariant(false));
	EXPECT_EQ(maxButtonPicture(), maximisePicture);
}

TEST_F(TitleBarWindow, LeftDoubleClickTogglesMaximisedOtherButtonsDoNot)
{
	// A point 20 pixels right of the label falls on the stretch. Were a child widget there, it
	// would get the double-click first and the test would say little about the title bar.
	const QPoint empty(titleBar->titleLabel->geometry().right() + 20, 10);
	ASSERT_EQ(titleBar->childAt(empty), nullptr);

	// The refused button goes first, while the window still has its normal geometry to compare
	// with.
	QTest::mouseDClick(titleBar, Qt::RightButton, Qt::NoModifier, empty);
	EXPECT_FALSE(titleBar->isMaximised());
	EXPECT_EQ(window.geometry(), normal);

	QTest::mouseDClick(titleBar, Qt::LeftButton, Qt::NoModifier, empty);
	EXPECT_TRUE(titleBar->isMaximised());
	EXPECT_EQ(window.geometry(), maximisedGeometry());
	EXPECT_EQ(titleBar->maxButton->property("MaxState"), QVariant(true));

	QTest::mouseDClick(titleBar, Qt::LeftButton, Qt::NoModifier, empty);
	EXPECT_FALSE(titleBar->isMaximised());
	EXPECT_EQ(window.geometry(), normal);
	EXPECT_EQ(titleBar->maxButton->property("MaxState"), QVariant(false));
}

TEST_F(TitleBarWindow, MenuHoldsItsEntriesInOrderAndEachEmitsItsSignal)
{
	QSignalSpy setting(titleBar, &TitleBar::showSettingWindow);
	QSignalSpy update(titleBar, &TitleBar::showUpdate);
	QSignalSpy help(titleBar, &TitleBar::showHelp);
	QSignalSpy feedback(titleBar, &TitleBar::showFeedbackWindow);
	QSignalSpy about(titleBar, &TitleBar::showAbout);
	QSignalSpy skin(titleBar, &TitleBar::showSkinWindow);
	QSignalSpy portal(titleBar, &TitleBar::showMiniPortalWindow);
	QSignalSpy cloud(titleBar, &TitleBar::showCloudWindow);
	// Holds the spies of the signals an entry could set off by mistake, so that each trigger is
	// checked for silence in the other seven as well.
	std::vector<QSignalSpy*> all = {&setting, &update, &help, &feedback, &about, &skin, &portal, &cloud};

	const struct {
		const char* icon; // null for the separator
		const char* text;
		QSignalSpy* spy;
	} entries[] = {
		{":/Image/menu_setting.png", "设置", &setting},
		{nullptr, "", nullptr},
		{":/Image/menu_update.png", "检查更新", &update},
		{":/Image/menu_help.png", "在线帮助", &help},
		{":/Image/menu_feedback.png", "问题反馈", &feedback},
		{":/Image/menu_about.png", "关于", &about},
	};
	const QList<QAction*> actions = titleBar->menu->actions();
	ASSERT_EQ(actions.size(), static_cast<int>(std::size(entries)));
	for (int i = 0; i < actions.size(); ++i) {
		const auto& entry = entries[i];
		QAction* action = actions[i];
		if (!entry.icon) {
			EXPECT_TRUE(action->isSeparator()) << i;
			continue;
		}
		EXPECT_EQ(action->text(), QString::fromUtf8(entry.text)) << i;
		EXPECT_EQ(action->parent(), titleBar) << i;
		// Checked before the pictures are compared: an icon from a missing file is empty, and two
		// empty pictures would count as equal.
		ASSERT_TRUE(QFile::exists(QLatin1String(entry.icon))) << entry.icon;
		// QIcon has no comparison of its own, so both icons are drawn at 16 pixels and the images
		// compared.
		EXPECT_EQ(action->icon().pixmap(16).toImage(), QIcon(QLatin1String(entry.icon)).pixmap(16).toImage()) << i;

		action->trigger();
		for (QSignalSpy* spy : all) {
			EXPECT_EQ(spy->count(), spy == entry.spy ? 1 : 0) << entry.text;
		}
		// Leaves all eight counts at zero for the next entry.
		entry.spy->clear();
	}
}

TEST_F(TitleBarWindow, FeedbackEntryAsksForTypeZeroAndNoText)
{
	QSignalSpy feedback(titleBar, &TitleBar::showFeedbackWindow);
	// Index 4 is the feedback entry because the separator takes index 1: setting 0, separator 1,
	// update 2, help 3, feedback 4.
	titleBar->menu->actions().at(4)->trigger();
	ASSERT_EQ(feedback.count(), 1);
	EXPECT_EQ(feedback.at(0).at(0), QVariant(0));
	EXPECT_EQ(feedback.at(0).at(1), QVariant(QString()));
}

TEST_F(TitleBarWindow, ButtonsEmitTheirSignals)
{
	const struct {
		QToolButton* button;
		void (TitleBar::*signal)();
	} cases[] = {
		{titleBar->cloudPlayButton, &TitleBar::showCloudWindow},
		{titleBar->skinButton, &TitleBar::showSkinWindow},
		{titleBar->miniPortalButton, &TitleBar::showMiniPortalWindow},
	};
	for (const auto& c : cases) {
		QSignalSpy spy(titleBar, c.signal);
		// click() works without a mouse event, so it also reaches the mini portal button, which is
		// not shown.
		c.button->click();
		EXPECT_EQ(spy.count(), 1) << c.button->objectName().toStdString();
	}
}

TEST_F(TitleBarWindow, MinimiseAndCloseActOnTheWindow)
{
	QTest::mouseClick(titleBar->minButton, Qt::LeftButton);
	EXPECT_TRUE(window.windowState() & Qt::WindowMinimized);

	// Takes back the minimised state, so that the close button is clicked in a window that is up.
	window.showNormal();
	QTest::mouseClick(titleBar->closeButton, Qt::LeftButton);
	// Closing may only hide the window. It is a member of the fixture, so a window that deleted
	// itself on close would be destroyed twice.
	EXPECT_TRUE(window.isHidden());
}

TEST_F(TitleBarWindow, MenuOpensBelowAndLeftOfTheMenuButton)
{
	// The offset counts from the button's top left corner: a button at (300, 0) in the title bar
	// puts the menu at (275, 25), then turned into screen coordinates.
	const QPoint expected = titleBar->mapToGlobal(titleBar->menuButton->pos() + QPoint(-25, 25));
	QPoint shownAt;
	bool wasShown = false;
	// The menu runs modally; look at it once it is up, then close it.
	QTimer::singleShot(0, titleBar->menu, [&] {
		wasShown = titleBar->menu->isVisible();
		shownAt = titleBar->menu->pos();
		titleBar->menu->close();
	});
	// Returns only after the menu has closed, so the timer has to be armed before the click;
	// without it the test would hang here.
	QTest::mouseClick(titleBar->menuButton, Qt::LeftButton);
	EXPECT_TRUE(wasShown);
	EXPECT_EQ(shownAt, expected);
	EXPECT_FALSE(titleBar->menu->isVisible());
}

TEST_F(TitleBarWindow, ShowTopTogglesStayOnTopKeepingTheWindow)
{
	// The same slot is called twice: the first call switches staying on top on, the second off
	// again.
	for (const bool topmost : {true, false}) {
		ASSERT_TRUE(QMetaObject::invokeMethod(titleBar, "showTop"));
		EXPECT_EQ(titleBar->isTopmost(), topmost);
		EXPECT_EQ(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint), topmost);
		EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
		// Qt hides a window whose flags are changed. Visibility and geometry are therefore checked
		// after each toggle, not only the flag.
		EXPECT_TRUE(window.isVisible());
		EXPECT_EQ(window.geometry(), normal);
	}
}

TEST(TitleBar, DeclaresTheSignalsAndSlotsTheWindowsConnectByName)
{
	const QMetaObject& meta = TitleBar::staticMetaObject;
	const char* signatures[] = {"showSkinWindow()", "showFeedbackWindow(int,QString)", "showMiniPortalWindow()",
		"showSettingWindow()", "showCloudWindow()", "showUpdate()", "showHelp()", "showAbout()", "showTop()",
		"showSkin()", "showFeedback()", "showMiniPortal()", "showCloud()", "showMenu()", "showMin()",
		"showMaxRestore()"};
	for (const char* signature : signatures) {
		// The look-up needs the normalised form, without spaces and with QString for a const
		// reference, and gives -1 when nothing matches. A connection by name is resolved at run
		// time, so a renamed slot would still compile.
		EXPECT_GE(meta.indexOfMethod(signature), 0) << signature;
	}
}

} // namespace
