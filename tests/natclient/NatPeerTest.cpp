// Peer connections and the online query against the simulator: the client
// as callee of an invitation the server forwards, as caller through the
// test's entry point, the checks on who may send what, the limits on
// invitations, and the online list. Every road ends with both indexes as
// they were before it began.

#include "NatClientFixture.h"
#include "NatPackets.h"
#include "NatSdkHandler.h"
#include "NatTestEntryPoints.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using nattest::NatClientTest;
using nattest::NatEvent;
using nattest::NatSimulator;
using nattest::SimFrame;
using nattest::TestClock;

namespace {

const char kPeerMac[] = "0A0B0C0D0E0F";
const char kClient[] = "127.0.0.1:50000";

class NatPeerTest : public NatClientTest {
protected:
	// Logged in; the index sizes a road must leave as it found them.
	void LogInAndNoteIndexes()
	{
		ASSERT_TRUE(StartClient());
		LogIn();
		// The login by its MAC and its heartbeat by the id it waits on.
		ASSERT_TRUE(nattest::WaitUntil([] {
			const NatSdkHandler::IndexSizes now = NatSdkHandler::Instance().GetIndexSizes();
			return now.macs == 1 && now.transactions == 1;
		}));
		m_start = NatSdkHandler::Instance().GetIndexSizes();
	}
	// Waits until the indexes are back where the road found them.
	void ExpectIndexesBack()
	{
		const bool back = nattest::WaitUntil(
			[this] {
				const NatSdkHandler::IndexSizes now = NatSdkHandler::Instance().GetIndexSizes();
				return now.macs == m_start.macs && now.transactions == m_start.transactions;
			},
			std::chrono::seconds(20));
		const NatSdkHandler::IndexSizes now = NatSdkHandler::Instance().GetIndexSizes();
		EXPECT_TRUE(back) << "macs " << now.macs << " (" << m_start.macs << " before), transactions "
						  << now.transactions << " (" << m_start.transactions << " before)";
	}

	// A frame of `type` with the message in text form from a simulator socket.
	std::string Send(const std::string& from, const std::string& to, uint32_t type, const std::string& text,
		const std::string& id = "-")
	{
		const std::string reply =
			sim->Command("send " + from + " " + to + " " + std::to_string(type) + " " + id + " " + nattest::Hex(text));
		EXPECT_EQ(reply.substr(0, 2), "ok") << reply;
		return reply.size() > 3 ? reply.substr(3) : std::string();
	}

	std::string Invitation(const std::string& callerMac, bool withOuter = true) const
	{
		const HostAddr peer = sim->Host("peer");
		std::string text = "caller_mac: \"" + callerMac + "\" caller_inter_addr { ip: \"" + peer.ip
			+ "\" port: " + std::to_string(peer.port) + " } called_mac: \"" + nattest::kTestMacText
			+ "\" called_outer_addr { ip: \"127.0.0.1\" port: 50000 }";
		if (withOuter) {
			text +=
				" caller_outer_addr { ip: \"" + std::string(peer.ip) + "\" port: " + std::to_string(peer.port) + " }";
		}
		return text;
	}
	std::string ConnectionRequest(const std::string& callerMac = kPeerMac) const
	{
		return "caller_mac: \"" + callerMac + "\" called_mac: \"" + nattest::kTestMacText
			+ "\" prompt: \"Connection Request\"";
	}

	// This client's address on its network: loopback, at the bound port.
	static HostAddr ClientInner()
	{
		HostAddr inner{};
		std::snprintf(inner.ip, sizeof(inner.ip), "127.0.0.1");
		inner.port = 50000;
		return inner;
	}

	size_t Count(const std::string& socket, uint32_t type, bool in = true)
	{
		return sim->Frames(in ? NatSimulator::Received(socket, type) : NatSimulator::Sent(socket, type)).size();
	}

