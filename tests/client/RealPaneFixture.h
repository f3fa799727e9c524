#ifndef TESTS_CLIENT_REALPANEFIXTURE_H
#define TESTS_CLIENT_REALPANEFIXTURE_H

// The windows with their real browser panes on an X server (run under
// xvfb-run; skipped elsewhere: Qt WebEngine needs GL) against pages of a
// LocalPageServer, whose address stands for every service address. The
// shared browser profile starts empty of cookies; its data lives in a
// temporary $XDG_DATA_HOME unless another suite made the profile first.

#include "FakeBrowserPane.h"
#include "LocalPageServer.h"

#include "client/BrowserPane.h"
#include "client/KadFacade.h"
#include "client/Settings.h"
#include "client/browser/BrowserProfile.h"
#include "client/browser/WebAxWidget.h"
#include "shared/resources/ClientResources.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>

namespace panetest {

constexpr int kPageWaitMs = 30000;

class RealPaneFixture : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		initClientResources();
		if (QGuiApplication::platformName() != QLatin1String("xcb") || BrowserProfile::existing()) {
			return;
		}
		// Kept to the end of the process: the profile writes there until then.
		static QTemporaryDir dataHome;
		const QByteArray saved = qgetenv("XDG_DATA_HOME");
		const bool hadOne = qEnvironmentVariableIsSet("XDG_DATA_HOME");
		qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
		BrowserProfile::instance();
		if (hadOne) {
			qputenv("XDG_DATA_HOME", saved);
		} else {
			qunsetenv("XDG_DATA_HOME");
		}
	}

	void SetUp() override
	{
		if (QGuiApplication::platformName() != QLatin1String("xcb")) {
			GTEST_SKIP() << "needs an X server with GL for Qt WebEngine (runs under xvfb-run)";
		}
		ASSERT_TRUE(server.listening());
		m_savedChannel = PlayChannel;
		setKadFacade(&m_kad);
		setBrowserPaneFactory(nullptr);
		const std::string base = server.base().toStdString();
		addresses.CloudPlayUrl = base;
		addresses.FreeChannelUrl = base;
		addresses.FreeChannelApiUrl = base;
		addresses.PortalUrl = base + "/portal.html";
		BrowserProfile::setServiceSettings(addresses);

		// Earlier tests may have left login cookies on this host.
		ASSERT_TRUE(clearCookies());
	}

	void TearDown() override
	{
		if (QGuiApplication::platformName() == QLatin1String("xcb")) {
			// Nor do these tests leave theirs to the suites after them.
			EXPECT_TRUE(clearCookies());
			PlayChannel = m_savedChannel;
			setKadFacade(nullptr);
		}
	}

	bool clearCookies()
	{
		BrowserProfile::instance().profile()->cookieStore()->deleteAllCookies();
		return waitFor([this] { return WebAxWidget::urlCookies(server.base() + "/client/").isEmpty(); });
	}

	static bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, kPageWaitMs); }

	// What the X server shows in `area` (screen coordinates): the window
	// and the pane above it are separate windows, so one grab of the screen
	// shows both as the user sees them.
	static QImage screenPicture(const QRect& area)
	{
		QScreen* screen = QGuiApplication::primaryScreen();
		return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
			.toImage()
			.convertToFormat(QImage::Format_RGB32);
	}

	LocalPageServer server;
	platform::ServiceSettings addresses = platform::ServiceSettings::Defaults();

private:
	SilentKadFacade m_kad;
	int m_savedChannel = 0;
};

} // namespace panetest

#endif
