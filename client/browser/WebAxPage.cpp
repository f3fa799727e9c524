/*
 * Answers what a web page asks of its host without showing the user a prompt. Dialog overrides
 * return fixed answers, and the constructor connects the request signals to refusals. For a
 * pop-up, createWindow returns a PopupAddressTaker, whose acceptNavigationRequest sees the address
 * before anything loads, hands it on if opensInDesktopBrowser agrees, and then discards the taker.
 */
#include "WebAxPage.h"

#include <QDesktopServices>
#include <QUrl>
#include <QWebEngineQuotaRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>

namespace {

// Stands in for a pop-up's window: the pop-up's first address goes to the
// desktop's browser (or nowhere), then it is gone; it loads nothing itself.
class PopupAddressTaker : public QWebEnginePage {
public:
	PopupAddressTaker(QWebEngineProfile* profile, QObject* parent)
		: QWebEnginePage(profile, parent)
	{
	}

protected:
	bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
	{
		if (!isMainFrame) {
			return false;
		}
		// window.open() without an address starts empty; one may follow.
		if (url.isEmpty() || url == QUrl(QStringLiteral("about:blank"))) {
			// Accepting the blank start keeps the taker alive, so that it still sees the real
			// address if one follows.
			return true;
		}
		if (WebAxPage::opensInDesktopBrowser(url)) {
			QDesktopServices::openUrl(url);
		} else {
			// Only the scheme is logged, which keeps the rest of the address out of the log.
			qDebug("pop-up dropped: a %s address opens nowhere", qPrintable(url.scheme()));
		}
		// Deferred, because the engine is still inside a call on this object.
		deleteLater();
		return false;
	}
};

} // namespace

WebAxPage::WebAxPage(QWebEngineProfile* profile, QObject* parent)
	: QWebEnginePage(profile, parent)
{
	connect(this, &QWebEnginePage::featurePermissionRequested, this, &WebAxPage::refusePermission);
	connect(this, &QWebEnginePage::quotaRequested, this, [](QWebEngineQuotaRequest request) { request.reject(); });
	connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
		[](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
}

bool WebAxPage::opensInDesktopBrowser(const QUrl& address)
{
	if (!address.isValid()) {
		return false;
	}
	const QString scheme = address.scheme().toLower();
	return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !address.host().isEmpty();
}

void WebAxPage::javaScriptAlert(const QUrl&, const QString&)
{
}

bool WebAxPage::javaScriptConfirm(const QUrl&, const QString&)
{
	return false;
}

bool WebAxPage::javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*)
{
	// The result stays unwritten: with false the script's prompt() gives null.
	return false;
}

void WebAxPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&)
{
}

QWebEnginePage* WebAxPage::createWindow(WebWindowType)
{
	// As a child of this page, a taker that never receives a real address goes when the page does.
	return new PopupAddressTaker(profile(), this);
}

void WebAxPage::refusePermission(const QUrl& securityOrigin, Feature feature)
{
	setFeaturePermission(securityOrigin, feature, PermissionDeniedByUser);
}
