/*
 * Builds a fixed-size skinned window and lays a browser pane over its content area. The page is
 * loaded once, in the constructor, and PaneFollower then keeps the pane in step with the window.
 */
#include "MiniPortalWindow.h"

#include "BrowserPane.h"
#include "Content.h"
#include "PaneFollower.h"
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
	// These flags make the pane a top-level window of its own, so no layout places it and
	// PaneFollower has to.
	webAxWidget->widget()->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
	// Owned by this window as its QObject parent, so no pointer is kept.
	new PaneFollower(this, titleBar, webAxWidget->widget());

	auto* contentLayout = new QVBoxLayout(content);
	contentLayout->setSpacing(0);
	contentLayout->setContentsMargins(0, 0, 0, 0);
}

// Defined here because the unique_ptr needs the complete BrowserPane type to delete it.
MiniPortalWindow::~MiniPortalWindow() = default;

bool MiniPortalWindow::eventFilter(QObject* watched, QEvent* event)
{
	return isTitleBarDoubleClick(watched, event, titleBar) || BaseWindow::eventFilter(watched, event);
}

void MiniPortalWindow::paintEvent(QPaintEvent* event)
{
	paintSkinned(*this, event);
}