	NatSdkHandler::IndexSizes m_start{};
};

// ---- Callee ----

TEST_F(NatPeerTest, CalleeAcceptsPunchesAndAnswersPeerHeartbeats)
{
	LogInAndNoteIndexes();
	sim->Do("invite");
	const std::vector<SimFrame> invitation = sim->Frames(NatSimulator::Sent("s1", MSG_TYPE_INVITE_REQ));
	ASSERT_EQ(invitation.size(), 1u);

	const std::vector<SimFrame> accepted = sim->WaitFrames(NatSimulator::Received("s1", MSG_TYPE_INVITE_RSP), 1);
	ASSERT_EQ(accepted.size(), 1u);
	EXPECT_EQ(accepted[0].transId, invitation[0].transId) << "the reply carries the invitation's id";
	EXPECT_GE(accepted[0].simSeconds - invitation[0].simSeconds, 0.1) << "the callee waits 100 ms first";
	const NatProtocol::InviteRspMsg rsp = accepted[0].As<NatProtocol::InviteRspMsg>();
	EXPECT_EQ(rsp.result(), 0u);
	EXPECT_EQ(rsp.caller_outer_addr().ip() + ":" + std::to_string(rsp.caller_outer_addr().port()),
		sim->Address("peer"));
	EXPECT_EQ(rsp.called_outer_addr().ip() + ":" + std::to_string(rsp.called_outer_addr().port()), kClient);
	// Its own address toward the server, at the bound port.
	EXPECT_EQ(rsp.called_inter_addr().ip(), "127.0.0.1");
	EXPECT_EQ(rsp.called_inter_addr().port(), 50000u);

	const std::vector<SimFrame> probes = sim->WaitFrames(NatSimulator::Received("peer", MSG_TYPE_TRY_CONNECTION), 1);
	ASSERT_GE(probes.size(), 1u);
	EXPECT_EQ(probes[0].peer, kClient);
	EXPECT_EQ(probes[0].As<NatProtocol::TryConnectionMsg>().prompt(), "Try Connection");
	EXPECT_NE(probes[0].transId, invitation[0].transId);

	// The simulated caller answers the probe with its connection request.
	const std::vector<SimFrame> answer = sim->WaitFrames(NatSimulator::Received("peer", MSG_TYPE_CONNECTION_RSP), 1);
	ASSERT_EQ(answer.size(), 1u);
	const std::vector<SimFrame> request = sim->Frames(NatSimulator::Sent("peer", MSG_TYPE_CONNECTION_REQ));
	ASSERT_GE(request.size(), 1u);
	EXPECT_EQ(answer[0].transId, request[0].transId);
	EXPECT_EQ(answer[0].As<NatProtocol::ConnectionRspMsg>().prompt(), "Connection Response");
	const size_t tries = Count("peer", MSG_TYPE_TRY_CONNECTION);
	TestClock::Sleep(3);
	EXPECT_EQ(Count("peer", MSG_TYPE_TRY_CONNECTION), tries) << "no more probes once connected";

	const std::string beat = sim->Command("peerhb").substr(3);
	const std::vector<SimFrame> beatAnswer =
		sim->WaitFrames(NatSimulator::Received("peer", MSG_TYPE_PEER_HEARTBEAT_RSP), 1);
	ASSERT_EQ(beatAnswer.size(), 1u);
	EXPECT_EQ(beatAnswer[0].transId, beat);
	EXPECT_EQ(beatAnswer[0].As<NatProtocol::PeerHeartbeatRspMsg>().prompt(), "Peer Heartbeat Response");
	EXPECT_EQ(events().Events(NS_EVENT_CONNECT).size(), 0u) << "the callee tells its client nothing";

	// 180 s without a peer heartbeat: the connection ends.
	EXPECT_NE(NatSdkHandler::Instance().GetIndexSizes().macs, m_start.macs);
	TestClock::Sleep(175);
	EXPECT_NE(NatSdkHandler::Instance().GetIndexSizes().macs, m_start.macs) << "still within 180 s";
	ExpectIndexesBack();
}

TEST_F(NatPeerTest, CalleeProbesEightTimesOneSecondApartWhenNoCallerComes)
{
	LogInAndNoteIndexes();
	sim->Do("peer silent");
	sim->Do("invite");
	const std::vector<SimFrame> probes = sim->WaitFrames(NatSimulator::Received("peer", MSG_TYPE_TRY_CONNECTION), 8);
	ASSERT_EQ(probes.size(), 8u);
	for (double gap : nattest::Gaps(probes)) {
		EXPECT_GE(gap, 0.0);
		EXPECT_LE(gap, 2.0) << "one second apart";
	}
	std::set<std::string> ids;
	for (const SimFrame& probe : probes)
		ids.insert(probe.transId);
	EXPECT_EQ(ids.size(), 8u) << "a new id for every probe";
	ExpectIndexesBack();
	TestClock::Sleep(3);
	EXPECT_EQ(Count("peer", MSG_TYPE_TRY_CONNECTION), 8u);
	EXPECT_EQ(Count("s1", MSG_TYPE_INVITE_RSP), 1u);
}

TEST_F(NatPeerTest, InvitationWithoutCallerOuterAddressIsRefusedWithResultTwo)
{
	LogInAndNoteIndexes();
	sim->Do("invite noouter");
	const std::vector<SimFrame> refused = sim->WaitFrames(NatSimulator::Received("s1", MSG_TYPE_INVITE_RSP), 1);
	ASSERT_EQ(refused.size(), 1u);
	const NatProtocol::InviteRspMsg rsp = refused[0].As<NatProtocol::InviteRspMsg>();
	EXPECT_EQ(rsp.result(), 2u);
	EXPECT_FALSE(rsp.has_caller_outer_addr());
	EXPECT_FALSE(rsp.has_called_inter_addr());
	TestClock::Sleep(3);
	EXPECT_EQ(Count("peer", MSG_TYPE_TRY_CONNECTION), 0u);
	ExpectIndexesBack();
}

TEST_F(NatPeerTest, SecondInvitationOfACallerWithAConnectionUnderWayGetsNoAnswer)
{
	LogInAndNoteIndexes();
	sim->Do("peer silent");
	sim->Do("invite");
	ASSERT_EQ(sim->WaitFrames(NatSimulator::Received("s1", MSG_TYPE_INVITE_RSP), 1).size(), 1u);
	sim->Do("invite");
	TestClock::Sleep(4);
	EXPECT_EQ(Count("s1", MSG_TYPE_INVITE_RSP), 1u);
	ExpectIndexesBack();
}

// Behind one public IP the probes go to the caller's inner address, and the
// caller's requests are taken from its inner IP (over the LAN) or from that
// public IP (a hairpin), never from a third IP: a stranger that knows the
// caller's MAC (it travels in clear) gets no answer and does not become the
// peer, so the caller that comes after it connects and keeps its heartbeats.
TEST_F(NatPeerTest, SharedPublicIpTakesTheCallerOnlyFromItsInnerOrThePublicIp)
{
	LogInAndNoteIndexes();
	sim->Do("peer silent");
	struct Case {
		const char* caller; // the simulator socket the caller's requests leave from
		const char* mac;
	};
	for (const Case& c : {Case{"peer", "0A0B0C0D0E01"}, Case{"hairpin", "0A0B0C0D0E02"}}) {
		SCOPED_TRACE(c.caller);
		const size_t probes = Count("peer", MSG_TYPE_TRY_CONNECTION);
		sim->Do(std::string("invite shared mac ") + c.mac);
		ASSERT_GT(sim->WaitFrames(NatSimulator::Received("peer", MSG_TYPE_TRY_CONNECTION), probes + 1).size(), probes)
			<< "the inner address is the peer's own socket";
		Send("assist", kClient, MSG_TYPE_CONNECTION_REQ, ConnectionRequest(c.mac));
		Send(c.caller, kClient, MSG_TYPE_CONNECTION_REQ, ConnectionRequest(c.mac));
		ASSERT_EQ(sim->WaitFrames(NatSimulator::Received(c.caller, MSG_TYPE_CONNECTION_RSP), 1).size(), 1u);

		const std::string beat = "caller_mac: \"" + std::string(c.mac) + "\" called_mac: \"" + nattest::kTestMacText
			+ "\" prompt: \"Peer Heartbeat Resquest\"";
		for (int i = 1; i <= 2; ++i) {
			Send("assist", kClient, MSG_TYPE_PEER_HEARTBEAT_REQ, beat);
			Send(c.caller, kClient, MSG_TYPE_PEER_HEARTBEAT_REQ, beat);
			ASSERT_EQ(sim->WaitFrames(NatSimulator::Received(c.caller, MSG_TYPE_PEER_HEARTBEAT_RSP), i).size(),
				size_t(i));
		}
		// What the stranger sent was handled before the caller's answers.
		EXPECT_EQ(sim->Frames([](const SimFrame& f) { return f.in && f.socket == "assist"; }).size(), 0u)
			<< "the stranger got an answer";
	}
}

// Peer datagrams must come from the caller's public IP; its port may differ
// (a symmetric NAT maps each destination anew).
TEST_F(NatPeerTest, PeerRequestsAreTakenOnlyFromTheCallersIp)
{
	LogInAndNoteIndexes();
	sim->Do("peer silent");
	sim->Do("invite");
	// Probes repeat each second; the first is enough.
	ASSERT_GE(sim->WaitFrames(NatSimulator::Received("peer", MSG_TYPE_TRY_CONNECTION), 1).size(), 1u);
	Send("assist", kClient, MSG_TYPE_CONNECTION_REQ, ConnectionRequest());
	Send("peer2", kClient, MSG_TYPE_CONNECTION_REQ, ConnectionRequest());
	ASSERT_EQ(sim->WaitFrames(NatSimulator::Received("peer2", MSG_TYPE_CONNECTION_RSP), 1).size(), 1u);
	EXPECT_EQ(Count("assist", MSG_TYPE_CONNECTION_RSP), 0u);

	const std::string beat =
		"caller_mac: \"0A0B0C0D0E0F\" called_mac: \"02005E100001\" prompt: \"Peer Heartbeat Resquest\"";
	Send("assist", kClient, MSG_TYPE_PEER_HEARTBEAT_REQ, beat);
	Send("peer", kClient, MSG_TYPE_PEER_HEARTBEAT_REQ, beat);
	ASSERT_EQ(sim->WaitFrames(NatSimulator::Received("peer", MSG_TYPE_PEER_HEARTBEAT_RSP), 1).size(), 1u);
	EXPECT_EQ(Count("assist", MSG_TYPE_PEER_HEARTBEAT_RSP), 0u);
	// A request of a caller without a connection: nobody answers.
	Send("peer", kClient, MSG_TYPE_CONNECTION_REQ, ConnectionRequest("0A0B0C0D0E99"));
	TestClock::Sleep(2);
	EXPECT_EQ(Count("peer", MSG_TYPE_CONNECTION_RSP), 0u);
}

// An invitation makes the client send up to 9 datagrams to an address of the
// sender's choosing: only the server of its login may send one.
TEST_F(NatPeerTest, InvitationsAreTakenOnlyFromTheLoginServer)
{
	ASSERT_TRUE(StartClient());
	Send("s1", kClient, MSG_TYPE_INVITE_REQ, Invitation("0A0B0C0D0E01"));
	TestClock::Sleep(2);
	EXPECT_EQ(Count("s1", MSG_TYPE_INVITE_RSP), 0u) << "not logged in";

	LogIn();
	Send("s2", kClient, MSG_TYPE_INVITE_REQ, Invitation("0A0B0C0D0E02"));
	Send("s1b", kClient, MSG_TYPE_INVITE_REQ, Invitation("0A0B0C0D0E03"));
	TestClock::Sleep(2);
	EXPECT_EQ(Count("s2", MSG_TYPE_INVITE_RSP) + Count("s1b", MSG_TYPE_INVITE_RSP) + Count("s1", MSG_TYPE_INVITE_RSP),
		0u);
	Send("s1", kClient, MSG_TYPE_INVITE_REQ, Invitation("0A0B0C0D0E04"));
	EXPECT_EQ(sim->WaitFrames(NatSimulator::Received("s1", MSG_TYPE_INVITE_RSP), 1).size(), 1u);
}

TEST_F(NatPeerTest, InvitationsAreRateLimitedAndCalleesBounded)
{
	LogInAndNoteIndexes();
	sim->Do("peer silent");
	NatSdkHandler& handler = NatSdkHandler::Instance();
	struct Case {
		NatInviteLimits limits;
		size_t answered;
	};
	// A burst of 10 with no refill; then a bound of 3 live callees.
	for (const Case& c : {Case{{64, 0, 10}, 10}, Case{{3, 1000, 1000}, 3}}) {
		handler.SetInviteLimits(c.limits);
		const size_t before = Count("s1", MSG_TYPE_INVITE_RSP);
		for (int i = 0; i < 20; ++i) {
			char mac[13];
			std::snprintf(mac, sizeof(mac), "0A0B0C0D%04X", unsigned(i + 100 * c.answered));
			Send("s1", kClient, MSG_TYPE_INVITE_REQ, Invitation(mac));
		}
		sim->WaitFrames(NatSimulator::Received("s1", MSG_TYPE_INVITE_RSP), before + c.answered);
		TestClock::Sleep(3);
		EXPECT_EQ(Count("s1", MSG_TYPE_INVITE_RSP) - before, c.answered);
		ExpectIndexesBack();
	}
	handler.SetInviteLimits(NatSdkHandler::kDefaultInviteLimits);
}

// ---- Caller ----

TEST_F(NatPeerTest, CallerConnectsThroughTheServerAndSendsPeerHeartbeats)
{
	LogInAndNoteIndexes();
	ASSERT_TRUE(nattest::Connect(server1, ClientInner(), kPeerMac, sim->Host("peer")));
	const std::vector<NatEvent> connected = events().Wait(NS_EVENT_CONNECT);
	ASSERT_EQ(connected.size(), 1u);
	EXPECT_EQ(connected[0].result, NS_RESULT_OK);

	const std::vector<SimFrame> invites = sim->Frames(NatSimulator::Received("s1", MSG_TYPE_INVITE_REQ));
	ASSERT_EQ(invites.size(), 1u);
	const NatProtocol::InviteReqMsg invite = invites[0].As<NatProtocol::InviteReqMsg>();
	EXPECT_EQ(invite.caller_mac(), nattest::kTestMacText);
	EXPECT_EQ(invite.called_mac(), kPeerMac);
	EXPECT_FALSE(invite.has_caller_outer_addr()) << "the server adds it";
	const std::vector<SimFrame> probes = sim->Frames(NatSimulator::Received("peer", MSG_TYPE_CONNECTION_REQ));
	// The first probe, then the requests after the server's answer (one, or
	// a resend when the answer takes more than the second's wait).
	ASSERT_GE(probes.size(), 2u);
	EXPECT_NE(probes[0].transId, invites[0].transId) << "the invitation has an id of its own";
	EXPECT_NE(probes[1].transId, invites[0].transId);
	EXPECT_NE(probes[1].transId, probes[0].transId);
	for (size_t i = 2; i < probes.size(); ++i)
		EXPECT_EQ(probes[i].transId, probes[1].transId);
	EXPECT_EQ(probes[1].As<NatProtocol::ConnectionReqMsg>().prompt(), "Connection Request");

	const std::vector<SimFrame> beats = sim->WaitFrames(NatSimulator::Received("peer", MSG_TYPE_PEER_HEARTBEAT_REQ), 2);
	ASSERT_EQ(beats.size(), 2u);
	const NatProtocol::PeerHeartbeatReqMsg beat = beats[0].As<NatProtocol::PeerHeartbeatReqMsg>();
	EXPECT_EQ(beat.prompt(), "Peer Heartbeat Resquest");
	EXPECT_EQ(beat.caller_mac(), nattest::kTestMacText);
	EXPECT_EQ(beat.called_mac(), kPeerMac);
	nattest::ExpectSeconds(beats[1].seconds - beats[0].seconds, 60, "peer heartbeat interval");

	// A connection to that peer exists already.
	ASSERT_TRUE(nattest::Connect(server1, ClientInner(), kPeerMac, sim->Host("peer")));
	const std::vector<NatEvent> again = events().Wait(NS_EVENT_CONNECT, 2);
	ASSERT_EQ(again.size(), 2u);
	EXPECT_EQ(again[1].result, NS_RESULT_OK);
	EXPECT_EQ(Count("s1", MSG_TYPE_INVITE_REQ), 1u);

	// The peer falls silent: 90 s after its last answer the connection ends,
	// and the client is not told.
	sim->Do("peer silent");
	const double lastAnswer = sim->Frames(NatSimulator::Sent("peer", MSG_TYPE_PEER_HEARTBEAT_RSP)).back().seconds;
	ExpectIndexesBack();
	EXPECT_GE(TestClock::Seconds() - lastAnswer, 88.0);
	EXPECT_EQ(events().Events(NS_EVENT_CONNECT).size(), 2u);
}

// The callee's answer must come from the IP it was invited at; its port may
// differ. Here the peer stays silent and the test answers a connection
// request from elsewhere: from another IP the caller keeps probing until it
// gives up, from the peer's IP at another port it is connected.
TEST_F(NatPeerTest, CallerTakesTheCalleesAnswerOnlyFromItsIp)
{
	LogInAndNoteIndexes();
	sim->Do("peer silent");
	struct Case {
		const char* from;
		uint8_t result;
	};
	size_t results = 0;
	for (const Case& c : {Case{"assist", NS_RESULT_CONNECT_FAILED}, Case{"peer2", NS_RESULT_OK}}) {
		SCOPED_TRACE(c.from);
		const size_t before = Count("peer", MSG_TYPE_CONNECTION_REQ);
		ASSERT_TRUE(nattest::Connect(server1, ClientInner(), kPeerMac, sim->Host("peer")));
		// The first probe, then the first request after the server's answer.
		const std::vector<SimFrame> probes =
			sim->WaitFrames(NatSimulator::Received("peer", MSG_TYPE_CONNECTION_REQ), before + 2);
		ASSERT_GE(probes.size(), before + 2) << "a third probe may follow within the second";
		Send(c.from, kClient, MSG_TYPE_CONNECTION_RSP, "prompt: \"Connection Response\"", probes.back().transId);
		const std::vector<NatEvent> outcome = events().Wait(NS_EVENT_CONNECT, ++results);
		ASSERT_EQ(outcome.size(), results);
		EXPECT_EQ(outcome.back().result, c.result);
		if (c.result == NS_RESULT_CONNECT_FAILED) {
			EXPECT_EQ(Count("peer", MSG_TYPE_CONNECTION_REQ) - before, 9u) << "every probe went out";
			ExpectIndexesBack();
		}
	}
	EXPECT_EQ(sim->WaitFrames(NatSimulator::Received("peer", MSG_TYPE_PEER_HEARTBEAT_REQ), 1).size(), 1u);
}

// The caller behind the public IP it shares with the callee aims at the
// callee's inner address; the answer is taken from the callee's inner IP or
// from that public IP (a hairpin), never from a third IP, even with the id of
// the pending request.
TEST_F(NatPeerTest, CallerBehindASharedPublicIpTakesAnswersOnlyFromTheInnerOrThePublicIp)
{
	LogInAndNoteIndexes();
	sim->Do("peer silent");
	sim->Do("shared on");
	struct Case {
		const char* from;
		const char* mac;
		uint8_t result;
	};
	const Case cases[] = {
		{"assist", "0A0B0C0D0E01", NS_RESULT_CONNECT_FAILED},
		{"peer2", "0A0B0C0D0E02", NS_RESULT_OK},
		{"hairpin", "0A0B0C0D0E03", NS_RESULT_OK},
	};
	size_t results = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.from);
		const size_t before = Count("peer", MSG_TYPE_CONNECTION_REQ);
		ASSERT_TRUE(nattest::Connect(server1, ClientInner(), c.mac, sim->Host("peer")));
		// The first probe, then the first request after the server's answer,
		// both to the callee's own socket.
		const std::vector<SimFrame> probes =
			sim->WaitFrames(NatSimulator::Received("peer", MSG_TYPE_CONNECTION_REQ), before + 2);
		ASSERT_GE(probes.size(), before + 2);
		Send(c.from, kClient, MSG_TYPE_CONNECTION_RSP, "prompt: \"Connection Response\"", probes.back().transId);
		const std::vector<NatEvent> outcome = events().Wait(NS_EVENT_CONNECT, ++results);
		ASSERT_EQ(outcome.size(), results);
		EXPECT_EQ(outcome.back().result, c.result);
		if (c.result == NS_RESULT_CONNECT_FAILED) {
			EXPECT_EQ(Count("peer", MSG_TYPE_CONNECTION_REQ) - before, 9u) << "every probe went out";
			ExpectIndexesBack();
		}
	}
}

