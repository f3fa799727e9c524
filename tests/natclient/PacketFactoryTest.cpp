// The packet classes (type numbers, events, cloning, copying), the messages
// they build for the NAT handler's machine, and the packet factory.

#include "NatPackets.h"
#include "NatSdkBuilder.h"
#include "NatTestSupport.h"
#include "PacketContext.h"
#include "PacketFactory.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

using nattest::Bytes;
using nattest::FromHex;
using nattest::Hex;
using nattest::PackFrame;
using testsupport::LogCapture;
using testsupport::WaitFor;

namespace {

// Builds the context a received datagram would come with. The context only borrows `packet`. Its
// transaction id runs from A0 to AF, while a new packet's own id is all zero, so a test can tell
// which of the two ended up in a built message.
PacketContext Context(Packet* packet)
{
	PacketContext context{};
	std::snprintf(context.local_addr.ip, sizeof(context.local_addr.ip), "0.0.0.0");
	context.local_addr.port = 50003;
	std::snprintf(context.remote_addr.ip, sizeof(context.remote_addr.ip), "192.0.2.1");
	context.remote_addr.port = 15555;
	for (uint8_t i = 0; i < 16; ++i) context.trans_id.bytes[i] = uint8_t(0xA0 + i);
	context.packet = packet;
	return context;
}

// Points the packet classes at `id` while it lives.
class ScopedNatSdkFsm {
public:
	// The id is process-wide state, and the destructor puts it back to 0, not to the value found
	// here. Two of these must therefore not be nested: the inner one would leave the outer one
	// without its machine.
	explicit ScopedNatSdkFsm(FsmId id) { SetNatSdkFsmId(id); }
	~ScopedNatSdkFsm() { SetNatSdkFsmId(0); }
	// A copy's destructor would reset the id while the first object still relies on it.
	ScopedNatSdkFsm(const ScopedNatSdkFsm&) = delete;
	ScopedNatSdkFsm& operator=(const ScopedNatSdkFsm&) = delete;
};

// What one packet class is expected to be. `type` is the number in the frame and `event` the
// message id at the machine; the two are numbered apart. GInnerLoginReqMsg and GLoginReqMsg share
// type 4097, yet only the inner one has an event, 257, which is also the frame type of
// GDetectReqMsg.
struct ClassRow {
	const char* name;
	// Returns a new object that the caller owns; the tests put it straight into a unique_ptr.
	std::function<Packet*()> make;
	uint32_t type;
	uint32_t event; // 0: never posted
};

template <class T>
ClassRow Row(const char* name, uint32_t type, uint32_t event)
{
	// The lambda captures nothing and names T itself, so rows of different classes fit in one
	// vector and each call makes a fresh packet.
	return ClassRow{name, [] { return new T; }, type, event};
}

const std::vector<ClassRow>& Classes()
{
	// The numbers are written out instead of taken from the MSG_TYPE constants, so that a constant
	// changed by mistake fails here. A new packet class needs its row in this table to be covered
	// by the tests that loop over it.
	static const std::vector<ClassRow> rows = {
		Row<GDetectReqMsg>("GDetectReqMsg", 257, 0),
		Row<GDetectRspMsg>("GDetectRspMsg", 258, 0),
		Row<GHeartbeatReqMsg>("GHeartbeatReqMsg", 513, 0),
		Row<GHeartbeatRspMsg>("GHeartbeatRspMsg", 514, 261),
		Row<GPeerHeartbeatReqMsg>("GPeerHeartbeatReqMsg", 515, 291),
		Row<GPeerHeartbeatRspMsg>("GPeerHeartbeatRspMsg", 516, 266),
		Row<GInnerLoginReqMsg>("GInnerLoginReqMsg", 4097, 257),
		Row<GLoginReqMsg>("GLoginReqMsg", 4097, 0),
		Row<GLoginRspMsg>("GLoginRspMsg", 4098, 258),
		Row<GInnerLogoutReqMsg>("GInnerLogoutReqMsg", 4099, 259),
		Row<GLogoutReqMsg>("GLogoutReqMsg", 4099, 0),
		Row<GLogoutRspMsg>("GLogoutRspMsg", 4100, 260),
		Row<GInnerInviteReqMsg>("GInnerInviteReqMsg", 4101, 262),
		Row<GInviteReqMsg>("GInviteReqMsg", 4101, 289),
		Row<GInviteRspMsg>("GInviteRspMsg", 4102, 263),
		Row<GTryConnectionMsg>("GTryConnectionMsg", 4103, 264),
		Row<GConnectionReqMsg>("GConnectionReqMsg", 4105, 290),
		Row<GConnectionRspMsg>("GConnectionRspMsg", 4106, 265),
		Row<GInnerQueryOnlineReqMsg>("GInnerQueryOnlineReqMsg", 4353, 267),
		Row<GQueryOnlineReqMsg>("GQueryOnlineReqMsg", 4353, 0),
		Row<GQueryOnlineRspMsg>("GQueryOnlineRspMsg", 4354, 268),
	};
	return rows;
}

} // namespace

