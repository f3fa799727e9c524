/*
 * Builds the fixture for tests that run the desktop program against a private Kad network. SetUp
 * makes the temporary folder and two joined network namespaces, or skips the test where the
 * machine cannot offer them. StartNetwork then plans the IDs, starts the nodes, publishes the
 * files and waits for connections. Install relies on those planned IDs, and StartProgram on the
 * folder Install fills. The search and copy helpers act on the running program through simulated
 * keys and clicks, and TearDown ends the processes before it drops what they run on.
 */
#ifdef QUILL_E2E_X11

#include "ProgramOnKadNetwork.h"

#include "ProgramSetup.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

using namespace kadnet;
using Kademlia::CUInt128;

namespace e2e {

namespace {

const uint32_t kProgramAddress = Ipv4(100, 65, 0, 2);
// Publisher sources: one per request (a node takes three keyword publishes
// a minute from one address).
const uint32_t kFirstPublisherAddress = Ipv4(100, 66, 0, 1);
const unsigned kPublisherAddresses = 32;

bool WriteText(const std::string& path, const std::string& text)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << text;
	// The flush pushes buffered text out, so a failed write shows here; a file that did not open
	// also gives false.
	return bool(out.flush());
}

} // namespace

void ProgramOnKadNetwork::SetUp()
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
	// The second namespace is tried only after the first succeeded, so error and permitted still
	// describe the first failure. A refusal skips the test, any other failure fails it.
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

void ProgramOnKadNetwork::TearDown()
{
	// Taken before anything is stopped, while the display still shows the failure. m_x11 is null
	// if the test failed before StartProgram reached the display.
	if (HasFailure() && m_x11) {
		Screenshot(m_folder + "/screen-at-failure.png", m_x11->Screen());
	}
	if (m_window) {
		m_window->Stop(Seconds(10));
	}
	// All nodes are told to quit before any is waited for, so they shut down side by side and not
	// one after the other.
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
	// GoogleTest runs TearDown after a skipped SetUp too, and the folder may not have been made by
	// then.
	if (m_folder.empty()) {
		return;
	}
	if (HasFailure()) {
		std::cout << "node and program folders (with their logs) kept in " << m_folder << std::endl;
	} else {
		std::filesystem::remove_all(m_folder);
	}
}

uint32_t ProgramOnKadNetwork::NodeAddress(size_t index)
{
	return Ipv4(100, 64, uint8_t(index + 1), 1);
}

bool ProgramOnKadNetwork::JoinNamespaces(std::string& error)
{
	// The veth pair is made from this side, and its other end is put straight into the program's
	// namespace.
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
	// The order matters: quill-program exists only after the nodes' side has run its commands.
	return m_nodeSide->Configure(nodeSide, m_folder, error) && m_programSide->Configure(programSide, m_folder, error);
}