// Through a hairpin the caller connects and its heartbeats are answered, so
// the connection outlives the 180 s that unanswered ones would give it.
TEST_F(NatPeerTest, CallerKeepsAConnectionThroughAHairpin)
{
	LogInAndNoteIndexes();
	sim->Do("shared on");
	sim->Do("from peer hairpin");
	ASSERT_TRUE(nattest::Connect(server1, ClientInner(), kPeerMac, sim->Host("peer")));
	const std::vector<NatEvent> connected = events().Wait(NS_EVENT_CONNECT);
	ASSERT_EQ(connected.size(), 1u);
	EXPECT_EQ(connected[0].result, NS_RESULT_OK);
	// One at once, then one a minute.
	const std::vector<SimFrame> answers =
		sim->WaitFrames(NatSimulator::Sent("hairpin", MSG_TYPE_PEER_HEARTBEAT_RSP), 4, std::chrono::seconds(60));
	ASSERT_EQ(answers.size(), 4u);
	TestClock::Sleep(connected[0].seconds + 200 - TestClock::Seconds());
	EXPECT_EQ(NatSdkHandler::Instance().GetIndexSizes().macs, m_start.macs + 1) << "the connection ended";
	EXPECT_EQ(Count("hairpin", MSG_TYPE_PEER_HEARTBEAT_RSP, false), 4u);
}

