#ifndef CLIENT_BROWSER_WEBAXWIDGET_H
#define CLIENT_BROWSER_WEBAXWIDGET_H

// WebAxWidget: the browser pane every web page of the client is shown in.
//
// A QWebEngineView on the one browser profile all panes share
// (BrowserProfile), showing no context menu, scroll bars, border, JavaScript
// dialogs or permission prompts; Ctrl+O, Ctrl+P and Ctrl+N never reach the
// page, other keys do. Pop-ups and file inputs are the page's (WebAxPage).
//
// A page's full-screen request (a video player's button) is granted while
// the pane is shown: the pane's window fills the screen until the page
// leaves full screen or the user presses Esc, and then takes its place
// again.
//
// The page's window.external answers one method name, set with
// setExternalName (none at first): window.external.<name>(a, b, address)
// loads address in this same pane. The call throws unless it has exactly
// three arguments and the third is a string; an empty address does nothing;
// only http, https and about:blank addresses are followed. Only the main
// frame's document gets the method; a sub-frame's window.external lacks it.
// The hand-over to the program runs through a web channel in a script world
// of its own, which page scripts cannot reach; calls made before the
// channel is ready wait for it.
//
// DocumentComplete is emitted when the main frame finishes a document (an
// error page too), and also whenever a cookie for the cloud-play host
// arrives in the shared store, so that a login finished inside a sub-frame
// still counts as a finished document.
//
// When the page's renderer process ends (it failed to start, crashed or
// was killed) the pane shows a short message of its own in place of the
// page and emits nothing more; the next navigate() loads in a fresh page.
//
// GUI thread only.

#include <QRect>
#include <QString>
#include <QWidget>

class QEvent;
class QLabel;
class QUrl;
class QWebEngineView;
class WebAxPage;

class WebAxWidget : public QWidget {
	Q_OBJECT

public:
	explicit WebAxWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
	~WebAxWidget() override;

	// Loads address in the pane. Results and failures are not reported.
	void navigate(const QString& address);

	// The window.external method name of the documents loaded from now on;
	// empty = none.
	void setExternalName(const QString& name);
	QString externalName() const;

	// The view inside the pane (for tests and for giving it focus).
	QWebEngineView* view() const { return webView; }
	// Whether the page's renderer has ended and the message shows.
	bool rendererGone() const { return m_rendererGone; }
	// The message shown in place of a page whose renderer has ended.
	static QString rendererGoneText();

	// The cookies of the shared store that apply to address, as
	// "name=value; name2=value2" (empty when none, also before the first
	// pane made the profile). Synchronous.
	static QString urlCookies(const QString& address);

	// Whether window.external may load address: http and https addresses
	// with a host, and about:blank.
	static bool followsAddress(const QUrl& address);

signals:
	void DocumentComplete();

protected:
	bool eventFilter(QObject* watched, QEvent* event) override;

private:
	// A page of the shared profile with the pane's settings, scripts and
	// web channel, shown in the view.
	void makePage();
	void rendererEnded(int status, int exitCode);
	// A window.external call of the main frame, already checked by the page.
	void externalCall(const QString& address);
	void setFullScreen(bool on);
	void installExternalScript();
	void watchKeysOf(QObject* child);

	QWebEngineView* webView = nullptr; // child
	WebAxPage* page = nullptr;         // child
	QLabel* goneLabel = nullptr;       // child
	bool m_rendererGone = false;
	QString methodName;
	QRect geometryBeforeFullScreen;
};

#endif
