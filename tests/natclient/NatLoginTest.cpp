// Login, heartbeats and logout against the simulated NAT server: what goes
// on the wire and when (in test time), what the client is told, and how a
// silent, refusing or vanishing server is handled.

#include "NatClientFixture.h"
#include "NatPackets.h"
#include "NatSdkHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using nattest::NatClientTest;
using nattest::NatEvent;
using nattest::NatSimulator;
using nattest::SimFrame;
using nattest::TestClock;

namespace {

class NatLoginTest : public NatClientTest {};

TEST_F(NatLoginTest, LoginThenHeartbeatsEveryThirtySecondsThenLogout)
{
	ASSERT_TRUE(StartClient());
	LogIn();
	const NatEvent login = events().Events(NS_EVENT_LOGIN)[0];
	EXPECT_STREQ(login.login.mac, nattest::kTestMacText);
	// The server reports the address it saw: the bound socket, from loopback.
	EXPECT_STREQ(login.login.outer_addr.ip, "127.0.0.1");
	EXPECT_EQ(login.login.outer_addr.port, 50000u);

	// One request, unless a slow machine let its 10 s pass before the answer.
	const std::vector<SimFrame> logins = sim->Frames(NatSimulator::Received("s1", MSG_TYPE_LOGIN_REQ));
	ASSERT_GE(logins.size(), 1u);
	EXPECT_EQ(logins[0].peer, "127.0.0.1:50000");
	const NatProtocol::LoginReqMsg request = logins[0].As<NatProtocol::LoginReqMsg>();
	EXPECT_EQ(request.mac(), nattest::kTestMacText);
	EXPECT_FALSE(request.has_net_type()) << "no detection has run";

	const std::vector<SimFrame> heartbeats = sim->WaitFrames(NatSimulator::Received("s1", MSG_TYPE_HEARTBEAT_REQ), 3);
	ASSERT_EQ(heartbeats.size(), 3u);
	const std::vector<SimFrame> answers = sim->Frames(NatSimulator::Sent("s1", MSG_TYPE_LOGIN_RSP));
	ASSERT_GE(answers.size(), 1u);
	// At once: within the transport's 100 ms wait (2 s of test time), which
	// a datagram right after the start may meet.
	EXPECT_LT(heartbeats[0].seconds - answers[0].seconds, 2.5) << "the first heartbeat follows the answer at once";
	for (double gap : nattest::Gaps(heartbeats))
		nattest::ExpectSeconds(gap, 30, "heartbeat interval");
	for (const SimFrame& beat : heartbeats) {
		const NatProtocol::HeartbeatReqMsg msg = beat.As<NatProtocol::HeartbeatReqMsg>();
		EXPECT_EQ(msg.prompt(), "Heartbeat Resquest");
		EXPECT_EQ(msg.mac(), nattest::kTestMacText);
		EXPECT_FALSE(msg.has_net_type());
	}
	// Every request goes out with an id of its own; answers carry the
	// request's.
	EXPECT_EQ(nattest::TransIds(heartbeats).size(), 3u);
	EXPECT_EQ(nattest::TransIds(heartbeats).count(logins[0].transId), 0u);
	EXPECT_EQ(answers[0].transId, logins[0].transId);

	ASSERT_TRUE(NS_LogoutEx());
	const std::vector<NatEvent> logout = events().Wait(NS_EVENT_LOGOUT);
	ASSERT_EQ(logout.size(), 1u);
	EXPECT_EQ(logout[0].result, NS_RESULT_OK);
	const std::vector<SimFrame> logouts = sim->Frames(NatSimulator::Received("s1", MSG_TYPE_LOGOUT_REQ));
	ASSERT_GE(logouts.size(), 1u);
	EXPECT_EQ(logouts[0].As<NatProtocol::LogoutReqMsg>().mac(), nattest::kTestMacText);
	EXPECT_EQ(nattest::TransIds(heartbeats).count(logouts[0].transId), 0u);
	EXPECT_EQ(NatSdkHandler::Instance().GetIndexSizes().macs, 0u) << "the logout ended the login";
	EXPECT_EQ(NatSdkHandler::Instance().GetIndexSizes().transactions, 0u);

	// No heartbeat after the logout; a new login starts afresh.
	const size_t beats = sim->Frames(NatSimulator::Received("s1", MSG_TYPE_HEARTBEAT_REQ)).size();
	TestClock::Sleep(35);
	EXPECT_EQ(sim->Frames(NatSimulator::Received("s1", MSG_TYPE_HEARTBEAT_REQ)).size(), beats);
	const size_t loginRequests = sim->Frames(NatSimulator::Received("s1", MSG_TYPE_LOGIN_REQ)).size();
	ASSERT_TRUE(NS_Login(&server1));
	EXPECT_EQ(events().Wait(NS_EVENT_LOGIN, 2).size(), 2u);
	EXPECT_GT(sim->Frames(NatSimulator::Received("s1", MSG_TYPE_LOGIN_REQ)).size(), loginRequests);
}

TEST_F(NatLoginTest, SilentServerGetsThreeRequestsTenSecondsApartThenLoginFailsAtThirty)
{
	sim->Do("mode s1 silent");
	ASSERT_TRUE(StartClient());
	ASSERT_TRUE(NS_LoginEx(&server1, nullptr));
	// A second login of the MAC while the first waits: nothing is sent for
	// it and it is not answered.
	ASSERT_EQ(sim->WaitFrames(NatSimulator::Received("s1", MSG_TYPE_LOGIN_REQ), 1).size(), 1u);
	ASSERT_TRUE(NS_Login(&server1));
	const std::vector<NatEvent> failed = events().Wait(NS_EVENT_LOGIN);
	ASSERT_EQ(failed.size(), 1u);
	EXPECT_EQ(failed[0].result, NS_RESULT_LOGIN_FAILED);
	EXPECT_EQ(failed[0].login.outer_addr.ip[0], '\0');
	TestClock::Sleep(2);
	EXPECT_EQ(events().Events(NS_EVENT_LOGIN).size(), 1u);

	const std::vector<SimFrame> logins = sim->Frames(NatSimulator::Received("s1", MSG_TYPE_LOGIN_REQ));
	ASSERT_EQ(logins.size(), 3u);
	for (double gap : nattest::Gaps(logins))
		nattest::ExpectSeconds(gap, 10, "login resend");
	nattest::ExpectSeconds(failed[0].seconds - logins[0].seconds, 30, "login failure");
	EXPECT_EQ(nattest::TransIds(logins).size(), 3u) << "each send has a new transaction id";
	EXPECT_EQ(NatSdkHandler::Instance().GetIndexSizes().macs, 0u);
	EXPECT_EQ(NatSdkHandler::Instance().GetIndexSizes().transactions, 0u);
}

// Answers that are no login: each fails it at once, and nothing follows.
TEST_F(NatLoginTest, RefusalsAndAnswersWithoutOuterAddressFailTheLogin)
{
	for (const char* mode : {"noouter", "refuse"}) {
		SCOPED_TRACE(mode);
		events().Clear();
		sim->Do(std::string("mode s1 ") + mode);
		ASSERT_TRUE(StartClient());
		ASSERT_TRUE(NS_LoginEx(&server1, nullptr));
		const std::vector<NatEvent> failed = events().Wait(NS_EVENT_LOGIN);
		ASSERT_EQ(failed.size(), 1u);
		EXPECT_EQ(failed[0].result, NS_RESULT_LOGIN_FAILED);
		EXPECT_EQ(NatSdkHandler::Instance().GetIndexSizes().macs, 0u);
		EXPECT_EQ(NatSdkHandler::Instance().GetIndexSizes().transactions, 0u);
		TestClock::Sleep(12);
		EXPECT_EQ(sim->Frames(NatSimulator::Received("s1", MSG_TYPE_HEARTBEAT_REQ)).size(), 0u);
		StopClient();
	}
	EXPECT_EQ(sim->Frames(NatSimulator::Received("s1", MSG_TYPE_LOGIN_REQ)).size(), 2u) << "one request each";
}

TEST_F(NatLoginTest, LoginEndsNinetySecondsAfterTheLastHeartbeatAnswerWithoutCallback)
{
	ASSERT_TRUE(StartClient());
	LogIn();
	ASSERT_EQ(sim->WaitFrames(NatSimulator::Sent("s1", MSG_TYPE_HEARTBEAT_RSP), 1).size(), 1u);
	sim->Do("mode s1 silent");
	const double lastAnswer = sim->Frames(NatSimulator::Sent("s1", MSG_TYPE_HEARTBEAT_RSP)).back().seconds;

	// The login's end shows only in the index: its MAC entry goes.
	ASSERT_TRUE(nattest::WaitUntil([] { return NatSdkHandler::Instance().GetIndexSizes().macs == 0; },
		std::chrono::seconds(20)));
	nattest::ExpectSeconds(TestClock::Seconds() - lastAnswer, 90, "end of the login");
	TestClock::Sleep(lastAnswer + 100 - TestClock::Seconds());
	const std::vector<SimFrame> beats = sim->Frames(NatSimulator::Received("s1", MSG_TYPE_HEARTBEAT_REQ));
	std::vector<double> after;
	for (const SimFrame& beat : beats) {
		if (beat.seconds > lastAnswer + 1)
			after.push_back(beat.seconds - lastAnswer);
	}
	// Heartbeats go on every 30 s while the server is silent, until the
	// 90-second liveness timer ends the login.
	ASSERT_GE(after.size(), 2u);
	nattest::ExpectSeconds(after[0], 30, "first unanswered heartbeat");
	nattest::ExpectSeconds(after[1], 60, "second unanswered heartbeat");
	for (double at : after)
		EXPECT_LE(at, 91.0);
	EXPECT_EQ(NatSdkHandler::Instance().GetIndexSizes().macs, 0u) << "the login has ended";
	EXPECT_EQ(NatSdkHandler::Instance().GetIndexSizes().transactions, 0u);
	EXPECT_EQ(events().Events(NS_EVENT_LOGIN).size(), 1u);
	EXPECT_EQ(events().Events(NS_EVENT_LOGOUT).size(), 0u);

	// With no login left a logout is refused at once.
	ASSERT_TRUE(NS_LogoutEx());
	const std::vector<NatEvent> logout = events().Wait(NS_EVENT_LOGOUT);
	ASSERT_EQ(logout.size(), 1u);
	EXPECT_EQ(logout[0].result, NS_RESULT_LOGOUT_FAILED);
	EXPECT_EQ(sim->Frames(NatSimulator::Received("s1", MSG_TYPE_LOGOUT_REQ)).size(), 0u);
}

TEST_F(NatLoginTest, SecondLoginOfALoggedInMacIsAnsweredAtOnceWithoutRequest)
{
	ASSERT_TRUE(StartClient());
	LogIn();
	const size_t requests = sim->Frames(NatSimulator::Received("s1", MSG_TYPE_LOGIN_REQ)).size();
	ASSERT_TRUE(NS_Login(&server1));
	const std::vector<NatEvent> logins = events().Wait(NS_EVENT_LOGIN, 2);
	ASSERT_EQ(logins.size(), 2u);
	EXPECT_EQ(logins[1].result, NS_RESULT_OK);
	EXPECT_STREQ(logins[1].login.outer_addr.ip, logins[0].login.outer_addr.ip);
	EXPECT_EQ(logins[1].login.outer_addr.port, logins[0].login.outer_addr.port);
	EXPECT_EQ(sim->Frames(NatSimulator::Received("s1", MSG_TYPE_LOGIN_REQ)).size(), requests);
	EXPECT_EQ(NatSdkHandler::Instance().GetIndexSizes().macs, 1u) << "only the first login";
}

TEST_F(NatLoginTest, LogoutsThatAreRefusedOrUnansweredFailAndEndTheLogin)
{
	struct Case {
		const char* mode;
		size_t requests;
	};
	for (const Case& c : {Case{"refuse", 1}, Case{"silent", 3}}) {
		SCOPED_TRACE(c.mode);
		events().Clear();
		sim->Do("mode s1 answer");
		ASSERT_TRUE(StartClient());
		const size_t before = sim->Frames(NatSimulator::Received("s1", MSG_TYPE_LOGOUT_REQ)).size();
		LogIn();
		sim->Do(std::string("mode s1 ") + c.mode);
		ASSERT_TRUE(NS_LogoutEx());
		const std::vector<NatEvent> logout = events().Wait(NS_EVENT_LOGOUT);
		ASSERT_EQ(logout.size(), 1u);
		EXPECT_EQ(logout[0].result, NS_RESULT_LOGOUT_FAILED);
		const std::vector<SimFrame> sent = sim->Frames(NatSimulator::Received("s1", MSG_TYPE_LOGOUT_REQ));
		ASSERT_EQ(sent.size() - before, c.requests);
		if (c.requests == 3) {
			nattest::ExpectSeconds(sent[before + 2].seconds - sent[before].seconds, 20, "two logout resends");
			nattest::ExpectSeconds(logout[0].seconds - sent[before].seconds, 30, "logout failure");
		}
		EXPECT_EQ(NatSdkHandler::Instance().GetIndexSizes().macs, 0u);
		EXPECT_EQ(NatSdkHandler::Instance().GetIndexSizes().transactions, 0u);
		StopClient();
	}
}

// Answers are taken only from the address the request went to.
TEST_F(NatLoginTest, AnswersFromAnotherAddressAreDropped)
{
	sim->Do("from s1 s1b");
	ASSERT_TRUE(StartClient());
	ASSERT_TRUE(NS_LoginEx(&server1, nullptr));
	const std::vector<NatEvent> failed = events().Wait(NS_EVENT_LOGIN);
	ASSERT_EQ(failed.size(), 1u);
	EXPECT_EQ(failed[0].result, NS_RESULT_LOGIN_FAILED);
	EXPECT_EQ(sim->Frames(NatSimulator::Sent("s1b", MSG_TYPE_LOGIN_RSP)).size(), 3u) << "all three were answered";
	EXPECT_EQ(sim->Frames(NatSimulator::Received("s1", MSG_TYPE_HEARTBEAT_REQ)).size(), 0u);
}

} // namespace
