#ifndef TESTS_CLIENT_FAKEBROWSERPANE_H
#define TESTS_CLIENT_FAKEBROWSERPANE_H

// A browser pane without a browser engine, for the windows that show web
// pages: it records what the window asks of it in a PaneRecord that outlives
// the pane (a playback window frees its pane when it closes), answers cookie
// look-ups from a text the test sets, and lets the test finish a document.
// While the fixture lives, every window gets such a pane; the setting values
// the windows read are restored afterwards.

#include "client/BrowserPane.h"
#include "client/KadFacade.h"
#include "client/Settings.h"
#include "platform/ServiceSettings.h"
#include "shared/resources/ClientResources.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace panetest {

struct PaneRecord {
	QWidget* widget = nullptr; // null once the pane is gone
	QStringList navigations;
	QString externalName;
	QStringList cookieAddresses; // every cookie look-up, in order
	std::function<void()> documentComplete;
};

// What every fake pane answers to a cookie look-up.
struct FakeCookieStore {
	QString text;
};

class FakeBrowserPane : public BrowserPane {
public:
	FakeBrowserPane(QWidget* window, std::shared_ptr<PaneRecord> record, const FakeCookieStore& cookies)
		: m_record(std::move(record))
		, m_cookies(cookies)
	{
		m_record->widget = new QWidget(window);
		m_record->widget->setObjectName(QStringLiteral("webAxWidget"));
	}
	~FakeBrowserPane() override
	{
		m_record->widget = nullptr;
		m_record->documentComplete = nullptr;
	}

	QWidget* widget() const override { return m_record->widget; }
	void navigate(const QString& address) override { m_record->navigations.append(address); }
	void setExternalName(const QString& name) override { m_record->externalName = name; }
	QString urlCookies(const QString& address) const override
	{
		m_record->cookieAddresses.append(address);
		return m_cookies.text;
	}
	void setDocumentCompleteHandler(std::function<void()> handler) override
	{
		m_record->documentComplete = std::move(handler);
	}

private:
	std::shared_ptr<PaneRecord> m_record;
	const FakeCookieStore& m_cookies;
};

// The Kad node never answers: the hidden status bars poll it.
class SilentKadFacade : public KadFacade {
public:
	void Init(SearchResultCallback) override {}
	void SetSearchEndedCallback(SearchEndedCallback) override {}
	int Search(const char*, void*) override { return -1; }
	void Stop(int) override {}
	bool Connect() override { return false; }
	void Close() override {}
};

inline platform::ServiceSettings testAddresses()
{
	platform::ServiceSettings addresses = platform::ServiceSettings::Defaults();
	addresses.CloudPlayUrl = "http://cloud.test";
	addresses.FreeChannelUrl = "http://free.test";
	addresses.FreeChannelApiUrl = "http://api.free.test";
	addresses.PortalUrl = "http://portal.test/mini/index.html?aid=7";
	return addresses;
}

class FakePaneFixture : public ::testing::Test {
protected:
	static void SetUpTestSuite() { initClientResources(); }

	FakePaneFixture()
		: m_savedChannel(PlayChannel)
	{
		setKadFacade(&m_kad);
		setBrowserPaneFactory([this](QWidget* window) -> std::unique_ptr<BrowserPane> {
			panes.push_back(std::make_shared<PaneRecord>());
			return std::make_unique<FakeBrowserPane>(window, panes.back(), cookies);
		});
	}
	~FakePaneFixture() override
	{
		setBrowserPaneFactory(nullptr);
		setKadFacade(nullptr);
		PlayChannel = m_savedChannel;
	}

	// The pane of the one window the test built.
	PaneRecord& pane()
	{
		EXPECT_EQ(panes.size(), 1u);
		return *panes.back();
	}

	const platform::ServiceSettings addresses = testAddresses();
	FakeCookieStore cookies;
	std::vector<std::shared_ptr<PaneRecord>> panes;

private:
	SilentKadFacade m_kad;
	int m_savedChannel;
};

} // namespace panetest

#endif
