// The real Quillmoor and the NAT servers: started from a temporary install
// folder whose service.ini names the simulated servers, it logs in at
// start-up, detects its NAT type, sends heartbeats that carry it, answers an
// invitation, and on SIGTERM logs out and exits with 0. Program and
// simulator share a network namespace of the test; the program runs at real
// time (its heartbeats are 30 seconds apart) on the offscreen platform.

#include "ChildProcess.h"
#include "LoopbackCrowd.h"
#include "NatClientFixture.h"
#include "NatPackets.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using nattest::NatSimulator;
using nattest::SimFrame;

namespace {

const char kProgram[] = QUILL_BINARY_DIR "/bin/Quillmoor";
// The NAT client's first port.
const uint16_t kNatPort = 50000;
const uint32_t kLoopback = 0x7F000001;

size_t CountLines(const std::string& path)
{
	std::ifstream in(path);
	size_t lines = 0;
	for (std::string line; std::getline(in, line);) {
		++lines;
	}
	return lines;
}

class NatProgramTest : public nattest::NatClientTest {
protected:
	void SetUp() override
	{
		if (access(kProgram, X_OK) != 0)
			GTEST_SKIP() << "the desktop program is not built: " << kProgram;
		NatClientTest::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		char folder[] = "/tmp/natclient-program-XXXXXX";
		ASSERT_NE(mkdtemp(folder), nullptr);
		m_root = folder;
		for (const char* below : {"install", "home", "config", "data", "state", "cache", "runtime"}) {
			std::filesystem::create_directories(m_root + "/" + below);
		}
		ASSERT_EQ(chmod((m_root + "/runtime").c_str(), 0700), 0);
		std::filesystem::copy_file(kProgram, m_root + "/install/Quillmoor");
		std::ofstream service(m_root + "/install/service.ini");
		service << "[Service]\n"
				<< "NatServer1=" << sim->Address("s1") << "\n"
				<< "NatServer2=" << sim->Address("s2") << "\n"
				<< "EndpointUrl=http://127.0.0.1:9/virelle.asmx\n"
				<< "UpdateUrl=http://127.0.0.1:9/update.xml\n"
				<< "CloudPlayUrl=http://127.0.0.1:9\nFreeChannelUrl=http://127.0.0.1:9\n"
				<< "FreeChannelApiUrl=http://127.0.0.1:9\nPortalUrl=http://127.0.0.1:9/portal\n"
				<< "HelpUrl=http://127.0.0.1:9/help\nHomeUrl=http://127.0.0.1:9/\n";
	}

	void TearDown() override
	{
		m_program.reset();
		NatClientTest::TearDown();
		if (m_root.empty())
			return;
		if (HasFailure()) {
			std::cout << "the program's folders and output are kept in " << m_root << std::endl;
		} else {
			std::filesystem::remove_all(m_root);
		}
	}

	bool StartProgram(std::string& error)
	{
		e2e::ChildLaunch launch;
		launch.arguments = {m_root + "/install/Quillmoor"};
		launch.workingDirectory = m_root + "/install";
		launch.outputFile = m_root + "/output.txt";
		launch.errorFile = m_root + "/output.txt";
		const char* path = std::getenv("PATH");
		launch.environment = {
			std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
			"HOME=" + m_root + "/home",
			"XDG_CONFIG_HOME=" + m_root + "/config",
			"XDG_DATA_HOME=" + m_root + "/data",
			"XDG_STATE_HOME=" + m_root + "/state",
			"XDG_CACHE_HOME=" + m_root + "/cache",
			"XDG_RUNTIME_DIR=" + m_root + "/runtime",
			"LANG=C.UTF-8",
			"QT_QPA_PLATFORM=offscreen",
		};
		m_program = std::make_unique<e2e::ChildProcess>(launch);
		return m_program->Start(error);
	}

