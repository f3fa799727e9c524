/*
 * Builds a browser pane from a view that stays and a page that can be replaced. A call to
 * window.external runs from the page's script through a DOM event to the bridge script, over the
 * web channel to ExternalBridge, and ends in externalCall, which loads the address. makePage wires
 * all this for each new page, so it serves both the constructor and navigate() after a renderer
 * has ended. m_rendererGone ties these together: rendererEnded sets it, the DocumentComplete
 * emitters check it, and navigate() clears it.
 */
#include "WebAxWidget.h"

#include "BrowserProfile.h"
#include "CookieMirror.h"
#include "ExternalBridge.h"
#include "WebAxPage.h"

#include <QChildEvent>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QNetworkCookie>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

// The page's script world hands the checked address to the pane's own
// world through this DOM event; only the pane's world reaches the channel.
const char* const callEvent = "quillmoor-external-call";
const char* const pageScriptName = "quillmoor-external-page";
const char* const bridgeScriptName = "quillmoor-external-bridge";

// Makes a quoted and escaped script literal. The text goes into a one-element array, as a JSON
// document takes an array or object at its top, and the brackets are then cut off: abc becomes
// ["abc"] and then "abc".
QString jsonText(const QString& text)
{
	const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
	return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// window.external of the page: the one method (if any) checks its arguments
// as the host object did (exactly three, the last a string, cut at a NUL)
// and throws otherwise.
QString pageScriptSource(const QString& methodName)
{
	// Both place markers are filled by one arg() call, so a "%2" inside the method name is not
	// taken for the second marker.
	return QStringLiteral(R"JS((function () {
	var name = %1;
	var external = {};
	if (name !== '') {
		Object.defineProperty(external, name, { enumerable: true, value: function () {
			if (arguments.length !== 3 || typeof arguments[2] !== 'string') {
				throw new TypeError('window.external.' + name + ': not implemented for these arguments');
			}
			var address = arguments[2];
			var end = address.indexOf('\u0000');
			if (end >= 0) {
				address = address.substring(0, end);
			}
			if (address !== '') {
				document.dispatchEvent(new CustomEvent('%2', { detail: address }));
			}
		} });
	}
	Object.defineProperty(window, 'external', { value: external, writable: true, configurable: true });
})();
)JS")
		.arg(jsonText(methodName), QLatin1String(callEvent));
}

// The pane's side: forwards the addresses to the bridge, keeping those that
// come before the channel is ready.
QString bridgeScriptSource()
{
	// The library defines QWebChannel, which the script after it uses, so it must come first. The
	// arg() below applies to the second text alone and leaves percent signs in the library
	// untouched.
	QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
	library.open(QIODevice::ReadOnly);
	return QString::fromUtf8(library.readAll()) + QStringLiteral(R"JS(
(function () {
	var bridge = null;
	var waiting = [];
	document.addEventListener('%1', function (event) {
		var address = event.detail;
		if (typeof address !== 'string' || address === '') {
			return;
		}
		if (bridge) {
			bridge.call(address);
		} else {
			waiting.push(address);
		}
	});
	new QWebChannel(qt.webChannelTransport, function (channel) {
		bridge = channel.objects.external;
		waiting.forEach(function (address) { bridge.call(address); });
		waiting = [];
	});
})();
)JS").arg(QLatin1String(callEvent));
}

QWebEngineScript documentScript(const char* name, const QString& source, quint32 world)
{
	QWebEngineScript script;
	script.setName(QLatin1String(name));
	script.setSourceCode(source);
	// At document creation the script runs before the page's own scripts, which therefore find
	// window.external in place.
	script.setInjectionPoint(QWebEngineScript::DocumentCreation);
	script.setWorldId(world);
	script.setRunsOnSubFrames(false);
	return script;
}