// Texts of the server's online list are cut to their fields: a MAC to 15
// characters, and an ip text too long for an IPv4 address is left out
// rather than cut into another address.
TEST_F(NatPeerTest, OnlineListEntriesAreCutToTheirFields)
{
	LogInAndNoteIndexes();
	sim->Do("mode s1 silent");
	ASSERT_TRUE(nattest::QueryOnline(server1, 1, 10));
	const std::vector<SimFrame> request = sim->WaitFrames(NatSimulator::Received("s1", MSG_TYPE_QUERY_ONLINE_REQ), 1);
	ASSERT_EQ(request.size(), 1u);
	const std::string longMac(40, 'A');
	const std::string longIp = "203.0.113.1" + std::string(200, '1');
	const std::string cut =
		"online { mac: \"" + longMac + "\" addr { ip: \"" + longIp + "\" port: 7 } net_type: SymmetricNat }";
	const std::string plain = "online { mac: \"0A0B0C0D0E0F\" addr { ip: \"203.0.113.9\" port: 8 } }";
	const std::string answer = "result: 0 " + cut + " " + plain;
	Send("s1", kClient, MSG_TYPE_QUERY_ONLINE_RSP, answer, request[0].transId);
	const std::vector<NatEvent> lists = events().Wait(NS_EVENT_ONLINE_LIST);
	ASSERT_EQ(lists.size(), 1u);
	const NsOnlineList& list = lists[0].list;
	EXPECT_EQ(list.result, NS_RESULT_OK);
	EXPECT_EQ(list.count, 2);
	EXPECT_EQ(std::string(list.entries[0].mac, strnlen(list.entries[0].mac, sizeof(list.entries[0].mac))),
		longMac.substr(0, 15));
	EXPECT_EQ(list.entries[0].ip[0], '\0');
	EXPECT_EQ(list.entries[0].port, 7u);
	EXPECT_EQ(list.entries[0].net_type, uint8_t(NatProtocol::SymmetricNat));
	EXPECT_STREQ(list.entries[1].mac, "0A0B0C0D0E0F");
	EXPECT_STREQ(list.entries[1].ip, "203.0.113.9");
	EXPECT_EQ(list.entries[1].port, 8u);
	EXPECT_EQ(list.entries[1].net_type, 0);
	EXPECT_EQ(list.entries[2].mac[0], '\0');
	ExpectIndexesBack();
}