TEST(PacketClassTest, EachClassFixesItsTypeEventAndFlags)
{
	// No machine with this id is created here. BuildFsmMsg only writes the id into the message as
	// its target, and nothing is posted.
	const FsmId machine = 77;
	ScopedNatSdkFsm target(machine);
	for (const ClassRow& row : Classes()) {
		SCOPED_TRACE(row.name);
		std::unique_ptr<Packet> packet(row.make());
		EXPECT_EQ(packet->GetMsgType(), row.type);
		EXPECT_EQ(packet->GetFlag1(), 1);
		EXPECT_EQ(packet->GetFlag2(), 1);
		EXPECT_EQ(packet->GetFlag3(), 1);
		EXPECT_TRUE(CommonUtils::IsZeroTID(&packet->GetTransId()));
		EXPECT_EQ(packet->GetBodyLen(), 0u);

		PacketContext context = Context(packet.get());
		// Starts as null because a class without an event leaves it so; that is how the rows with
		// event 0 are recognised below.
		FsmMsgHead* msg = nullptr;
		packet->BuildFsmMsg(&context, &msg);
		if (row.event == 0) {
			EXPECT_EQ(msg, nullptr);
			continue;
		}
		ASSERT_NE(msg, nullptr);
		// The cast holds because the generic message head stands at the very start of NatSdkMsg.
		const NatSdkMsg* built = reinterpret_cast<const NatSdkMsg*>(msg);
		EXPECT_EQ(built->head.head.msgId, row.event);
		EXPECT_EQ(built->head.head.target, machine);
		// The message carries the packet's address and not its contents, so the length is the same
		// for all rows: 56 + 8 = 64 where pointers have 8 bytes.
		EXPECT_EQ(built->head.head.length, 56u + sizeof(Packet*));
		EXPECT_STREQ(built->local_addr.ip, "0.0.0.0");
		EXPECT_EQ(built->local_addr.port, 50003u);
		EXPECT_STREQ(built->remote_addr.ip, "192.0.2.1");
		EXPECT_EQ(built->remote_addr.port, 15555u);
		EXPECT_EQ(std::memcmp(&built->trans_id, &context.trans_id, sizeof(TransId)), 0);
		EXPECT_EQ(built->packet, packet.get());
		// Frees the message alone. The packet it points to still belongs to the unique_ptr, which
		// deletes it at the end of this pass.
		FSMFreeMsg(msg);
	}
}

TEST(PacketClassTest, CloneGivesAnEmptyPacketOfTheSameClass)
{
	for (const ClassRow& row : Classes()) {
		SCOPED_TRACE(row.name);
		std::unique_ptr<Packet> prototype(row.make());
		// The id and flag 2 get values a new packet does not have, so a Clone that copied the
		// header would be caught by the checks for a zero id and flag 1.
		TransId id;
		std::memset(id.bytes, 0x5A, sizeof(id.bytes));
		prototype->SetTransId(id);
		prototype->SetFlag2(9);
		std::unique_ptr<Packet> clone(prototype->Clone());
		ASSERT_NE(clone, nullptr);
		const Packet& cloned = *clone;
		const Packet& original = *prototype;
		// Through references to a polymorphic base, typeid gives the class of the object itself.
		// Comparing type numbers would not do: GInnerInviteReqMsg and GInviteReqMsg both have
		// 4101.
		EXPECT_EQ(typeid(cloned), typeid(original));
		EXPECT_TRUE(CommonUtils::IsZeroTID(&clone->GetTransId()));
		EXPECT_EQ(clone->GetFlag2(), 1);
		EXPECT_EQ(clone->BodyLength(), 0u);
	}
	// The loop leaves the messages empty, so a prototype with a filled message is needed to show
	// that the body is not cloned either.
	GHeartbeatRspMsg prototype;
	prototype.GetMsg().set_prompt("kept by the prototype");
	std::unique_ptr<Packet> clone(prototype.Clone());
	EXPECT_FALSE(static_cast<GHeartbeatRspMsg&>(*clone).GetMsg().has_prompt());
}

