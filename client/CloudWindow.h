#ifndef CLIENT_CLOUDWINDOW_H
#define CLIENT_CLOUDWINDOW_H

// CloudWindow: the home page of the chosen play channel in a browser pane
// (object name "cloudWindow", 1024 x 768, resizable). For the cloud-play
// channel that page holds the service's login cookies, which the playback
// windows read. The main window creates it once and shows it again on later
// requests; the title bar's close button only hides it. The PlayChannel
// setting (Settings.h) is read when the window is built and at each stop():
//   0  the cloud-play home page;  2  the free channel's home page;
//   else no page.
// Hiding the window reloads that home page, so it reopens there; minimising
// only hides the pane. GUI thread only.

#include "BaseWindow.h"
#include "platform/ServiceSettings.h"

#include <QString>

#include <memory>

class BrowserPane;
class Content;
class QHideEvent;
class QPaintEvent;
class StatusBar;
class TitleBar;

class CloudWindow : public BaseWindow {
	Q_OBJECT

public:
	// The addresses of service.ini beside the executable.
	explicit CloudWindow(QWidget* parent = nullptr);
	CloudWindow(const platform::ServiceSettings& addresses, QWidget* parent = nullptr);
	~CloudWindow() override;

	// The home page of `channel`; empty for a channel without one.
	static QString homePage(const platform::ServiceSettings& addresses, int channel);

public slots:
	// Back to the channel's home page (none: nothing happens).
	void stop();

protected:
	void paintEvent(QPaintEvent* event) override;
	void hideEvent(QHideEvent* event) override;

private:
	void openHomePage();

	platform::ServiceSettings addresses;
	TitleBar* titleBar;
	Content* content;
	StatusBar* statusBar;
	std::unique_ptr<BrowserPane> webAxWidget;
};

#endif