struct CallerFailure {
	const char* name;
	std::vector<std::string> setup; // simulator commands
	size_t invites;                 // INVITE_REQ sent
	size_t probes;                  // CONNECTION_REQ sent, the first probe included
	double failsAfter;              // seconds after the first INVITE_REQ
};

void PrintTo(const CallerFailure& c, std::ostream* out)
{
	*out << c.name;
}

class NatCallerFailureTest : public NatPeerTest, public ::testing::WithParamInterface<CallerFailure> {};

TEST_P(NatCallerFailureTest, FailsWithEventFourAndLeavesNothing)
{
	const CallerFailure& c = GetParam();
	LogInAndNoteIndexes();
	for (const std::string& command : c.setup)
		sim->Do(command);
	ASSERT_TRUE(nattest::Connect(server1, ClientInner(), kPeerMac, sim->Host("peer")));
	const std::vector<NatEvent> failed = events().Wait(NS_EVENT_CONNECT);
	ASSERT_EQ(failed.size(), 1u);
	EXPECT_EQ(failed[0].result, NS_RESULT_CONNECT_FAILED);
	const std::vector<SimFrame> invites = sim->Frames(NatSimulator::Received("s1", MSG_TYPE_INVITE_REQ));
	EXPECT_EQ(invites.size(), c.invites);
	std::set<std::string> ids;
	for (const SimFrame& f : invites)
		ids.insert(f.transId);
	EXPECT_EQ(ids.size(), 1u) << "every send of the invitation carries one id";
	const std::vector<SimFrame> probes = sim->Frames(NatSimulator::Received("peer", MSG_TYPE_CONNECTION_REQ));
	EXPECT_EQ(probes.size(), c.probes);
	if (!invites.empty())
		nattest::ExpectSeconds(failed[0].seconds - invites[0].seconds, c.failsAfter, "failure");
	if (c.invites == 3)
		nattest::ExpectSeconds(invites[2].seconds - invites[0].seconds, 40, "two resends");
	ExpectIndexesBack();
}