TEST(PacketClassTest, AssignmentCopiesTheMessageButNotTheHeader)
{
	GInnerLoginReqMsg request;
	request.GetMsg().mutable_server_outer_addr()->set_ip("192.0.2.1");
	request.GetMsg().mutable_server_outer_addr()->set_port(15555);
	request.GetMsg().set_mac("02FC00000001");
	TransId id;
	std::memset(id.bytes, 0x11, sizeof(id.bytes));
	request.SetTransId(id);
	request.SetFlag3(4);

	GInnerLoginReqMsg copy;
	// Set only in the target. If assignment merged the messages instead of replacing the old one,
	// this field would survive and has_net_type() below would be true.
	copy.GetMsg().set_net_type(NatProtocol::SymmetricNat);
	copy = request;
	EXPECT_EQ(copy.GetMsg().SerializeAsString(), request.GetMsg().SerializeAsString());
	EXPECT_FALSE(copy.GetMsg().has_net_type());
	// The request's id of 0x11 bytes and its flag 3 of 4 stay behind; the target keeps the header
	// it was constructed with.
	EXPECT_TRUE(CommonUtils::IsZeroTID(&copy.GetTransId()));
	EXPECT_EQ(copy.GetFlag3(), 1);

	// The copy is the instance's own: changing the request leaves it.
	request.GetMsg().set_mac("000000000000");
	EXPECT_EQ(copy.GetMsg().mac(), "02FC00000001");
}

TEST(PacketClassTest, EncodeBodyNeedsRoomForTheWholeBody)
{
	GLoginRspMsg packet;
	packet.GetMsg().set_result(0);
	packet.GetMsg().mutable_outer_addr()->set_ip("198.51.100.23");
	packet.GetMsg().mutable_outer_addr()->set_port(50003);
	const uint32_t size = packet.BodyLength();
	// The sum is 2 bytes for result, 2 for the tag and length of outer_addr, 2 + 13 for the ip
	// text, and 1 + 3 for the port, since 50003 takes three varint bytes.
	ASSERT_EQ(size, 23u);
	std::vector<uint8_t> room(size, 0xAA);
	// With one byte too few the encoder must refuse before it writes: the 0xAA filling has to be
	// intact afterwards, not just the return value false.
	EXPECT_FALSE(packet.EncodeBody(room.data(), size - 1));
	EXPECT_EQ(room, std::vector<uint8_t>(size, 0xAA));
	EXPECT_TRUE(packet.EncodeBody(room.data(), size));
	EXPECT_EQ(Hex(room), Hex(packet.GetMsg().SerializeAsString()));
}

namespace {

// What the test machine's dispatcher received, once.
struct Received {
	// Needed because the dispatcher appends on the machine's thread while the test reads on its
	// own.
	std::mutex lock;
	// Copies of the messages. Their `packet` pointers may be compared but not followed, since
	// DeletePacket deletes the packets soon after the copy is made.
	std::vector<NatSdkMsg> messages;
};
// The machine's callbacks are plain function pointers and cannot capture the fixture, so they
// reach its record through this pointer. It has to be set for as long as the machine can dispatch.
Received* g_received = nullptr;

// Stores the message by value, because `msg` belongs to the machine and does not outlast the
// dispatch.
int DispatchRecord(FsmMsgHead* msg, uint32_t*, FsmInstId*, void*)
{
	std::lock_guard<std::mutex> guard(g_received->lock);
	g_received->messages.push_back(*reinterpret_cast<const NatSdkMsg*>(msg));
	return 6; // no instance: the packet comes back through DispatchFail
}

// Ends the ownership that a successful post handed over. It deletes only the packet and leaves the
// message itself to the machine.
void DeletePacket(int, FsmMsgHead* msg, void*)
{
	delete reinterpret_cast<NatSdkMsg*>(msg)->packet;
}

int Construct(void*, void*) { return 1; }
void Destruct(void*, void*) {}
FsmHandler NoHandler(uint8_t, uint32_t, void*) { return nullptr; }

// A one-thread machine that records every message and deletes its packet.
class RecordingMachine : public testing::Test {
protected:
	void SetUp() override
	{
		// Comes before FSMCreate, since DispatchRecord follows this pointer without a check.
		// Message threads and timers are likewise started before the machine that is built on
		// them.
		g_received = &m_received;
		ASSERT_EQ(1, MSGTHREAD_Init(16));
		ASSERT_EQ(1, TIMER_Init(16, 16));
		FsmCallbacks callbacks{};
		callbacks.dispatch = DispatchRecord;
		callbacks.instConstruct = Construct;
		callbacks.instDestruct = Destruct;
		callbacks.dispatchFail = DeletePacket;
		callbacks.findHandler = NoHandler;
		m_fsm = FSMCreate("NatPacketTest", 0, 1, 4, 8, &callbacks, nullptr);
		ASSERT_NE(m_fsm, 0u);
	}
	// Undoes SetUp in reverse: first no packet is aimed at the machine any more, then the machine
	// closes, then timers and threads stop. Only after that may g_received be cleared, as until
	// then a dispatch could still use it.
	void TearDown() override
	{
		SetNatSdkFsmId(0);
		// GoogleTest runs TearDown even when an ASSERT in SetUp has failed, so there may be no
		// machine to close.
		if (m_fsm) FSMClose("NatPacketTest");
		TIMER_Uninit();
		MSGTHREAD_Uninit();
		g_received = nullptr;
	}
	size_t ReceivedCount()
	{
		std::lock_guard<std::mutex> guard(m_received.lock);
		return m_received.messages.size();
	}

