/*
 * Builds the tray icon's menu from plain actions between two widget rows, and paints the skin
 * behind those rows through an event filter. Choices that concern windows leave as signals for the
 * owner to act on, while quitting goes straight to the application. The text of the show action is
 * worked out afresh from the parent window's state, both on activation and before the menu opens.
 */
#include "SystemTray.h"

#include "SkinnedPaint.h"
#include "shared/resources/ClientResources.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <QWidgetAction>

namespace {

QPushButton* makeTrayButton(QWidget* parent, const QString& text)
{
	auto* button = new QPushButton(text, parent);
	button->setObjectName(QStringLiteral("trayButton"));
	button->setCursor(Qt::PointingHandCursor);
	return button;
}

} // namespace

SystemTray::SystemTray(QObject* parent)
	: QSystemTrayIcon(parent)
	, m_trayMenu(std::make_unique<QMenu>())
{
	setToolTip(QStringLiteral("Quillmoor"));
	// The program's own icon, as the file manager shows it for the program.
	setIcon(applicationIcon());

	m_trayMenu->setObjectName(QStringLiteral("trayMenu"));
	// The icon does not take ownership of the menu: m_trayMenu deletes it, and the actions
	// parented to it go with it.
	setContextMenu(m_trayMenu.get());
	connect(this, &QSystemTrayIcon::activated, this, &SystemTray::on_trayMenu_activated);
	// Trays of the StatusNotifierItem kind open the menu without reporting
	// an activation.
	connect(m_trayMenu.get(), &QMenu::aboutToShow, this, &SystemTray::nameShowAction);

	m_headerWidget = new QWidget(m_trayMenu.get());
	auto* headerLayout = new QVBoxLayout(m_headerWidget);
	headerLayout->setSpacing(10);
	headerLayout->setContentsMargins(10, 7, 10, 7);
	m_headerLabel = new QLabel(QStringLiteral("Quillmoor"), m_headerWidget);
	m_headerLabel->setObjectName(QStringLiteral("whiteLabel"));
	headerLayout->addWidget(m_headerLabel);
	m_headerAction = new QWidgetAction(m_trayMenu.get());
	m_headerAction->setDefaultWidget(m_headerWidget);
	// The filter sees the paint event before the row does, so the strip lies beneath the label, a
	// child widget painted afterwards.
	m_headerWidget->installEventFilter(this);

	m_showAction = new QAction(QStringLiteral("打开"), m_trayMenu.get());
	// Signal to signal: the window is not shown or hidden here, the receiver of showWidget
	// decides.
	connect(m_showAction, &QAction::triggered, this, &SystemTray::showWidget);
	m_closePlayAction = new QAction(QStringLiteral("关闭播放窗口"), m_trayMenu.get());
	connect(m_closePlayAction, &QAction::triggered, this, &SystemTray::closePlayWindow);
	m_quitAction = new QAction(QStringLiteral("退出"), m_trayMenu.get());
	connect(m_quitAction, &QAction::triggered, qApp, &QCoreApplication::quit);

	m_footerWidget = new QWidget(m_trayMenu.get());
	auto* footerLayout = new QHBoxLayout(m_footerWidget);
	footerLayout->setSpacing(0);
	footerLayout->setContentsMargins(10, 7, 10, 7);
	m_compactButton = makeTrayButton(m_footerWidget, QStringLiteral("精简模式"));
	m_fullButton = makeTrayButton(m_footerWidget, QStringLiteral("完整模式"));
	footerLayout->addWidget(m_compactButton);
	footerLayout->addStretch();
	footerLayout->addWidget(m_fullButton);
	// Hidden widgets take no room in a layout, so the footer asks for only its margins, 7 + 7
	// pixels of height, and serves as a strip of skin.
	m_compactButton->hide();
	m_fullButton->hide();
	m_footerAction = new QWidgetAction(m_trayMenu.get());
	m_footerAction->setDefaultWidget(m_footerWidget);
	m_footerWidget->installEventFilter(this);

	m_trayMenu->addAction(m_headerAction);
	m_trayMenu->addAction(m_showAction);
	m_trayMenu->addSeparator();
	m_trayMenu->addAction(m_closePlayAction);
	m_trayMenu->addSeparator();
	m_trayMenu->addAction(m_quitAction);
	m_trayMenu->addAction(m_footerAction);
}

SystemTray::~SystemTray() = default;

void SystemTray::on_trayMenu_activated(QSystemTrayIcon::ActivationReason)
{
	// The reason is ignored: any kind of click refreshes the text.
	nameShowAction();
}

void SystemTray::nameShowAction()
{
	// The parent is held as a QObject, so it may be absent or no widget; the action then keeps its
	// first text. A minimised window does not count as hidden and gives "隐藏".
	if (auto* window = qobject_cast<QWidget*>(parent())) {
		m_showAction->setText(window->isHidden() ? QStringLiteral("打开") : QStringLiteral("隐藏"));
	}
}

bool SystemTray::eventFilter(QObject* watched, QEvent* event)
{
	// Other events, and paint events of other objects, go straight to the base class.
	if (event->type() == QEvent::Paint && (watched == m_headerWidget || watched == m_footerWidget)) {
		auto* row = static_cast<QWidget*>(watched);
		const QPixmap picture = skinPicture();
		// The header shows the picture's top strip, the footer its bottom one.
		const int top = watched == m_headerWidget ? 0 : picture.height() - row->height();
		QPainter painter(row);
		// Source and target have the same size, so the strip is cut out, not scaled. With a
		// picture 400 high and a footer 14 high, top is 386 and rows 386 to 399 are drawn.
		painter.drawPixmap(row->rect(), picture, QRect(0, top, row->width(), row->height()));
	}
	return QSystemTrayIcon::eventFilter(watched, event);
}
