// The NAT handler's two indexes: each instance record holds at most one
// entry in each and its end removes it by the record alone, also after the
// record's transaction id has moved on; a key that another record holds is
// refused without disturbing that record.

#include "BaseFsmHandler.h"
#include "NatInstanceState.h"
#include "NatMacIndex.h"
#include "NatPackets.h"
#include "NatSdkHandler.h"
#include "NatTransIndex.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// An owner without a machine: the hash wrappers need neither its mutex nor
// its log module.
class BareOwner : public BaseFsmHandler {
public:
	BareOwner()
		: BaseFsmHandler("NatIndexTest", "NatIndexTest", 1, 1, sizeof(NatInstanceState))
	{}
	bool InitFsmMsgHandler() override { return true; }
	int Dispatch(FsmMsgHead*, uint32_t*, FsmInstId*) override { return 0; }
	int InstanceConstruct(void*) override { return 1; }
	void InstanceDestruct(void*) override {}
	FsmHandler FindMsgHandler(uint8_t, uint32_t) override { return nullptr; }
};

const uint8_t kMacA[MAC_LENGTH] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
const uint8_t kMacB[MAC_LENGTH] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x02};

TransId MakeId(uint8_t fill)
{
	TransId id{};
	std::memset(id.bytes, fill, sizeof(id.bytes));
	return id;
}

HostAddr Addr(const char* ip, uint32_t port)
{
	HostAddr addr{};
	CopyHostAddr(&addr, ip, std::strlen(ip), port);
	return addr;
}

const NatAwaitedAnswer kHeartbeatAnswer = {MSG_TYPE_HEARTBEAT_RSP, NatSenderRule::Address, Addr("127.0.0.1", 15555),
	{}};

TEST(NatIndexTest, MacIndexKeepsOneEntryPerRecordAndServiceApart)
{
	BareOwner owner;
	NatMacIndex index(owner);
	ASSERT_TRUE(index.Create(11));
	NatInstanceState login{};
	NatInstanceState peer{};
	NatInstanceState other{};

	ASSERT_TRUE(index.Insert(kMacA, NAT_SERVICE_LOGIN, &login));
	EXPECT_TRUE(index.Insert(kMacA, NAT_SERVICE_PEER, &peer)) << "the service is part of the key";
	EXPECT_EQ(index.Find(kMacA, NAT_SERVICE_LOGIN), &login);
	EXPECT_EQ(index.Find(kMacA, NAT_SERVICE_PEER), &peer);
	EXPECT_FALSE(index.Insert(kMacA, NAT_SERVICE_LOGIN, &other)) << "held by another record";
	EXPECT_EQ(other.mac_service, 0);
	EXPECT_EQ(index.Find(kMacA, NAT_SERVICE_LOGIN), &login);
	EXPECT_EQ(index.Size(), 2u);

	// A second insert of one record moves its entry.
	ASSERT_TRUE(index.Insert(kMacB, NAT_SERVICE_PEER, &peer));
	EXPECT_EQ(index.Find(kMacA, NAT_SERVICE_PEER), nullptr);
	EXPECT_EQ(index.Find(kMacB, NAT_SERVICE_PEER), &peer);
	EXPECT_EQ(index.Size(), 2u);

	index.Erase(&peer);
	index.Erase(&peer);
	index.Erase(&other);
	EXPECT_EQ(index.Find(kMacB, NAT_SERVICE_PEER), nullptr);
	EXPECT_EQ(peer.mac_service, 0);
	EXPECT_EQ(index.Size(), 1u) << "erasing twice, or a record without an entry, changes nothing";

	index.Destroy();
	EXPECT_EQ(index.Size(), 1u) << "the count outlives the table";
	EXPECT_EQ(index.Find(kMacA, NAT_SERVICE_LOGIN), nullptr);
	EXPECT_FALSE(index.Insert(kMacB, NAT_SERVICE_LOGIN, &other)) << "no table";
	ASSERT_TRUE(index.Create(11));
	EXPECT_EQ(index.Size(), 0u);
}