	Received m_received;
	FsmId m_fsm = 0;
};

} // namespace

TEST_F(RecordingMachine, PostToFsmHandsThePacketAndItsContextToTheMachine)
{
	SetNatSdkFsmId(m_fsm);
	// Allocated with new and held by a raw pointer, because a successful post gives the packet to
	// the machine, which deletes it through DeletePacket.
	GLoginRspMsg* packet = new GLoginRspMsg;
	PacketContext context = Context(packet);
	ASSERT_TRUE(packet->PostToFsm(&context));
	// PostToFsm returns before the message is dispatched on the other thread, so the test has to
	// wait for it.
	ASSERT_TRUE(WaitFor([&] { return ReceivedCount() == 1; }));
	// Read without the lock: this test posts a single message, and its arrival was already seen
	// under the lock.
	const NatSdkMsg& got = m_received.messages[0];
	EXPECT_EQ(got.head.head.msgId, uint32_t(LOGIN_RSP_MSG));
	// Compares addresses only; the packet may be deleted by now.
	EXPECT_EQ(got.packet, packet);
	EXPECT_STREQ(got.remote_addr.ip, "192.0.2.1");
	EXPECT_EQ(std::memcmp(&got.trans_id, &context.trans_id, sizeof(TransId)), 0);
}

TEST_F(RecordingMachine, AFailedPostLeavesThePacketWithTheCaller)
{
	// Lives on the stack, so a failing PostToFsm that deleted the packet or passed it on would
	// bring the test down.
	GLoginRspMsg packet;
	PacketContext context = Context(&packet);
	LogCapture log("NatSdkBuilder", 9);
	// The handler's machine is not there yet.
	EXPECT_FALSE(packet.PostToFsm(&context));
	EXPECT_NE(log.Text().find("MakeFsmMsg func, parameters not legal!"), std::string::npos);
	// A machine that has gone.
	SetNatSdkFsmId(m_fsm + 100);
	EXPECT_FALSE(packet.PostToFsm(&context));
	// A class that is never posted.
	SetNatSdkFsmId(m_fsm);
	// The machine is valid this time, but this class has event 0 in Classes() and builds no
	// message, so there is nothing to post.
	GLoginReqMsg request;
	PacketContext requestContext = Context(&request);
	EXPECT_FALSE(request.PostToFsm(&requestContext));
	EXPECT_EQ(ReceivedCount(), 0u);
}