INSTANTIATE_TEST_SUITE_P(Roads, NatCallerFailureTest,
	::testing::Values(CallerFailure{"SilentServer", {"mode s1 silent"}, 3, 1, 60},
		CallerFailure{"AnswerFromAnotherAddress", {"from s1 s1b"}, 3, 1, 60},
		CallerFailure{"RefusingServer", {"mode s1 refuse"}, 1, 1, 0},
		CallerFailure{"SilentPeer", {"peer silent"}, 1, 9, 8}),
	[](const ::testing::TestParamInfo<CallerFailure>& info) { return std::string(info.param.name); });

TEST_F(NatPeerTest, CallingOnesOwnMacFailsAtOnce)
{
	LogInAndNoteIndexes();
	ASSERT_TRUE(nattest::Connect(server1, ClientInner(), nattest::kTestMacText, sim->Host("peer")));
	const std::vector<NatEvent> failed = events().Wait(NS_EVENT_CONNECT);
	ASSERT_EQ(failed.size(), 1u);
	EXPECT_EQ(failed[0].result, NS_RESULT_CONNECT_FAILED);
	EXPECT_EQ(Count("s1", MSG_TYPE_INVITE_REQ) + Count("peer", MSG_TYPE_CONNECTION_REQ), 0u);
	ExpectIndexesBack();
}

