#ifndef TESTS_E2E_PROGRAMONKADNETWORK_H
#define TESTS_E2E_PROGRAMONKADNETWORK_H

// ProgramOnKadNetwork: the desktop program, as shipped, on a Kad network of
// its own. Twelve headless nodes share one network namespace, each on an
// address and /24 network of its own in 100.64.0.0/10 (shared address
// space: the engine counts it as routable, and it is never a destination on
// the internet); the program runs in a second namespace, joined to the
// first by a veth pair, with nothing else to reach. A publisher stores
// files under a keyword on the four nodes whose IDs share the keyword ID's
// top byte. The program is driven as a user drives it, on a virtual X
// server of the test's own. Everything is stopped and, unless the test
// failed, removed at its end.

#ifdef QUILL_E2E_X11

#include "ChildProcess.h"
#include "KadIds.h"
#include "KadNodeProcess.h"
#include "KeywordPublisher.h"
#include "NetworkNamespace.h"
#include "NodeDataFolder.h"
#include "ProgramWindows.h"
#include "X11Client.h"
#include "XvfbDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

class ProgramOnKadNetwork : public ::testing::Test {
protected:
	typedef std::chrono::milliseconds Ms;
	typedef std::chrono::seconds Seconds;
	typedef std::chrono::steady_clock Clock;

	static constexpr size_t kNodes = 12;
	// Nodes 0-3 share the keyword's top byte and store its files.
	static constexpr size_t kStoring = 4;
	// The headless node that may search beside the program.
	static constexpr size_t kWitness = kNodes - 1;
	static constexpr uint16_t kKadPort = 4672;
	// Searches started in a network's first seconds may miss a storing node
	// whose lookup answer comes after the search has stepped past it.
	static constexpr Seconds kSettle{20};
	static constexpr int kScreenWidth = 1280;
	static constexpr int kScreenHeight = 1024;
	// Places in the main window (1024 x 768): the keyword box, an empty
	// part of the result list's name column below its rows, the label of
	// the first result tab and the play button of the first row.
	static constexpr int kSearchBoxX = 620;
	static constexpr int kSearchBoxY = 66;
	static constexpr int kResultListX = 450;
	static constexpr int kResultListY = 560;
	static constexpr int kFirstTabX = 40;
	static constexpr int kFirstTabY = 155;
	static constexpr int kFirstPlayX = 932;
	static constexpr int kFirstPlayY = 207;

	void SetUp() override;
	void TearDown() override;

	static uint32_t NodeAddress(size_t index);

	// IDs: the storing range, then everything outside it, for the nodes and
	// the program.
	void PlanIds(uint8_t storingTop);
	void StartNodes();
	// Every storing node gets the first two files, the last two also the
	// third, so finding all three takes more than the first answer.
	void Publish(const Kademlia::CUInt128& keywordId, const std::vector<kadnet::PublishedFile>& all);
	bool AllNodesConnected(Clock::duration timeout);
	// The nodes, keywordId's files published and every node connected.
	void StartNetwork(const Kademlia::CUInt128& keywordId, const std::vector<kadnet::PublishedFile>& files);

	// A temporary install folder: the program, its settings, its Kad data
	// (ID and the nodes as saved contacts), and every outside service on
	// the discard port of its own loopback.
	void Install();
	// Every node but self (kNodes: the program) as a saved contact.
	std::vector<kadnet::NodeContact> ContactsWithout(size_t self) const;
	std::string InstallFolder() const { return m_folder + "/install"; }
	// The display, then the program; runAs (empty: the test's user) is the
	// command that starts the program as another user.
	void StartProgram(const std::vector<std::string>& runAs = {});
	// The program's main window, with the messages of its start closed.
	std::optional<X11Window> MainWindowOnceReady();

	// Types the keyword into the search box and presses Enter. A search
	// the program refuses (not yet connected) shows a message: it is closed
	// and the search tried again; once the tab is open, Enter with the same
	// keyword does nothing.
	bool SearchInProgram(const X11Window& main, const std::string& keyword);
	// Selects every row of the current tab and copies them (Ctrl+A, Ctrl+C
	// in its result list); what the clipboard holds then.
	std::optional<std::string> CopyCurrentTab(const X11Window& main);
	// The same, tried again while the clipboard stays empty.
	std::optional<std::string> CopyRows(const X11Window& main);
	void Screenshot(const std::string& path, const X11Window& area);

	std::string m_folder;
	std::unique_ptr<NetworkNamespace> m_nodeSide;
	std::unique_ptr<NetworkNamespace> m_programSide;
	std::vector<Kademlia::CUInt128> m_ids;
	Kademlia::CUInt128 m_programId;
	std::vector<std::unique_ptr<kadnet::KadNodeProcess>> m_nodes;
	std::unique_ptr<XvfbDisplay> m_display;
	std::unique_ptr<X11Client> m_x11;
	std::unique_ptr<ProgramWindows> m_windows;
	std::unique_ptr<ChildProcess> m_window;
	int m_refusals = 0;

private:
	// The nodes' side holds every node address and the publisher's; the
	// program's side one address. Each routes the other's range over the
	// veth pair and nothing else anywhere.
	bool JoinNamespaces(std::string& error);
};

} // namespace e2e

#endif

#endif
