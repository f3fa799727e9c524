#ifndef CLIENT_BROWSERPANE_H
#define CLIENT_BROWSERPANE_H

// BrowserPane: what the playback, cloud and portal windows ask of their
// browser pane. The program's panes are WebAxWidgets (browser/WebAxWidget.h);
// tests install a factory of their own so that the windows run without a
// browser engine. GUI thread only.
//
// The pane's widget is created with the window as its parent, so the window
// owns it; the window turns it into a frameless tool window kept over its
// content area (PaneFollower).

#include <QString>

#include <functional>
#include <memory>

class QWidget;

class BrowserPane {
public:
	virtual ~BrowserPane() = default;

	// The pane's widget, a child of the window that created the pane, with
	// the object name "webAxWidget".
	virtual QWidget* widget() const = 0;
	// Loads `address`; what happens there is never examined.
	virtual void navigate(const QString& address) = 0;
	// The one window.external method the pane's pages may call.
	virtual void setExternalName(const QString& name) = 0;
	// The cookies that apply to `address`, as "name=value; name=value";
	// empty when there are none.
	virtual QString urlCookies(const QString& address) const = 0;
	// `handler` runs each time the pane has finished a document.
	virtual void setDocumentCompleteHandler(std::function<void()> handler) = 0;
};

// Creates the pane of `window` (its widget's parent); never null.
using BrowserPaneFactory = std::function<std::unique_ptr<BrowserPane>(QWidget* window)>;

// The factory the windows use: the installed one, or WebAxWidget panes.
BrowserPaneFactory browserPaneFactory();
// An empty factory goes back to WebAxWidget panes.
void setBrowserPaneFactory(BrowserPaneFactory factory);

#endif
