// The browser pane: its pure rules (cookie matching, cookie text, which
// addresses window.external follows) on any platform, and the real pane on
// an X server (run under xvfb-run; skipped on the offscreen platform, where
// Qt WebEngine has no GL) against pages of a loopback HTTP server.

#include "ScreenContrast.h"

#include "ClientFunctions.h"
#include "browser/BrowserProfile.h"
#include "browser/CookieMirror.h"
#include "browser/CookieText.h"
#include "browser/WebAxPage.h"
#include "browser/WebAxWidget.h"
#include "shared/resources/ClientResources.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QNetworkCookie>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/types.h>

#include <functional>
#include <memory>

namespace {

// ---------------------------------------------------------------------------
// Cookie matching

QNetworkCookie makeCookie(const char* name, const QString& domain, const QString& path = QStringLiteral("/"))
{
	// The fixed value "v" is what the cookie text of these tests expects, unless a test sets its
	// own.
	QNetworkCookie cookie(name, "v");
	cookie.setDomain(domain);
	cookie.setPath(path);
	return cookie;
}

QStringList names(const QList<QNetworkCookie>& cookies)
{
	// Keeps the order of the look-up, so comparing the lists also checks which cookie comes first.
	QStringList list;
	for (const QNetworkCookie& cookie : cookies) {
		list.append(QString::fromUtf8(cookie.name()));
	}
	return list;
}

class CookieMirrorLookup : public ::testing::Test {
protected:
	// Puts in six cookies of one site. A leading dot lets a cookie reach the subdomains as well,
	// and without it just the host itself. The expiry dates are set against now: one second past
	// for "expired", an hour ahead for "lasting". The order of insertion is the order expected
	// among cookies whose paths are equally long.
	void SetUp() override
	{
		mirror.insert(makeCookie("hostonly", QStringLiteral("example.com")));
		mirror.insert(makeCookie("domain", QStringLiteral(".example.com")));
		mirror.insert(makeCookie("docs", QStringLiteral("example.com"), QStringLiteral("/docs")));
		QNetworkCookie secure = makeCookie("secure", QStringLiteral("example.com"));
		secure.setSecure(true);
		mirror.insert(secure);
		QNetworkCookie expired = makeCookie("expired", QStringLiteral("example.com"));
		expired.setExpirationDate(now.addSecs(-1));
		mirror.insert(expired);
		QNetworkCookie lasting = makeCookie("lasting", QStringLiteral("example.com"));
		lasting.setExpirationDate(now.addSecs(3600));
		mirror.insert(lasting);
	}

	QStringList lookUp(const char* address) const
	{
		return names(mirror.cookiesFor(QUrl(QString::fromLatin1(address)), now));
	}

