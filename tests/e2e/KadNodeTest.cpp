// The headless node on its own: its command line, its start-up lines, its
// answers, its exits, and that only --test-network makes loopback contacts
// count.

#include "KadIds.h"
#include "KadNodeProcess.h"
#include "KadTestNetwork.h"
#include "NodeDataFolder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

using namespace kadnet;

namespace {

typedef std::chrono::milliseconds Ms;
typedef std::chrono::seconds Seconds;

const Seconds kStartWait(30);
const Seconds kExitWait(30);

class KadNodeTest : public ::testing::Test {
protected:
	// A failed ASSERT in here keeps the test body from running, so the tests can rely on m_folder
	// naming a folder that exists.
	void SetUp() override
	{
		// mkdtemp writes the unique name over the X's, so this has to be a writable array and not
		// a pointer to a literal.
		char folder[] = "/tmp/kadnode-XXXXXX";
		ASSERT_NE(mkdtemp(folder), nullptr);
		m_folder = folder;
	}

	void TearDown() override
	{
		if (HasFailure()) {
			std::cout << "node folders kept in " << m_folder << std::endl;
		} else {
			std::filesystem::remove_all(m_folder);
		}
	}

	// Each name gets a data folder of its own under m_folder, so nodes launched under different
	// names share no saved state, while two processes started from one launch do. The port is left
	// at 0 here; tests that need a known port set it on the returned launch, the others ask the
	// running node for the one it took.
	KadNodeLaunch Launch(const std::string& name, bool testNetwork = true)
	{
		NodeDataFolder folder(m_folder + '/' + name);
		EXPECT_TRUE(folder.Create());
		return KadNodeLaunch{KadNodeProcess::DefaultProgram(), folder.Path(), "127.0.0.1", 0, testNetwork, {},
			std::string()};
	}

	std::string m_folder;
};

// A UDP socket holding 127.0.0.1:port.
class HeldPort {
public:
	// The zeroed address asks bind for port 0, which makes the kernel pick a free one, and
	// getsockname then reads back which. If either call fails, m_port stays 0, and the test checks
	// for that before it goes on.
	HeldPort() : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
	{
		sockaddr_in address{};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t length = sizeof(address);
		if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
			&& getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
			m_port = ntohs(address.sin_port);
		}
	}
	// The port is taken only as long as this object lives, so it must outlast the node that is
	// meant to collide with it.
	~HeldPort() { close(m_fd); }
	uint16_t Port() const { return m_port; }

private:
	int m_fd;
	uint16_t m_port = 0;
};

struct BadCommandLine {
	const char* what;
	std::vector<std::string> arguments;
	// False removes the data folder from the launch, so that only the arguments above can name
	// one.
	bool withData;
};

TEST_F(KadNodeTest, RefusesBadCommandLines)
{
	const std::vector<BadCommandLine> cases = {
		{"no data folder", {}, false},
		{"missing data folder", {"--data", "/nonexistent/kadnode"}, false},
		{"unknown switch", {"--verbose"}, true},
		{"port 0", {"--port", "0"}, true},
		{"port too large", {"--port", "65536"}, true},
		{"port not a number", {"--port", "12ab"}, true},
		{"bind address not IPv4", {"--bind", "127.0.0"}, true},
		{"switch without value", {"--port"}, true},
	};
	for (const BadCommandLine& bad : cases) {
		SCOPED_TRACE(bad.what);
		KadNodeLaunch launch = Launch("bad");
		// The error log path is built from dataDir, so it has to be set before dataDir is cleared.
		if (!bad.withData) {
			launch.errorLog = launch.dataDir + "/kadnode.err";
			launch.dataDir.clear();
		}
		// Cleared so that the case with the malformed --bind is the only one that names an
		// address.
		launch.bindAddress.clear();
		launch.extraArguments = bad.arguments;
		KadNodeProcess node(launch);
		std::string error;
		ASSERT_TRUE(node.Start(error)) << error;
		EXPECT_EQ(node.WaitExit(kExitWait), 2);
		EXPECT_NE(node.ErrorText().find("usage: kadnode"), std::string::npos) << node.ErrorText();
		EXPECT_EQ(node.Port(), 0) << "nothing printed on standard output";
	}
}

TEST_F(KadNodeTest, FixedPortAlreadyHeldIsReportedAndExitsNonZero)
{
	HeldPort held;
	ASSERT_NE(held.Port(), 0);
	KadNodeLaunch launch = Launch("held");
	launch.port = held.Port();
	KadNodeProcess node(launch);
	std::string error;
	ASSERT_TRUE(node.Start(error)) << error;
	EXPECT_FALSE(node.WaitReady(kStartWait));
	const int status = node.WaitExit(kExitWait);
	EXPECT_NE(status, 0);
	// WaitExit gives -1 for a node that has not ended, which would pass the check for non-zero
	// above, so it is ruled out separately.
	EXPECT_NE(status, -1) << "still running";
	EXPECT_NE(node.ErrorText().find("cannot bind"), std::string::npos) << node.ErrorText();
}

