// The description fetch and the package download against real HTTP and
// HTTPS servers on 127.0.0.1.

#include "update/FileMd5.h"
#include "update/PackageDownload.h"
#include "update/UpdateCheck.h"

#include "TestFolder.h"
#include "UpdateTestServer.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

using update::CheckForUpdate;
using update::DownloadPackage;
using update::HttpGet;
using update::TransferSettings;
using update::UpdateInfo;
using updatetest::ReadFile;
using updatetest::Route;
using updatetest::TestFolder;
using updatetest::UpdateTestServer;

namespace {

// The scheme of packageUrl matters to the check: a description that came over https may not name a
// package on plain http. The md5 is a fixed text that no test in this file compares with a
// package.
std::string Description(const std::string& packageUrl, const std::string& version = "1.0.0.8")
{
	return "<update><version>" + version + "</version><md5>900150983cd24fb0d6963f7d28e17f72</md5><file_url>"
		+ packageUrl + "</file_url><compress>zip</compress></update>";
}

Route Body(const std::string& body, int status = 200)
{
	Route route;
	route.status = status;
	route.body = body;
	return route;
}

// The location may be a path on the same server or a full URL. The body is there for the package
// download, which does not follow redirects and stores this page instead.
Route Redirect(const std::string& location, int status = 302)
{
	Route route;
	route.status = status;
	route.location = location;
	route.body = "<html>moved</html>";
	return route;
}

// Each test gets a plain and a TLS server of its own, registers routes on them with Serve() and
// then runs the real transfer code against their URLs. Requests() tells afterwards which paths a
// server was asked for.
class TransferTest : public ::testing::Test {
protected:
	// Done once, before a transfer can start on a second thread as in the cancel test; libcurl's
	// implicit initialisation is not meant for that.
	static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }

	void SetUp() override
	{
		std::string skip;
		m_http = updatetest::StartTestServer(m_folder / "http", false, skip);
		// Tried only when the first server started, so the reason to skip is not replaced by a
		// second one.
		m_https = m_http ? updatetest::StartTestServer(m_folder / "https", true, skip) : nullptr;
		if (!skip.empty()) {
			GTEST_SKIP() << skip;
		}
		// A server that is absent without a reason to skip is a failure.
		ASSERT_TRUE(m_http && m_https);
		// Only settings copied from m_settings know the test CA; a fresh TransferSettings does
		// not.
		m_settings.caFile = m_https->CaFile();
	}

	// Declared before the servers and so destroyed after them, as their folders lie inside it.
	TestFolder m_folder;
	std::unique_ptr<UpdateTestServer> m_http;
	std::unique_ptr<UpdateTestServer> m_https;
	TransferSettings m_settings;
};

} // namespace