	// A fixed time handed to each look-up, so that expiry does not depend on when the test runs.
	const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
	CookieMirror mirror;
};

TEST_F(CookieMirrorLookup, AppliesDomainPathSecureAndExpiry)
{
	// A cookie path matches whole segments: "/docs" covers "/docs" and "/docs/page.html" but not
	// "/docsx" or "/doc". Hosts are compared without regard to case, and a suffix counts only at a
	// dot, so "notexample.com" gets nothing. "secure" appears for https alone, and "expired" in no
	// row.
	const struct {
		const char* address;
		QStringList expected;
	} cases[] = {
		{"http://example.com/", {"hostonly", "domain", "lasting"}},
		{"http://EXAMPLE.com/", {"hostonly", "domain", "lasting"}},
		{"http://example.com", {"hostonly", "domain", "lasting"}},
		{"http://www.example.com/", {"domain"}},
		{"http://deep.www.example.com/x", {"domain"}},
		{"http://notexample.com/", {}},
		{"http://example.com.evil.net/", {}},
		// Longer paths first.
		{"http://example.com/docs", {"docs", "hostonly", "domain", "lasting"}},
		{"http://example.com/docs/page.html", {"docs", "hostonly", "domain", "lasting"}},
		{"http://example.com/docsx", {"hostonly", "domain", "lasting"}},
		{"http://example.com/doc", {"hostonly", "domain", "lasting"}},
		{"https://example.com/", {"hostonly", "domain", "secure", "lasting"}},
		{"ftp://example.com/", {}},
		{"about:blank", {}},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(lookUp(c.address), c.expected) << c.address;
	}
}

TEST_F(CookieMirrorLookup, ExpiresAtItsDate)
{
	QNetworkCookie soon = makeCookie("soon", QStringLiteral("other.org"));
	soon.setExpirationDate(now.addSecs(10));
	mirror.insert(soon);
	const QUrl address(QStringLiteral("http://other.org/"));
	EXPECT_EQ(names(mirror.cookiesFor(address, now.addSecs(9))), QStringList{"soon"});
	// The date itself is already too late: set for ten seconds ahead, the cookie is there at 9 and
	// gone at 10.
	EXPECT_TRUE(mirror.cookiesFor(address, now.addSecs(10)).isEmpty());
}

TEST_F(CookieMirrorLookup, SameNameDomainAndPathReplacesOthersAdd)
{
	// The domain is written in capitals on purpose: identity ignores its case, so this replaces
	// the cookie from SetUp instead of adding one.
	QNetworkCookie replaced = makeCookie("hostonly", QStringLiteral("EXAMPLE.COM"));
	replaced.setValue("new");
	mirror.insert(replaced);
	mirror.insert(makeCookie("hostonly", QStringLiteral("example.com"), QStringLiteral("/docs")));
	// Six from SetUp, where the expired one still counts, none more for the replacement, and one
	// for the same name under "/docs", which is a cookie of its own.
	EXPECT_EQ(mirror.size(), 7);
	// The replaced cookie is still expected in first place, with its new value.
	EXPECT_EQ(mirror.cookieText(QUrl(QStringLiteral("http://example.com/")), now),
		QStringLiteral("hostonly=new; domain=v; lasting=v"));

	mirror.remove(makeCookie("domain", QStringLiteral(".example.com")));
	mirror.remove(makeCookie("domain", QStringLiteral("example.com"))); // another identity: nothing
	// A subdomain got only the dotted cookie, so after its removal nothing is left. The second
	// removal, without the dot, took nothing away, which the size of 6 confirms.
	EXPECT_EQ(lookUp("http://www.example.com/"), QStringList{});
	EXPECT_EQ(mirror.size(), 6);
}

TEST(CookieMirrorText, JoinsPairsAndKeepsValuesWhole)
{
	CookieMirror mirror;
	const QDateTime now = QDateTime::currentDateTimeUtc();
	const QUrl address(QStringLiteral("http://127.0.0.1/client/cplayer.html"));
	EXPECT_EQ(mirror.cookieText(address, now), QString());
	// No path is set on these two cookies, and they must match the address all the same.
	QNetworkCookie session("sessionid", "a=b==");
	session.setDomain(QStringLiteral("127.0.0.1"));
	mirror.insert(session);
	QNetworkCookie user("userid", "42");
	user.setDomain(QStringLiteral("127.0.0.1"));
	mirror.insert(user);
	EXPECT_EQ(mirror.cookieText(address, now), QStringLiteral("sessionid=a=b==; userid=42"));
}

// ---------------------------------------------------------------------------
// Cookie text

TEST(CookieValues, ReadsNamesAndValuesAfterTheFirstEquals)
{
	using Values = QHash<QString, QString>;
	// Each piece between semicolons is cut at its first equals sign, so "sessionid=a=b==" keeps
	// "a=b==" as its value. A piece without one is dropped, as "flag" is, while "isvip=" stays
	// with an empty value. Outer spaces go, the later of two equal names wins, and names keep
	// their case.
	const struct {
		const char* text;
		Values expected;
	} cases[] = {
		{"userid=1; sessionid=a=b==; isvip=0", {{"userid", "1"}, {"sessionid", "a=b=="}, {"isvip", "0"}}},
		{" name = some value ;", {{"name", "some value"}}},
		{"flag; userid=7", {{"userid", "7"}}},
		{"a=1; a=2", {{"a", "2"}}},
		{"isvip=", {{"isvip", ""}}},
		{"UserId=1", {{"UserId", "1"}}},
		{";;", {}},
		{"", {}},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(cookieValues(QString::fromLatin1(c.text)), c.expected) << c.text;
	}
}

// ---------------------------------------------------------------------------
// Addresses window.external follows

TEST(WebAxAddress, FollowsOnlyHttpHttpsAndAboutBlank)
{
	const struct {
		const char* address;
		bool followed;
	} cases[] = {
		{"http://127.0.0.1:8080/client/cplayer.html?uvs=1_0_s", true},
		{"https://example.com/", true},
		{"HTTPS://example.com/", true},
		{"about:blank", true},
		{"about:config", false},
		{"http:///nohost", false},
		{"file:///etc/passwd", false},
		{"javascript:alert(1)", false},
		{"data:text/html,<b>x</b>", false},
		{"ed2k://|file|a.avi|1|0123456789ABCDEF0123456789ABCDEF|/", false},
		{"qrc:/x", false},
		{"/relative/path", false},
		{"", false},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(WebAxWidget::followsAddress(QUrl(QString::fromLatin1(c.address))), c.followed) << c.address;
	}
}

TEST(WebAxAddress, PopUpsOpenOnlyHttpAndHttpsInTheDesktopsBrowser)
{
	// Stricter than the rule for the pane's own addresses: about:blank is followed there but not
	// handed to the desktop here.
	const struct {
		const char* address;
		bool opens;
	} cases[] = {
		{"http://127.0.0.1:8080/page.html", true},
		{"https://example.com/?a=1", true},
		{"HTTP://example.com/", true},
		{"http:///nohost", false},
		{"about:blank", false},
		{"file:///etc/passwd", false},
		{"ftp://example.com/x", false},
		{"mailto:a@example.com", false},
		{"javascript:alert(1)", false},
		{"ed2k://|file|a.avi|1|0123456789ABCDEF0123456789ABCDEF|/", false},
		{"", false},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(WebAxPage::opensInDesktopBrowser(QUrl(QString::fromLatin1(c.address))), c.opens) << c.address;
	}
}

// ---------------------------------------------------------------------------
// The real pane

// Catches what the program hands to the desktop: nothing real opens.
class UrlCatcher : public QObject {
	Q_OBJECT
public:
	// A URL handler holds for the whole process and is called by its name, so open() has to be a
	// slot. The destructor gives the same schemes back, otherwise later tests would still be cut
	// off from the usual handling.
	explicit UrlCatcher(const QStringList& schemes) : m_schemes(schemes)
	{
		for (const QString& scheme : m_schemes) {
			QDesktopServices::setUrlHandler(scheme, this, "open");
		}
	}
	~UrlCatcher() override
	{
		for (const QString& scheme : m_schemes) {
			QDesktopServices::unsetUrlHandler(scheme);
		}
	}
	QList<QUrl> opened;
public slots:
	void open(const QUrl& url) { opened << url; }

private:
	QStringList m_schemes;
};

// Serves fixed pages on 127.0.0.1 and records what was asked. "{base}" in a
// page stands for the server's own address.
class PageServer : public QObject {
public:
	struct Page {
		QByteArray body;
		QList<QByteArray> headers; // extra header lines, e.g. "Set-Cookie: a=1"
	};
	struct Request {
		QString target; // path and query
		QByteArray cookie;
	};

	// With port 0 the system picks a free port. The address is therefore known only at run time,
	// which is why pages write "{base}". A failed listen is not reported here; SetUp asks
	// listening().
	PageServer()
	{
		server.listen(QHostAddress::LocalHost, 0);
		connect(&server, &QTcpServer::newConnection, this, &PageServer::accept);
	}

	bool listening() const { return server.isListening(); }
	QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
	QString url(const QString& path) const { return base() + path; }

	// The path carries no query: read() cuts that off before it looks the page up, so
	// "/client/chome.html" also answers "?clientAction=init". Setting a path again replaces its
	// page.
	void setPage(const QString& path, const QByteArray& body, QList<QByteArray> headers = {})
	{
		pages.insert(path, Page{body, std::move(headers)});
	}

	bool wasAsked(const QString& target) const { return find(target) != nullptr; }
	// Compares the whole target, query included, and gives the first request that fits, or null.
	// The pointer leads into the list of requests, so use it at once and do not keep it while more
	// requests come in.
	const Request* find(const QString& target) const
	{
		for (const Request& request : requests) {
			if (request.target == target) {
				return &request;
			}
		}
		return nullptr;
	}
	const QList<Request>& asked() const { return requests; }

private:
	void accept()
	{
		// One newConnection signal may stand for several waiting connections, so the queue is
		// emptied each time.
		while (QTcpSocket* socket = server.nextPendingConnection()) {
			connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
			connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
		}
	}

