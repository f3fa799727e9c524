#ifndef CLIENT_BROWSER_COOKIEMIRROR_H
#define CLIENT_BROWSER_COOKIEMIRROR_H

// CookieMirror: an in-memory copy of a cookie store, answering which
// cookies a request to an address would carry.
//
// A cookie is identified by name, domain and path; storing one with the
// same identity replaces it. The look-up applies the usual rules: the
// domain ("host" = that host only, ".host" = the host and its sub-domains),
// the path (a prefix ending at a "/" boundary), the secure flag (https
// only) and the expiry (expired cookies are skipped). Only http and https
// addresses carry cookies. Longer paths come first, then older cookies.

#include <QDateTime>
#include <QList>
#include <QNetworkCookie>
#include <QString>

class QUrl;

class CookieMirror {
public:
	void insert(const QNetworkCookie& cookie);
	void remove(const QNetworkCookie& cookie);
	void clear();
	int size() const { return cookies.size(); }

	// The cookies for address at time now.
	QList<QNetworkCookie> cookiesFor(const QUrl& address, const QDateTime& now) const;
	// The same as "name=value; name2=value2"; empty when none.
	QString cookieText(const QUrl& address, const QDateTime& now) const;

	// Whether the cookie's domain covers host.
	static bool domainMatches(const QNetworkCookie& cookie, const QString& host);
	// Whether the cookie's path covers the request path.
	static bool pathMatches(const QNetworkCookie& cookie, const QString& requestPath);

private:
	QList<QNetworkCookie> cookies; // in the order they were first stored
};

#endif
