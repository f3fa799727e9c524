/*
 * Gives one playback request a window of its own, whose web pane loads the page that suits the
 * channel setting. On the cloud channel the constructor loads the home page at once, because the
 * login cookies are later read for that address. play() stores the link and picks the first page
 * from those cookies. Documents the pane finishes come back through DocumentComplete(), which
 * retries with the stored link until a player address can be built.
 */
#include "PlayWindow.h"

#include "BrowserPane.h"
#include "Content.h"
#include "PaneFollower.h"
#include "Settings.h"
#include "SkinnedPaint.h"
#include "StatusBar.h"
#include "TitleBar.h"
#include "WindowShape.h"
#include "browser/CookieText.h"

#include <QByteArray>
#include <QHash>
#include <QHideEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kTitleLength = 48;
const char kBlankPage[] = "about:blank";

QString serviceAddress(const std::string& setting)
{
	return QString::fromStdString(setting);
}

} // namespace

// Lengths are counted in UTF-16 units and the dots come on top of `maximum`: "abcdef" with 5 gives
// "abcde...", while "abcde" comes back unchanged.
QString elideText(const QString& text, int maximum)
{
	if (text.size() <= maximum) {
		return text;
	}
	int cut = maximum;
	if (cut > 0 && text.at(cut - 1).isHighSurrogate()) {
		--cut;
	}
	return text.left(cut) + QStringLiteral("...");
}

PlayWindow::PlayWindow(QWidget* parent)
	: PlayWindow(platform::ServiceSettings::LoadBesideExecutable(), parent)
{
}

PlayWindow::PlayWindow(const platform::ServiceSettings& addresses, QWidget* parent)
	: BaseWindow(parent)
	, addresses(addresses)
{
	setObjectName(QStringLiteral("playWindow"));
	setAttribute(Qt::WA_DeleteOnClose);
	resize(800, 600);

	// The content takes the height the title bar leaves: the pane covers it.
	const WindowShape shape = buildWindowShape(this, true);
	titleBar = shape.titleBar;
	content = shape.content;
	statusBar = shape.statusBar;

	for (QToolButton* button :
		{titleBar->cloudPlayButton, titleBar->skinButton, titleBar->miniPortalButton, titleBar->menuButton}) {
		button->hide();
	}
	// The title bar only hides its window; a playback window goes for good.
	connect(titleBar->closeButton, &QToolButton::clicked, this, &QWidget::close);
	// File names come from the network.
	titleBar->titleLabel->setTextFormat(Qt::PlainText);

	webAxWidget = browserPaneFactory()(this);
	webAxWidget->setExternalName(QStringLiteral("openVodClientWindow"));
	if (PlayChannel == PlayChannelCloud) {
		webAxWidget->navigate(cloudHomePage(addresses));
	}
	// Qt::Tool turns the pane into a top-level window of its own, which no layout of this window
	// can place, so the PaneFollower is handed both windows and the title bar.
	webAxWidget->widget()->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
	new PaneFollower(this, titleBar, webAxWidget->widget());
	webAxWidget->setDocumentCompleteHandler([this] { DocumentComplete(); });

	auto* contentLayout = new QVBoxLayout(content);
	contentLayout->setSpacing(0);
	contentLayout->setContentsMargins(0, 0, 0, 0);
}

PlayWindow::~PlayWindow() = default;

void PlayWindow::play(const QString& title, const QString& link)
{
	const QString shown = elideText(title, kTitleLength);
	titleBar->titleLabel->setText(shown);
	setWindowTitle(shown);

	this->link = link;
	// Cleared before the navigation below, so that a document finishing after the login page can
	// still lead to the player.
	playerOpened = false;

	if (PlayChannel == PlayChannelCloud) {
		const QString player = cloudPlayUrl(link);
		webAxWidget->navigate(player.isEmpty() ? cloudLoginPage(addresses) : player);
	} else if (PlayChannel == PlayChannelFree) {
		webAxWidget->navigate(freeChannelPage(addresses, link));
	}
}

QString PlayWindow::cloudPlayUrl(const QString& link) const
{
	return playerAddress(serviceAddress(addresses.CloudPlayUrl), webAxWidget->urlCookies(cloudHomePage(addresses)),
		link);
}

QString PlayWindow::playerAddress(const QString& cloudPlayAddress, const QString& cookieText, const QString& link)
{
	// Values keep every "=" after the first one (padded Base64, for one).
	const QHash<QString, QString> cookies = cookieValues(cookieText);
	const QString isvip = cookies.value(QStringLiteral("isvip"));
	const QString sessionid = cookies.value(QStringLiteral("sessionid"));
	const QString userid = cookies.value(QStringLiteral("userid"));
	// All three values go into uvs, so a single missing or empty one means no address. With
	// isvip=1, sessionid=ab and userid=7 the query starts with uvs=7_1_ab.
	if (isvip.isEmpty() || sessionid.isEmpty() || userid.isEmpty()) {
		return QString();
	}
	// One pass, so a "%" in a value is never taken for a place holder.
	return QStringLiteral("%1/client/cplayer.html?uvs=%2_%3_%4&url=%5&from=vodClientHome")
		.arg(cloudPlayAddress, userid, isvip, sessionid, encodeLink(link));
}

QString PlayWindow::encodeLink(const QString& link)
{
	// The encoded bytes are plain ASCII, so Latin-1 loses nothing. The bars of an ed2k link are
	// encoded too: "a|b" becomes "a%7Cb".
	return QString::fromLatin1(link.toUtf8().toPercentEncoding());
}

QString PlayWindow::cloudHomePage(const platform::ServiceSettings& addresses)
{
	return serviceAddress(addresses.CloudPlayUrl) + QStringLiteral("/client/chome.html?clientAction=init");
}

QString PlayWindow::cloudLoginPage(const platform::ServiceSettings& addresses)
{
	return serviceAddress(addresses.CloudPlayUrl) + QStringLiteral("/client/chome.html?list=clist");
}

QString PlayWindow::freeChannelPage(const platform::ServiceSettings& addresses, const QString& link)
{
	return QStringLiteral("%1%2").arg(serviceAddress(addresses.FreeChannelUrl) + QStringLiteral("/api.php#!u="), link);
}

void PlayWindow::DocumentComplete()
{
	// Once set, the flag keeps the player's own finished documents from loading it again. While
	// the cookies are missing it stays false, so the next document tries again.
	if (playerOpened || PlayChannel != PlayChannelCloud) {
		return;
	}
	const QString player = cloudPlayUrl(link);
	if (!player.isEmpty()) {
		webAxWidget->navigate(player);
		playerOpened = true;
	}
}

void PlayWindow::stop()
{
	webAxWidget->navigate(QLatin1String(kBlankPage));
}

void PlayWindow::paintEvent(QPaintEvent* event)
{
	paintSkinned(*this, event);
}

void PlayWindow::hideEvent(QHideEvent* event)
{
	BaseWindow::hideEvent(event);
	// A spontaneous hide is the system's (minimising): the film goes on.
	if (!event->spontaneous()) {
		// Closing hides the window as well and so ends here too; the deletion that
		// WA_DeleteOnClose asks for comes later, so the pane still exists.
		stop();
	}
}