	void read(QTcpSocket* socket)
	{
		// A request can arrive in pieces. They gather here per socket until the blank line that
		// ends the header; until then the function returns and waits for the next readyRead.
		QByteArray& buffer = buffers[socket];
		buffer += socket->readAll();
		const int end = buffer.indexOf("\r\n\r\n");
		if (end < 0) {
			// Bounds what a peer can pile up without ever finishing its header.
			if (buffer.size() > 65536) {
				socket->abort();
			}
			return;
		}
		const QList<QByteArray> lines = buffer.left(end).split('\n');
		// From here on the reference "buffer" is dead and must not be used. The lines taken from
		// it are copies and stay good.
		buffers.remove(socket);
		// "GET /read.html HTTP/1.1" splits into three, with the target at index 1. value() gives
		// an empty array where a part is missing, so a broken request line ends in the 404 reply
		// instead of an index out of range.
		const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
		Request request{QString::fromLatin1(requestLine.value(1)), QByteArray()};
		for (const QByteArray& line : lines.mid(1)) {
			if (line.toLower().startsWith("cookie:")) {
				// 7 is the length of "cookie:". The line ends in a carriage return, since the
				// header was split at the line feed, and trimmed() takes that off too.
				request.cookie = line.mid(7).trimmed();
			}
		}
		requests.append(request);
		const QString path = request.target.section(QLatin1Char('?'), 0, 0);
		QByteArray reply;
		const auto page = pages.constFind(path);
		if (page == pages.constEnd()) {
			reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
		} else {
			QByteArray body = page->body;
			// Has to come before the length is taken: the real address is longer than "{base}",
			// and a Content-Length that is too small would cut the page short.
			body.replace("{base}", base().toLatin1());
			// Without no-store the engine could answer from its cache, and the recorded requests
			// would no longer show what a pane loaded.
			reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n";
			for (const QByteArray& header : page->headers) {
				reply += header + "\r\n";
			}
			reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
		}
		socket->write(reply);
		// Closes only after the reply has been written out. One connection carries one request, so
		// nothing behind the header needs to be kept.
		socket->disconnectFromHost();
	}

	QTcpServer server;
	QHash<QString, Page> pages;
	QHash<QTcpSocket*, QByteArray> buffers;
	QList<Request> requests;
};

constexpr int waitLimitMs = 30000;

// A browser pane on the X server, with its loads counted.
class X11WebAxWidget : public ::testing::Test {
protected:
	// Runs once, ahead of the first pane, because the profile takes its folder from the
	// environment when it is made. If a profile exists already, the variable is left alone and
	// dataHome stays null, which tells TearDownTestSuite() that there is nothing to restore.
	static void SetUpTestSuite()
	{
		if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
			return;
		}
		// The shared profile keeps its data under $XDG_DATA_HOME: a
		// temporary one unless another suite already made the profile.
		if (!BrowserProfile::existing()) {
			dataHome = new QTemporaryDir;
			savedDataHome = qgetenv("XDG_DATA_HOME");
			hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
			qputenv("XDG_DATA_HOME", dataHome->path().toUtf8());
		}
	}

	static void TearDownTestSuite()
	{
		if (dataHome) {
			if (hadDataHome) {
				qputenv("XDG_DATA_HOME", savedDataHome);
			} else {
				qunsetenv("XDG_DATA_HOME");
			}
		}
	}

	// A skip in SetUp also keeps the test's body from running. The loopback server is set as the
	// cloud play address, so that cookies from its pages count as cloud play's in the tests on
	// DocumentComplete.
	void SetUp() override
	{
		if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
			GTEST_SKIP() << "Qt WebEngine needs an X server with GL (runs under xvfb-run)";
		}
		ASSERT_TRUE(server.listening());
		platform::ServiceSettings settings = platform::ServiceSettings::Defaults();
		settings.CloudPlayUrl = server.base().toStdString();
		BrowserProfile::setServiceSettings(settings);
	}

	// Ends the panes while the server and the rest of the fixture are still there.
	void TearDown() override { panes.clear(); }

	// The external name is set before any page loads. The reference stays good when more panes are
	// added, since the vector moves only the owning pointers; it ends with panes.clear().
	WebAxWidget& newPane(const QString& externalName = QString())
	{
		panes.push_back(std::make_unique<WebAxWidget>());
		WebAxWidget& pane = *panes.back();
		if (!externalName.isEmpty()) {
			pane.setExternalName(externalName);
		}
		pane.resize(400, 300);
		pane.show();
		return pane;
	}

	// The widget that takes the pane's mouse and keys, as the user's do.
	static QWidget* inputOf(WebAxWidget& pane)
	{
		// The web view hands its focus to an inner widget, and events sent to the view itself
		// would not get to the page. Without such a widget the view has to do.
		return pane.view()->focusProxy() ? pane.view()->focusProxy() : pane.view();
	}

	// Navigates and waits for the main frame to finish that load.
	bool load(WebAxWidget& pane, const QString& address)
	{
		// The spy is there before the navigation starts, so a quick load cannot finish unseen. The
		// signal's argument is not read: a load that failed also counts as finished.
		QSignalSpy finished(pane.view()->page(), &QWebEnginePage::loadFinished);
		pane.navigate(address);
		return finished.wait(waitLimitMs) || finished.count() > 0;
	}

	// The value of a main-world expression of the pane's page.
	static QVariant evaluate(WebAxWidget& pane, const QString& script)
	{
		// The result comes later through the callback, so the loop has to turn until it is in. On
		// a timeout the caller gets an invalid value, which reads as false, 0 or an empty string.
		bool done = false;
		QVariant value;
		pane.view()->page()->runJavaScript(script, [&](const QVariant& result) {
			value = result;
			done = true;
		});
		return waitFor([&] { return done; }) ? value : QVariant();
	}

	// Runs the event loop until condition holds, at most waitLimitMs. (The
	// engine's work needs a running loop; QTest::qWaitFor sleeps between
	// its rounds and makes every load take seconds.)
	static bool waitFor(const std::function<bool()>& condition)
	{
		QElapsedTimer clock;
		clock.start();
		// The condition is asked before the clock, so one that holds already returns at once, even
		// with the time used up. A condition may call evaluate(), which waits here again inside
		// the outer wait.
		while (!condition()) {
			if (clock.hasExpired(waitLimitMs)) {
				return false;
			}
			QEventLoop loop;
			QTimer::singleShot(10, &loop, &QEventLoop::quit);
			loop.exec();
		}
		return true;
	}

	static QTemporaryDir* dataHome;
	static QByteArray savedDataHome;
	static bool hadDataHome;

	PageServer server;
	std::vector<std::unique_ptr<WebAxWidget>> panes;
};

QTemporaryDir* X11WebAxWidget::dataHome = nullptr;
QByteArray X11WebAxWidget::savedDataHome;
bool X11WebAxWidget::hadDataHome = false;

