// The desktop program, as shipped, searches a Kad network and shows what
// was published there. Twelve headless nodes share one network namespace,
// each on an address and /24 network of its own in 100.64.0.0/10 (shared
// address space: the engine counts it as routable, and it is never a
// destination on the internet); the program runs in a second namespace,
// joined to the first by a veth pair, with nothing else to reach. A
// publisher stores three files under a keyword on the four nodes whose IDs
// share the keyword ID's top byte.
//
// The program is driven as a user drives it, on a virtual X server of the
// test's own: a word nobody published and then the keyword are typed into
// the search box, each followed by Enter. After the searches' 45 s the
// rows of the keyword's tab are selected and copied, and the clipboard must
// hold exactly the links of the published files; a copy in the other tab
// holds none. A headless node runs the same two searches as a witness of
// what the network holds. Killed at the end, the program leaves both
// keywords in its settings file. A picture of the filled tab is kept in
// screenshots/program-search.png of the build folder.

#ifdef QUILL_E2E_X11

#include "ChildProcess.h"
#include "KadIds.h"
#include "KadNodeProcess.h"
#include "KeywordPublisher.h"
#include "NetworkNamespace.h"
#include "NodeDataFolder.h"
#include "ProgramSetup.h"
#include "ProgramWindows.h"
#include "X11Client.h"
#include "XvfbDisplay.h"


#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <thread>

using namespace kadnet;
using namespace e2e;
using Kademlia::CUInt128;

namespace {

typedef std::chrono::milliseconds Ms;
typedef std::chrono::seconds Seconds;
typedef std::chrono::steady_clock Clock;

const size_t kNodes = 12;
// Nodes 0-3 share the keyword's top byte and store its files.
const size_t kStoring = 4;
// The headless node that searches beside the program.
const size_t kWitness = kNodes - 1;
const uint16_t kKadPort = 4672;

const uint32_t kProgramAddress = Ipv4(100, 65, 0, 2);
// Publisher sources: one per request (a node takes three keyword publishes
// a minute from one address).
const uint32_t kFirstPublisherAddress = Ipv4(100, 66, 0, 1);
const unsigned kPublisherAddresses = 32;

const char kKeyword[] = "kingfisher";

// A whole search: its 45 s life plus some slack for the last answers.
const Seconds kSearchLife(48);
// Searches started in a network's first seconds may miss a storing node
// whose lookup answer comes after the search has stepped past it.
const Seconds kSettle(20);

const int kScreenWidth = 1280;
const int kScreenHeight = 1024;

uint32_t NodeAddress(size_t index)
{
	return Ipv4(100, 64, uint8_t(index + 1), 1);
}

std::string Ed2kLink(const PublishedFile& file)
{
	std::string name;
	for (char c : file.name) {
		name += c == ' ' ? std::string("%20") : std::string(1, c);
	}
	return "ed2k://|file|" + name + '|' + std::to_string(file.size) + '|' + HexId(file.hash) + "|/";
}

std::multiset<std::string> Lines(const std::string& text)
{
	std::multiset<std::string> lines;
	std::istringstream in(text);
	std::string line;
	while (std::getline(in, line)) {
		lines.insert(line);
	}
	return lines;
}

bool WriteText(const std::string& path, const std::string& text)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << text;
	return bool(out.flush());
}

class ProgramSearchTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		const std::string missing = ProgramPrerequisiteMissing();
		if (!missing.empty()) {
			GTEST_SKIP() << missing;
		}
		m_folder = MakeTestFolder("quill-program-search");
		ASSERT_FALSE(m_folder.empty());
		std::string error;
		bool permitted = true;
		m_nodeSide = NetworkNamespace::Create(error, permitted);
		if (m_nodeSide) {
			m_programSide = NetworkNamespace::Create(error, permitted);
		}
		if (!permitted) {
			GTEST_SKIP() << "network namespaces are not permitted here: " << error;
		}
		ASSERT_TRUE(m_nodeSide && m_programSide) << error;
		if (!JoinNamespaces(error)) {
			// A kernel without veth, or a sandbox that forbids it.
			if (error.find("not permitted") != std::string::npos || error.find("not supported") != std::string::npos) {
				GTEST_SKIP() << "cannot join the namespaces here: " << error;
			}
			FAIL() << error;
		}
	}

	void TearDown() override
	{
		if (HasFailure() && m_x11) {
			Screenshot(m_folder + "/screen-at-failure.png", m_x11->Screen());
		}
		if (m_window) {
			m_window->Stop(Seconds(10));
		}
		for (auto& node : m_nodes) {
			if (node && node->IsRunning()) {
				node->SendLine("quit");
			}
		}
		for (auto& node : m_nodes) {
			if (node && node->WaitExit(Seconds(20)) == -1) {
				node->Kill();
			}
		}
		m_window.reset();
		m_nodes.clear();
		m_display.reset();
		m_programSide.reset();
		m_nodeSide.reset();
		if (m_folder.empty()) {
			return;
		}
		if (HasFailure()) {
			std::cout << "node and program folders (with their logs) kept in " << m_folder << std::endl;
		} else {
			std::filesystem::remove_all(m_folder);
		}
	}

	// The nodes' side holds every node address and the publisher's; the
	// program's side one address. Each routes the other's range over the
	// veth pair and nothing else anywhere.
	bool JoinNamespaces(std::string& error)
	{
		std::vector<std::string> nodeSide = {"link set lo up",
			"link add quill-nodes type veth peer name quill-program netns " + m_programSide->Path()};
		for (size_t i = 0; i < kNodes; ++i) {
			nodeSide.push_back("address add " + DottedIp(NodeAddress(i)) + "/24 dev quill-nodes");
		}
		for (unsigned i = 0; i < kPublisherAddresses; ++i) {
			nodeSide.push_back("address add " + DottedIp(kFirstPublisherAddress + i) + "/32 dev quill-nodes");
		}
		nodeSide.push_back("link set quill-nodes up");
		nodeSide.push_back("route add " + DottedIp(kProgramAddress) + "/32 dev quill-nodes");
		const std::vector<std::string> programSide = {"link set lo up",
			"address add " + DottedIp(kProgramAddress) + "/24 dev quill-program", "link set quill-program up",
			"route add 100.64.0.0/16 dev quill-program"};
		return m_nodeSide->Configure(nodeSide, m_folder, error) && m_programSide->Configure(programSide, m_folder, error);
	}

	// IDs: the storing range, then everything outside it, for the nodes and
	// the program.
	void PlanIds(uint8_t storingTop)
	{
		std::mt19937 random(20261216);
		auto outside = [&]() {
			uint8_t top;
			do {
				top = uint8_t(random());
			} while (top == storingTop);
			return IdWithTopByte(top, random);
		};
		for (size_t i = 0; i < kNodes; ++i) {
			m_ids.push_back(i < kStoring ? IdWithTopByte(storingTop, random) : outside());
		}
		m_programId = outside();
	}

	std::vector<NodeContact> ContactsWithout(size_t self) const
	{
		std::vector<NodeContact> contacts;
		for (size_t i = 0; i < kNodes; ++i) {
			if (i != self) {
				contacts.push_back(NodeContact{m_ids[i], NodeAddress(i), kKadPort, kKadPort, 8});
			}
		}
		return contacts;
	}

	void StartNodes()
	{
		NetworkNamespace::Scope inside(*m_nodeSide);
		ASSERT_TRUE(inside.Entered());
		for (size_t i = 0; i < kNodes; ++i) {
			NodeDataFolder folder(m_folder + "/node-" + std::to_string(i));
			ASSERT_TRUE(folder.Create());
			ASSERT_TRUE(folder.WriteKadId(m_ids[i]));
			ASSERT_TRUE(folder.WriteContacts(ContactsWithout(i)));
			// Routable addresses: the nodes need no test switch.
			m_nodes.emplace_back(new KadNodeProcess(KadNodeLaunch{KadNodeProcess::DefaultProgram(), folder.Path(),
				DottedIp(NodeAddress(i)), kKadPort, false, {}, std::string()}));
			std::string error;
			ASSERT_TRUE(m_nodes.back()->Start(error)) << error;
		}
		for (size_t i = 0; i < kNodes; ++i) {
			KadNodeProcess& node = *m_nodes[i];
			ASSERT_TRUE(node.WaitReady(Seconds(30))) << "node " << i << ": " << node.ErrorText();
			EXPECT_EQ(node.Port(), kKadPort);
			EXPECT_EQ(node.IdHex(), HexId(m_ids[i]));
		}
	}

	void Publish(const CUInt128& keywordId, const std::vector<PublishedFile>& all)
	{
		NetworkNamespace::Scope inside(*m_nodeSide);
		ASSERT_TRUE(inside.Entered());
		KeywordPublisher publisher(kFirstPublisherAddress);
		// Every storing node gets the first two files, the last two also the
		// third, so finding all three takes more than the first answer.
		for (size_t i = 0; i < kStoring; ++i) {
			SCOPED_TRACE("storing node " + std::to_string(i));
			std::vector<PublishedFile> files(all.begin(), all.begin() + (i >= kStoring - 2 ? 3 : 2));
			ASSERT_TRUE(publisher.Publish(NodeAddress(i), kKadPort, keywordId, files, Ms(2000), 5).has_value())
				<< publisher.LastError();
			ASSERT_LT(publisher.NextSource(), kFirstPublisherAddress + kPublisherAddresses);
			const auto counts = m_nodes[i]->IndexCounts(Ms(5000));
			ASSERT_TRUE(counts.has_value());
			EXPECT_EQ(counts->first, files.size());
		}
	}

	bool AllNodesConnected(Clock::duration timeout)
	{
		const auto deadline = Clock::now() + timeout;
		std::vector<bool> connected(kNodes, false);
		for (;;) {
			bool all = true;
			for (size_t i = 0; i < kNodes; ++i) {
				connected[i] = connected[i] || m_nodes[i]->Connected(Ms(5000)).value_or(false);
				all = all && connected[i];
			}
			if (all) {
				return true;
			}
			if (Clock::now() >= deadline) {
				return false;
			}
			std::this_thread::sleep_for(Ms(500));
		}
	}

	// A temporary install folder: the program, its settings, its Kad data
	// (ID and the nodes as saved contacts), and every outside service on
	// the discard port of its own loopback.
	void Install()
	{
		const std::string install = m_folder + "/install";
		ASSERT_TRUE(std::filesystem::create_directory(install));
		ASSERT_TRUE(MakeUserFolders(m_folder));
		ASSERT_TRUE(std::filesystem::copy_file(BuiltProgram(), install + "/Quillmoor"));
		ASSERT_TRUE(WriteLoopbackServices(install));
		ASSERT_TRUE(WriteText(install + "/setting.ini", "[Option]\nFirstRun=0\n"));
		NodeDataFolder data(install + "/data");
		ASSERT_TRUE(data.Create());
		ASSERT_TRUE(data.WriteKadId(m_programId));
		ASSERT_TRUE(data.WriteContacts(ContactsWithout(kNodes)));
	}

	void StartProgram()
	{
		m_display.reset(new XvfbDisplay);
		std::string error;
		ASSERT_TRUE(m_display->Start(kScreenWidth, kScreenHeight, m_folder, error)) << error;
		m_x11.reset(new X11Client(m_display->Name()));
		ASSERT_TRUE(m_x11->Connected()) << "cannot reach " << m_display->Name();
		m_windows.reset(new ProgramWindows(*m_x11, m_display->Name(), m_folder + "/xdotool.log"));
		ChildLaunch launch;
		launch.arguments = {m_folder + "/install/Quillmoor"};
		launch.environment = ProgramEnvironment(m_folder, m_display->Name());
		launch.workingDirectory = m_folder + "/install";
		launch.networkNamespace = m_programSide->Fd();
		launch.outputFile = m_folder + "/program.out";
		launch.errorFile = m_folder + "/program.err";
		m_window.reset(new ChildProcess(launch));
		ASSERT_TRUE(m_window->Start(error)) << error;
	}

	// Types the keyword into the search box and presses Enter. A search
	// the program refuses (not yet connected) shows a message: it is closed
	// and the search tried again; once the tab is open, Enter with the same
	// keyword does nothing.
	bool SearchInProgram(const X11Window& main, const std::string& keyword)
	{
		for (int attempt = 0; attempt < 10; ++attempt) {
			m_windows->Xdotool({"windowfocus", "--sync", std::to_string(main.id)});
			m_windows->Click(main, kSearchBoxX, kSearchBoxY);
			m_windows->Xdotool({"key", "--clearmodifiers", "ctrl+a"});
			m_windows->Xdotool({"type", "--delay", "30", keyword});
			m_windows->Xdotool({"key", "--clearmodifiers", "Return"});
			if (!m_windows->MessageShows(m_window->Pid(), main.id, Seconds(3))) {
				return true;
			}
			++m_refusals;
			if (!m_windows->CloseMessages(m_window->Pid(), main.id, Seconds(20))) {
				return false;
			}
			std::this_thread::sleep_for(Seconds(2));
		}
		return false;
	}

	// Selects every row of the current tab and copies them (Ctrl+A, Ctrl+C
	// in its result list); what the clipboard holds then.
	std::optional<std::string> CopyCurrentTab(const X11Window& main)
	{
		m_windows->Xdotool({"windowfocus", "--sync", std::to_string(main.id)});
		m_windows->Click(main, kResultListX, kResultListY);
		m_windows->Xdotool({"key", "--clearmodifiers", "ctrl+a"});
		m_windows->Xdotool({"key", "--clearmodifiers", "ctrl+c"});
		return m_x11->ClipboardText(Seconds(5));
	}

	// The same, tried again while the clipboard stays empty.
	std::optional<std::string> CopyRows(const X11Window& main)
	{
		for (int attempt = 0; attempt < 3; ++attempt) {
			std::optional<std::string> text = CopyCurrentTab(main);
			if (text && !text->empty()) {
				return text;
			}
			std::this_thread::sleep_for(Seconds(1));
		}
		return std::nullopt;
	}

	void Screenshot(const std::string& path, const X11Window& area)
	{
		std::filesystem::create_directories(std::filesystem::path(path).parent_path());
		std::string error;
		EXPECT_TRUE(m_x11->SavePng(path, area, error)) << error;
	}

	// Places in the main window (1024 x 768): the keyword box, and an empty
	// part of the result list's name column below its rows.
	static const int kSearchBoxX = 620;
	static const int kSearchBoxY = 66;
	static const int kResultListX = 450;
	static const int kResultListY = 560;
	// The label of the first result tab.
	static const int kFirstTabX = 40;
	static const int kFirstTabY = 155;

	std::string m_folder;
	std::unique_ptr<NetworkNamespace> m_nodeSide;
	std::unique_ptr<NetworkNamespace> m_programSide;
	std::vector<CUInt128> m_ids;
	CUInt128 m_programId;
	std::vector<std::unique_ptr<KadNodeProcess>> m_nodes;
	std::unique_ptr<XvfbDisplay> m_display;
	std::unique_ptr<X11Client> m_x11;
	std::unique_ptr<ProgramWindows> m_windows;
	std::unique_ptr<ChildProcess> m_window;
	int m_refusals = 0;
};

