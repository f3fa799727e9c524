// A search that nobody answers, run by the main window on the real Kad
// engine: the engine's UDP socket on 127.0.0.1, a peer socket of the test
// that makes contact with one Kad hello and then stays silent, and the
// engine's clocks stepped past the search's life instead of waiting for it.

#include "LoopbackUdpSocket.h"
#include "MainWindowFixture.h"

#include "KadHostOptions.h"
#include "ResultTabWidget.h"
#include "ResultTree.h"
#include "StatusBar.h"
#include "platform/Clock.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using mainwindowtest::MainWindowFixture;
using mainwindowtest::waitUntil;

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

class SearchEndTest : public MainWindowFixture {
protected:
	// The window closes the engine before the engine goes.
	~SearchEndTest() override
	{
		window.reset();
		setKadFacade(nullptr);
		kadConnected = false;
	}

	std::unique_ptr<KadFacade> kad;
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
		LoopbackUdpSocket probe;
		ASSERT_TRUE(probe.IsBound());
		kadPort = probe.Port();
	}
	KadHostOptions options;
	options.dataDir = (home.path() + "/kad").toStdString();
	options.debugLog = (home.path() + "/debug.log").toStdString();
	options.bindAddress = "127.0.0.1";
	options.udpPort = kadPort;
	options.networkAlive = [] { return true; };
	ASSERT_TRUE(QDir().mkpath(home.path() + "/kad"));
	kad = makeLibraryFacade(options);
	setKadFacade(kad.get());
	build();

	LoopbackUdpSocket peer;
	ASSERT_TRUE(peer.IsBound());
	// The node starts once its IP filter has loaded; until then a hello
	// finds nobody.
	ASSERT_TRUE(waitUntil([&] {
		peer.SendTo(kadPort, helloRequest());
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
}

} // namespace
