// A search that nobody answers, run by the main window on the real Kad
// engine: the engine's UDP socket on 127.0.0.1, a peer socket of the test
// that makes contact with one Kad hello and then stays silent, and the
// engine's clocks stepped past the search's life instead of waiting for it.

#include "MainWindowFixture.h"

#include "KadHostOptions.h"
#include "ResultTabWidget.h"
#include "ResultTree.h"
#include "StatusBar.h"
#include "platform/Clock.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace {

using mainwindowtest::MainWindowFixture;
using mainwindowtest::waitUntil;

// A UDP socket on 127.0.0.1; port 0 takes any free one.
class LoopbackSocket {
public:
	LoopbackSocket() : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
	{
		sockaddr_in sa{};
		sa.sin_family = AF_INET;
		sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		m_bound = m_fd >= 0 && bind(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == 0;
	}
	~LoopbackSocket()
	{
		if (m_fd >= 0) {
			close(m_fd);
		}
	}
	LoopbackSocket(const LoopbackSocket&) = delete;
	LoopbackSocket& operator=(const LoopbackSocket&) = delete;

	bool isBound() const { return m_bound; }
	uint16_t port() const
	{
		sockaddr_in sa{};
		socklen_t length = sizeof(sa);
		getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &length);
		return ntohs(sa.sin_port);
	}
	void sendTo(uint16_t port, const std::vector<uint8_t>& datagram) const
	{
		sockaddr_in sa{};
		sa.sin_family = AF_INET;
		sa.sin_port = htons(port);
		sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
	}

private:
	int m_fd;
	bool m_bound = false;
};

// A Kad 2 hello request as a peer sends it: protocol 0xE4, opcode 0x11, a
// 16-byte Kad ID, TCP port 4662 (little-endian), version 8, no tags.
std::vector<uint8_t> helloRequest()
{
	std::vector<uint8_t> datagram = {0xE4, 0x11};
	for (int i = 0; i < 16; ++i) {
		datagram.push_back(0x5A);
	}
	datagram.insert(datagram.end(), {0x36, 0x12, 0x08, 0x00});
	return datagram;
}

// The program's KadLibrary, on loopback and with its files in the test's
// folder.
class LoopbackKad : public KadFacade {
public:
	explicit LoopbackKad(KadHostOptions options) : m_library(std::move(options)) {}

	void Init(SearchResultCallback callback) override { m_library.Init(callback); }
	void SetSearchEndedCallback(SearchEndedCallback callback) override { m_library.SetSearchEndedCallback(callback); }
	int Search(const char* keyword, void* resultWidget) override { return m_library.Search(keyword, resultWidget); }
	void Stop(int searchId) override { m_library.Stop(searchId); }
	bool Connect() override { return m_library.Connect(); }
	void Close() override { m_library.Close(); }

private:
	KadLibrary m_library;
};

class SearchEndTest : public MainWindowFixture {
protected:
	~SearchEndTest() override { kadConnected = false; }
};

// Seconds and milliseconds move together, as on the real clocks.
void advance(platform::ScopedFakeClocks& clocks, uint64_t seconds)
{
	clocks.AdvanceSeconds(seconds);
	clocks.AdvanceMs(seconds * 1000);
}

TEST_F(SearchEndTest, ASearchNobodyAnswersStopsItsSpinnerAndSaysSoWhenItsLifeIsOver)
{
	platform::ScopedFakeClocks clocks(50000000, 50000);
	// A port that was free a moment ago, for the engine to bind.
	uint16_t kadPort = 0;
	{
		LoopbackSocket probe;
		ASSERT_TRUE(probe.isBound());
		kadPort = probe.port();
	}
	KadHostOptions options;
	options.dataDir = (home.path() + "/kad").toStdString();
	options.debugLog = (home.path() + "/debug.log").toStdString();
	options.bindAddress = "127.0.0.1";
	options.udpPort = kadPort;
	options.networkAlive = [] { return true; };
	ASSERT_TRUE(QDir().mkpath(home.path() + "/kad"));
	LoopbackKad kad(options);
	setKadFacade(&kad);
	build();

	LoopbackSocket peer;
	ASSERT_TRUE(peer.isBound());
	// The node starts once its IP filter has loaded; until then a hello
	// finds nobody.
	ASSERT_TRUE(waitUntil([&] {
		peer.sendTo(kadPort, helloRequest());
		QThread::msleep(50);
		return kadConnected;
	})) << "the status bar never saw the Kad node connected";

	auto* box = child<QComboBox>("searchComboBox");
	box->setEditText(QStringLiteral("kingfisher"));
	child<QPushButton>("searchPushButton")->click();
	auto* tabs = child<ResultTabWidget>("resultTabWidget");
	ASSERT_EQ(tabs->count(), 1);
	auto* tree = qobject_cast<ResultTreeWidget*>(tabs->widget(0));
	ASSERT_NE(tree, nullptr);
	ASSERT_GE(tree->searchId(), 0);

	// No time passes on the engine's clocks: the search runs on.
	QElapsedTimer running;
	running.start();
	while (running.elapsed() < 1000) {
		QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
	}
	EXPECT_TRUE(tree->isLoading());
	EXPECT_EQ(tree->endedNotice(), nullptr);

	advance(clocks, 46);
	EXPECT_TRUE(waitUntil([tree] { return !tree->isLoading(); })) << "the spinner still turns";
	ASSERT_NE(tree->endedNotice(), nullptr);
	EXPECT_TRUE(tree->endedNotice()->isVisibleTo(tree));
	EXPECT_EQ(tree->endedNotice()->text(), QStringLiteral("搜索已结束，没有找到相关结果。"));
	EXPECT_TRUE(tree->results().isEmpty());

	// The engine closes while the clocks it ran on still hold.
	window.reset();
	setKadFacade(nullptr);
}

} // namespace