bool swallowedKey(const QKeyEvent& event)
{
	// Further modifiers make no difference: Ctrl+Shift+P is swallowed like Ctrl+P.
	if (!(event.modifiers() & Qt::ControlModifier)) {
		return false;
	}
	const int key = event.key();
	return key == Qt::Key_O || key == Qt::Key_P || key == Qt::Key_N;
}

// Empty when the configured address has no host; the caller must test for that before matching
// cookies.
QString cloudPlayHost()
{
	return QUrl(QString::fromStdString(BrowserProfile::serviceSettings().CloudPlayUrl)).host();
}

} // namespace

WebAxWidget::WebAxWidget(QWidget* parent, Qt::WindowFlags flags)
	: QWidget(parent, flags)
{
	webView = new QWebEngineView(this);
	webView->setContextMenuPolicy(Qt::NoContextMenu);
	// Needs webView, because makePage ends up putting the page into it.
	makePage();

	goneLabel = new QLabel(rendererGoneText(), this);
	goneLabel->setObjectName(QStringLiteral("rendererGoneLabel"));
	goneLabel->setAlignment(Qt::AlignCenter);
	goneLabel->hide();

	auto* layout = new QVBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->setSpacing(0);
	layout->addWidget(webView);
	layout->addWidget(goneLabel);

	// The filter on the view reports children added later; the loop covers those already there.
	webView->installEventFilter(this);
	for (QObject* child : webView->children()) {
		watchKeysOf(child);
	}

	connect(&BrowserProfile::instance(), &BrowserProfile::cookieArrived, this, [this](const QNetworkCookie& cookie) {
		const QString host = cloudPlayHost();
		if (!m_rendererGone && !host.isEmpty() && CookieMirror::domainMatches(cookie, host)) {
			emit DocumentComplete();
		}
	});
}

void WebAxWidget::makePage()
{
	page = new WebAxPage(BrowserProfile::instance().profile(), this);
	QWebEngineSettings* settings = page->settings();
	settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
	settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
	settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);

	// Bridge and channel are children of the page, so they go with it when a dead page is
	// replaced.
	auto* bridge = new ExternalBridge([this](const QString& address) { externalCall(address); }, page);
	auto* channel = new QWebChannel(page);
	channel->registerObject(QStringLiteral("external"), bridge);
	page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
	page->scripts().insert(
		documentScript(bridgeScriptName, bridgeScriptSource(), QWebEngineScript::ApplicationWorld));
	// Reads methodName, so a name set earlier also holds for a replacement page.
	installExternalScript();
	webView->setPage(page);

	connect(page, &QWebEnginePage::fullScreenRequested, this, [this](QWebEngineFullScreenRequest request) {
		// A hidden pane has no screen to fill; leaving is always granted.
		if (request.toggleOn() && !isVisible()) {
			request.reject();
			return;
		}
		request.accept();
		setFullScreen(request.toggleOn());
	});
	connect(page, &QWebEnginePage::loadFinished, this, [this](bool) {
		if (!m_rendererGone) {
			emit DocumentComplete();
		}
	});
	connect(page, &QWebEnginePage::renderProcessTerminated, this,
		[this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
			rendererEnded(int(status), exitCode);
		});
}

QString WebAxWidget::rendererGoneText()
{
	return QStringLiteral("网页已停止运行，请重新打开。");
}

void WebAxWidget::rendererEnded(int status, int exitCode)
{
	qWarning("browser pane: the page's renderer ended (termination status %d, exit code %d)", status, exitCode);
	// Set before the view changes, so that a late loadFinished or an arriving cookie no longer
	// emits DocumentComplete.
	m_rendererGone = true;
	// The page can no longer ask to leave full screen.
	setFullScreen(false);
	webView->hide();
	goneLabel->show();
}

WebAxWidget::~WebAxWidget()
{
	// The view lets go of the page before the page goes.
	delete webView;
	delete page;
}

