#include "WebAxPage.h"

#include <QWebEngineFullScreenRequest>
#include <QWebEngineQuotaRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>

WebAxPage::WebAxPage(QWebEngineProfile* profile, QObject* parent)
	: QWebEnginePage(profile, parent)
{
	connect(this, &QWebEnginePage::featurePermissionRequested, this, &WebAxPage::refusePermission);
	connect(this, &QWebEnginePage::quotaRequested, this, [](QWebEngineQuotaRequest request) { request.reject(); });
	connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
		[](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
	connect(this, &QWebEnginePage::fullScreenRequested, this,
		[](QWebEngineFullScreenRequest request) { request.reject(); });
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
	return false;
}

void WebAxPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&)
{
}

QStringList WebAxPage::chooseFiles(FileSelectionMode, const QStringList&, const QStringList&)
{
	return QStringList();
}

void WebAxPage::refusePermission(const QUrl& securityOrigin, Feature feature)
{
	setFeaturePermission(securityOrigin, feature, PermissionDeniedByUser);
}
