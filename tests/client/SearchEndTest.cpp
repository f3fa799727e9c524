// A search that nobody answers, run by the main window on the real Kad
// engine: the engine's UDP socket on 127.0.0.1, a peer socket of the test
// that makes contact with one Kad hello and then stays silent, and the
// engine's clocks stepped past the search's life, or past the node's last
// contact, instead of waiting for them.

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

// Seconds and milliseconds move together, as on the real clocks.
void advance(platform::ScopedFakeClocks& clocks, uint64_t seconds)
{
	clocks.AdvanceSeconds(seconds);
	clocks.AdvanceMs(seconds * 1000);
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

	// The main window on the real engine, in contact with the peer.
	void startConnected()
	{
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

		ASSERT_TRUE(peer.IsBound());
		// The node starts once its IP filter has loaded; until then a hello
		// finds nobody.
		ASSERT_TRUE(waitUntil([&] {
			if (!kadConnected) {
				peer.SendTo(kadPort, helloRequest());
				QThread::msleep(50);
			}
			return kadConnected;
		})) << "the status bar never saw the Kad node connected";
		// Hellos still on their way are read before the clocks move.
		pumpFor(500);
	}

	static void pumpFor(int ms)
	{
		QElapsedTimer running;
		running.start();
		while (running.elapsed() < ms) {
			QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
		}
	}

	// Searches from the keyword box; the tab's tree, or null.
	ResultTreeWidget* search()
	{
		auto* box = child<QComboBox>("searchComboBox");
		box->setEditText(QStringLiteral("kingfisher"));
		child<QPushButton>("searchPushButton")->click();
		auto* tabs = child<ResultTabWidget>("resultTabWidget");
		EXPECT_EQ(tabs->count(), 1);
		auto* tree = qobject_cast<ResultTreeWidget*>(tabs->widget(0));
		EXPECT_TRUE(tree != nullptr && tree->searchId() >= 0);
		return tree != nullptr && tree->searchId() >= 0 ? tree : nullptr;
	}

	// No time passes on the engine's clocks: the search runs on.
	static void runsOn(ResultTreeWidget* tree)
	{
		pumpFor(1000);
		EXPECT_TRUE(tree->isLoading());
		EXPECT_EQ(tree->endedNotice(), nullptr);
	}

	static void endsEmpty(ResultTreeWidget* tree)
	{
		EXPECT_TRUE(waitUntil([tree] { return !tree->isLoading(); })) << "the spinner still turns";
		ASSERT_NE(tree->endedNotice(), nullptr);
		EXPECT_TRUE(tree->endedNotice()->isVisibleTo(tree));
		EXPECT_EQ(tree->endedNotice()->text(), QStringLiteral("搜索已结束，没有找到相关结果。"));
		EXPECT_TRUE(tree->results().isEmpty());
	}

	std::unique_ptr<KadFacade> kad;
	LoopbackUdpSocket peer;
};

TEST_F(SearchEndTest, ASearchNobodyAnswersStopsItsSpinnerAndSaysSoWhenItsLifeIsOver)
{
	platform::ScopedFakeClocks clocks(50000000, 50000);
	ASSERT_NO_FATAL_FAILURE(startConnected());
	ResultTreeWidget* tree = search();
	ASSERT_NE(tree, nullptr);
	runsOn(tree);

	advance(clocks, 46);
	endsEmpty(tree);

	// The engine closes while the clocks it ran on still hold.
	window.reset();
}

TEST_F(SearchEndTest, ASearchRunningWhenTheNodeIsCutOffStopsItsSpinnerAndSaysSo)
{
	platform::ScopedFakeClocks clocks(50000000, 50000);
	ASSERT_NO_FATAL_FAILURE(startConnected());
	// The peer falls silent; 5 s before the node counts as cut off, a search.
	advance(clocks, 1195);
	ResultTreeWidget* tree = search();
	ASSERT_NE(tree, nullptr);
	runsOn(tree);

	// The node stops and starts afresh, long before the search's life is
	// over.
	advance(clocks, 5);
	endsEmpty(tree);

	window.reset();
}

} // namespace