void WebAxWidget::navigate(const QString& address)
{
	if (m_rendererGone) {
		// The dead page may still be delivering its last signals.
		page->disconnect(this);
		// The old page is deleted later, from the event loop, since navigate() may run within one
		// of its signals; makePage overwrites the pointer at once.
		page->deleteLater();
		makePage();
		m_rendererGone = false;
		goneLabel->hide();
		webView->show();
	}
	page->setUrl(QUrl(address));
}

void WebAxWidget::setExternalName(const QString& name)
{
	methodName = name;
	installExternalScript();
}

QString WebAxWidget::externalName() const
{
	return methodName;
}

QString WebAxWidget::urlCookies(const QString& address)
{
	const BrowserProfile* profile = BrowserProfile::existing();
	if (!profile) {
		return QString();
	}
	return profile->cookies().cookieText(QUrl(address), QDateTime::currentDateTimeUtc());
}

bool WebAxWidget::followsAddress(const QUrl& address)
{
	if (WebAxPage::opensInDesktopBrowser(address)) {
		return true;
	}
	// Comparing the path alone lets a fragment through: about:blank#top is followed, about:version
	// is not.
	return address.isValid() && address.scheme().toLower() == QLatin1String("about")
		&& address.path() == QLatin1String("blank");
}

void WebAxWidget::setFullScreen(bool on)
{
	// Without this check a second "on" would save the full-screen rectangle as the one to return
	// to, and an "off" without an "on" would apply a geometry never saved.
	if (on == isFullScreen()) {
		return;
	}
	if (on) {
		geometryBeforeFullScreen = geometry();
		showFullScreen();
		activateWindow();
		webView->setFocus();
		return;
	}
	// Only the state: a pane hidden meanwhile stays hidden.
	setWindowState(windowState() & ~Qt::WindowFullScreen);
	setGeometry(geometryBeforeFullScreen);
}

void WebAxWidget::installExternalScript()
{
	QWebEngineScriptCollection& scripts = page->scripts();
	// Inserting does not replace a script of the same name, so the old one is removed first;
	// otherwise both would run in each new document.
	for (const QWebEngineScript& old : scripts.findScripts(QLatin1String(pageScriptName))) {
		scripts.remove(old);
	}
	scripts.insert(documentScript(pageScriptName, pageScriptSource(methodName), QWebEngineScript::MainWorld));
}

void WebAxWidget::externalCall(const QString& address)
{
	// Without a method name the page has no window.external to call; a
	// page that forges the hand-over event gets nothing either.
	const QUrl url(address);
	// The address is checked again here, on the program's side, before it replaces the current
	// page.
	if (!methodName.isEmpty() && followsAddress(url)) {
		page->setUrl(url);
	}
}

void WebAxWidget::watchKeysOf(QObject* child)
{
	if (child->isWidgetType()) {
		// Installing the same filter twice on one object leaves it installed once, so a child seen
		// again does no harm.
		child->installEventFilter(this);
	}
}

bool WebAxWidget::eventFilter(QObject* watched, QEvent* event)
{
	switch (event->type()) {
	case QEvent::ChildAdded:
		if (watched == webView) {
			watchKeysOf(static_cast<QChildEvent*>(event)->child());
		}
		break;
	case QEvent::KeyPress:
	case QEvent::KeyRelease: {
		// The view is watched for new children only; keys are judged at the child widgets.
		if (watched == webView) {
			break;
		}
		const QKeyEvent& key = *static_cast<QKeyEvent*>(event);
		// Only the press counts, and only in full screen; otherwise Esc goes on to the page.
		if (key.type() == QEvent::KeyPress && key.key() == Qt::Key_Escape && isFullScreen()) {
			// The page hears of it and asks to leave (fullScreenRequested).
			page->triggerAction(QWebEnginePage::ExitFullScreen);
			return true;
		}
		// Press and release are both swallowed, so the page sees no release without its press.
		if (swallowedKey(key)) {
			return true;
		}
		break;
	}
	default:
		break;
	}
	return QWidget::eventFilter(watched, event);
}