TEST_F(X11WebAxWidget, HomePageCookiesAreReadSynchronously)
{
	server.setPage(QStringLiteral("/client/chome.html"), "<html><body>home</body></html>",
		{"Set-Cookie: userid=1001; Path=/", "Set-Cookie: sessionid=s3ss=ion==; Path=/client",
			"Set-Cookie: isvip=0; Max-Age=3600", "Set-Cookie: elsewhere=1; Path=/elsewhere"});
	server.setPage(QStringLiteral("/client/cplayer.html"), "<html><body>player</body></html>");
	WebAxWidget& pane = newPane();
	// The profile is the process's: start without the cookies of earlier tests.
	BrowserProfile::instance().profile()->cookieStore()->deleteAllCookies();
	// The deletion runs in the engine and is reported back later. Going on at once could count old
	// cookies as those of the page loaded below.
	ASSERT_TRUE(waitFor([&] { return WebAxWidget::urlCookies(server.base() + "/client/").isEmpty(); }));
	QSignalSpy completed(&pane, &WebAxWidget::DocumentComplete);

	ASSERT_TRUE(load(pane, server.url(QStringLiteral("/client/chome.html?clientAction=init"))));
	const QString player = server.url(QStringLiteral("/client/cplayer.html"));
	QHash<QString, QString> values;
	ASSERT_TRUE(waitFor([&] {
		values = cookieValues(WebAxWidget::urlCookies(player));
		// Three is the full number for this address: "elsewhere" is set for another path and must
		// not match. The cookies are reported apart from the load, so they may still be on their
		// way when it has finished.
		return values.size() >= 3;
	})) << WebAxWidget::urlCookies(player).toStdString();
	EXPECT_EQ(values.value("userid"), "1001");
	EXPECT_EQ(values.value("sessionid"), "s3ss=ion==");
	EXPECT_EQ(values.value("isvip"), "0");
	EXPECT_FALSE(values.contains("elsewhere"));
	EXPECT_TRUE(cookieValues(WebAxWidget::urlCookies(server.url(QStringLiteral("/elsewhere/x")))).contains("elsewhere"));
	// "sessionid" was set for "/client", so the root must not get it. The pair of checks shows
	// that the look-up goes by path and does not return whatever the host has stored.
	EXPECT_FALSE(cookieValues(WebAxWidget::urlCookies(server.url(QStringLiteral("/")))).contains("sessionid"));
	EXPECT_GE(completed.count(), 1);

	// The look-up's values make the next address, as the playback window does.
	const QString query = QStringLiteral("/client/cplayer.html?uvs=%1_%2_%3")
				      .arg(values.value("userid"), values.value("isvip"), values.value("sessionid"));
	ASSERT_TRUE(load(pane, server.url(query)));
	// The look-up reads a copy of the cookies; this request shows that the engine itself sends the
	// value, with its equals signs whole.
	const PageServer::Request* request = server.find(query);
	ASSERT_NE(request, nullptr);
	EXPECT_TRUE(request->cookie.contains("sessionid=s3ss=ion=="));
}

TEST_F(X11WebAxWidget, CloudPlayCookieSetInAFrameCountsAsDocumentComplete)
{
	server.setPage(QStringLiteral("/outer.html"), "<html><body><iframe src=\"/inner.html\"></iframe></body></html>");
	server.setPage(QStringLiteral("/inner.html"), "<html><body>login</body></html>");
	WebAxWidget& pane = newPane();
	ASSERT_TRUE(load(pane, server.url(QStringLiteral("/outer.html"))));
	// Made after the load, so that it counts only what the cookie brings about.
	QSignalSpy completed(&pane, &WebAxWidget::DocumentComplete);

	// The frame comes from the same server, so the outer page's script may set its cookie. No
	// document loads here, which leaves the cookie as the one possible cause of the signal.
	evaluate(pane, QStringLiteral("frames[0].document.cookie = 'framelogin=1; max-age=600'; 1"));
	EXPECT_TRUE(waitFor([&] { return completed.count() > 0; }));
	EXPECT_TRUE(WebAxWidget::urlCookies(server.base() + "/").contains("framelogin=1"));

	// A cookie of another host is no document.
	platform::ServiceSettings settings = BrowserProfile::serviceSettings();
	// The cookie below comes from the same server as before; only the configured host differs now.
	settings.CloudPlayUrl = "http://cloud.invalid";
	BrowserProfile::setServiceSettings(settings);
	completed.clear();
	evaluate(pane, QStringLiteral("frames[0].document.cookie = 'other=1; max-age=600'; 1"));
	// Waiting until the cookie can be looked up shows that it was processed, so the zero below
	// does not just mean that the check came too early.
	ASSERT_TRUE(waitFor([&] { return WebAxWidget::urlCookies(server.base() + "/").contains("other=1"); }));
	EXPECT_EQ(completed.count(), 0);
}

TEST_F(X11WebAxWidget, ExternalCallTable)
{
	// The page tries each call while it loads and notes whether it threw. A good call takes
	// exactly three arguments, the last a plain string: two, four, a number or a String object
	// throw. An empty, file or javascript address is accepted by the call but leads nowhere.
	server.setPage(QStringLiteral("/calls.html"), R"HTML(<!doctype html><html><head><script>
var results = {};
function attempt(label, call) {
	try { call(); results[label] = 'ok'; } catch (e) { results[label] = 'threw'; }
}
var ext = window.external;
attempt('two', function () { ext.openVodClientWindow('a', 'b'); });
attempt('number', function () { ext.openVodClientWindow('a', 'b', 5); });
attempt('stringObject', function () { ext.openVodClientWindow('a', 'b', new String('{base}/object')); });
attempt('four', function () { ext.openVodClientWindow('a', 'b', '{base}/four', 'd'); });
attempt('empty', function () { ext.openVodClientWindow('a', 'b', ''); });
attempt('file', function () { ext.openVodClientWindow('a', 'b', 'file:///etc/hostname'); });
attempt('javascript', function () { ext.openVodClientWindow('a', 'b', 'javascript:document.title="ran"'); });
results.wrongCase = typeof ext.openvodclientwindow;
results.names = Object.keys(ext).join(',');
results.transport = typeof window.qt;
</script></head><body><iframe src="/frame.html"></iframe></body></html>)HTML");
	server.setPage(QStringLiteral("/frame.html"), R"HTML(<html><body><script>
try { window.external.openVodClientWindow('a', 'b', '{base}/fromframe'); parent.results.frame = 'ok'; }
catch (e) { parent.results.frame = 'threw'; }
</script></body></html>)HTML");
	server.setPage(QStringLiteral("/target.html"), "<html><body>target</body></html>");
	WebAxWidget& pane = newPane(QStringLiteral("openVodClientWindow"));
	QList<QUrl> addresses;
	QObject::connect(pane.view()->page(), &QWebEnginePage::urlChanged, [&](const QUrl& url) { addresses.append(url); });

	ASSERT_TRUE(load(pane, server.url(QStringLiteral("/calls.html"))));
	const QJsonObject results =
		QJsonDocument::fromJson(evaluate(pane, QStringLiteral("JSON.stringify(results)")).toString().toUtf8()).object();
	// "ok" says no more than that the call did not throw; whether an address was followed is
	// checked below. The frame has no working call of its own, the name is matched with its case,
	// and the object used for transport is hidden from the page.
	const struct {
		const char* label;
		const char* expected;
	} cases[] = {
		{"two", "threw"}, {"number", "threw"}, {"stringObject", "threw"}, {"four", "threw"},
		{"empty", "ok"}, {"file", "ok"}, {"javascript", "ok"}, {"wrongCase", "undefined"},
		{"names", "openVodClientWindow"}, {"frame", "threw"}, {"transport", "undefined"},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(results.value(QLatin1String(c.label)).toString(), QLatin1String(c.expected)) << c.label;
	}

	// A good call moves this pane; the refused ones went nowhere before it.
	evaluate(pane, QStringLiteral("window.external.openVodClientWindow(1, 2, '%1'); 1").arg(server.url("/target.html")));
	ASSERT_TRUE(waitFor([&] { return pane.view()->url() == QUrl(server.url("/target.html")); }));
	ASSERT_TRUE(waitFor([&] { return server.wasAsked("/target.html"); }));
	for (const QUrl& url : addresses) {
		// Had the file or javascript address been followed, its scheme would show up among the
		// recorded ones.
		EXPECT_TRUE(url.scheme() == QLatin1String("http")) << url.toString().toStdString();
	}
	for (const char* never : {"/fromframe", "/object", "/four"}) {
		EXPECT_FALSE(server.wasAsked(QLatin1String(never))) << never;
	}
}

