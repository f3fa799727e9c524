/*
 * Builds the title strip and acts on the window that holds it. Minimising, maximising, hiding and
 * staying on top are applied directly to window(), the top-level widget around the bar, while
 * requests for other windows are emitted as signals. Maximising is done by geometry alone, so the
 * bar keeps its own flag and the rectangle to return to. The buttons and the double-click share
 * the same slots, which keeps that state in one place.
 */
#include "TitleBar.h"

#include "FeedbackWindow.h"
#include "ProgramInfo.h"

#include <QAction>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QToolButton>

namespace {

// The window's transparent margin (BaseWindow): a maximised window spreads
// it beyond the screen's available area.
constexpr int kWindowMargin = 5;
// Where the menu opens, from the menu button's top-left corner.
constexpr int kMenuOffset = 25;

// The object name is what a style sheet can select the button by; the parent owns the button.
QToolButton* makeButton(QWidget* parent, const char* name, const QString& toolTip)
{
	auto* button = new QToolButton(parent);
	button->setObjectName(QLatin1String(name));
	button->setToolTip(toolTip);
	button->setCursor(Qt::PointingHandCursor);
	return button;
}

// The action belongs to owner, since adding an existing action to a menu does not transfer it. It
// is returned so that the caller can connect it.
QAction* addMenuAction(QMenu* menu, QObject* owner, const char* icon, const QString& text)
{
	auto* action = new QAction(QIcon(QLatin1String(icon)), text, owner);
	menu->addAction(action);
	return action;
}

} // namespace

TitleBar::TitleBar(QWidget* parent)
	: QFrame(parent)
{
	setObjectName(QStringLiteral("titleBar"));

	menu = new QMenu(this);
	menu->setObjectName(QStringLiteral("titleMenu"));

	titleLabel = new QLabel(QStringLiteral("%1 %2").arg(programName(), programVersion()), this);
	// Windows put file names from the network here.
	titleLabel->setTextFormat(Qt::PlainText);
	titleLabel->setToolTip(QStringLiteral("欢迎使用"));

	skinButton = makeButton(this, "skinButton", QStringLiteral("换肤"));
	miniPortalButton = makeButton(this, "miniPortalButton", QStringLiteral("今日新闻"));
	cloudPlayButton = makeButton(this, "cloudPlayButton", QStringLiteral("云播放"));
	menuButton = makeButton(this, "menuButton", QStringLiteral("快捷菜单"));
	minButton = makeButton(this, "minButton", QStringLiteral("最小化"));
	maxButton = makeButton(this, "maxButton", QStringLiteral("最大化"));
	closeButton = makeButton(this, "closeButton", QStringLiteral("关闭"));
	// Stays in the layout but takes no room while hidden.
	miniPortalButton->hide();
	// Given a value from the start, so that a style rule on the property matches before the first
	// toggle.
	maxButton->setProperty("MaxState", false);

	connect(cloudPlayButton, &QToolButton::clicked, this, &TitleBar::showCloud);
	connect(skinButton, &QToolButton::clicked, this, &TitleBar::showSkin);
	connect(miniPortalButton, &QToolButton::clicked, this, &TitleBar::showMiniPortal);
	connect(menuButton, &QToolButton::clicked, this, &TitleBar::showMenu);
	connect(minButton, &QToolButton::clicked, this, &TitleBar::showMin);
	connect(maxButton, &QToolButton::clicked, this, &TitleBar::showMaxRestore);
	// Hides the window instead of closing it, so no close event is sent. window() is looked up at
	// the click, when the bar is in its final parent.
	connect(closeButton, &QToolButton::clicked, this, [this] { window()->hide(); });

	connect(addMenuAction(menu, this, ":/Image/menu_setting.png", QStringLiteral("设置")), &QAction::triggered,
		this, &TitleBar::showSettingWindow);
	menu->addSeparator();
	connect(addMenuAction(menu, this, ":/Image/menu_update.png", QStringLiteral("检查更新")), &QAction::triggered,
		this, &TitleBar::showUpdate);
	connect(addMenuAction(menu, this, ":/Image/menu_help.png", QStringLiteral("在线帮助")), &QAction::triggered,
		this, &TitleBar::showHelp);
	connect(addMenuAction(menu, this, ":/Image/menu_feedback.png", QStringLiteral("问题反馈")), &QAction::triggered,
		this, &TitleBar::showFeedback);
	connect(addMenuAction(menu, this, ":/Image/menu_about.png", QStringLiteral("关于")), &QAction::triggered,
		this, &TitleBar::showAbout);

	auto* layout = new QHBoxLayout(this);
	layout->setSpacing(0);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->setAlignment(Qt::AlignTop);
	layout->addWidget(titleLabel);
	layout->addStretch();
	// The order of this list is the order on screen, left to right; the stretch before it pushes
	// the buttons to the right edge.
	for (QToolButton* button : {cloudPlayButton, skinButton, miniPortalButton, menuButton, minButton, maxButton, closeButton}) {
		layout->addWidget(button);
	}
}

TitleBar::~TitleBar() = default;

void TitleBar::showTop()
{
	QWidget* target = window();
	// Visibility and geometry are read before the flag changes, as the change would alter the
	// answers.
	const bool wasVisible = target->isVisible();
	const QRect geometry = target->geometry();
	// Changing the flags hides a shown window and may forget its place.
	target->setWindowFlag(Qt::WindowStaysOnTopHint, !m_topmost);
	target->setGeometry(geometry);
	// A window that was hidden before the call stays hidden.
	if (wasVisible) {
		target->show();
	}
	m_topmost = !m_topmost;
}

void TitleBar::showSkin()
{
	emit showSkinWindow();
}

void TitleBar::showFeedback()
{
	emit showFeedbackWindow(FeedbackBug, QString());
}

void TitleBar::showMiniPortal()
{
	emit showMiniPortalWindow();
}

void TitleBar::showCloud()
{
	emit showCloudWindow();
}

void TitleBar::showMenu()
{
	// pos() is relative to the bar, the button's parent, so the bar must do the mapping to the
	// screen. A button at (700, 0) opens the menu at (675, 25) of the bar.
	const QPoint corner = menuButton->pos() + QPoint(-kMenuOffset, kMenuOffset);
	// Blocks in a local event loop until the menu closes; the chosen action fires from within it.
	menu->exec(mapToGlobal(corner));
}

void TitleBar::showMin()
{
	window()->showMinimized();
}

void TitleBar::showMaxRestore()
{
	QWidget* target = window();
	// Qt's own isMaximized() would not know of this state, because only the geometry is changed.
	if (m_maximised) {
		target->setGeometry(m_normalGeometry);
	} else {
		// Must be saved before the window grows, or restoring would bring back the large
		// rectangle.
		m_normalGeometry = target->geometry();
		const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
		// An available area of 1920 x 1040 at (0, 0) gives 1930 x 1050 at (-5, -5), which puts the
		// transparent margin off the area's edges.
		target->setGeometry(available.adjusted(-kWindowMargin, -kWindowMargin, kWindowMargin, kWindowMargin));
	}
	m_maximised = !m_maximised;
	// Set after the flag has flipped, so the property carries the new state when the style is
	// evaluated again below.
	maxButton->setProperty("MaxState", m_maximised);
	// The style sheet picks the maximise or restore picture by the property.
	maxButton->style()->unpolish(maxButton);
	maxButton->style()->polish(maxButton);
	maxButton->update();
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent* event)
{
	// A window of fixed size has to filter the double-click out before it arrives here, as
	// SkinWindow does.
	if (event->button() == Qt::LeftButton) {
		showMaxRestore();
	}
}
