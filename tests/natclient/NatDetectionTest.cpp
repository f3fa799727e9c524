// NAT type detection against the simulated servers, which answer as the
// NAT in front of the client would let them: the conclusion for each NAT
// type, late and foreign datagrams, the detection socket's port, the
// detection thread of NS_LoginEx and its end in NS_Uninit.

#include "NatClientFixture.h"
#include "NatPackets.h"
#include "NatSdkHandler.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

using nattest::NatClientTest;
using nattest::NatSimulator;
using nattest::SimFrame;
using nattest::TestClock;

namespace {

bool IsDetectReq(const SimFrame& f)
{
	return f.in && f.type == MSG_TYPE_DETECT_REQ;
}

// The detection types the client asked for, and the servers asked.
std::vector<std::string> Asked(NatSimulator& sim)
{
	std::vector<std::string> asked;
	for (const SimFrame& f : sim.Frames(IsDetectReq)) {
		asked.push_back(f.socket + ":" + std::to_string(f.As<NatProtocol::DetectReqMsg>().decect_type()));
	}
	return asked;
}

struct Conclusion {
	const char* nat;
	uint8_t type;
	std::vector<std::string> asked;
};

// The detected type and the detection port belong to the process; the
// tests that look at their first values skip when another test of the same
// process has moved them (ctest runs each test in a process of its own).
class NatDetectionTest : public NatClientTest {
protected:
	bool FreshProcess() const { return NatSdkHandler::Instance().DetectedNatType() == 0; }
};

void PrintTo(const Conclusion& c, std::ostream* out)
{
	*out << c.nat;
}

class NatDetectionConclusionTest : public NatClientTest, public ::testing::WithParamInterface<Conclusion> {};

TEST_P(NatDetectionConclusionTest, ConcludesTheTypeTheServersSee)
{
	const Conclusion& c = GetParam();
	sim->Do(std::string("nat ") + c.nat);
	ASSERT_TRUE(StartClient());
	uint8_t type = 0;
	ASSERT_TRUE(NS_Detect(&server1, &server2, &type));
	EXPECT_EQ(type, c.type);
	EXPECT_EQ(NatSdkHandler::Instance().DetectedNatType(), c.type);
	EXPECT_EQ(Asked(*sim), c.asked);
	const std::vector<SimFrame> requests = sim->Frames(IsDetectReq);
	std::set<std::string> ids;
	for (const SimFrame& f : requests) {
		EXPECT_EQ(f.peer, requests[0].peer);
		EXPECT_NE(f.peer, "127.0.0.1:50000") << "the detection has a socket of its own";
		ids.insert(f.transId);
		EXPECT_FALSE(f.As<NatProtocol::DetectReqMsg>().has_outer_addr());
	}
	EXPECT_EQ(ids.size(), requests.size()) << "a new transaction id for every request";
}

INSTANTIATE_TEST_SUITE_P(EachNatType, NatDetectionConclusionTest,
	::testing::Values(Conclusion{"public", NatProtocol::PublicNet, {"s1:1"}},
		Conclusion{"symmetric", NatProtocol::SymmetricNat, {"s1:1", "s1:5", "s2:5"}},
		Conclusion{"fullcone", NatProtocol::FullConeNat, {"s1:1", "s1:5", "s2:5", "s1:2"}},
		Conclusion{"restricted", NatProtocol::RestrictedConeNat, {"s1:1", "s1:5", "s2:5", "s1:2", "s1:4"}},
		Conclusion{"portrestricted", NatProtocol::PortRestrictedConeNat, {"s1:1", "s1:5", "s2:5", "s1:2", "s1:4"}}),
	[](const ::testing::TestParamInfo<Conclusion>& info) { return std::string(info.param.nat); });

TEST_F(NatDetectionTest, FailsWithoutChangeWhenTheFirstServerIsSilentOrBothAreOne)
{
	ASSERT_TRUE(StartClient());
	uint8_t type = 0xAB;
	EXPECT_FALSE(NS_Detect(&server1, &server1, &type));
	EXPECT_TRUE(sim->Frames(IsDetectReq).empty()) << "two equal servers: nothing is sent";

	sim->Do("mode s1 silent");
	EXPECT_FALSE(NS_Detect(&server1, &server2, &type));
	EXPECT_EQ(type, 0xAB);
	EXPECT_EQ(NatSdkHandler::Instance().DetectedNatType(), 0);
	EXPECT_EQ(Asked(*sim), std::vector<std::string>({"s1:1"}));

	EXPECT_FALSE(NS_Detect(nullptr, &server2, &type));
	EXPECT_FALSE(NS_Detect(&server1, nullptr, &type));
	EXPECT_FALSE(NS_Detect(&server1, &server2, nullptr));
	EXPECT_EQ(type, 0xAB);
}

// During the last step's wait (a port-restricted NAT lets nothing through)
// the test sends a datagram to the detection socket: only a detection answer
// with the id of that step's request, from the server's IP, counts.
struct LateCase {
	const char* name;
	const char* socket; // the simulator's socket it leaves from
	uint32_t type;      // of the datagram sent
	int idOfRequest;    // the request whose id it carries (0 the first); -1 a new id
	uint8_t conclusion;
};

void PrintTo(const LateCase& c, std::ostream* out)
{
	*out << c.name;
}

class NatDetectionLateTest : public NatClientTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(NatDetectionLateTest, OnlyDetectionAnswersToNoEarlierRequestCount)
{
	const LateCase& c = GetParam();
	sim->Do("nat portrestricted");
	ASSERT_TRUE(StartClient());
	uint8_t type = 0;
	bool detected = false;
	std::thread detection([&] { detected = NS_Detect(&server1, &server2, &type); });
	const std::vector<SimFrame> requests = sim->WaitFrames(IsDetectReq, 5);
	if (requests.size() == 5) {
		EXPECT_EQ(requests.back().As<NatProtocol::DetectReqMsg>().decect_type(), NatProtocol::RestrictedConeDetect);
		const std::string id = c.idOfRequest < 0 ? "-" : requests[size_t(c.idOfRequest)].transId;
		const std::string body =
			c.type == MSG_TYPE_DETECT_RSP ? "outer_addr { ip: \"198.51.100.7\" port: 40000 }" : "result: 0";
		sim->Do(std::string("send ") + c.socket + " " + requests.back().peer + " " + std::to_string(c.type) + " " + id
			+ " " + nattest::Hex(body));
	}
	detection.join();
	ASSERT_EQ(requests.size(), 5u);
	EXPECT_TRUE(detected);
	EXPECT_EQ(type, c.conclusion);
}

INSTANTIATE_TEST_SUITE_P(Datagrams, NatDetectionLateTest,
	::testing::Values(LateCase{"AnswerToTheFirstRequest", "s1", MSG_TYPE_DETECT_RSP, 0,
						  NatProtocol::PortRestrictedConeNat},
		LateCase{"AnswerToTheFullConeRequest", "s1", MSG_TYPE_DETECT_RSP, 3, NatProtocol::PortRestrictedConeNat},
		LateCase{"LoginAnswerWithTheCurrentId", "s1", MSG_TYPE_LOGIN_RSP, 4, NatProtocol::PortRestrictedConeNat},
		LateCase{"AnswerWithTheCurrentId", "s1", MSG_TYPE_DETECT_RSP, 4, NatProtocol::RestrictedConeNat},
		LateCase{"AnswerWithTheCurrentIdFromTheServersOtherPort", "s1b", MSG_TYPE_DETECT_RSP, 4,
			NatProtocol::RestrictedConeNat},
		LateCase{"AnswerWithTheCurrentIdFromAnotherIp", "peer", MSG_TYPE_DETECT_RSP, 4,
			NatProtocol::PortRestrictedConeNat},
		LateCase{"AnswerWithANewId", "s1", MSG_TYPE_DETECT_RSP, -1, NatProtocol::PortRestrictedConeNat}),
	[](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

// The detection socket's port is known, so a stranger can answer each
// request before the servers do: at once, under a new id, with what would
// make the client public, symmetric, full cone or restricted; and, as one
// who sees the ids on the path would, under the request's id from its own
// address (not in the full-cone step, whose answer may come from any
// address). The servers, which the test plays, answer the first two steps
// late and the cone steps not at all, as a port-restricted NAT lets them:
// the type is theirs.
TEST_F(NatDetectionTest, StrangersAnsweringBeforeTheSlowServersDoNotDecideTheType)
{
	sim->Do("mode all silent");
	ASSERT_TRUE(StartClient());
	uint8_t type = 0;
	bool detected = false;
	std::thread detection([&] { detected = NS_Detect(&server1, &server2, &type); });
	struct Step {
		const char* server; // the socket that answers late; null: none
		bool idOnPath;      // the stranger sends the request's id as well
	};
	const Step steps[] = {{"s1", true}, {"s1", true}, {"s2", true}, {nullptr, false}, {nullptr, true}};
	const auto answer = [&](const std::string& socket, const SimFrame& request, const std::string& id,
							const std::string& outer) {
		const std::string body = "outer_addr { ip: \"" + outer.substr(0, outer.find(':'))
			+ "\" port: " + outer.substr(outer.find(':') + 1) + " }";
		sim->Do("send " + socket + " " + request.peer + " " + std::to_string(MSG_TYPE_DETECT_RSP) + " " + id + " "
			+ nattest::Hex(body));
	};
	size_t asked = 0;
	for (const Step& step : steps) {
		const std::vector<SimFrame> requests = sim->WaitFrames(IsDetectReq, asked + 1);
		if (requests.size() != asked + 1)
			break;
		const SimFrame& request = requests[asked++];
		// The socket as it is bound: a public client's view, and a
		// different one in each step, which tells two servers apart.
		answer("peer", request, "-", request.peer);
		if (step.idOnPath)
			answer("peer", request, request.transId, "203.0.113." + std::to_string(asked) + ":4000");
		if (step.server)
			answer(step.server, request, request.transId, "198.51.100.7:40000");
	}
	detection.join();
	EXPECT_TRUE(detected);
	EXPECT_EQ(type, NatProtocol::PortRestrictedConeNat);
	EXPECT_EQ(Asked(*sim), std::vector<std::string>({"s1:1", "s1:5", "s2:5", "s1:2", "s1:4"}));
}

TEST_F(NatDetectionTest, DetectionPortMovesOnByFivePastTakenPortsAndStaysThere)
{
	if (!FreshProcess())
		GTEST_SKIP() << "the detection port has moved in this process";
	const int first = nattest::HoldPort(5000);
	const int second = nattest::HoldPort(5005);
	ASSERT_GE(first, 0);
	ASSERT_GE(second, 0);
	sim->Do("nat public");
	ASSERT_TRUE(StartClient());
	uint8_t type = 0;
	ASSERT_TRUE(NS_Detect(&server1, &server2, &type));
	close(first);
	close(second);
	ASSERT_TRUE(NS_Detect(&server1, &server2, &type));
	const std::vector<SimFrame> requests = sim->Frames(IsDetectReq);
	ASSERT_EQ(requests.size(), 2u);
	EXPECT_EQ(requests[0].peer, "127.0.0.1:5010");
	EXPECT_EQ(requests[1].peer, "127.0.0.1:5010") << "the port is never lowered";
	EXPECT_EQ(type, NatProtocol::PublicNet) << "public: the server saw the socket's own address";
}

// NS_LoginEx's thread runs detections until one succeeds; logins before
// that carry no type, heartbeats after it carry the detected one.
TEST_F(NatDetectionTest, DetectionThreadRetriesUntilOneSucceedsAndHeartbeatsCarryItsType)
{
	if (!FreshProcess())
		GTEST_SKIP() << "a type was detected already in this process";
	sim->Do("nat fullcone");
	sim->Do("mode s2 silent");
	ASSERT_TRUE(StartClient());
	ASSERT_TRUE(NS_LoginEx(&server1, &server2));
	// The first run fails for want of the second server's answer.
	ASSERT_EQ(sim->WaitFrames(NatSimulator::Received("s2", MSG_TYPE_DETECT_REQ), 1).size(), 1u);
	sim->Do("mode s2 answer");
	ASSERT_EQ(sim->WaitFrames(NatSimulator::Received("s1", MSG_TYPE_DETECT_REQ), 5).size(), 5u);
	ASSERT_TRUE(nattest::WaitUntil([] { return NatSdkHandler::Instance().DetectedNatType() != 0; }));
	EXPECT_EQ(NatSdkHandler::Instance().DetectedNatType(), NatProtocol::FullConeNat);
	EXPECT_EQ(Asked(*sim), std::vector<std::string>({"s1:1", "s1:5", "s2:5", "s1:1", "s1:5", "s2:5", "s1:2"}));

	const std::vector<SimFrame> logins = sim->Frames(NatSimulator::Received("s1", MSG_TYPE_LOGIN_REQ));
	ASSERT_EQ(logins.size(), 1u);
	EXPECT_FALSE(logins[0].As<NatProtocol::LoginReqMsg>().has_net_type()) << "asked for before any detection";
	const size_t beats = sim->Frames(NatSimulator::Received("s1", MSG_TYPE_HEARTBEAT_REQ)).size();
	const std::vector<SimFrame> later =
		sim->WaitFrames(NatSimulator::Received("s1", MSG_TYPE_HEARTBEAT_REQ), beats + 1);
	ASSERT_EQ(later.size(), beats + 1);
	const NatProtocol::HeartbeatReqMsg beat = later.back().As<NatProtocol::HeartbeatReqMsg>();
	ASSERT_TRUE(beat.has_net_type());
	EXPECT_EQ(beat.net_type(), NatProtocol::FullConeNat);

	// A login asked for now carries the type too.
	ASSERT_TRUE(NS_LogoutEx());
	ASSERT_EQ(events().Wait(NS_EVENT_LOGOUT).size(), 1u);
	ASSERT_TRUE(NS_Login(&server1));
	const std::vector<SimFrame> relogin = sim->WaitFrames(NatSimulator::Received("s1", MSG_TYPE_LOGIN_REQ), 2);
	ASSERT_EQ(relogin.size(), 2u);
	EXPECT_EQ(relogin[1].As<NatProtocol::LoginReqMsg>().net_type(), NatProtocol::FullConeNat);
}

// NS_Uninit ends a detection in the middle of a wait and joins its thread:
// once it has returned no detection request goes out and the detection's
// socket is closed.
TEST_F(NatDetectionTest, UninitStopsAndJoinsARunningDetection)
{
	sim->Do("mode all silent");
	ASSERT_TRUE(StartClient());
	ASSERT_TRUE(NS_LoginEx(&server1, &server2));
	ASSERT_EQ(sim->WaitFrames(IsDetectReq, 1).size(), 1u);
	StopClient();
	const size_t requests = sim->Frames(IsDetectReq).size();
	const int port = nattest::HoldPort(5000);
	EXPECT_GE(port, 0) << "the detection socket is closed";
	if (port >= 0)
		close(port);
	std::this_thread::sleep_for(std::chrono::milliseconds(3500));
	EXPECT_EQ(sim->Frames(IsDetectReq).size(), requests) << "no detection runs any more";
}

} // namespace