	std::string m_root;
	std::unique_ptr<e2e::ChildProcess> m_program;
};

TEST_F(NatProgramTest, LogsInKeepsHeartbeatsAnswersAnInvitationAndLogsOutOnSigterm)
{
	std::string error;
	ASSERT_TRUE(StartProgram(error)) << error;

	const auto login = NatSimulator::Received("s1", MSG_TYPE_LOGIN_REQ);
	ASSERT_EQ(sim->WaitFrames(login, 1, std::chrono::seconds(60)).size(), 1u) << "no login at start-up";
	EXPECT_EQ(sim->Frames(login)[0].As<NatProtocol::LoginReqMsg>().mac(), nattest::kTestMacText);
	EXPECT_EQ(sim->WaitFrames(NatSimulator::Sent("s1", MSG_TYPE_LOGIN_RSP), 1).size(), 1u);

	// The detection against both servers; the default simulated NAT is a
	// restricted cone.
	EXPECT_GE(sim->WaitFrames(NatSimulator::Received("s2", MSG_TYPE_DETECT_REQ), 1).size(), 1u);

	// The first heartbeat follows the confirmed login; from then on the
	// server may forward invitations.
	const auto heartbeat = NatSimulator::Received("s1", MSG_TYPE_HEARTBEAT_REQ);
	ASSERT_EQ(sim->WaitFrames(heartbeat, 1).size(), 1u);
	sim->Do("invite");
	EXPECT_EQ(sim->WaitFrames(NatSimulator::Received("s1", MSG_TYPE_INVITE_RSP), 1).size(), 1u);
	EXPECT_GE(sim->WaitFrames(NatSimulator::Received("peer", MSG_TYPE_TRY_CONNECTION), 1).size(), 1u);
	EXPECT_EQ(sim->WaitFrames(NatSimulator::Received("peer", MSG_TYPE_CONNECTION_RSP), 1).size(), 1u);

	// The next heartbeat 30 s later carries the detected type.
	const std::vector<SimFrame> beats = sim->WaitFrames(heartbeat, 2, std::chrono::seconds(45));
	ASSERT_GE(beats.size(), 2u);
	EXPECT_GE(beats[1].simSeconds - beats[0].simSeconds, 29.0);
	const NatProtocol::HeartbeatReqMsg second = beats[1].As<NatProtocol::HeartbeatReqMsg>();
	EXPECT_EQ(second.prompt(), "Heartbeat Resquest");
	EXPECT_EQ(second.net_type(), NatProtocol::RestrictedConeNat);

	ASSERT_EQ(kill(m_program->Pid(), SIGTERM), 0);
	EXPECT_EQ(m_program->WaitExit(std::chrono::seconds(30)), 0) << "the normal shut-down ends with 0";
	const std::vector<SimFrame> logout = sim->WaitFrames(NatSimulator::Received("s1", MSG_TYPE_LOGOUT_REQ), 1);
	ASSERT_EQ(logout.size(), 1u);
	EXPECT_EQ(logout[0].As<NatProtocol::LogoutReqMsg>().mac(), nattest::kTestMacText);
}

TEST_F(NatProgramTest, DatagramsFromAnySenderLeaveABoundedNumberOfLines)
{
	std::string error;
	ASSERT_TRUE(StartProgram(error)) << error;
	const auto login = NatSimulator::Received("s1", MSG_TYPE_LOGIN_REQ);
	ASSERT_EQ(sim->WaitFrames(login, 1, std::chrono::seconds(60)).size(), 1u) << "no login at start-up";
	EXPECT_EQ(sim->WaitFrames(NatSimulator::Sent("s1", MSG_TYPE_LOGIN_RSP), 1).size(), 1u);
	std::this_thread::sleep_for(std::chrono::seconds(2));
	const size_t before = CountLines(m_root + "/output.txt");

	// Random bytes, frames with a random type and body, and short frames,
	// each from a new loopback address.
	kadnet::LoopbackCrowd crowd;
	ASSERT_TRUE(crowd.IsOpen()) << crowd.Error();
	std::mt19937 random(7);
	const size_t sent = 3000;
	for (size_t n = 0; n < sent; ++n) {
		std::vector<uint8_t> datagram(1 + random() % 120);
		for (uint8_t& byte : datagram) {
			byte = uint8_t(random());
		}
		if (n % 3 == 0) {
			datagram[0] = 0xFF;
		}
		const uint32_t source = (127u << 24) | uint32_t(1 + n / 250) << 8 | uint32_t(1 + n % 250);
		ASSERT_TRUE(crowd.SendFrom(source, kLoopback, kNatPort, datagram)) << n;
		if (n % 100 == 99) {
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
	}
	std::this_thread::sleep_for(std::chrono::seconds(2));
	const size_t caused = CountLines(m_root + "/output.txt") - before;
	RecordProperty("lines_for_hostile_datagrams", std::to_string(caused));
	// Each place that logs what a datagram did writes ten lines a minute.
	EXPECT_LT(caused, 200u) << "for " << sent << " datagrams";

	ASSERT_EQ(kill(m_program->Pid(), SIGTERM), 0);
	EXPECT_EQ(m_program->WaitExit(std::chrono::seconds(30)), 0);
}

} // namespace
