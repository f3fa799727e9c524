#ifndef CLIENT_PLAYWINDOW_H
#define CLIENT_PLAYWINDOW_H

// PlayWindow: plays one ed2k link in a browser pane (object name
// "playWindow", 800 x 600, resizable). Every play request creates one (parent:
// the main window), calls play() and shows it; closing destroys it. What the
// pane loads follows the PlayChannel setting (Settings.h), read at each use:
//   0  the cloud-play home page at once (it holds the service's login
//      cookies), then the player for the link when those cookies are there,
//      else the login page; a later finished document moves on to the player
//      once the user has logged in;
//   2  the free channel's play page with the link appended;
//   else nothing.
// Hiding the window leaves its page (about:blank); minimising only hides the
// pane. GUI thread only.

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

// `text` cut to its first `maximum` characters followed by "...", when it
// is longer; a surrogate pair is never split (the cut moves before it).
QString elideText(const QString& text, int maximum);

class PlayWindow : public BaseWindow {
	Q_OBJECT

public:
	// The addresses of service.ini beside the executable.
	explicit PlayWindow(QWidget* parent = nullptr);
	PlayWindow(const platform::ServiceSettings& addresses, QWidget* parent = nullptr);
	~PlayWindow() override;

	// Shows `title` (elided to 48 characters, as plain text) and loads `link`
	// by the play channel. Called once, before the window is shown.
	void play(const QString& title, const QString& link);

	// The player page for `link`, from the pane's cookies of the cloud-play
	// home page; empty while the login cookies are missing.
	QString cloudPlayUrl(const QString& link) const;

	// The player address on `cloudPlayAddress` for `link` from `cookieText`
	// ("name=value; ..."): needs non-empty isvip, sessionid and userid;
	// empty otherwise.
	static QString playerAddress(const QString& cloudPlayAddress, const QString& cookieText, const QString& link);
	// `link` percent-encoded: every UTF-8 byte other than A-Z, a-z, 0-9 and
	// "-._~" as "%" and two upper-case hex digits.
	static QString encodeLink(const QString& link);

	// The pages, from the given addresses.
	static QString cloudHomePage(const platform::ServiceSettings& addresses);
	static QString cloudLoginPage(const platform::ServiceSettings& addresses);
	static QString freeChannelPage(const platform::ServiceSettings& addresses, const QString& link);

public slots:
	// The pane finished a document: while the player has not been opened from
	// here and the channel is 0, opens it once the login cookies exist.
	void DocumentComplete();
	// Leaves the page: about:blank.
	void stop();

protected:
	void paintEvent(QPaintEvent* event) override;
	void hideEvent(QHideEvent* event) override;

private:
	platform::ServiceSettings addresses;
	TitleBar* titleBar;
	Content* content;
	StatusBar* statusBar;
	bool playerOpened = false;
	QString link;
	std::unique_ptr<BrowserPane> webAxWidget;
};

#endif
