/*
 * Keeps a browser pane on the home page of the chosen play channel. The constructor builds the
 * window frame, creates the pane, loads the page and then ties the pane to the window through a
 * PaneFollower. A hide requested by the program runs through stop() to openHomePage(), which reads
 * PlayChannel anew each time.
 */
#include "CloudWindow.h"

#include "BrowserPane.h"
#include "Content.h"
#include "PaneFollower.h"
#include "PlayWindow.h"
#include "Settings.h"
#include "SkinnedPaint.h"
#include "StatusBar.h"
#include "TitleBar.h"
#include "WindowShape.h"

#include <QHideEvent>
#include <QToolButton>
#include <QVBoxLayout>

CloudWindow::CloudWindow(QWidget* parent)
	: CloudWindow(platform::ServiceSettings::LoadBesideExecutable(), parent)
{
}

CloudWindow::CloudWindow(const platform::ServiceSettings& addresses, QWidget* parent)
	: BaseWindow(parent)
	, addresses(addresses)
{
	setObjectName(QStringLiteral("cloudWindow"));
	resize(1024, 768);

	// The content takes the height the title bar leaves: the pane covers it.
	const WindowShape shape = buildWindowShape(this, true);
	titleBar = shape.titleBar;
	content = shape.content;
	statusBar = shape.statusBar;

	for (QToolButton* button :
		{titleBar->skinButton, titleBar->cloudPlayButton, titleBar->miniPortalButton, titleBar->menuButton}) {
		button->hide();
	}

	// The pane must exist before openHomePage(), which uses it unchecked.
	webAxWidget = browserPaneFactory()(this);
	webAxWidget->setExternalName(QStringLiteral("openVodClientWindow"));
	openHomePage();
	// These flags make the pane a top-level window of its own, not a child drawn inside this one.
	webAxWidget->widget()->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
	new PaneFollower(this, titleBar, webAxWidget->widget());

	// The layout stays empty because the pane is not part of it.
	auto* contentLayout = new QVBoxLayout(content);
	contentLayout->setSpacing(0);
	contentLayout->setContentsMargins(0, 0, 0, 0);
}

CloudWindow::~CloudWindow() = default;

QString CloudWindow::homePage(const platform::ServiceSettings& addresses, int channel)
{
	switch (channel) {
	case PlayChannelCloud:
		return PlayWindow::cloudHomePage(addresses);
	case PlayChannelFree:
		return QString::fromStdString(addresses.FreeChannelApiUrl) + QLatin1Char('/');
	default:
		return QString();
	}
}

void CloudWindow::stop()
{
	openHomePage();
}

void CloudWindow::openHomePage()
{
	const QString page = homePage(addresses, PlayChannel);
	// For a channel without a home page, such as 1, the pane keeps whatever it is showing.
	if (!page.isEmpty()) {
		webAxWidget->navigate(page);
	}
}

void CloudWindow::paintEvent(QPaintEvent* event)
{
	paintSkinned(*this, event);
}

void CloudWindow::hideEvent(QHideEvent* event)
{
	BaseWindow::hideEvent(event);
	// A spontaneous hide is the system's (minimising): the page stays.
	if (!event->spontaneous()) {
		stop();
	}
}