namespace {

// A prototype that counts its live objects and says which it is.
class TaggedPacket final : public GooglePacket<NatProtocol::HeartbeatRspMsg> {
public:
	explicit TaggedPacket(int tag) : GooglePacket(MSG_TYPE_HEARTBEAT_RSP, 1, 1), m_tag(tag) { ++Live(); }
	~TaggedPacket() override { --Live(); }
	// The clone takes over the tag, which lets a test see from a created packet which prototype it
	// was made from.
	Packet* Clone() override { return new (std::nothrow) TaggedPacket(m_tag); }
	void BuildFsmMsg(PacketContext*, FsmMsgHead**) override {}
	int Tag() const { return m_tag; }
	static std::atomic<int>& Live()
	{
		static std::atomic<int> live{0};
		return live;
	}

private:
	int m_tag;
};

// Packed by the real GHeartbeatRspMsg, whose type 514 is also the one TaggedPacket registers
// under, so the factory answers with whichever prototype holds that number.
Bytes HeartbeatRspFrame()
{
	GHeartbeatRspMsg packet;
	packet.GetMsg().set_prompt("ok");
	return PackFrame(packet);
}

class PacketFactoryTest : public testing::Test {
protected:
	void TearDown() override
	{
		// The factory is one object for the whole process, so a prototype left behind would decide
		// the outcome of later tests. A test that registers another type must add it here. Types
		// that were not registered do no harm, as UnregistPacket accepts them.
		for (uint32_t type : {MSG_TYPE_LOGIN_RSP, MSG_TYPE_HEARTBEAT_RSP, MSG_TYPE_LOGOUT_RSP}) {
			PacketFactory::Instance().UnregistPacket(type);
		}
		EXPECT_EQ(TaggedPacket::Live().load(), 0);
	}
	static std::unique_ptr<Packet> Create(const Bytes& datagram)
	{
		return std::unique_ptr<Packet>(PacketFactory::Instance().CreatePacket(datagram.data(), uint32_t(datagram.size())));
	}
};

} // namespace

TEST_F(PacketFactoryTest, MakesARegisteredClassFromItsFrame)
{
	PacketFactory& factory = PacketFactory::Instance();
	// The factory takes over the prototype and deletes it when the type is unregistered.
	ASSERT_TRUE(factory.RegistPacket(MSG_TYPE_LOGIN_RSP, new GLoginRspMsg));
	ASSERT_TRUE(factory.RegistPacket(MSG_TYPE_LOGOUT_RSP, new GLogoutRspMsg));

	GLoginRspMsg sent;
	TransId id;
	std::memset(id.bytes, 0x3C, sizeof(id.bytes));
	sent.SetTransId(id);
	sent.GetMsg().set_result(0);
	sent.GetMsg().mutable_outer_addr()->set_ip("198.51.100.23");
	sent.GetMsg().mutable_outer_addr()->set_port(50003);
	std::unique_ptr<Packet> made = Create(PackFrame(sent));
	ASSERT_NE(made, nullptr);
	GLoginRspMsg* login = dynamic_cast<GLoginRspMsg*>(made.get());
	ASSERT_NE(login, nullptr);
	EXPECT_EQ(login->GetMsgType(), 4098u);
	EXPECT_EQ(std::memcmp(&login->GetTransId(), &id, sizeof(id)), 0);
	EXPECT_EQ(login->GetMsg().outer_addr().ip(), "198.51.100.23");

	GLogoutRspMsg logout;
	logout.GetMsg().set_result(3);
	// This assignment deletes the first packet, so `login` must not be used from here on. The
	// second frame shows that its type number picks the prototype.
	made = Create(PackFrame(logout));
	ASSERT_NE(dynamic_cast<GLogoutRspMsg*>(made.get()), nullptr);
	EXPECT_EQ(static_cast<GLogoutRspMsg&>(*made).GetMsg().result(), 3u);
}

