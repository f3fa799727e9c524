/*
 * Keeps cookies in a flat list and filters it by scheme, expiry, domain and path to find those
 * that fit a request. insert and remove share one identity test, and cookieText formats what
 * cookiesFor selects. The caller passes in the time, so expired entries are skipped during a
 * look-up but stay in the list until removed or replaced.
 */
#include "CookieMirror.h"

#include <QUrl>

#include <algorithm>

namespace {

// An empty path counts as "/" for identity, matching and sorting alike, so the two spellings
// cannot become separate entries.
QString effectivePath(const QString& path)
{
	return path.isEmpty() ? QStringLiteral("/") : path;
}

bool sameCookie(const QNetworkCookie& a, const QNetworkCookie& b)
{
	return a.name() == b.name() && a.domain().compare(b.domain(), Qt::CaseInsensitive) == 0
		&& effectivePath(a.path()) == effectivePath(b.path());
}

} // namespace

void CookieMirror::insert(const QNetworkCookie& cookie)
{
	for (QNetworkCookie& stored : cookies) {
		if (sameCookie(stored, cookie)) {
			// Overwriting in place keeps the cookie's position, which later decides the order
			// among paths of equal length.
			stored = cookie;
			return;
		}
	}
	cookies.append(cookie);
}

void CookieMirror::remove(const QNetworkCookie& cookie)
{
	cookies.erase(std::remove_if(cookies.begin(), cookies.end(),
					  [&](const QNetworkCookie& stored) { return sameCookie(stored, cookie); }),
		cookies.end());
}

void CookieMirror::clear()
{
	cookies.clear();
}

bool CookieMirror::domainMatches(const QNetworkCookie& cookie, const QString& host)
{
	const QString domain = cookie.domain().toLower();
	const QString target = host.toLower();
	if (domain.isEmpty() || target.isEmpty()) {
		return false;
	}
	if (!domain.startsWith(QLatin1Char('.'))) {
		return target == domain;
	}
	const QString base = domain.mid(1);
	return !base.isEmpty() && (target == base || target.endsWith(domain));
}

bool CookieMirror::pathMatches(const QNetworkCookie& cookie, const QString& requestPath)
{
	const QString path = effectivePath(cookie.path());
	const QString request = effectivePath(requestPath);
	if (request == path) {
		return true;
	}
	if (!request.startsWith(path)) {
		return false;
	}
	// The request is longer than the path here, so the index is valid. For path "/docs", "/docs/a"
	// has "/" at index 5 and matches, while "/docsearch" has "e" there and does not.
	return path.endsWith(QLatin1Char('/')) || request.at(path.size()) == QLatin1Char('/');
}

QList<QNetworkCookie> CookieMirror::cookiesFor(const QUrl& address, const QDateTime& now) const
{
	QList<QNetworkCookie> found;
	const QString scheme = address.scheme().toLower();
	if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
		return found;
	}
	const bool secure = scheme == QLatin1String("https");
	const QString host = address.host();
	const QString path = address.path();
	for (const QNetworkCookie& cookie : cookies) {
		if (cookie.isSecure() && !secure) {
			continue;
		}
		// A session cookie has no expiry date to compare, so it is ruled out first. A cookie
		// expiring exactly at now is already skipped.
		if (!cookie.isSessionCookie() && cookie.expirationDate() <= now) {
			continue;
		}
		if (domainMatches(cookie, host) && pathMatches(cookie, path)) {
			found.append(cookie);
		}
	}
	// The sort must be stable to keep stored order on ties: paths "/", "/a", "/b" come out as
	// "/a", "/b", "/".
	std::stable_sort(found.begin(), found.end(), [](const QNetworkCookie& a, const QNetworkCookie& b) {
		return effectivePath(a.path()).size() > effectivePath(b.path()).size();
	});
	return found;
}

QString CookieMirror::cookieText(const QUrl& address, const QDateTime& now) const
{
	QStringList pairs;
	for (const QNetworkCookie& cookie : cookiesFor(address, now)) {
		pairs.append(QString::fromUtf8(cookie.name()) + QLatin1Char('=') + QString::fromUtf8(cookie.value()));
	}
	return pairs.join(QLatin1String("; "));
}
