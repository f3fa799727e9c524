// The NS_ entry points: the socket's ports, a start that fails and undoes
// itself, arguments, stopping and starting again, and the logout that must
// leave before the socket closes.

#include "CommonLib.h"
#include "NatClientFixture.h"
#include "NatPackets.h"
#include "NatSdkHandler.h"
#include "NatTestEntryPoints.h"
#include "PacketFactory.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using nattest::NatClientTest;
using nattest::NatEvent;
using nattest::NatSimulator;
using nattest::SimFrame;
using nattest::TestClock;

namespace {

struct HeldPorts {
	std::vector<int> sockets;
	~HeldPorts() { Release(); }
	void Release()
	{
		for (int sock : sockets)
			close(sock);
		sockets.clear();
	}
};

class NatEntryPointsTest : public NatClientTest {
protected:
	std::string LoginSource()
	{
		const std::vector<SimFrame> logins = sim->WaitFrames(NatSimulator::Received("s1", MSG_TYPE_LOGIN_REQ), 1);
		return logins.empty() ? std::string() : logins.back().peer;
	}
};

TEST_F(NatEntryPointsTest, TakenPortMovesTheSocketOnByThree)
{
	HeldPorts held;
	held.sockets.push_back(nattest::HoldPort(50000));
	ASSERT_GE(held.sockets[0], 0);
	ASSERT_TRUE(StartClient());
	LogIn();
	EXPECT_EQ(LoginSource(), "127.0.0.1:50003");
	EXPECT_EQ(events().Events(NS_EVENT_LOGIN)[0].login.outer_addr.port, 50003u);
	// Every sender leaves from that socket.
	ASSERT_EQ(sim->WaitFrames(NatSimulator::Received("s1", MSG_TYPE_HEARTBEAT_REQ), 1).size(), 1u);
	EXPECT_EQ(sim->Frames(NatSimulator::Received("s1", MSG_TYPE_HEARTBEAT_REQ))[0].peer, "127.0.0.1:50003");
}

TEST_F(NatEntryPointsTest, AllTwentyPortsTakenFailsTheStartAndUndoesIt)
{
	HeldPorts held;
	for (uint16_t port = 50000; port <= 50057; port += 3) {
		held.sockets.push_back(nattest::HoldPort(port));
		ASSERT_GE(held.sockets.back(), 0) << port;
	}
	ASSERT_EQ(held.sockets.size(), 20u);
	EXPECT_FALSE(StartClient());
	// Undone: the runtime's parts stopped, the receive types withdrawn, the
	// machine gone.
	EXPECT_FALSE(CommonLib_Uninit()) << "nothing of the runtime runs";
	GLoginRspMsg answer;
	answer.GetMsg().set_result(0);
	const nattest::Bytes frame = nattest::PackFrame(answer);
	ASSERT_FALSE(frame.empty());
	EXPECT_EQ(PacketFactory::Instance().CreatePacket(frame.data(), uint32_t(frame.size())), nullptr);
	EXPECT_FALSE(NS_Login(&server1)) << "nothing to post to";

	held.Release();
	ASSERT_TRUE(StartClient());
	LogIn();
	EXPECT_EQ(LoginSource(), "127.0.0.1:50000");
}

TEST_F(NatEntryPointsTest, LoginArgumentsAndTheDetectionThread)
{
	ASSERT_TRUE(StartClient());
	EXPECT_FALSE(NS_LoginEx(nullptr, &server2));
	EXPECT_FALSE(NS_Login(nullptr));
	EXPECT_FALSE(NS_Init(&nattest::EventSink::OnEvent, nullptr)) << "started already";
	TestClock::Sleep(2);
	EXPECT_TRUE(sim->Frames().empty()) << "nothing was posted";

	// Without a second server there is no detection.
	LogIn();
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	EXPECT_TRUE(sim->Frames(NatSimulator::Received("s1", MSG_TYPE_DETECT_REQ)).empty());
}

TEST_F(NatEntryPointsTest, UninitClosesTheSocketAndTheNextInitStartsAfresh)
{
	ASSERT_TRUE(StartClient());
	LogIn();
	StopClient();
	const int port = nattest::HoldPort(50000);
	EXPECT_GE(port, 0) << "the socket is closed";
	if (port >= 0)
		close(port);
	const size_t beats = sim->Frames(NatSimulator::Received("s1", MSG_TYPE_HEARTBEAT_REQ)).size();
	// No timer runs now: 35 s of test time in real time.
	std::this_thread::sleep_for(std::chrono::milliseconds(35 * 10 * TestClock::kTickMs));
	EXPECT_EQ(sim->Frames(NatSimulator::Received("s1", MSG_TYPE_HEARTBEAT_REQ)).size(), beats);

	events().Clear();
	ASSERT_TRUE(StartClient());
	LogIn();
	EXPECT_EQ(LoginSource(), "127.0.0.1:50000");
	EXPECT_EQ(sim->Frames(NatSimulator::Received("s1", MSG_TYPE_LOGIN_REQ)).size(), 2u);
}

// The program logs out and stops at once; the logout must still go out,
// even when it waits behind other work: here two invitations keep both of
// the machine's workers busy for their 100 ms wait.
TEST_F(NatEntryPointsTest, LogoutLeavesBeforeTheSocketCloses)
{
	ASSERT_TRUE(StartClient());
	LogIn();
	sim->Do("peer silent");
	sim->Do("invite mac 0A0B0C0D0E01");
	sim->Do("invite mac 0A0B0C0D0E02");
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	ASSERT_TRUE(NS_LogoutEx());
	StopClient();
	EXPECT_EQ(sim->WaitFrames(NatSimulator::Received("s1", MSG_TYPE_LOGOUT_REQ), 1, std::chrono::seconds(5)).size(),
		1u);
	EXPECT_EQ(NatSdkHandler::Instance().GetIndexSizes().macs, 0u);
	EXPECT_EQ(NatSdkHandler::Instance().GetIndexSizes().transactions, 0u);
}

// Stopping with roads under way ends them all; no index entry is left.
TEST_F(NatEntryPointsTest, UninitEndsLiveInstancesWithoutLeavingIndexEntries)
{
	ASSERT_TRUE(StartClient());
	LogIn();
	sim->Do("peer silent");
	sim->Do("invite");
	ASSERT_GE(sim->WaitFrames(NatSimulator::Received("peer", MSG_TYPE_TRY_CONNECTION), 1).size(), 1u)
		<< "probes repeat each second; the first is enough";
	sim->Do("mode s1 silent");
	ASSERT_TRUE(nattest::QueryOnline(server1, 1, 10));
	ASSERT_EQ(sim->WaitFrames(NatSimulator::Received("s1", MSG_TYPE_QUERY_ONLINE_REQ), 1).size(), 1u);
	// The login and the callee by MAC, the last heartbeat and the query by
	// transaction (each indexed just after its send).
	EXPECT_TRUE(nattest::WaitUntil([] {
		const NatSdkHandler::IndexSizes live = NatSdkHandler::Instance().GetIndexSizes();
		return live.macs == 2 && live.transactions == 2;
	}));
	StopClient();
	EXPECT_EQ(NatSdkHandler::Instance().GetIndexSizes().macs, 0u);
	EXPECT_EQ(NatSdkHandler::Instance().GetIndexSizes().transactions, 0u);
}

// A process that ends by exit() while the client runs (a library that
// gives up, say) skips NS_Uninit: the handler's static destruction stops
// the machine itself and the process ends with its own code. Run in a
// fresh child, so that the singletons are made in the program's order.
TEST_F(NatEntryPointsTest, ExitWhileTheClientRunsEndsWithTheCodeGiven)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			if (!StartClient())
				std::exit(10);
			LogIn();
			std::exit(HasFatalFailure() ? 11 : 3);
		},
		::testing::ExitedWithCode(3), "");
}

} // namespace
