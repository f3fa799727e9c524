// The desktop program as a new user meets it: installed into a fresh folder
// by `cmake --install`, with XDG folders of its own, on a virtual X server
// of the test's own. It runs in a network namespace whose only way out is an
// uplink that leads nowhere: the shipped contacts are addresses on the live
// network, so what the program sends them is counted on the uplink and
// dropped at its far end.
//
// A fresh install loads the shipped contacts and writes its Kad files and
// settings when a signal ends it. Closing the window ends the program where
// there is no tray, and only hides it into a tray (the test plays one).
// Hidden in the tray, neither a message it shows nor another start ends it;
// a second start is turned away with its box as long as the first runs. A
// skin chosen and options stored by the settings window right before a kill
// are those of the next start.

#ifdef QUILL_E2E_X11

#include "ChildProcess.h"
#include "NetworkNamespace.h"
#include "ProgramSetup.h"
#include "ProgramWindows.h"
#include "X11Client.h"
#include "X11SelectionOwner.h"
#include "XvfbDisplay.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using namespace e2e;

namespace {

typedef std::chrono::milliseconds Ms;
typedef std::chrono::seconds Seconds;
typedef std::chrono::steady_clock Clock;

// nodes.dat as the engine writes it: format word 0, version 2, a count and
// entries of 34 bytes.
const size_t kNodesHeader = 12;
const size_t kNodesEntry = 34;
// What identifies a contact: ID, address, ports and Kad version.
const size_t kContactFields = 25;
// The engine writes no contact file with fewer.
const size_t kFewestWritten = 25;

// The main window's close button, from its top right corner.
const int kCloseFromRight = 24;
const int kCloseFromTop = 16;
// Its skin button: four buttons of 27 pixels left of the close button (the
// mini-portal button between them is hidden).
const int kSkinFromRight = kCloseFromRight + 4 * 27;
// The second skin's thumbnail in the skin window, from its top left corner.
const int kSecondSkinX = 225;
const int kSecondSkinY = 150;
const int kSkinWindowWidth = 620;
// The menu button: three buttons left of the close button.
const int kMenuFromRight = kCloseFromRight + 3 * 27;
// The settings window, and in it the free play channel, the double-click
// choice "copy" and OK, from its top left corner.
const int kSettingWindowWidth = 700;
const int kFreeChannelX = 94;
const int kFreeChannelY = 190;
const int kDoubleClickCopyX = 276;
const int kDoubleClickCopyY = 345;
const int kSettingOkX = 575;
const int kSettingOkY = 427;

std::string ReadFile(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t LittleEndian32(const std::string& bytes, size_t at)
{
	uint32_t value = 0;
	for (int i = 3; i >= 0; --i) {
		value = value << 8 | uint8_t(bytes[at + i]);
	}
	return value;
}

// A version-2 nodes.dat: its contacts, or nothing when the file is not one.
std::optional<std::set<std::string>> Contacts(const std::string& path)
{
	const std::string bytes = ReadFile(path);
	if (bytes.size() < kNodesHeader || LittleEndian32(bytes, 0) != 0 || LittleEndian32(bytes, 4) != 2) {
		return std::nullopt;
	}
	const uint32_t count = LittleEndian32(bytes, 8);
	if (bytes.size() != kNodesHeader + size_t(count) * kNodesEntry) {
		return std::nullopt;
	}
	std::set<std::string> contacts;
	for (size_t i = 0; i < count; ++i) {
		contacts.insert(bytes.substr(kNodesHeader + i * kNodesEntry, kContactFields));
	}
	return contacts;
}

ino_t Inode(const std::string& path)
{
	struct stat st {};
	return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class ProgramLifeTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		const std::string missing = ProgramPrerequisiteMissing();
		if (!missing.empty()) {
			GTEST_SKIP() << missing;
		}
		m_folder = MakeTestFolder("quill-program-life");
		ASSERT_FALSE(m_folder.empty());
		std::string error;
		bool permitted = true;
		m_namespace = NetworkNamespace::Create(error, permitted);
		if (!permitted) {
			GTEST_SKIP() << "network namespaces are not permitted here: " << error;
		}
		ASSERT_TRUE(m_namespace) << error;
		if (!m_namespace->Configure(UplinkToNowhere(), m_folder, error)) {
			if (error.find("not permitted") != std::string::npos || error.find("not supported") != std::string::npos) {
				GTEST_SKIP() << "cannot make the uplink here: " << error;
			}
			FAIL() << error;
		}
		ASSERT_NO_FATAL_FAILURE(Install());
		m_display.reset(new XvfbDisplay);
		ASSERT_TRUE(m_display->Start(1280, 1024, m_folder, error)) << error;
		m_x11.reset(new X11Client(m_display->Name()));
		ASSERT_TRUE(m_x11->Connected()) << "cannot reach " << m_display->Name();
		m_windows.reset(new ProgramWindows(*m_x11, m_display->Name(), m_folder + "/xdotool.log"));
	}

	void TearDown() override
	{
		for (auto& program : m_programs) {
			program->Stop(Seconds(10));
		}
		m_programs.clear();
		m_tray.reset();
		m_windows.reset();
		m_x11.reset();
		m_display.reset();
		m_namespace.reset();
		if (m_folder.empty()) {
			return;
		}
		if (HasFailure()) {
			std::cout << "install folder and program logs kept in " << m_folder << std::endl;
		} else {
			std::filesystem::remove_all(m_folder);
		}
	}

	// A veth pair inside the namespace: the default route leads out of one
	// end to a neighbour that does not exist, and the other end drops it.
	// No IPv6 addresses, so the counter of the first end sees only what the
	// program sends.
	static std::vector<std::string> UplinkToNowhere()
	{
		return {"link set lo up", "link add uplink type veth peer name nowhere",
			"link set uplink addrgenmode none", "link set nowhere addrgenmode none",
			"address add 10.200.0.2/24 dev uplink", "link set uplink up", "link set nowhere up",
			"neigh add 10.200.0.1 lladdr 02:00:00:00:00:01 dev uplink nud permanent",
			"route add default via 10.200.0.1 dev uplink"};
	}

	std::string Install(const std::string& below) const { return m_folder + "/install/" + below; }

	// Until setting.ini holds every one of the texts; a loaded machine can
	// take seconds to pass a click on and store what it chose.
	bool AwaitSettingsHolding(const std::vector<std::string>& texts, Seconds limit) const
	{
		const auto deadline = std::chrono::steady_clock::now() + limit;
		for (;;) {
			const std::string settings = ReadFile(Install("setting.ini"));
			if (std::all_of(texts.begin(), texts.end(),
					[&settings](const std::string& text) { return settings.find(text) != std::string::npos; })) {
				return true;
			}
			if (std::chrono::steady_clock::now() >= deadline) {
				return false;
			}
			std::this_thread::sleep_for(Ms(100));
		}
	}

	void Install()
	{
		ASSERT_TRUE(MakeUserFolders(m_folder));
		ChildLaunch cmake;
		cmake.arguments = {QUILL_CMAKE_COMMAND, "--install", QUILL_BINARY_DIR, "--prefix", m_folder + "/install"};
		cmake.outputFile = m_folder + "/install.log";
		cmake.errorFile = cmake.outputFile;
		std::string error;
		ASSERT_EQ(ChildProcess::Run(cmake, Seconds(60), error), 0) << error << ReadFile(cmake.outputFile);
		ASSERT_TRUE(WriteLoopbackServices(m_folder + "/install"));
		const std::optional<std::set<std::string>> shipped = Contacts(Install("data/nodes.dat"));
		ASSERT_TRUE(shipped.has_value()) << "no contact list in the install folder";
		ASSERT_GE(shipped->size(), kFewestWritten);
		m_shipped = *shipped;
		m_shippedInode = Inode(Install("data/nodes.dat"));
	}

	// A tray on the display, for the programs started from now on.
	void OwnTray()
	{
		m_tray.reset(new X11SelectionOwner(m_display->Name(), "_NET_SYSTEM_TRAY_S"));
		ASSERT_TRUE(m_tray->Owns());
	}

	ChildProcess& Start(const std::vector<std::string>& arguments)
	{
		const std::string number = std::to_string(m_programs.size());
		ChildLaunch launch;
		launch.arguments = {Install("Quillmoor")};
		launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
		launch.environment = ProgramEnvironment(m_folder, m_display->Name());
		launch.workingDirectory = m_folder + "/install";
		launch.networkNamespace = m_namespace->Fd();
		launch.outputFile = m_folder + "/program-" + number + ".out";
		launch.errorFile = m_folder + "/program-" + number + ".err";
		m_programs.emplace_back(new ChildProcess(launch));
		std::string error;
		EXPECT_TRUE(m_programs.back()->Start(error)) << error;
		return *m_programs.back();
	}

	// Packets the program's namespace has sent out of the uplink.
	static uint64_t UplinkPackets(pid_t pid)
	{
		std::istringstream table(ReadFile("/proc/" + std::to_string(pid) + "/net/dev"));
		std::string line;
		while (std::getline(table, line)) {
			const size_t colon = line.find(':');
			if (colon == std::string::npos || line.substr(0, colon).find("uplink") == std::string::npos) {
				continue;
			}
			std::istringstream fields(line.substr(colon + 1));
			uint64_t value = 0;
			// Eight receive counters, then the bytes and packets sent.
			for (int i = 0; i < 10 && fields >> value; ++i) {
			}
			return value;
		}
		return 0;
	}

	// The Kad node runs once it talks to the contacts it loaded: nothing
	// else of the program goes out of the uplink.
	bool TalksToItsContacts(ChildProcess& program, Clock::duration timeout)
	{
		const auto deadline = Clock::now() + timeout;
		while (Clock::now() < deadline && program.IsRunning()) {
			if (UplinkPackets(program.Pid()) > 0) {
				return true;
			}
			std::this_thread::sleep_for(Ms(100));
		}
		return false;
	}

	// Once the main window shows, the Kad node talks to its contacts and
	// the first messages are answered, the user clicks the close button.
	void ClickCloseOnceReady(ChildProcess& program)
	{
		const std::optional<X11Window> main = m_windows->MainWindow(program, Seconds(60));
		ASSERT_TRUE(main.has_value()) << "no main window; see " << m_folder;
		ASSERT_TRUE(TalksToItsContacts(program, Seconds(30)));
		ASSERT_TRUE(m_windows->CloseMessages(program.Pid(), main->id, Seconds(30)));
		m_windows->Click(*main, main->width - kCloseFromRight, kCloseFromTop);
	}

	// The first of the program's other windows that is width pixels wide.
	std::optional<X11Window> WindowOfWidth(ChildProcess& program, const X11Window& main, int width,
		Clock::duration timeout)
	{
		const auto deadline = Clock::now() + timeout;
		for (;;) {
			for (const X11Window& window : m_windows->Messages(program.Pid(), main.id)) {
				if (window.width == width) {
					return window;
				}
			}
			if (Clock::now() >= deadline) {
				return std::nullopt;
			}
			std::this_thread::sleep_for(Ms(100));
		}
	}

	bool NoWindowOfWidth(ChildProcess& program, const X11Window& main, int width, Clock::duration timeout)
	{
		const auto deadline = Clock::now() + timeout;
		while (WindowOfWidth(program, main, width, Ms(0))) {
			if (Clock::now() >= deadline) {
				return false;
			}
			std::this_thread::sleep_for(Ms(100));
		}
		return true;
	}

	std::string WindowSizes(ChildProcess& program)
	{
		std::string seen;
		for (const X11Window& window : m_x11->WindowsOf(program.Pid())) {
			seen += " " + std::to_string(window.width) + "x" + std::to_string(window.height);
		}
		return seen;
	}

	// The main window's menu button, then its first entry: the settings
	// window.
	std::optional<X11Window> OpenSettingWindow(ChildProcess& program, const X11Window& main)
	{
		m_windows->Click(main, main.width - kMenuFromRight, kCloseFromTop);
		// The menu holds the keyboard while it shows.
		std::this_thread::sleep_for(Ms(500));
		m_windows->Xdotool({"key", "--clearmodifiers", "Down", "Return"});
		return WindowOfWidth(program, main, kSettingWindowWidth, Seconds(30));
	}

	bool MainWindowGone(ChildProcess& program, Clock::duration timeout)
	{
		const auto deadline = Clock::now() + timeout;
		while (Clock::now() < deadline) {
			bool shown = false;
			for (const X11Window& window : m_x11->WindowsOf(program.Pid())) {
				shown = shown || window.width >= 1000;
			}
			if (!shown) {
				return true;
			}
			std::this_thread::sleep_for(Ms(100));
		}
		return false;
	}

	// A second start while the first runs shows its box and, once Return
	// closed it, ends with 0.
	void ExpectAnotherStartTurnedAway()
	{
		ChildProcess& second = Start({});
		std::optional<X11Window> box;
		const auto deadline = Clock::now() + Seconds(60);
		while (!box && Clock::now() < deadline && second.IsRunning()) {
			for (const X11Window& window : m_x11->WindowsOf(second.Pid())) {
				box = window;
			}
			std::this_thread::sleep_for(Ms(100));
		}
		ASSERT_TRUE(box.has_value()) << "the second start showed no box";
		EXPECT_TRUE(second.IsRunning()) << "the box waits for the user";
		m_windows->Keys(*box, {"Return"});
		EXPECT_EQ(second.WaitExit(Seconds(30)), 0);
	}

	// The program ended normally: it wrote its settings, its Kad ID and
	// index files, and its contacts anew, every one of them from the
	// shipped list (nothing else could reach it).
	void ExpectFilesWrittenAtExit()
	{
		EXPECT_NE(ReadFile(Install("setting.ini")).find("FirstRun=0"), std::string::npos) << "no settings saved";
		struct stat st {};
		EXPECT_EQ(stat(Install("data/preferencesKad.dat").c_str(), &st), 0);
		EXPECT_EQ(st.st_size, 23);
		for (const char* index : {"data/key_index.dat", "data/src_index.dat", "data/load_index.dat"}) {
			EXPECT_TRUE(std::filesystem::exists(Install(index))) << index;
		}
		EXPECT_NE(Inode(Install("data/nodes.dat")), m_shippedInode) << "the contacts were not written at exit";
		const std::optional<std::set<std::string>> written = Contacts(Install("data/nodes.dat"));
		ASSERT_TRUE(written.has_value()) << "the contact file written is not a version-2 nodes.dat";
		EXPECT_GE(written->size(), kFewestWritten);
		for (const std::string& contact : *written) {
			EXPECT_EQ(m_shipped.count(contact), 1u) << "a contact not from the shipped list";
		}
	}

	std::string m_folder;
	std::unique_ptr<NetworkNamespace> m_namespace;
	std::unique_ptr<XvfbDisplay> m_display;
	std::unique_ptr<X11Client> m_x11;
	std::unique_ptr<ProgramWindows> m_windows;
	std::unique_ptr<X11SelectionOwner> m_tray;
	std::vector<std::unique_ptr<ChildProcess>> m_programs;
	std::set<std::string> m_shipped;
	ino_t m_shippedInode = 0;
};

// A user's choice goes to disk while the program runs: a kill once it is
// there takes nothing from the next start.
TEST_F(ProgramLifeTest, ASkinChosenRightBeforeAKillIsTheSkinOfTheNextStart)
{
	ChildProcess& program = Start({});
	const std::optional<X11Window> main = m_windows->MainWindow(program, Seconds(60));
	ASSERT_TRUE(main.has_value()) << "no main window; see " << m_folder;
	ASSERT_TRUE(m_windows->CloseMessages(program.Pid(), main->id, Seconds(30)));
	m_windows->Click(*main, main->width - kSkinFromRight, kCloseFromTop);
	const std::optional<X11Window> skins = WindowOfWidth(program, *main, kSkinWindowWidth, Seconds(30));
	ASSERT_TRUE(skins.has_value()) << "the skin button opened no skin window; windows:" << WindowSizes(program);
	m_windows->Click(*skins, kSecondSkinX, kSecondSkinY);
	EXPECT_TRUE(AwaitSettingsHolding({"SkinName=:/Skin/1\n"}, Seconds(30)))
		<< "the choice was not stored while running";
	program.Kill();
	EXPECT_EQ(program.WaitExit(Seconds(10)), 128 + SIGKILL);
	EXPECT_NE(ReadFile(Install("setting.ini")).find("SkinName=:/Skin/1\n"), std::string::npos)
		<< "setting.ini after the kill:\n" << ReadFile(Install("setting.ini"));

	// The next start takes it, and its own end writes it back as it read it.
	ChildProcess& next = Start({});
	ASSERT_TRUE(m_windows->MainWindow(next, Seconds(60)));
	ASSERT_EQ(kill(next.Pid(), SIGTERM), 0);
	EXPECT_EQ(next.WaitExit(Seconds(30)), 0);
	EXPECT_NE(ReadFile(Install("setting.ini")).find("SkinName=:/Skin/1\n"), std::string::npos);
}

// Options stored by the settings window's OK go to disk while the program
// runs, and the next start's settings window shows them: its own OK stores them
// again as they were read.
TEST_F(ProgramLifeTest, OptionsStoredRightBeforeAKillAreTheOptionsOfTheNextStart)
{
	ChildProcess& program = Start({});
	const std::optional<X11Window> main = m_windows->MainWindow(program, Seconds(60));
	ASSERT_TRUE(main.has_value()) << "no main window; see " << m_folder;
	ASSERT_TRUE(m_windows->CloseMessages(program.Pid(), main->id, Seconds(30)));
	const std::optional<X11Window> settings = OpenSettingWindow(program, *main);
	ASSERT_TRUE(settings.has_value()) << "the menu opened no settings window; windows:" << WindowSizes(program);
	m_windows->Click(*settings, kFreeChannelX, kFreeChannelY);
	m_windows->Click(*settings, kDoubleClickCopyX, kDoubleClickCopyY);
	m_windows->Click(*settings, kSettingOkX, kSettingOkY);
	ASSERT_TRUE(NoWindowOfWidth(program, *main, kSettingWindowWidth, Seconds(30))) << "OK left the window open";
	EXPECT_TRUE(AwaitSettingsHolding({"PlayChannel=2\n", "DoubleClick=2\n"}, Seconds(30)))
		<< "the options were not stored while running";
	program.Kill();
	EXPECT_EQ(program.WaitExit(Seconds(10)), 128 + SIGKILL);
	const std::string killed = ReadFile(Install("setting.ini"));
	EXPECT_NE(killed.find("PlayChannel=2\n"), std::string::npos) << "setting.ini after the kill:\n" << killed;
	EXPECT_NE(killed.find("DoubleClick=2\n"), std::string::npos) << "setting.ini after the kill:\n" << killed;

	ChildProcess& next = Start({});
	const std::optional<X11Window> nextMain = m_windows->MainWindow(next, Seconds(60));
	ASSERT_TRUE(nextMain.has_value());
	ASSERT_TRUE(m_windows->CloseMessages(next.Pid(), nextMain->id, Seconds(30)));
	const std::optional<X11Window> shown = OpenSettingWindow(next, *nextMain);
	ASSERT_TRUE(shown.has_value()) << "the menu opened no settings window; windows:" << WindowSizes(next);
	m_windows->Click(*shown, kSettingOkX, kSettingOkY);
	ASSERT_TRUE(NoWindowOfWidth(next, *nextMain, kSettingWindowWidth, Seconds(5))) << "OK left the window open";
	ASSERT_EQ(kill(next.Pid(), SIGTERM), 0);
	EXPECT_EQ(next.WaitExit(Seconds(30)), 0);
	const std::string ended = ReadFile(Install("setting.ini"));
	EXPECT_NE(ended.find("PlayChannel=2\n"), std::string::npos) << "setting.ini after the next start:\n" << ended;
	EXPECT_NE(ended.find("DoubleClick=2\n"), std::string::npos) << "setting.ini after the next start:\n" << ended;
}

// How a desktop session, a terminal and a hang-up end a program.
class ProgramLifeSignalTest : public ProgramLifeTest, public ::testing::WithParamInterface<int> {};

} // namespace