// A renderer that dies (here: killed) leaves the pane with its message and
// no more finished documents; the next load takes a fresh page, whose
// window.external works again.
TEST_F(X11WebAxWidget, ARendererThatEndsLeavesTheMessageAndTheNextLoadRunsInAFreshPage)
{
	server.setPage(QStringLiteral("/first.html"), "<html><body>first</body></html>");
	server.setPage(QStringLiteral("/again.html"), R"HTML(<html><body><script>
		window.addEventListener('load', function () { window.external.openVodClientWindow('a', 'b', location.origin + '/after.html'); });
		</script></body></html>)HTML");
	server.setPage(QStringLiteral("/after.html"), "<html><body>after</body></html>");
	WebAxWidget& pane = newPane(QStringLiteral("openVodClientWindow"));
	ASSERT_TRUE(load(pane, server.url(QStringLiteral("/first.html"))));
	QWebEnginePage* const first = pane.view()->page();
	const qint64 renderer = first->renderProcessPid();
	// Guards the kill(): with 0 as the process id the signal would go to the whole process group,
	// this test included.
	ASSERT_GT(renderer, 0);
	QSignalSpy completed(&pane, &WebAxWidget::DocumentComplete);

	ASSERT_EQ(kill(pid_t(renderer), SIGKILL), 0);
	// The end of the process is reported through the event loop, so it is not known yet when
	// kill() returns.
	ASSERT_TRUE(waitFor([&] { return pane.rendererGone(); }));
	auto* message = pane.findChild<QLabel*>(QStringLiteral("rendererGoneLabel"));
	ASSERT_NE(message, nullptr);
	EXPECT_TRUE(message->isVisible());
	EXPECT_EQ(message->text(), WebAxWidget::rendererGoneText());
	EXPECT_FALSE(pane.view()->isVisible());
	// The dead page finishes nothing that would make a window load on.
	QTest::qWait(500);
	EXPECT_EQ(completed.count(), 0);

	pane.navigate(server.url(QStringLiteral("/again.html")));
	EXPECT_FALSE(pane.rendererGone());
	// Checked without a wait: navigate() itself has to swap the page, show the view and hide the
	// message. The old pointer serves only for comparing addresses here.
	EXPECT_NE(pane.view()->page(), first);
	EXPECT_TRUE(pane.view()->isVisible());
	EXPECT_FALSE(message->isVisible());
	// This page is asked for only by a window.external call made from the fresh page, so the
	// request proves that the call was set up again there.
	EXPECT_TRUE(waitFor([&] { return server.wasAsked(QStringLiteral("/after.html")); }));
	EXPECT_TRUE(waitFor([&] { return pane.view()->url() == QUrl(server.url(QStringLiteral("/after.html"))); }));
	EXPECT_TRUE(waitFor([&] { return completed.count() > 0; }));
	EXPECT_GT(pane.view()->page()->renderProcessPid(), 0);
}

// The message of an ended renderer is the program's own: it reads in every
// skin, whatever colour the skin gives all labels, as the X server shows it.
TEST_F(X11WebAxWidget, TheMessageOfAnEndedRendererReadsInEverySkin)
{
	initClientResources();
	server.setPage(QStringLiteral("/first.html"), "<html><body>first</body></html>");
	WebAxWidget& pane = newPane();
	// The screenshot below takes the screen from its corner at (0, 0), so the pane has to sit
	// there.
	pane.move(0, 0);
	ASSERT_TRUE(load(pane, server.url(QStringLiteral("/first.html"))));
	const qint64 renderer = pane.view()->page()->renderProcessPid();
	ASSERT_GT(renderer, 0);
	ASSERT_EQ(kill(pid_t(renderer), SIGKILL), 0);
	ASSERT_TRUE(waitFor([&] { return pane.rendererGone(); }));
	auto* message = pane.findChild<QLabel*>(QStringLiteral("rendererGoneLabel"));
	ASSERT_NE(message, nullptr);
	ASSERT_TRUE(message->isVisible());

	// The style sheet belongs to the whole application. A destructor takes it back even when a
	// failed assertion leaves the test early.
	struct PlainStyle {
		~PlainStyle() { qApp->setStyleSheet(QString()); }
	} plainAfterwards;
	for (int skin = 0; skin < 15; ++skin) {
		SCOPED_TRACE("skin " + std::to_string(skin));
		loadStyleSheet(QStringLiteral(":/Skin/%1.qss").arg(skin));
		// The new colours reach the server after a round of events.
		QTest::qWait(100);
		// Declared outside the condition, so that a failed wait can describe the last measurement.
		screencontrast::TextOnScreen text;
		EXPECT_TRUE(waitFor([&] {
			text = screencontrast::measure(screencontrast::labelTextOnScreen(*message));
			// Both parts are needed: the ratio alone could come from a few stray pixels, and at
			// least 20 readable ones show that there is text.
			return text.ratio >= screencontrast::kReadable && text.readablePixels >= 20;
		})) << screencontrast::describe(text);
		if (skin == 0 || skin == 12) {
			const QString folder = QStringLiteral(QUILL_BINARY_DIR "/screenshots");
			ASSERT_TRUE(QDir().mkpath(folder));
			// Window 0 is the screen itself, so the picture holds what the X server shows and not
			// what the widget would paint.
			EXPECT_TRUE(pane.screen()
							->grabWindow(0, 0, 0, pane.width(), pane.height())
							.save(folder + QStringLiteral("/renderer-gone-skin-%1.png").arg(skin)));
		}
	}
}

