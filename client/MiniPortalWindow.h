#ifndef CLIENT_MINIPORTALWINDOW_H
#define CLIENT_MINIPORTALWINDOW_H

// MiniPortalWindow: the web portal page (the PortalUrl setting) in a browser
// pane (object name "miniPortalWindow", fixed 704 x 450, not resizable, no
// maximising). The main window creates it once and shows it again on later
// requests; the title bar's close button only hides it, and the page stays.
// Its pages get no window.external method. GUI thread only.

#include "BaseWindow.h"
#include "platform/ServiceSettings.h"

#include <memory>

class BrowserPane;
class Content;
class QEvent;
class QPaintEvent;
class StatusBar;
class TitleBar;

class MiniPortalWindow : public BaseWindow {
	Q_OBJECT

public:
	// The addresses of service.ini beside the executable.
	explicit MiniPortalWindow(QWidget* parent = nullptr);
	MiniPortalWindow(const platform::ServiceSettings& addresses, QWidget* parent = nullptr);
	~MiniPortalWindow() override;

protected:
	// Eats double-clicks on the title bar.
	bool eventFilter(QObject* watched, QEvent* event) override;
	void paintEvent(QPaintEvent* event) override;

private:
	TitleBar* titleBar;
	Content* content;
	StatusBar* statusBar;
	std::unique_ptr<BrowserPane> webAxWidget;
};

#endif
