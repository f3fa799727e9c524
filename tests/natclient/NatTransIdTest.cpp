// Transaction ids on the wire, against the simulator: every request has an
// id of its own, sent to one place with one kind of request, and the ids
// cannot be foretold from what a stranger on the path sees.

#include "Md5.h"
#include "NatClientFixture.h"
#include "NatPackets.h"
#include "NatTestEntryPoints.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using nattest::NatClientTest;
using nattest::NatEvent;
using nattest::NatSimulator;
using nattest::SimFrame;
using nattest::TestClock;

namespace {

const char kPeerMac[] = "0A0B0C0D0E0F";

class NatTransIdTest : public NatClientTest {};

HostAddr ClientInner()
{
	HostAddr inner{};
	std::snprintf(inner.ip, sizeof(inner.ip), "127.0.0.1");
	inner.port = 50000;
	return inner;
}

// Every request of a login with its heartbeats, a detection, two online
// queries and a call whose callee stays silent: an id never goes to two
// places or with two kinds, and only the resends of the call's connection
// request repeat one.
TEST_F(NatTransIdTest, EveryRequestHasAnIdOfItsOwn)
{
	ASSERT_TRUE(StartClient());
	uint8_t type = 0;
	ASSERT_TRUE(NS_Detect(&server1, &server2, &type));
	LogIn();
	for (uint32_t page = 1; page <= 2; ++page)
		ASSERT_TRUE(nattest::QueryOnline(server1, page, 10));
	ASSERT_EQ(events().Wait(NS_EVENT_ONLINE_LIST, 2).size(), 2u);
	sim->Do("peer silent");
	ASSERT_TRUE(nattest::Connect(server1, ClientInner(), kPeerMac, sim->Host("peer")));
	const std::vector<NatEvent> failed = events().Wait(NS_EVENT_CONNECT);
	ASSERT_EQ(failed.size(), 1u);
	EXPECT_EQ(failed[0].result, NS_RESULT_CONNECT_FAILED);

	const std::vector<SimFrame> sent = sim->Frames([](const SimFrame& f) { return f.in; });
	std::map<std::string, std::set<std::string>> usesOfId; // id -> socket and kind
	std::set<uint32_t> kinds;
	for (const SimFrame& f : sent) {
		usesOfId[f.transId].insert(f.socket + " " + std::to_string(f.type));
		kinds.insert(f.type);
	}
	for (const auto& use : usesOfId) {
		EXPECT_EQ(use.second.size(), 1u) << use.first << " went to " << *use.second.begin() << " and "
										 << *use.second.rbegin();
	}
	const std::set<uint32_t> expected = {MSG_TYPE_DETECT_REQ, MSG_TYPE_LOGIN_REQ, MSG_TYPE_HEARTBEAT_REQ,
		MSG_TYPE_QUERY_ONLINE_REQ, MSG_TYPE_INVITE_REQ, MSG_TYPE_CONNECTION_REQ};
	EXPECT_EQ(kinds, expected);
	// The first probe before the invitation, then one request sent eight
	// times after the server's answer.
	const std::vector<SimFrame> probes = sim->Frames(NatSimulator::Received("peer", MSG_TYPE_CONNECTION_REQ));
	ASSERT_EQ(probes.size(), 9u);
	EXPECT_EQ(nattest::TransIds(std::vector<SimFrame>(probes.begin() + 1, probes.end())).size(), 1u);
	EXPECT_EQ(usesOfId.size(), sent.size() - 7);
}

// The ids of the next requests as the earlier generator would make them:
// MD5 of {MAC, 0, 0, uptime in ms (LE u32), rand_r(counter) + counter + 1
// (LE u32)} with a process-wide counter from 1.
class OldIdOracle {
public:
	explicit OldIdOracle(const uint8_t mac[MAC_LENGTH]) { std::memcpy(m_mac, mac, MAC_LENGTH); }

	TransId Id(uint32_t tick, uint32_t counter) const
	{
		unsigned int seed = counter;
		const uint32_t r = uint32_t(rand_r(&seed)) + counter + 1;
		uint8_t input[16] = {};
		std::memcpy(input, m_mac, MAC_LENGTH);
		for (int i = 0; i < 4; ++i) {
			input[8 + i] = uint8_t(tick >> (8 * i));
			input[12 + i] = uint8_t(r >> (8 * i));
		}
		Md5Context context{};
		TransId id{};
		MD5_Start(&context);
		MD5_Add(&context, input, sizeof(input));
		MD5_Finish(&context, id.bytes);
		return id;
	}