TEST_F(TransferTest, DescriptionFetch)
{
	m_http->Serve("/update.xml", Body(Description("http://127.0.0.1/p.zip")));
	m_http->Serve("/hop1", Redirect("/hop2", 301));
	m_http->Serve("/hop2", Redirect(m_http->Url("/update.xml"), 302));
	m_http->Serve("/loop", Redirect("/loop"));
	m_http->Serve("/empty", Body(""));
	m_http->Serve("/missing", Body("<html><body>404 Not Found</body></html>", 404));
	// 2 MiB, twice the 1048576 bytes that a description may have.
	m_http->Serve("/large", Body(std::string(2 * 1024 * 1024, 'x')));
	m_http->Serve("/to-file", Redirect("file:///etc/passwd"));
	m_http->Serve("/to-https", Redirect(m_https->Url("/update.xml")));
	Route unsized = Body(Description("http://127.0.0.1/p.zip"));
	unsized.noLength = true;
	m_http->Serve("/unsized", unsized);
	m_https->Serve("/update.xml", Body(Description("https://127.0.0.1/p.zip")));
	m_https->Serve("/plain-package", Body(Description("http://127.0.0.1/p.zip")));
	// Its own target, so that the http server can tell whether it was reached.
	m_http->Serve("/down.xml", Body(Description("http://127.0.0.1/p.zip")));
	m_https->Serve("/to-http", Redirect(m_http->Url("/down.xml")));
	m_https->Serve("/to-https", Redirect(m_https->Url("/update.xml")));

	// Fetching and using are judged apart: the 404 page is fetched with success, and only reading
	// it as a description fails.
	struct Case {
		std::string url;
		bool fetched;        // HttpGet succeeds
		bool usable;         // CheckForUpdate succeeds
		const char* reason;  // a part of the failure's reason
	};
	const Case cases[] = {
		{m_http->Url("/update.xml"), true, true, ""},
		{m_http->Url("/hop1"), true, true, ""},          // redirects are followed
		{m_http->Url("/unsized"), true, true, ""},       // the end of the connection ends the body
		{m_http->Url("/to-https"), true, true, ""},      // from http up to https
		{m_http->Url("/loop"), false, false, "redirect"}, // but not for ever
		{m_http->Url("/empty"), false, false, "empty"},
		{m_http->Url("/missing"), true, false, "no update element"}, // an error page is no description
		{m_http->Url("/large"), false, false, "larger than 1048576"},
		{m_http->Url("/to-file"), false, false, "could not be fetched"},
		{"file:///etc/passwd", false, false, "no http or https"},
		{"ftp://127.0.0.1/update.xml", false, false, "no http or https"},
		{"http://127.0.0.1:1/update.xml", false, false, "could not be fetched"},
		{m_https->Url("/update.xml"), true, true, ""},
		{m_https->Url("/to-https"), true, true, ""},
		{m_https->Url("/to-http"), false, false, "could not be fetched"}, // never down to http
		{m_https->Url("/plain-package"), true, false, "plain http"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.url);
		std::string body;
		std::string reason;
		// Each URL is requested twice, here and again by CheckForUpdate.
		EXPECT_EQ(HttpGet(c.url, m_settings, body, reason), c.fetched) << reason;
		UpdateInfo info;
		// Cleared so that the last check sees only what CheckForUpdate said. For usable cases the
		// expected part is "", which is found in any text.
		reason.clear();
		EXPECT_EQ(CheckForUpdate(c.url, m_settings, info, reason), c.usable) << reason;
		EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
	}
	// The loop was given up after the bound.
	size_t loops = 0;
	for (const std::string& path : m_http->Requests()) {
		loops += path == "/loop" ? 1 : 0;
	}
	// One fetch makes the first request and then one for each redirect allowed, hence the + 1. The
	// factor 2 stands for HttpGet and CheckForUpdate, which both ran into the loop.
	EXPECT_EQ(loops, 2 * (update::kMaxDescriptionRedirects + 1));
	// The redirect from https down to http was never followed.
	for (const std::string& path : m_http->Requests()) {
		EXPECT_NE(path, "/down.xml");
	}
}

TEST_F(TransferTest, HttpsIsVerified)
{
	m_https->Serve("/update.xml", Body(Description("https://127.0.0.1/p.zip")));
	std::string body;
	std::string reason;
	TransferSettings systemCertificates; // our CA is not among them
	EXPECT_FALSE(HttpGet(m_https->Url("/update.xml"), systemCertificates, body, reason));
	EXPECT_NE(reason.find("certificate"), std::string::npos) << reason;

	// The certificate names 127.0.0.1, not localhost.
	const std::string byName = "https://localhost:" + m_https->Url("").substr(m_https->Url("").rfind(':') + 1) + "/update.xml";
	// The port is the same and m_settings knows the CA, so the name is the only thing left to
	// object to.
	EXPECT_FALSE(HttpGet(byName, m_settings, body, reason));
	EXPECT_NE(reason.find("subject name"), std::string::npos) << reason;

	TransferSettings missingBundle;
	missingBundle.caFile = m_folder / "no-such-ca.pem";
	EXPECT_FALSE(HttpGet(m_https->Url("/update.xml"), missingBundle, body, reason));

	// The counterpart of the failures above: the same URL works with the right CA, so the server
	// was not their cause.
	EXPECT_TRUE(HttpGet(m_https->Url("/update.xml"), m_settings, body, reason)) << reason;
}