void ProgramOnKadNetwork::PlanIds(uint8_t storingTop)
{
	// A fixed seed gives the same IDs on every run for the same storingTop.
	std::mt19937 random(20261216);
	// Draws again until the top byte differs from storingTop, so that only nodes 0 to 3 share the
	// keyword's.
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

std::vector<NodeContact> ProgramOnKadNetwork::ContactsWithout(size_t self) const
{
	std::vector<NodeContact> contacts;
	// A node's own index leaves 11 contacts; kNodes matches no index, so the program gets all 12.
	for (size_t i = 0; i < kNodes; ++i) {
		if (i != self) {
			contacts.push_back(NodeContact{m_ids[i], NodeAddress(i), kKadPort, kKadPort, 8});
		}
	}
	return contacts;
}

void ProgramOnKadNetwork::StartNodes()
{
	// Child processes inherit the network namespace they are started in, so the nodes must be
	// started within this scope.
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
	// Waiting begins only after every node was started, so their start-up times overlap.
	for (size_t i = 0; i < kNodes; ++i) {
		KadNodeProcess& node = *m_nodes[i];
		ASSERT_TRUE(node.WaitReady(Seconds(30))) << "node " << i << ": " << node.ErrorText();
		EXPECT_EQ(node.Port(), kKadPort);
		EXPECT_EQ(node.IdHex(), HexId(m_ids[i]));
	}
}

void ProgramOnKadNetwork::Publish(const CUInt128& keywordId, const std::vector<PublishedFile>& all)
{
	NetworkNamespace::Scope inside(*m_nodeSide);
	ASSERT_TRUE(inside.Entered());
	KeywordPublisher publisher(kFirstPublisherAddress);
	for (size_t i = 0; i < kStoring; ++i) {
		SCOPED_TRACE("storing node " + std::to_string(i));
		// With three files, nodes 0 and 1 get two and nodes 2 and 3 get three. With only two files
		// the minimum gives every storing node both.
		const size_t count = std::min(all.size(), size_t(i >= kStoring - 2 ? 3 : 2));
		std::vector<PublishedFile> files(all.begin(), all.begin() + count);
		ASSERT_TRUE(publisher.Publish(NodeAddress(i), kKadPort, keywordId, files, Ms(2000), 5).has_value())
			<< publisher.LastError();
		// Only 32 publisher addresses are set on the link, so the next source must stay below the
		// first plus 32.
		ASSERT_LT(publisher.NextSource(), kFirstPublisherAddress + kPublisherAddresses);
		const auto counts = m_nodes[i]->IndexCounts(Ms(5000));
		ASSERT_TRUE(counts.has_value());
		EXPECT_EQ(counts->first, files.size());
	}
}

bool ProgramOnKadNetwork::AllNodesConnected(Clock::duration timeout)
{
	const auto deadline = Clock::now() + timeout;
	std::vector<bool> connected(kNodes, false);
	for (;;) {
		bool all = true;
		for (size_t i = 0; i < kNodes; ++i) {
			// A node once seen connected stays counted and is not asked again. The deadline is
			// checked after a full round, so even a zero timeout asks each node once.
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

void ProgramOnKadNetwork::StartNetwork(const CUInt128& keywordId, const std::vector<PublishedFile>& files)
{
	PlanIds(TopByte(keywordId));
	// A fatal assertion only leaves the helper it is in; this wrapper makes StartNetwork stop as
	// well.
	ASSERT_NO_FATAL_FAILURE(StartNodes());
	ASSERT_NO_FATAL_FAILURE(Publish(keywordId, files));
	ASSERT_TRUE(AllNodesConnected(Seconds(60)));
}

void ProgramOnKadNetwork::Install()
{
	const std::string install = InstallFolder();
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

void ProgramOnKadNetwork::StartProgram(const std::vector<std::string>& runAs)
{
	m_display.reset(new XvfbDisplay);
	std::string error;
	ASSERT_TRUE(m_display->Start(kScreenWidth, kScreenHeight, m_folder, error)) << error;
	m_x11.reset(new X11Client(m_display->Name()));
	ASSERT_TRUE(m_x11->Connected()) << "cannot reach " << m_display->Name();
	m_windows.reset(new ProgramWindows(*m_x11, m_display->Name(), m_folder + "/xdotool.log"));
	ChildLaunch launch;
	// The runAs words come first and the program's path last, so a command such as setpriv
	// receives the program as its argument.
	launch.arguments = runAs;
	launch.arguments.push_back(InstallFolder() + "/Quillmoor");
	launch.environment = ProgramEnvironment(m_folder, m_display->Name());
	launch.workingDirectory = InstallFolder();
	launch.networkNamespace = m_programSide->Fd();
	launch.outputFile = m_folder + "/program.out";
	launch.errorFile = m_folder + "/program.err";
	m_window.reset(new ChildProcess(launch));
	ASSERT_TRUE(m_window->Start(error)) << error;
}

std::optional<X11Window> ProgramOnKadNetwork::MainWindowOnceReady()
{
	const std::optional<X11Window> window = m_windows->MainWindow(*m_window, Seconds(60));
	EXPECT_TRUE(window.has_value()) << "the program's window never showed; see " << m_folder << "/program.err";
	// Without the update program beside it, the program says so at start.
	if (window && !m_windows->CloseMessages(m_window->Pid(), window->id, Seconds(30))) {
		ADD_FAILURE() << "a message of the program would not close";
		return std::nullopt;
	}
	return window;
}

bool ProgramOnKadNetwork::SearchInProgram(const X11Window& main, const std::string& keyword)
{
	for (int attempt = 0; attempt < 10; ++attempt) {
		m_windows->Xdotool({"windowfocus", "--sync", std::to_string(main.id)});
		m_windows->Click(main, kSearchBoxX, kSearchBoxY);
		// Selects what an earlier search or attempt left in the box, so that typing replaces it.
		m_windows->Xdotool({"key", "--clearmodifiers", "ctrl+a"});
		m_windows->Xdotool({"type", "--delay", "30", keyword});
		m_windows->Xdotool({"key", "--clearmodifiers", "Return"});
		// No message within three seconds counts as an accepted search. Refusals add up in
		// m_refusals over all searches of a test.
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

std::optional<std::string> ProgramOnKadNetwork::CopyCurrentTab(const X11Window& main)
{
	m_windows->Xdotool({"windowfocus", "--sync", std::to_string(main.id)});
	// The click puts the focus in the result list; otherwise Ctrl+A and Ctrl+C could go to the
	// search box.
	m_windows->Click(main, kResultListX, kResultListY);
	m_windows->Xdotool({"key", "--clearmodifiers", "ctrl+a"});
	m_windows->Xdotool({"key", "--clearmodifiers", "ctrl+c"});
	return m_x11->ClipboardText(Seconds(5));
}

std::optional<std::string> ProgramOnKadNetwork::CopyRows(const X11Window& main)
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

void ProgramOnKadNetwork::Screenshot(const std::string& path, const X11Window& area)
{
	std::filesystem::create_directories(std::filesystem::path(path).parent_path());
	std::string error;
	EXPECT_TRUE(m_x11->SavePng(path, area, error)) << error;
}

} // namespace e2e

#endif