TEST_P(ProgramLifeSignalTest, AFreshInstallLoadsTheShippedContactsAndWritesItsFilesWhenASignalEndsIt)
{
	ChildProcess& program = Start({});
	ASSERT_TRUE(m_windows->MainWindow(program, Seconds(60))) << "no main window; see " << m_folder;
	ASSERT_TRUE(TalksToItsContacts(program, Seconds(30))) << "nothing went to the shipped contacts";
	// The message about the missing update program may still wait: the
	// signal ends its loop too.
	ASSERT_EQ(kill(program.Pid(), GetParam()), 0);
	EXPECT_EQ(program.WaitExit(Seconds(30)), 0);
	ExpectFilesWrittenAtExit();
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramLifeSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
	[](const ::testing::TestParamInfo<int>& info) {
		return info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP";
	});

TEST_F(ProgramLifeTest, WithoutATrayTheCloseButtonEndsTheProgram)
{
	ChildProcess& program = Start({});
	ASSERT_NO_FATAL_FAILURE(ClickCloseOnceReady(program));
	EXPECT_EQ(program.WaitExit(Seconds(30)), 0);
	ExpectFilesWrittenAtExit();
}

TEST_F(ProgramLifeTest, WithATrayTheCloseButtonHidesTheWindowAndTheProgramRuns)
{
	ASSERT_NO_FATAL_FAILURE(OwnTray());
	ChildProcess& program = Start({});
	ASSERT_NO_FATAL_FAILURE(ClickCloseOnceReady(program));
	ASSERT_TRUE(MainWindowGone(program, Seconds(10)));

	ASSERT_NO_FATAL_FAILURE(ExpectAnotherStartTurnedAway());
	EXPECT_TRUE(program.IsRunning());
	ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
	EXPECT_EQ(program.WaitExit(Seconds(30)), 0);
	ExpectFilesWrittenAtExit();
}