// ---- Online query ----

TEST_F(NatPeerTest, OnlineListKeepsTheServersCountAndTheFirst32Entries)
{
	LogInAndNoteIndexes();
	struct Case {
		const char* setup;
		int entries;
		uint8_t result;
		uint8_t count;
	};
	const Case cases[] = {
		{"mode s1 answer", 40, NS_RESULT_OK, 40},
		{"mode s1 refuse", 40, NS_RESULT_QUERY_FAILED, 40},
		{"mode s1 answer", 260, NS_RESULT_OK, 255},
		{"mode s1 answer", 3, NS_RESULT_OK, 3},
	};
	size_t queries = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(std::string(c.setup) + " " + std::to_string(c.entries));
		sim->Do(c.setup);
		sim->Do("online " + std::to_string(c.entries));
		ASSERT_TRUE(nattest::QueryOnline(server1, 2, 40));
		const std::vector<NatEvent> lists = events().Wait(NS_EVENT_ONLINE_LIST, ++queries);
		ASSERT_EQ(lists.size(), queries);
		const NsOnlineList& list = lists.back().list;
		EXPECT_EQ(list.result, c.result);
		EXPECT_EQ(list.count, c.count);
		const int filled = std::min(c.entries, int(NS_ONLINE_LIST_ENTRIES));
		for (int i = 0; i < int(NS_ONLINE_LIST_ENTRIES); ++i) {
			const NsOnlineEntry& entry = list.entries[i];
			if (i >= filled) {
				EXPECT_EQ(entry.mac[0], '\0') << i;
				EXPECT_EQ(entry.port, 0u) << i;
				continue;
			}
			char mac[16];
			std::snprintf(mac, sizeof(mac), "02%010X", unsigned(i));
			char ip[16];
			std::snprintf(ip, sizeof(ip), "203.0.113.%d", i % 250 + 1);
			EXPECT_STREQ(entry.mac, mac) << i;
			EXPECT_STREQ(entry.ip, ip) << i;
			EXPECT_EQ(entry.port, uint32_t(50000 + i)) << i;
			EXPECT_EQ(entry.net_type, uint8_t(i % 5 + 1)) << i;
		}
	}
	const std::vector<SimFrame> requests = sim->Frames(NatSimulator::Received("s1", MSG_TYPE_QUERY_ONLINE_REQ));
	ASSERT_EQ(requests.size(), queries);
	const NatProtocol::QueryOnlineReqMsg request = requests[0].As<NatProtocol::QueryOnlineReqMsg>();
	EXPECT_EQ(request.current_page(), 2u);
	EXPECT_EQ(request.page_size(), 40u);
	ExpectIndexesBack();
}

TEST_F(NatPeerTest, UnansweredOnlineQueryFailsAfterThreeRequests)
{
	LogInAndNoteIndexes();
	sim->Do("mode s1 silent");
	ASSERT_TRUE(nattest::QueryOnline(server1, 1, 10));
	const std::vector<NatEvent> failed = events().Wait(NS_EVENT_ONLINE_LIST);
	ASSERT_EQ(failed.size(), 1u);
	EXPECT_EQ(failed[0].list.result, NS_RESULT_QUERY_FAILED);
	EXPECT_EQ(failed[0].list.count, 0);
	const std::vector<SimFrame> requests = sim->Frames(NatSimulator::Received("s1", MSG_TYPE_QUERY_ONLINE_REQ));
	ASSERT_EQ(requests.size(), 3u);
	for (double gap : nattest::Gaps(requests))
		nattest::ExpectSeconds(gap, 10, "query resend");
	std::set<std::string> ids;
	for (const SimFrame& f : requests)
		ids.insert(f.transId);
	EXPECT_EQ(ids.size(), 3u);
	ExpectIndexesBack();
}

} // namespace