TEST_F(X11WebAxWidget, CallsBeforeTheChannelIsReadyAreKept)
{
	server.setPage(QStringLiteral("/early.html"),
		"<html><head><script>window.external.go(0, 0, '{base}/late.html');</script></head></html>");
	server.setPage(QStringLiteral("/late.html"), "<html><body>late</body></html>");
	WebAxWidget& pane = newPane(QStringLiteral("go"));
	// The call sits in the head of the page and runs before the document is parsed to its end. The
	// request for the second page is what shows that it was kept.
	pane.navigate(server.url(QStringLiteral("/early.html")));
	EXPECT_TRUE(waitFor([&] { return server.wasAsked(QStringLiteral("/late.html")); }));
}

// The windows load their first page while the pane is still hidden and a
// child, then make it a tool window and show it.
TEST_F(X11WebAxWidget, CallsOfAPaneLoadedWhileHiddenAreKept)
{
	server.setPage(QStringLiteral("/early.html"),
		"<html><head><script>window.external.go(0, 0, '{base}/late.html');</script></head></html>");
	server.setPage(QStringLiteral("/late.html"), "<html><body>late</body></html>");
	QWidget window;
	window.resize(400, 300);
	auto* pane = new WebAxWidget(&window);
	pane->setExternalName(QStringLiteral("go"));
	pane->navigate(server.url(QStringLiteral("/early.html")));
	// Turns the child into a window of its own while its page is loading, which also hides it
	// until show(). A call made in the meantime must outlast this change.
	pane->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
	window.show();
	pane->show();
	EXPECT_TRUE(waitFor([&] { return server.wasAsked(QStringLiteral("/late.html")); }));
}

TEST_F(X11WebAxWidget, ScriptDialogsShowNothingAndNoNameAnswersNothing)
{
	server.setPage(QStringLiteral("/dialogs.html"), R"HTML(<html><body><script>
alert('hello');
var answer = confirm('sure?');
var typed = prompt('name?', 'x');
document.title = 'after:' + answer + ':' + typed;
</script></body></html>)HTML");
	WebAxWidget& pane = newPane();
	ASSERT_TRUE(load(pane, server.url(QStringLiteral("/dialogs.html"))));
	// The title is set after the three dialogs, so it shows that none of them held the script up.
	// It also carries their answers: false for confirm and null for prompt, as if both had been
	// cancelled.
	EXPECT_EQ(pane.view()->title(), QStringLiteral("after:false:null"));
	EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
	for (QWidget* widget : QApplication::topLevelWidgets()) {
		EXPECT_FALSE(widget->isVisible() && qobject_cast<QDialog*>(widget)) << widget->metaObject()->className();
	}
	EXPECT_EQ(evaluate(pane, QStringLiteral("Object.keys(window.external).length")).toInt(), 0);
	EXPECT_EQ(evaluate(pane, QStringLiteral("typeof window.external.openVodClientWindow")).toString(),
		QStringLiteral("undefined"));
}

TEST_F(X11WebAxWidget, APageCannotKeepThePaneFromLeaving)
{
	server.setPage(QStringLiteral("/stay.html"), R"HTML(<html><body style="height:100%"><script>
window.addEventListener('beforeunload', function (e) { e.preventDefault(); e.returnValue = 'stay'; return 'stay'; });
var clicked = false;
document.addEventListener('mousedown', function () { clicked = true; });
</script></body></html>)HTML");
	server.setPage(QStringLiteral("/left.html"), "<html><body>left</body></html>");
	WebAxWidget& pane = newPane();
	ASSERT_TRUE(load(pane, server.url(QStringLiteral("/stay.html"))));
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane, waitLimitMs));
	// The leave-page question is only asked once the user touched the page.
	QWidget* target = inputOf(pane);
	QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
	// Waits until the page has seen the click. Leaving sooner would pass without the question ever
	// having been possible.
	ASSERT_TRUE(waitFor([&] { return evaluate(pane, QStringLiteral("clicked")).toBool(); }));

	pane.navigate(server.url(QStringLiteral("/left.html")));
	EXPECT_TRUE(waitFor([&] { return pane.view()->url() == QUrl(server.url("/left.html")); }));
	EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(X11WebAxWidget, CtrlNOPAreSwallowedOtherKeysReachThePage)
{
	server.setPage(QStringLiteral("/keys.html"), R"HTML(<html><body><div style="height:5000px"></div><script>
var keys = [];
document.addEventListener('keydown', function (e) { keys.push((e.ctrlKey ? 'ctrl+' : '') + e.keyCode); }, true);
var menus = 0;
document.addEventListener('contextmenu', function () { ++menus; });
</script></body></html>)HTML");
	WebAxWidget& pane = newPane();
	ASSERT_TRUE(load(pane, server.url(QStringLiteral("/keys.html"))));
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane, waitLimitMs));
	pane.activateWindow();
	pane.view()->setFocus();
	QWidget* target = inputOf(pane);

	// The key that must get through goes last. Keys arrive in order, so once Ctrl+C is recorded as
	// ctrl+67, any of the three before it (78, 79 and 80) would have been recorded too.
	for (Qt::Key key : {Qt::Key_N, Qt::Key_O, Qt::Key_P, Qt::Key_C}) {
		QTest::keyClick(target, key, Qt::ControlModifier);
	}
	QString keys;
	EXPECT_TRUE(waitFor([&] {
		keys = evaluate(pane, QStringLiteral("keys.join(' ')")).toString();
		return keys.contains(QStringLiteral("ctrl+67"));
	})) << keys.toStdString();
	for (const char* swallowed : {"ctrl+78", "ctrl+79", "ctrl+80"}) {
		EXPECT_FALSE(keys.contains(QLatin1String(swallowed))) << keys.toStdString();
	}

	// A tall page shows no scroll bar; a right click reaches the page but
	// opens no menu.
	EXPECT_EQ(evaluate(pane, QStringLiteral("window.innerWidth - document.documentElement.clientWidth")).toInt(), 0);
	QTest::mouseClick(target, Qt::RightButton, Qt::NoModifier, QPoint(30, 30));
	EXPECT_TRUE(waitFor([&] { return evaluate(pane, QStringLiteral("menus")).toInt() > 0; }));
	// One more round trip to the page turns the event loop, which gives a menu the time to come up
	// before the check.
	evaluate(pane, QStringLiteral("1"));
	EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(X11WebAxWidget, FullScreenIsGrantedAndLeftByEscOrByThePage)
{
	server.setPage(QStringLiteral("/player.html"), R"HTML(<html><body style="margin:0">
<button style="position:absolute;left:0;top:0;width:300px;height:200px"
	onclick="document.documentElement.requestFullscreen()">full screen</button></body></html>)HTML");
	WebAxWidget& pane = newPane();
	pane.move(40, 30);
	ASSERT_TRUE(load(pane, server.url(QStringLiteral("/player.html"))));
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane, waitLimitMs));
	const QRect before = pane.geometry();
	QWidget* target = inputOf(pane);
	// The page and the widget each have a full screen state of their own. The waits ask for both,
	// since one could change without the other.
	const auto pageInFullScreen = [&] {
		return evaluate(pane, QStringLiteral("document.fullscreenElement !== null")).toBool();
	};
	// A real click is needed, because the engine grants full screen to a script only after a
	// user's action.
	const auto enterFullScreen = [&] {
		QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
		return waitFor([&] { return pane.isFullScreen() && pageInFullScreen(); });
	};

	ASSERT_TRUE(enterFullScreen());
	QTest::keyClick(target, Qt::Key_Escape);
	EXPECT_TRUE(waitFor([&] { return !pane.isFullScreen() && !pageInFullScreen(); }));
	EXPECT_EQ(pane.geometry(), before);

	// Entering a second time also shows that leaving by Esc put both sides back in order.
	ASSERT_TRUE(enterFullScreen());
	evaluate(pane, QStringLiteral("document.exitFullscreen(); 1"));
	EXPECT_TRUE(waitFor([&] { return !pane.isFullScreen() && !pageInFullScreen(); }));
	EXPECT_EQ(pane.geometry(), before);
	EXPECT_TRUE(pane.isVisible());
}

