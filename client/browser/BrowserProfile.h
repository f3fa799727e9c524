#ifndef CLIENT_BROWSER_BROWSERPROFILE_H
#define CLIENT_BROWSER_BROWSERPROFILE_H

// BrowserProfile: the one persistent Qt WebEngine profile of the process,
// shared by every browser pane, and the in-memory mirror of its cookie
// store that makes cookie look-ups synchronous.
//
// Cookies, local storage and the cache live in
// $XDG_DATA_HOME/Quillmoor/browser (a 0700 folder), so the service logins
// survive a restart; the folder is fixed when the profile is first used.
// Persistent cookies are kept across runs, session cookies for the run.
//
// The service addresses the panes use come from service.ini beside the
// executable unless setServiceSettings gave others (tests, or a window that
// already read them).
//
// GUI thread only; the profile is created on first use and lives until
// the application object goes.

#include "platform/ServiceSettings.h"

#include <QObject>
#include <QString>

#include <memory>

class CookieMirror;
class QNetworkCookie;
class QWebEngineProfile;

class BrowserProfile : public QObject {
	Q_OBJECT

public:
	// The shared profile object (created on first call).
	static BrowserProfile& instance();
	// The shared profile object if it was created; null otherwise.
	static BrowserProfile* existing();

	QWebEngineProfile* profile() const { return webProfile; }
	const CookieMirror& cookies() const { return *mirror; }

	// The folder the profile keeps its data in.
	static QString storageFolder();

	static const platform::ServiceSettings& serviceSettings();
	static void setServiceSettings(const platform::ServiceSettings& settings);

	~BrowserProfile() override;

signals:
	// A cookie was stored (set by a page or loaded from disk).
	void cookieArrived(const QNetworkCookie& cookie);

private:
	BrowserProfile();
	void cookieAdded(const QNetworkCookie& cookie);
	void cookieRemoved(const QNetworkCookie& cookie);

	QWebEngineProfile* webProfile = nullptr;
	std::unique_ptr<CookieMirror> mirror;
};

#endif
