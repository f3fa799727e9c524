#ifndef CLIENT_BROWSER_WEBAXPAGE_H
#define CLIENT_BROWSER_WEBAXPAGE_H

// WebAxPage: the page of a browser pane. Script dialogs ask the user
// nothing: alert() shows nothing, confirm() and prompt() answer "cancel".
// Permission, quota and protocol-handler requests are refused. A file
// input shows the usual file picker. A pop-up (window.open, a target=_blank
// link) never opens inside the program: an http or https address opens in
// the desktop's browser, any other address nowhere. Console messages are
// dropped unread, because their source addresses may carry a session.
// Full-screen requests are the pane's to answer (WebAxWidget).

#include <QWebEnginePage>

class QUrl;

class WebAxPage : public QWebEnginePage {
	Q_OBJECT

public:
	WebAxPage(QWebEngineProfile* profile, QObject* parent);

	// Whether a pop-up of address opens in the desktop's browser: http and
	// https addresses with a host.
	static bool opensInDesktopBrowser(const QUrl& address);

protected:
	void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
	bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
	bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
		QString* result) override;
	void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
		const QString& sourceID) override;
	// A page that only takes the pop-up's first address and is gone.
	QWebEnginePage* createWindow(WebWindowType type) override;

private:
	void refusePermission(const QUrl& securityOrigin, Feature feature);
};

#endif