TEST_F(KadNodeTest, FixedPortIsBoundAndIdIsTheSavedOne)
{
	std::mt19937 random(3);
	const Kademlia::CUInt128 id = IdWithTopByte(0x5A, random);
	KadNodeLaunch launch = Launch("fixed");
	// The ID has to be on disk before the node starts, since the test expects it to come up with
	// this one rather than one of its own.
	ASSERT_TRUE(NodeDataFolder(launch.dataDir).WriteKadId(id));
	launch.port = KadTestNetwork::FreeUdpPort(Ipv4(127, 0, 0, 1));
	ASSERT_NE(launch.port, 0);
	KadNodeProcess node(launch);
	std::string error;
	ASSERT_TRUE(node.Start(error)) << error;
	ASSERT_TRUE(node.WaitReady(kStartWait)) << node.ErrorText();
	EXPECT_EQ(node.Port(), launch.port);
	EXPECT_EQ(node.IdHex(), HexId(id));
	EXPECT_EQ(node.Quit(kExitWait), 0);
}

TEST_F(KadNodeTest, AnswersEachCommandOnALineOfItsOwn)
{
	KadNodeLaunch launch = Launch("alone");
	KadNodeProcess node(launch);
	std::string error;
	ASSERT_TRUE(node.Start(error)) << error;
	ASSERT_TRUE(node.WaitReady(kStartWait)) << node.ErrorText();
	EXPECT_NE(node.Port(), 0);

	// The list is sent in order to one node. An ID that parses is echoed by stop even though no
	// search was ever started (17 and -1), while 99999999999, too large for a 32-bit int, gets the
	// same error as a word.
	struct Exchange {
		const char* command;
		const char* answer;
	};
	// A node that never had contact refuses searches.
	const std::vector<Exchange> exchanges = {
		{"connected", "connected 0"},
		{"contacts", "contacts 0"},
		{"index", "index 0 0"},
		{"search marigold", "search -1"},
		{"search", "search -1"},
		{"search 金盏花", "search -1"},
		{"stop 17", "stopped 17"},
		{"stop -1", "stopped -1"},
		{"stop seventeen", "error stop needs a search id"},
		{"stop 99999999999", "error stop needs a search id"},
		{"", nullptr}, // no answer: the next command's answer comes next
		{"launch", "error unknown command: launch"},
	};
	for (const Exchange& exchange : exchanges) {
		SCOPED_TRACE(exchange.command);
		// The empty line is sent without waiting. Were the node to answer it, that line would turn
		// up in the next exchange or among the stray lines checked after the loop.
		if (!exchange.answer) {
			EXPECT_TRUE(node.SendLine(exchange.command));
			continue;
		}
		// A missing answer becomes a text that equals none of the expected ones, so a timeout
		// fails here and shows up as such.
		EXPECT_EQ(node.Ask(exchange.command, Ms(5000)).value_or("(no answer)"), exchange.answer);
	}
	EXPECT_TRUE(node.StrayLines().empty());
	EXPECT_EQ(node.Quit(kExitWait), 0);

	// The ID it printed is the one it saved.
	Kademlia::CUInt128 printed;
	ASSERT_TRUE(ParseHexId(node.IdHex(), printed));
	// The same launch means the same data folder, so an equal ID can only have come from what the
	// first run saved. The first node must have quit by then.
	KadNodeProcess again(launch);
	ASSERT_TRUE(again.Start(error)) << error;
	ASSERT_TRUE(again.WaitReady(kStartWait)) << again.ErrorText();
	EXPECT_EQ(again.IdHex(), HexId(printed));
	EXPECT_EQ(again.CloseInput(kExitWait), 0) << "end of input ends the node cleanly";
}

TEST_F(KadNodeTest, LoopbackContactsCountOnlyOnATestNetwork)
{
	std::mt19937 random(11);
	std::vector<NodeContact> contacts;
	for (uint8_t n = 0; n < 3; ++n) {
		contacts.push_back(NodeContact{IdWithTopByte(uint8_t(0x40 * n), random), Ipv4(127, 0, uint8_t(200 + n), 1),
			uint16_t(41000 + n), uint16_t(41000 + n), 8});
	}
	// Both rounds write the same contacts into a fresh folder, so the switch alone accounts for
	// the different counts.
	for (const bool testNetwork : {false, true}) {
		SCOPED_TRACE(testNetwork ? "--test-network" : "plain");
		KadNodeLaunch launch = Launch(testNetwork ? "test" : "plain", testNetwork);
		ASSERT_TRUE(NodeDataFolder(launch.dataDir).WriteContacts(contacts));
		KadNodeProcess node(launch);
		std::string error;
		ASSERT_TRUE(node.Start(error)) << error;
		ASSERT_TRUE(node.WaitReady(kStartWait)) << node.ErrorText();
		// The fallback of 99 matches neither expected count; with 0, a node that gave no answer
		// would pass the plain round.
		EXPECT_EQ(node.Contacts(Ms(5000)).value_or(99), testNetwork ? 3u : 0u);
		EXPECT_EQ(node.Quit(kExitWait), 0);
	}
}

} // namespace