	// The counter of `seen`, made within [from, to] ms of uptime; 0 when
	// none of the first `counters` fits.
	uint32_t Counter(const std::string& seen, uint64_t from, uint64_t to, uint32_t counters) const
	{
		for (uint64_t tick = from; tick <= to; ++tick) {
			for (uint32_t counter = 1; counter <= counters; ++counter) {
				const TransId id = Id(uint32_t(tick), counter);
				if (Hex(id) == seen)
					return counter;
			}
		}
		return 0;
	}

	static std::string Hex(const TransId& id)
	{
		std::string text = CommonUtils::TransIdToString(&id);
		for (char& c : text)
			c = char(std::tolower(static_cast<unsigned char>(c)));
		return text;
	}

private:
	uint8_t m_mac[MAC_LENGTH];
};

// A stranger that saw the LOGIN_REQ (the MAC inside, its id, when it went)
// answers the call's pending connection request, behind the public IP both
// peers share (so only the id stands in its way), with the ids of the next 6
// counters over the last 2.7 s of uptime: none is the pending id, and the
// call fails as the silent callee makes it fail.
TEST_F(NatTransIdTest, PredictedIdsOfTheEarlierGeneratorDoNotConnect)
{
	sim->Do("peer silent");
	sim->Do("shared on");
	ASSERT_TRUE(StartClient());
	const uint64_t loginFrom = platform::BootTimeMs();
	LogIn();
	const uint64_t loginTo = platform::BootTimeMs();
	const std::vector<SimFrame> login = sim->Frames(NatSimulator::Received("s1", MSG_TYPE_LOGIN_REQ));
	ASSERT_EQ(login.size(), 1u);
	uint8_t mac[MAC_LENGTH];
	ASSERT_TRUE(CommonUtils::GetLocalMac(mac));
	const OldIdOracle oracle(mac);
	const uint32_t loginCounter = oracle.Counter(login[0].transId, loginFrom, loginTo, 256);
	EXPECT_EQ(loginCounter, 0u) << "the login's id was the earlier generator's";
	// Otherwise the counters a fresh process starts with.
	const uint32_t firstCounter = loginCounter + 1;

	const int sock = socket(AF_INET, SOCK_DGRAM, 0);
	ASSERT_GE(sock, 0);
	sockaddr_in from{};
	from.sin_family = AF_INET;
	from.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // the shared public IP
	ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&from), sizeof(from)), 0);
	sockaddr_in client{};
	client.sin_family = AF_INET;
	client.sin_port = htons(50000);
	client.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

	ASSERT_TRUE(nattest::Connect(server1, ClientInner(), kPeerMac, sim->Host("peer")));
	const std::vector<SimFrame> probes = sim->WaitFrames(NatSimulator::Received("peer", MSG_TYPE_CONNECTION_REQ), 2);
	ASSERT_GE(probes.size(), 2u);
	const std::string pending = probes.back().transId;
	// The probes' timers stand while the answers go out.
	struct Release {
		~Release() { TestClock::Hold(false); }
	} release;
	TestClock::Hold(true);
	const uint64_t now = platform::BootTimeMs();
	size_t sent = 0;
	bool foretold = false;
	for (uint32_t counter = firstCounter; counter < firstCounter + 6; ++counter) {
		for (uint64_t tick = now - 2700; tick < now; ++tick) {
			const TransId id = oracle.Id(uint32_t(tick), counter);
			foretold = foretold || OldIdOracle::Hex(id) == pending;
			GConnectionRspMsg answer;
			answer.GetMsg().set_prompt("Connection Response");
			answer.SetTransId(id);
			uint8_t* frame = nullptr;
			uint32_t length = 0;
			ASSERT_TRUE(answer.Pack(&frame, &length));
			sent +=
				sendto(sock, frame, length, 0, reinterpret_cast<sockaddr*>(&client), sizeof(client)) == ssize_t(length);
			std::free(frame);
			// Paced, so that the client's socket buffer keeps up.
			if (sent % 100 == 0)
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
	}
	close(sock);
	EXPECT_EQ(sent, 6u * 2700u);
	EXPECT_FALSE(foretold) << "the pending request's id was among the predictions";
	TestClock::Hold(false);

	const std::vector<NatEvent> outcome = events().Wait(NS_EVENT_CONNECT);
	ASSERT_EQ(outcome.size(), 1u);
	EXPECT_EQ(outcome[0].result, NS_RESULT_CONNECT_FAILED);
	EXPECT_EQ(sim->Frames(NatSimulator::Received("peer", MSG_TYPE_CONNECTION_REQ)).size(), 9u)
		<< "the callee's silence, not an answer, ended the call";
}

} // namespace