TEST(NatIndexTest, TransIndexErasesTheIdTheRecordWasIndexedUnder)
{
	BareOwner owner;
	NatTransIndex index(owner);
	ASSERT_TRUE(index.Create(11));
	NatInstanceState first{};
	NatInstanceState second{};
	first.trans_id = MakeId(1);
	ASSERT_TRUE(index.Insert(&first, kHeartbeatAnswer));

	// The record's id moves on (a resent request); its entry is found under
	// the old id until it is inserted again, which moves the entry.
	first.trans_id = MakeId(2);
	EXPECT_EQ(index.Find(MakeId(1)), &first);
	EXPECT_EQ(index.Find(MakeId(2)), nullptr);
	ASSERT_TRUE(index.Insert(&first, kHeartbeatAnswer));
	EXPECT_EQ(index.Find(MakeId(1)), nullptr);
	EXPECT_EQ(index.Find(MakeId(2)), &first);
	EXPECT_EQ(index.Size(), 1u);

	second.trans_id = MakeId(2);
	EXPECT_FALSE(index.Insert(&second, kHeartbeatAnswer)) << "the id is pending for another record";
	EXPECT_EQ(second.trans_held, 0);

	first.trans_id = MakeId(3);
	index.Erase(&first);
	EXPECT_EQ(index.Find(MakeId(2)), nullptr) << "the entry went, under the id it was made with";
	EXPECT_EQ(index.Size(), 0u);
	index.Erase(&first);
	EXPECT_EQ(index.Size(), 0u);
}

// Each pending request takes one answer: the first of its kind from where
// it may come. Replays of it, other kinds under its id and other senders are
// not its answer, and neither is anything after the entry went.
TEST(NatIndexTest, TransIndexGivesEachEntryToItsFirstAnswerOnly)
{
	BareOwner owner;
	NatTransIndex index(owner);
	ASSERT_TRUE(index.Create(11));
	const HostAddr server = Addr("127.0.0.1", 15555);
	const HostAddr peer = Addr("127.0.0.4", 15557);
	NatInstanceState login{};
	NatInstanceState caller{};
	NatInstanceState shared{};
	login.trans_id = MakeId(1);
	caller.trans_id = MakeId(2);
	shared.trans_id = MakeId(3);
	ASSERT_TRUE(index.Insert(&login, kHeartbeatAnswer));
	ASSERT_TRUE(index.Insert(&caller, {MSG_TYPE_CONNECTION_RSP, NatSenderRule::Ip, peer, {}}));
	// Behind the public IP 127.0.0.1 that both peers share, the peer's
	// inner address is 127.0.0.4.
	ASSERT_TRUE(
		index.Insert(&shared, {MSG_TYPE_PEER_HEARTBEAT_RSP, NatSenderRule::EitherIp, Addr("127.0.0.1", 15557), peer}));

	struct Case {
		const char* what;
		uint32_t type;
		TransId id;
		HostAddr from;
		NatAnswer expected;
	};
	const Case cases[] = {
		{"another kind under the id", MSG_TYPE_LOGOUT_RSP, MakeId(1), server, NatAnswer::OtherKind},
		{"the server's other port", MSG_TYPE_HEARTBEAT_RSP, MakeId(1), Addr("127.0.0.1", 15556),
			NatAnswer::OtherSender},
		{"another ip", MSG_TYPE_HEARTBEAT_RSP, MakeId(1), Addr("127.0.0.9", 15555), NatAnswer::OtherSender},
		{"the answer", MSG_TYPE_HEARTBEAT_RSP, MakeId(1), server, NatAnswer::Ours},
		{"its replay", MSG_TYPE_HEARTBEAT_RSP, MakeId(1), server, NatAnswer::Taken},
		{"an id nobody waits on", MSG_TYPE_HEARTBEAT_RSP, MakeId(9), server, NatAnswer::NoPending},
		{"a peer's answer from another port", MSG_TYPE_CONNECTION_RSP, MakeId(2), Addr("127.0.0.4", 40000),
			NatAnswer::Ours},
		{"a peer's answer replayed from elsewhere", MSG_TYPE_CONNECTION_RSP, MakeId(2), server, NatAnswer::OtherSender},
		{"behind one public ip: not a third ip", MSG_TYPE_PEER_HEARTBEAT_RSP, MakeId(3), Addr("127.0.0.9", 15557),
			NatAnswer::OtherSender},
		{"but the inner ip", MSG_TYPE_PEER_HEARTBEAT_RSP, MakeId(3), Addr("127.0.0.4", 40000), NatAnswer::Ours},
		{"and the public ip, once", MSG_TYPE_PEER_HEARTBEAT_RSP, MakeId(3), server, NatAnswer::Taken},
	};
	for (const Case& c : cases)
		EXPECT_EQ(index.Take(c.type, c.id, c.from), c.expected) << c.what;

	// The next request of the login waits for an answer of its own.
	login.trans_id = MakeId(4);
	ASSERT_TRUE(index.Insert(&login, kHeartbeatAnswer));
	EXPECT_EQ(index.Take(MSG_TYPE_HEARTBEAT_RSP, MakeId(1), server), NatAnswer::NoPending);
	EXPECT_EQ(index.Take(MSG_TYPE_HEARTBEAT_RSP, MakeId(4), server), NatAnswer::Ours);
	index.Erase(&login);
	EXPECT_EQ(index.Take(MSG_TYPE_HEARTBEAT_RSP, MakeId(4), server), NatAnswer::NoPending);
}

} // namespace