// Each row is one way to open a pop-up, clicked in turn. The refused ones
// come first: once the first web address arrived, they would have too.
TEST_F(X11WebAxWidget, PopUpsOpenWebAddressesInTheDesktopsBrowserAndNothingElse)
{
	// Seven rows of 40 pixels. The first four hold addresses that are refused, the fifth is a
	// plain link to a new window, the sixth opens by script, and the seventh opens an empty window
	// and gives it an address afterwards. The last script asks for a window without any click.
	server.setPage(QStringLiteral("/popups.html"), R"HTML(<html><head><style>
body { margin: 0 } .row { position: absolute; left: 0; width: 300px; height: 40px; display: block }
</style></head><body>
<a class="row" style="top:0" target="_blank" href="file:///etc/hostname">file</a>
<a class="row" style="top:40px" target="_blank" href="ftp://127.0.0.1/x">ftp</a>
<div class="row" style="top:80px" onclick="window.open('mailto:a@example.com')">mailto</div>
<div class="row" style="top:120px" onclick="window.open('javascript:void(0)')">script</div>
<a class="row" style="top:160px" target="_blank" href="{base}/tab.html">tab</a>
<div class="row" style="top:200px" onclick="window.open('https://example.invalid/open?x=1')">open</div>
<div class="row" style="top:240px" onclick="var w = window.open(''); w.location = '{base}/later.html';">later</div>
<script>window.open('{base}/unasked.html');</script>
</body></html>)HTML");
	// The refused schemes are caught as well: if one were passed on, it would turn up in the list
	// instead of opening something on the desktop.
	UrlCatcher desktop({"http", "https", "file", "ftp", "mailto", "javascript"});
	WebAxWidget& pane = newPane();
	ASSERT_TRUE(load(pane, server.url(QStringLiteral("/popups.html"))));
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane, waitLimitMs));
	QWidget* target = inputOf(pane);
	const auto clickRow = [&](int row) {
		// Aims at the middle of a row: row 5 starts at 200 pixels and is clicked at 220.
		QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20 + 40 * row));
	};

	for (int row = 0; row <= 4; ++row) {
		clickRow(row);
	}
	ASSERT_TRUE(waitFor([&] { return !desktop.opened.isEmpty(); }));
	// Comparing the whole list also proves that rows 0 to 3 and the window asked for at load added
	// nothing.
	EXPECT_EQ(desktop.opened, QList<QUrl>{QUrl(server.url(QStringLiteral("/tab.html")))});
	clickRow(5);
	ASSERT_TRUE(waitFor([&] { return desktop.opened.size() == 2; }));
	EXPECT_EQ(desktop.opened[1], QUrl(QStringLiteral("https://example.invalid/open?x=1")));
	clickRow(6);
	// The window is opened with no address, so it may be handed on only when the script has set
	// one; an empty entry would show up here.
	ASSERT_TRUE(waitFor([&] { return desktop.opened.size() == 3; }));
	EXPECT_EQ(desktop.opened[2], QUrl(server.url(QStringLiteral("/later.html"))));

	// Nothing opened inside the program, and the pane stayed on its page.
	EXPECT_EQ(pane.view()->url(), QUrl(server.url(QStringLiteral("/popups.html"))));
	// The addresses went to the desktop alone. A request to the server would mean that a pop-up
	// had been loaded inside the program.
	for (const char* never : {"/tab.html", "/later.html", "/unasked.html"}) {
		EXPECT_FALSE(server.wasAsked(QLatin1String(never))) << never;
	}
}