TEST_F(ProgramLifeTest, HiddenInTheTrayAMessageAndAnotherStartLeaveItRunning)
{
	ASSERT_NO_FATAL_FAILURE(OwnTray());
	// Without the update program the first check says so: the message.
	std::filesystem::remove(Install("update"));
	ChildProcess& program = Start({"-auto"});
	ASSERT_TRUE(m_windows->MessageShows(program.Pid(), 0, Seconds(60))) << "no message; see " << m_folder;
	ASSERT_TRUE(TalksToItsContacts(program, Seconds(30)));
	EXPECT_FALSE(m_windows->MainWindow(program, Ms(0))) << "-auto with a tray shows no window";
	const std::vector<X11Window> messages = m_windows->Messages(program.Pid(), 0);
	ASSERT_EQ(messages.size(), 1u);
	m_windows->PressOk(messages.front());
	ASSERT_TRUE(m_windows->CloseMessages(program.Pid(), 0, Seconds(30)));

	ASSERT_NO_FATAL_FAILURE(ExpectAnotherStartTurnedAway());
	EXPECT_TRUE(program.IsRunning()) << "a closed message ended the program";
	ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
	EXPECT_EQ(program.WaitExit(Seconds(30)), 0);
	ExpectFilesWrittenAtExit();
}

#else

#include <gtest/gtest.h>

TEST(ProgramLifeTest, NeedsAnXServer)
{
	GTEST_SKIP() << "built without xcb: the test drives the program on an X server";
}

#endif