TEST_F(TransferTest, AStalledServerEndsTheTransfer)
{
	// Nothing of the body comes: the low-speed clock starts at once.
	Route stalled = Body(Description("http://127.0.0.1/p.zip"));
	stalled.stallAfter = 0;
	m_http->Serve("/update.xml", stalled);
	m_https->Serve("/package.zip", [&] {
		Route route = Body(std::string(100000, 'p'));
		route.stallAfter = 0;
		return route;
	}());
	TransferSettings impatient = m_settings;
	// Two seconds keep the test short; the byte limit stays at its default.
	impatient.lowSpeedTimeSeconds = 2;

	std::string body;
	std::string reason;
	EXPECT_FALSE(HttpGet(m_http->Url("/update.xml"), impatient, body, reason));
	EXPECT_NE(reason.find("too slow"), std::string::npos) << reason;

	// Never set, so the slow transfer alone can end the download. The nullptr after it means that
	// no progress is reported.
	const std::atomic<bool> cancel{false};
	EXPECT_FALSE(DownloadPackage(m_https->Url("/package.zip"), m_folder / "download.bak", impatient, cancel, nullptr, reason));
	EXPECT_NE(reason.find("too slow"), std::string::npos) << reason;
}

// A header without end is refused at libcurl's bound of a line, one of many
// lines at ours; one that drips ends by the low-speed rule. Either way the
// reason is ours, not libcurl's ("Out of memory"), and no file is left.
TEST_F(TransferTest, HostileHeadersEndWithOurReasons)
{
	Route endless;
	endless.endlessHeader = true;
	Route dripped = Body(Description("http://127.0.0.1/p.zip"));
	dripped.dripHeaderSeconds = 0.5;
	for (UpdateTestServer* server : {m_http.get(), m_https.get()}) {
		server->Serve("/endless", endless);
		server->Serve("/dripped", dripped);
	}
	// Many lines of 2 KB: each within libcurl's bound, all beyond ours.
	Route crowded = Body(Description("http://127.0.0.1/p.zip"));
	// 40 values of 2000 characters make a header of more than 80000 bytes.
	for (int i = 0; i < 40; ++i)
		crowded.headers.push_back({"X-Filler-" + std::to_string(i), std::string(2000, 'f')});
	m_http->Serve("/crowded", crowded);
	TransferSettings impatient = m_settings;
	// The dripped header has to stay below this rate to be ended after about two seconds.
	impatient.lowSpeedLimitBytes = 100;
	impatient.lowSpeedTimeSeconds = 2;

	// Compared as whole texts and not as parts, so a message of libcurl's cannot slip in beside
	// ours.
	const char kTooLong[] = "the server's header is too long";
	const char kTooSlow[] = "the server sent its header too slowly";
	struct Case {
		std::string url;
		const char* reason;
	};
	const Case cases[] = {
		{m_http->Url("/endless"), kTooLong},
		{m_https->Url("/endless"), kTooLong},
		{m_http->Url("/crowded"), kTooLong},
		{m_http->Url("/dripped"), kTooSlow},
		{m_https->Url("/dripped"), kTooSlow},
	};
	// Both ways of fetching have to give the same reason for the same URL.
	for (const Case& c : cases) {
		SCOPED_TRACE(c.url);
		std::string body;
		std::string reason;
		EXPECT_FALSE(HttpGet(c.url, impatient, body, reason));
		EXPECT_EQ(reason, c.reason);
		const std::string path = m_folder / "download.bak";
		const std::atomic<bool> cancel{false};
		// Without this the text left by HttpGet could pass for the download's.
		reason.clear();
		EXPECT_FALSE(DownloadPackage(c.url, path, impatient, cancel, nullptr, reason));
		EXPECT_EQ(reason, c.reason);
		EXPECT_FALSE(updatetest::Exists(path));
	}
}