TEST_F(X11WebAxWidget, AFileInputShowsAFilePicker)
{
	QTemporaryDir folder;
	ASSERT_TRUE(folder.isValid());
	const QString chosen = folder.filePath(QStringLiteral("chosen.txt"));
	QFile file(chosen);
	ASSERT_TRUE(file.open(QIODevice::WriteOnly));
	file.write("hello");
	file.close();
	server.setPage(QStringLiteral("/upload.html"), R"HTML(<html><body style="margin:0">
<input id="file" type="file" style="position:absolute;left:0;top:0;width:300px;height:100px">
<script>document.getElementById('file').addEventListener('change', function (e) {
	document.title = e.target.files[0].name + ':' + e.target.files[0].size;
});</script></body></html>)HTML");
	WebAxWidget& pane = newPane();
	ASSERT_TRUE(load(pane, server.url(QStringLiteral("/upload.html"))));
	ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane, waitLimitMs));

	// The user, in Qt's own picker (a desktop's picker cannot be answered
	// here), types the file's path into its name field. (selectFile leaves
	// that field alone once it has the focus, and whether the picker's window
	// is active at the first look depends on the machine's load.)
	struct OwnDialogs {
		// The setting holds for the whole application, so the destructor takes it back on each way
		// out of the test.
		OwnDialogs() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true); }
		~OwnDialogs() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false); }
	} ownDialogs;
	bool pickerShown = false;
	QElapsedTimer pickerOpen;
	QTimer user;
	// The picker is modal and comes up at some later turn of the event loop. The timer also fires
	// inside the picker's own loop, so it can answer from there.
	QObject::connect(&user, &QTimer::timeout, [&] {
		QWidget* modal = QApplication::activeModalWidget();
		auto* picker = qobject_cast<QFileDialog*>(modal);
		if (!picker) {
			// Anything else (a "file not found" box) goes, and the picker is tried again.
			if (auto* other = qobject_cast<QDialog*>(modal)) {
				other->reject();
			}
			return;
		}
		if (!pickerShown) {
			pickerShown = true;
			pickerOpen.start();
		}
		auto* name = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
		if (name != nullptr && name->text() != chosen) {
			name->setText(chosen);
		}
		// Accepts only once the picker itself reports the file as selected. Otherwise the next
		// tick looks again, until the time limit.
		if (picker->selectedFiles() == QStringList{chosen}) {
			// accept() is protected in QFileDialog but public in QDialog. It is virtual, so the
			// picker's own version still runs.
			static_cast<QDialog*>(picker)->accept();
		} else if (name == nullptr || pickerOpen.hasExpired(waitLimitMs)) {
			picker->reject(); // never answered: the test fails below
		}
	});
	user.start(20);
	QWidget* target = inputOf(pane);
	QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
	// The title is the name and size the page got: "hello" makes 5 bytes.
	EXPECT_TRUE(waitFor([&] { return pane.view()->title() == QStringLiteral("chosen.txt:5"); }))
		<< pane.view()->title().toStdString();
	EXPECT_TRUE(pickerShown);
}

TEST_F(X11WebAxWidget, CookiesOfOnePaneReachALaterPane)
{
	server.setPage(QStringLiteral("/set.html"), "<html><body>set</body></html>",
		{"Set-Cookie: shared=yes; Max-Age=600; Path=/"});
	server.setPage(QStringLiteral("/read.html"), "<html><body><script>document.title = document.cookie;</script></body></html>");
	{
		WebAxWidget& first = newPane();
		ASSERT_TRUE(load(first, server.url(QStringLiteral("/set.html"))));
		// The first pane must not end before its cookie has been reported, or the second could
		// start too early to find it.
		ASSERT_TRUE(waitFor([&] { return WebAxWidget::urlCookies(server.base() + "/").contains("shared=yes"); }));
		// Destroys the pane, which leaves "first" dangling; the block ends here so that nothing
		// can use it.
		panes.clear();
	}
	WebAxWidget& second = newPane();
	ASSERT_TRUE(load(second, server.url(QStringLiteral("/read.html"))));
	EXPECT_TRUE(second.view()->title().contains(QStringLiteral("shared=yes"))) << second.view()->title().toStdString();
	const PageServer::Request* request = server.find(QStringLiteral("/read.html"));
	ASSERT_NE(request, nullptr);
	EXPECT_TRUE(request->cookie.contains("shared=yes"));
}

TEST_F(X11WebAxWidget, ProfileFolderIsPrivate)
{
	// A pane brings the profile, and with it the folder on disk, into being.
	newPane();
	const QFileInfo folder(BrowserProfile::instance().profile()->persistentStoragePath());
	ASSERT_TRUE(folder.isDir()) << folder.filePath().toStdString();
	// Masks the six permissions of the group and of others; an empty set means that none of them
	// is granted.
	EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
						    | QFile::WriteOther | QFile::ExeOther),
		QFile::Permissions());
}

// A login must survive a restart: one run of this program stores a lasting
// cookie, a second run finds it. Each run is a child process (the helper
// tests below) on the same temporary data folder.
TEST_F(X11WebAxWidget, LastingCookiesSurviveARestart)
{
	QTemporaryDir home;
	ASSERT_TRUE(home.isValid());
	for (const char* step : {"StoreLastingCookie", "FindLastingCookie"}) {
		QProcess child;
		QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
		// Both runs get the same folder through this variable, and it is the one thing that links
		// them.
		env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
		child.setProcessEnvironment(env);
		child.setProcessChannelMode(QProcess::MergedChannels);
		// A test whose name starts with DISABLED_ is left out of normal runs. The flag lifts that
		// for the child, and the filter narrows it to the single step.
		child.start(QCoreApplication::applicationFilePath(),
			{QStringLiteral("--gtest_also_run_disabled_tests"),
				QStringLiteral("--gtest_filter=X11WebAxWidgetRun.DISABLED_%1").arg(QLatin1String(step))});
		// Longer than the 30 seconds a wait inside the child may take, so a failing child can
		// still report its own reason.
		ASSERT_TRUE(child.waitForFinished(60000)) << step;
		EXPECT_EQ(child.exitCode(), 0) << step << "\n" << child.readAll().toStdString();
	}
}

// The two runs of the restart test, on the data folder the parent gave.
class X11WebAxWidgetRun : public X11WebAxWidget {
protected:
	// These hide the functions of the base class, which would put a new temporary folder in place
	// of the one the parent chose, and the second run would then find nothing.
	static void SetUpTestSuite() {}
	static void TearDownTestSuite() {}
};

TEST_F(X11WebAxWidgetRun, DISABLED_StoreLastingCookie)
{
	server.setPage(QStringLiteral("/login.html"), "<html><body>in</body></html>",
		{"Set-Cookie: kept=yes; Max-Age=3600; Path=/", "Set-Cookie: forgotten=yes; Path=/"});
	WebAxWidget& pane = newPane();
	ASSERT_TRUE(load(pane, server.url(QStringLiteral("/login.html"))));
	// The run goes on until the cookie has been reported back; it must not end while the cookie is
	// still on its way.
	ASSERT_TRUE(waitFor([&] { return WebAxWidget::urlCookies(server.base() + "/").contains("kept=yes"); }));
}

TEST_F(X11WebAxWidgetRun, DISABLED_FindLastingCookie)
{
	// Making the pane brings up the profile, which reads the stored cookies; no page is loaded in
	// this run.
	newPane();
	// The server may have another port than in the first run. Cookies do not tell ports apart, so
	// the same host is enough to find the one stored there.
	const QString address = server.base() + "/";
	EXPECT_TRUE(waitFor([&] { return WebAxWidget::urlCookies(address).contains("kept=yes"); }))
		<< WebAxWidget::urlCookies(address).toStdString();
	// A session cookie ends with the run that got it.
	EXPECT_FALSE(WebAxWidget::urlCookies(address).contains("forgotten"));
}

} // namespace

#include "WebAxWidgetTest.moc"