TEST_F(PacketFactoryTest, RefusedDatagramsGiveNoPacket)
{
	PacketFactory& factory = PacketFactory::Instance();
	ASSERT_TRUE(factory.RegistPacket(MSG_TYPE_LOGIN_RSP, new GLoginRspMsg));

	GDetectRspMsg detect;
	GInnerLoginReqMsg inner;
	inner.GetMsg().set_mac("02FC00000001");
	inner.GetMsg().mutable_server_outer_addr()->set_ip("192.0.2.1");
	inner.GetMsg().mutable_server_outer_addr()->set_port(15555);
	GLoginRspMsg typeZero;
	typeZero.SetMsgType(0);
	GLoginRspMsg incomplete;
	incomplete.GetMsg().set_result(0);
	incomplete.GetMsg().mutable_outer_addr()->set_ip("no port");
	// Byte 30 is the third of the body, which starts at 28: it follows the two bytes of `result`
	// and is the tag 0x12 of outer_addr. Changing it to 0x13 without a new CRC makes the frame
	// fail at its tail.
	Bytes badCrc = PackFrame(incomplete);
	badCrc[30] ^= 1;

	struct Case {
		const char* what;
		Bytes datagram;
		std::vector<const char*> logged; // empty: the factory says nothing at level 4
	};
	const Case cases[] = {
		{"a type read on the detection socket", PackFrame(detect), {}},
		{"an internal request's type", PackFrame(inner), {}},
		{"type 0", PackFrame(typeZero), {"CreatePacket func, call ResolveHead[data:"}},
		{"shorter than a frame", Bytes(32, 0xFF), {"CreatePacket func, call ResolveHead[data:"}},
		{"a body without a required field",
			PackFrame(incomplete),
			{"Unpack func,  call DecodeBody failure!", "CreatePacket func, call Unpack[data:"}},
		{"a broken CRC", badCrc, {"read_crc:", "CreatePacket func, call Unpack[data:"}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		LogCapture packetLog("Packet", 4);
		// Only the level is set here. The captured text holds the factory's lines as well, which
		// is why the CreatePacket texts are looked for in packetLog.
		testsupport::ScopedLogLevel factoryLog("PacketFactory", 4);
		EXPECT_EQ(Create(c.datagram), nullptr);
		const std::string text = packetLog.Text();
		if (c.logged.empty()) {
			EXPECT_EQ(text.find("PacketFactory"), std::string::npos) << text;
			EXPECT_EQ(text.find("CreatePacket"), std::string::npos) << text;
		}
		for (const char* expected : c.logged) EXPECT_NE(text.find(expected), std::string::npos) << text;
	}
	// The trace level tells why an unregistered type was dropped.
	LogCapture trace("PacketFactory", 5);
	EXPECT_EQ(Create(PackFrame(detect)), nullptr);
	EXPECT_NE(trace.Text().find("CreatePacket func, msg_type:258 not registered!"), std::string::npos);
}

TEST_F(PacketFactoryTest, TheFirstRegistrationOfATypeStays)
{
	PacketFactory& factory = PacketFactory::Instance();
	EXPECT_TRUE(factory.RegistPacket(MSG_TYPE_HEARTBEAT_RSP, new TaggedPacket(1)));
	// Returns true although the first prototype stays, so the result does not tell whose prototype
	// is in use. The factory deletes the refused one.
	EXPECT_TRUE(factory.RegistPacket(MSG_TYPE_HEARTBEAT_RSP, new TaggedPacket(2)));
	// The second prototype is gone already.
	EXPECT_EQ(TaggedPacket::Live().load(), 1);
	std::unique_ptr<Packet> made = Create(HeartbeatRspFrame());
	ASSERT_NE(made, nullptr);
	EXPECT_EQ(static_cast<TaggedPacket&>(*made).Tag(), 1);
	EXPECT_EQ(static_cast<TaggedPacket&>(*made).GetMsg().prompt(), "ok");
	// The created packet counts as live too; without this the count after unregistering would be 1
	// and not 0.
	made.reset();

	EXPECT_TRUE(factory.UnregistPacket(MSG_TYPE_HEARTBEAT_RSP));
	EXPECT_EQ(TaggedPacket::Live().load(), 0);
	EXPECT_EQ(Create(HeartbeatRspFrame()), nullptr);
}

TEST_F(PacketFactoryTest, RegistrationParametersAreChecked)
{
	PacketFactory& factory = PacketFactory::Instance();
	LogCapture log("PacketFactory", 9);
	// Ownership passes even when the call is refused, so a caller must not delete the prototype
	// after a false.
	EXPECT_FALSE(factory.RegistPacket(0, new TaggedPacket(1)));
	EXPECT_EQ(TaggedPacket::Live().load(), 0); // taken and deleted
	EXPECT_FALSE(factory.RegistPacket(MSG_TYPE_HEARTBEAT_RSP, nullptr));
	EXPECT_FALSE(factory.UnregistPacket(0));
	EXPECT_TRUE(factory.UnregistPacket(MSG_TYPE_LOGOUT_RSP)); // never registered
	const std::string text = log.Text();
	EXPECT_NE(text.find("RegistPacket func, param[msg_type:0, packet:"), std::string::npos) << text;
	// The text "(nil)" is how glibc prints a null pointer with %p; another C library may write it
	// differently.
	EXPECT_NE(text.find("RegistPacket func, param[msg_type:514, packet:(nil)] error!"), std::string::npos) << text;
	EXPECT_NE(text.find("UnregistPacket func, param[msg_type:0] error!"), std::string::npos) << text;
	EXPECT_NE(text.find("UnregistPacket func, unregist [msg_type:4100] succ!"), std::string::npos) << text;
}