TEST_F(TransferTest, PackageDownload)
{
	m_http->Serve("/package.zip", Body("abc"));
	m_http->Serve("/moved.zip", Redirect(m_http->Url("/package.zip")));
	m_http->Serve("/empty.zip", Body(""));
	Route unsized = Body(std::string(300000, 'u'));
	unsized.noLength = true;
	m_http->Serve("/unsized.zip", unsized);
	m_http->Serve("/sized.zip", Body(std::string(300000, 's')));
	m_https->Serve("/package.zip", Body("abc"));

	struct Case {
		std::string url;
		bool ok;
		// A download can succeed and still leave no file, as /empty.zip shows, so true does not
		// promise that the path exists.
		const char* file; // what is stored; nullptr: no file
	};
	const std::string notFound = "<html><body><h1>404 Not Found</h1></body></html>";
	const Case cases[] = {
		{m_http->Url("/package.zip"), true, "abc"},
		{m_https->Url("/package.zip"), true, "abc"},
		{m_http->Url("/moved.zip"), true, "<html>moved</html>"}, // the redirect is not followed
		{m_http->Url("/none.zip"), true, notFound.c_str()},      // nor is the status judged
		{m_http->Url("/empty.zip"), true, nullptr},               // no data, no file
		{"http://127.0.0.1:1/package.zip", false, nullptr},
		{"file:///etc/passwd", false, nullptr},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.url);
		const std::string path = m_folder / "download.bak";
		// The cases share one path. Without this the https case could pass on the "abc" of the
		// case before it, and /empty.zip would find the stored 404 page.
		unlink(path.c_str());
		const std::atomic<bool> cancel{false};
		std::string reason;
		EXPECT_EQ(DownloadPackage(c.url, path, m_settings, cancel, nullptr, reason), c.ok) << reason;
		EXPECT_EQ(updatetest::Exists(path), c.file != nullptr);
		if (c.file != nullptr) {
			EXPECT_EQ(ReadFile(path), c.file);
		}
	}
	// Counted before the last download of this test, which asks for /package.zip once more. The
	// https server keeps its own list, so the first case alone makes 1; a followed /moved.zip
	// would make 2.
	size_t redirectTargets = 0;
	for (const std::string& path : m_http->Requests()) {
		redirectTargets += path == "/package.zip" ? 1 : 0;
	}
	EXPECT_EQ(redirectTargets, 1u) << "only the direct request";

	// Progress in percent of the told length; without one it stays at 0.
	for (const char* name : {"/sized.zip", "/unsized.zip"}) {
		SCOPED_TRACE(name);
		std::vector<int> progress;
		const std::atomic<bool> cancel{false};
		std::string reason;
		ASSERT_TRUE(DownloadPackage(m_http->Url(name), m_folder / "download.bak", m_settings, cancel,
			[&](int percent) { progress.push_back(percent); }, reason))
			<< reason;
		// At least one call is expected even without a length, and back() needs an element.
		ASSERT_FALSE(progress.empty());
		// Equal neighbours count as sorted, so the same percentage may be told repeatedly.
		EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
		EXPECT_EQ(progress.back(), std::string(name) == "/sized.zip" ? 100 : 0);
	}

	std::string reason;
	const std::atomic<bool> cancel{false};
	// The parent folder does not exist, and the download does not make it.
	EXPECT_FALSE(DownloadPackage(m_http->Url("/package.zip"), m_folder / "no-folder/download.bak", m_settings, cancel,
		nullptr, reason));
	EXPECT_NE(reason.find("could not be written"), std::string::npos) << reason;
}

TEST_F(TransferTest, CancelEndsARunningDownload)
{
	Route stalled = Body(std::string(100000, 'p'));
	// 5000 of 100000 bytes are 5 percent: enough for a progress call above 0, after which nothing
	// more comes.
	stalled.stallAfter = 5000;
	m_http->Serve("/package.zip", stalled);
	// Only the cancel can end this transfer soon.
	TransferSettings patient = m_settings;
	// Ten minutes, so that the low-speed rule cannot end the transfer before the cancel does.
	patient.lowSpeedTimeSeconds = 600;
	std::atomic<bool> cancel{false};
	std::promise<void> started;
	std::atomic<bool> told{false};
	// launch::async is needed: a deferred task would not start before get(), and the wait below
	// would never end. The lambda refers to locals declared before this future, whose destructor
	// waits for the thread, so they outlive it even if the test leaves early.
	auto download = std::async(std::launch::async, [&] {
		std::string reason;
		const bool ok = DownloadPackage(m_http->Url("/package.zip"), m_folder / "download.bak", patient, cancel,
			[&](int percent) {
				// A promise may be fulfilled only once; a second set_value would throw. exchange
				// returns the old value, so only the first call with data gets through.
				if (percent > 0 && !told.exchange(true)) {
					started.set_value();
				}
			},
			reason);
		// "finished" is no reason the download gives, so a transfer that ended by itself shows up
		// as such in the comparison.
		return ok ? std::string("finished") : reason;
	});
	// Waits until data has arrived, so the cancel meets a transfer under way and not one still to
	// begin.
	started.get_future().wait();
	cancel = true;
	EXPECT_EQ(download.get(), "the download was cancelled");
}
