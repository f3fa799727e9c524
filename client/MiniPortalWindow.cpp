#include "MiniPortalWindow.h"

#include "BrowserPane.h"
#include "Content.h"
#include "SkinnedPaint.h"
#include "StatusBar.h"
#include "TitleBar.h"
#include "WindowShape.h"

#include <QEvent>
#include <QVBoxLayout>

MiniPortalWindow::MiniPortalWindow(QWidget* parent)
	: MiniPortalWindow(platform::ServiceSettings::LoadBesideExecutable(), parent)
{
}

MiniPortalWindow::MiniPortalWindow(const platform::ServiceSettings& addresses, QWidget* parent)
	: BaseWindow(parent)
{
	setObjectName(QStringLiteral("miniPortalWindow"));
	setFixedSize(704, 450);

	// The content takes the height the title bar leaves: the pane covers it.
	const WindowShape shape = buildFixedWindowShape(this, true);
	titleBar = shape.titleBar;
	content = shape.content;
	statusBar = shape.statusBar;

	webAxWidget = browserPaneFactory()(this);
	webAxWidget->navigate(QString::fromStdString(addresses.PortalUrl));
	webAxWidget->widget()->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);

	auto* contentLayout = new QVBoxLayout(content);
	contentLayout->setSpacing(0);
	contentLayout->setContentsMargins(0, 0, 0, 0);
}

MiniPortalWindow::~MiniPortalWindow() = default;

bool MiniPortalWindow::eventFilter(QObject* watched, QEvent* event)
{
	return isTitleBarDoubleClick(watched, event, titleBar) || BaseWindow::eventFilter(watched, event);
}

void MiniPortalWindow::paintEvent(QPaintEvent* event)
{
	paintSkinned(*this, event);
}

void MiniPortalWindow::moveEvent(QMoveEvent* event)
{
	BaseWindow::moveEvent(event);
	movePaneOver(*webAxWidget->widget(), *this, titleBar->height());
}

void MiniPortalWindow::resizeEvent(QResizeEvent* event)
{
	BaseWindow::resizeEvent(event);
	resizePaneOver(*webAxWidget->widget(), *this, titleBar->height());
}

void MiniPortalWindow::showEvent(QShowEvent* event)
{
	BaseWindow::showEvent(event);
	placePane();
	webAxWidget->widget()->show();
}

void MiniPortalWindow::hideEvent(QHideEvent* event)
{
	BaseWindow::hideEvent(event);
	webAxWidget->widget()->hide();
}

void MiniPortalWindow::placePane()
{
	movePaneOver(*webAxWidget->widget(), *this, titleBar->height());
	resizePaneOver(*webAxWidget->widget(), *this, titleBar->height());
}
