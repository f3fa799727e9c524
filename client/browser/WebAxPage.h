#ifndef CLIENT_BROWSER_WEBAXPAGE_H
#define CLIENT_BROWSER_WEBAXPAGE_H

// WebAxPage: the page of a browser pane. It never asks the user anything:
// alert() shows nothing, confirm() and prompt() answer "cancel", file
// pickers choose nothing, and permission, quota, protocol-handler and
// full-screen requests are refused. Console messages are dropped unread,
// because their source addresses may carry a session.

#include <QWebEnginePage>

class WebAxPage : public QWebEnginePage {
	Q_OBJECT

public:
	WebAxPage(QWebEngineProfile* profile, QObject* parent);

protected:
	void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
	bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
	bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
		QString* result) override;
	void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
		const QString& sourceID) override;
	QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
		const QStringList& acceptedMimeTypes) override;

private:
	void refusePermission(const QUrl& securityOrigin, Feature feature);
};

#endif