// Two searches run side by side: a word nobody published, then the
// keyword. The keyword's tab shows exactly the published files, and the
// other tab none of them.
TEST_F(ProgramSearchTest, TypedKeywordShowsExactlyThePublishedFiles)
{
	const CUInt128 keywordId = KeywordId(kKeyword);
	std::string unknown;
	for (const char* word : {"lanternfish", "peregrine", "quicksilver", "thistledown"}) {
		if (TopByte(KeywordId(word)) != TopByte(keywordId)) {
			unknown = word;
			break;
		}
	}
	ASSERT_FALSE(unknown.empty());
	PlanIds(TopByte(keywordId));
	const auto started = Clock::now();
	ASSERT_NO_FATAL_FAILURE(StartNodes());

	std::mt19937 random(11);
	const std::vector<PublishedFile> files = {
		{IdWithTopByte(0x11, random), "Kingfisher River 1080p.mkv", 4700000000ull, 12},
		{IdWithTopByte(0x22, random), "kingfisher-call.mp3", 5242880, 3},
		{IdWithTopByte(0x33, random), "翠鸟 Kingfisher 纪录片.mp4", 734003200, 7},
	};
	ASSERT_NO_FATAL_FAILURE(Publish(keywordId, files));
	ASSERT_TRUE(AllNodesConnected(Seconds(60)));

	ASSERT_NO_FATAL_FAILURE(Install());
	ASSERT_NO_FATAL_FAILURE(StartProgram());
	const std::optional<X11Window> window = m_windows->MainWindow(*m_window, Seconds(60));
	ASSERT_TRUE(window.has_value()) << "the program's window never showed; see " << m_folder << "/program.err";
	// Without the update program beside it, the program says so at start.
	ASSERT_TRUE(m_windows->CloseMessages(m_window->Pid(), window->id, Seconds(30)))
		<< "a message of the program would not close";
	std::this_thread::sleep_until(started + kSettle);

	ASSERT_TRUE(SearchInProgram(*window, unknown)) << m_refusals << " searches refused";
	ASSERT_TRUE(SearchInProgram(*window, kKeyword)) << m_refusals << " searches refused";
	KadNodeProcess& witness = *m_nodes[kWitness];
	const std::optional<int> found = witness.Search(kKeyword, Ms(5000));
	const std::optional<int> nothing = witness.Search(unknown, Ms(5000));
	ASSERT_TRUE(found.has_value() && nothing.has_value());
	ASSERT_GE(*found, 0);
	ASSERT_GE(*nothing, 0);
	witness.CollectFor(kSearchLife);
	EXPECT_FALSE(m_windows->MessageShows(m_window->Pid(), window->id, Ms(0)))
		<< "the program showed a message during the search";

	std::multiset<std::string> expected;
	for (const PublishedFile& file : files) {
		expected.insert(Ed2kLink(file));
	}
	std::multiset<std::string> witnessed;
	for (const NodeSearchResult& result : witness.Results(*found)) {
		witnessed.insert(result.link);
	}
	EXPECT_EQ(witnessed, expected) << "the headless node's search beside the program";
	EXPECT_TRUE(witness.Results(*nothing).empty());

	// The keyword's tab, opened last, is the current one.
	const std::optional<std::string> copied = CopyRows(*window);
	Screenshot(QUILL_BINARY_DIR "/screenshots/program-search.png", *window);
	ASSERT_TRUE(copied.has_value()) << "nothing on the clipboard after Ctrl+A, Ctrl+C in the result list";
	EXPECT_NE(copied->back(), '\n') << "no line break after the last link";
	EXPECT_EQ(Lines(*copied), expected) << "clipboard:\n" << *copied;

	// The other search's tab: its copy replaces the links with nothing.
	m_windows->Click(*window, kFirstTabX, kFirstTabY);
	const std::optional<std::string> none = CopyCurrentTab(*window);
	EXPECT_TRUE(!none || none->empty()) << "the tab of \"" << unknown << "\" shows:\n" << *none;
	EXPECT_TRUE(m_window->IsRunning()) << "the program ended during the test";

	// The searches went into setting.ini long before: a program killed now
	// starts next time with both keywords in its history.
	m_window->Kill();
	std::ifstream settings(m_folder + "/install/setting.ini");
	const std::string written((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
	EXPECT_NE(written.find("[Key]\n0=" + std::string(kKeyword) + "\n1=" + unknown + "\n"), std::string::npos)
		<< "setting.ini after the kill:\n"
		<< written;
}

} // namespace

#else

#include <gtest/gtest.h>

TEST(ProgramSearchTest, TypedKeywordShowsExactlyThePublishedFiles)
{
	GTEST_SKIP() << "built without xcb: the test drives the program on an X server";
}

#endif
