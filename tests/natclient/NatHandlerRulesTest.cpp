// Rules of the NAT handler that hold on every road: an expiry of an earlier
// timer start is ignored, a message that meets an instance in a state
// without a handler for it is dropped with its packet freed, and an answer
// that is back before its request's send has returned is taken.

#include "NatClientFixture.h"
#include "NatInstanceState.h"
#include "NatPackets.h"
#include "NatSdkBuilder.h"
#include "NatSdkHandler.h"
#include "NatTestEntryPoints.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

using nattest::NatClientTest;
using nattest::NatSimulator;
using nattest::SimFrame;

namespace {

class NatHandlerRulesTest : public NatClientTest {};

FsmMsgHead TimerMessage(uint32_t data)
{
	FsmMsgHead msg{};
	msg.head.msgId = MSG_ID_TIMER;
	msg.timerData = data;
	return msg;
}

// The login answer arrives just as its wait expires: the expiry, posted
// before the answer stopped the timer, reaches the login once it is
// online, where timer 1 is the 90-second liveness timer. Only an expiry of
// the timer's current start may act.
TEST_F(NatHandlerRulesTest, ExpiryOfAnEarlierTimerStartIsIgnored)
{
	ASSERT_TRUE(StartClient());
	struct Case {
		const char* what;
		uint8_t state;
		uint32_t which;
		uint32_t generation;
		int result;
	};
	const Case cases[] = {
		{"the login wait's expiry in Online", Online, 1, 4, FSM_RESULT_DONE},
		{"an earlier heartbeat pacing in Online", Online, 2, 2, FSM_RESULT_DONE},
		{"a probe pacing after the connection", PeerConnected, 1, 0, FSM_RESULT_DONE},
		{"the liveness timer's own expiry", Online, 1, 5, FSM_RESULT_END},
		{"the query's third wait", WaitQueryOnlineRsp, 1, 5, FSM_RESULT_END},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		NatInstanceState state{};
		state.timer_gen[0] = 5;
		state.timer_gen[1] = 3;
		state.retry = 3;
		FsmMsgHead msg = TimerMessage(NatTimerData(c.which, c.generation));
		uint8_t next = c.state;
		EXPECT_EQ(NatSdkHandler::HandleMsgTimeout(&state, &msg, &next), c.result);
		EXPECT_EQ(next, c.state);
	}
	// The query that ran out told its client.
	const std::vector<nattest::NatEvent> lists = events().Wait(NS_EVENT_ONLINE_LIST);
	ASSERT_EQ(lists.size(), 1u);
	EXPECT_EQ(lists[0].list.result, NS_RESULT_QUERY_FAILED);
}

std::atomic<int> g_freed{0};

// A packet that counts its end, posted under any event.
template <class Msg, uint32_t Event> class CountedPacket : public GooglePacket<Msg> {
public:
	CountedPacket()
		: GooglePacket<Msg>(0x7FFF, 1, 1)
	{}
	~CountedPacket() override { g_freed.fetch_add(1); }
	Packet* Clone() override { return nullptr; }
	void BuildFsmMsg(PacketContext* context, FsmMsgHead** msg) override { BuildNatSdkFsmMsg(Event, context, msg); }
};

template <class P> bool PostWithId(const TransId& id, const HostAddr& from)
{
	P* packet = new P;
	PacketContext context{};
	context.remote_addr = from;
	context.trans_id = id;
	context.packet = packet;
	if (packet->PostToFsm(&context))
		return true;
	delete packet;
	return false;
}

TransId FromHexId(const std::string& hex)
{
	TransId id{};
	const nattest::Bytes bytes = nattest::FromHex(hex);
	std::memcpy(id.bytes, bytes.data(), std::min(bytes.size(), sizeof(id.bytes)));
	return id;
}

// Answers of every kind that carry the pending heartbeat's id reach the
// login, which is online and has no handler for them; one with an id that
// nothing waits for is not delivered at all. Each packet is freed, and the
// login goes on.
TEST_F(NatHandlerRulesTest, MessagesWithoutHandlerAreDroppedAndTheirPacketsFreed)
{
	ASSERT_TRUE(StartClient());
	LogIn();
	const size_t beats = sim->WaitFrames(NatSimulator::Received("s1", MSG_TYPE_HEARTBEAT_REQ), 1).size();
	const std::vector<SimFrame> fresh =
		sim->WaitFrames(NatSimulator::Received("s1", MSG_TYPE_HEARTBEAT_REQ), beats + 1);
	ASSERT_EQ(fresh.size(), beats + 1);
	const TransId pending = FromHexId(fresh.back().transId);
	// The heartbeat is indexed just after its send.
	ASSERT_TRUE(nattest::WaitUntil([] { return NatSdkHandler::Instance().GetIndexSizes().transactions == 1; }));
	const NatSdkHandler::IndexSizes before = NatSdkHandler::Instance().GetIndexSizes();
	g_freed.store(0);
	ASSERT_TRUE((PostWithId<CountedPacket<NatProtocol::LoginRspMsg, LOGIN_RSP_MSG>>(pending, server1)));
	ASSERT_TRUE((PostWithId<CountedPacket<NatProtocol::LogoutRspMsg, LOGOUT_RSP_MSG>>(pending, server1)));
	ASSERT_TRUE((PostWithId<CountedPacket<NatProtocol::InviteRspMsg, INVITE_RSP_MSG>>(pending, server1)));
	ASSERT_TRUE((PostWithId<CountedPacket<NatProtocol::ConnectionRspMsg, CONNECTION_RSP_MSG>>(pending, server1)));
	ASSERT_TRUE(
		(PostWithId<CountedPacket<NatProtocol::PeerHeartbeatRspMsg, PEER_HEARTBEAT_RSP_MSG>>(pending, server1)));
	ASSERT_TRUE((PostWithId<CountedPacket<NatProtocol::QueryOnlineRspMsg, QUERY_ONLINE_RSP_MSG>>(pending, server1)));
	ASSERT_TRUE((PostWithId<CountedPacket<NatProtocol::LoginRspMsg, LOGIN_RSP_MSG>>(TransId{}, server1)));
	EXPECT_TRUE(nattest::WaitUntil([] { return g_freed.load() == 7; })) << g_freed.load() << " freed";
	const NatSdkHandler::IndexSizes after = NatSdkHandler::Instance().GetIndexSizes();
	EXPECT_EQ(after.macs, before.macs);
	EXPECT_EQ(after.transactions, before.transactions);
	EXPECT_EQ(sim->WaitFrames(NatSimulator::Received("s1", MSG_TYPE_HEARTBEAT_REQ), beats + 2).size(), beats + 2)
		<< "the login goes on";
}

// The simulator answers at once, on loopback: the answer is looked up by its
// transaction id while the worker may still be in the send that asked for
// it. Each request is in the index before it leaves, so no answer is dropped
// and asked for again ten seconds later.
TEST_F(NatHandlerRulesTest, AnswersBackBeforeTheSendReturnsAreTaken)
{
	ASSERT_TRUE(StartClient());
	sim->Do("online 1");
	constexpr size_t kQueries = 50;
	for (size_t i = 1; i <= kQueries; ++i) {
		ASSERT_TRUE(nattest::QueryOnline(server1, 1, 10));
		ASSERT_EQ(events().Wait(NS_EVENT_ONLINE_LIST, i).size(), i);
		EXPECT_EQ(events().Events(NS_EVENT_ONLINE_LIST).back().result, NS_RESULT_OK);
	}
	EXPECT_EQ(sim->Frames(NatSimulator::Received("s1", MSG_TYPE_QUERY_ONLINE_REQ)).size(), kQueries)
		<< "an answer was dropped and its request sent again";
	EXPECT_EQ(NatSdkHandler::Instance().GetIndexSizes().transactions, 0u);
}

} // namespace
