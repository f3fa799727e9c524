/*
 * Tests datagram sockets that may send their traffic through a SOCKS5 UDP relay. A FakeProxyServer
 * plays a scripted TCP negotiation and grants the port of a loopback peer, which then stands in
 * for the relay and shows the raw datagrams with their headers. Negotiation moves on only while
 * the event loop runs, so the tests run the loop until the relay is ready before they expect
 * traffic to pass. Until then, or after a failed negotiation, datagrams must be dropped in both
 * directions without an error. The last test goes one level up, through CClientUDPSocket to a
 * recording engine.
 */
#include "FakeProxyServer.h"
#include "KadSocketTestSupport.h"
#include "LoopbackPeer.h"
#include "ProxyTestSupport.h"

#include "common/KadEventLoop.h"
#include "common/KadEventQueue.h"
#include "files/KadMemFile.h"
#include "sockets/ClientUDPSocket.h"
#include "sockets/DatagramSocketProxy.h"
#include "sockets/Packet.h"
#include "sockets/ThrottledSocketQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace kadtest;
using namespace std::chrono_literals;

namespace {

// The SOCKS5 greeting: version 5, then two methods on offer, 0 for no authentication and 2 for
// user name and password.
const std::vector<byte> kMethodQuery = B({0x05, 0x02, 0x00, 0x02});

std::vector<byte> Granted(uint16 relayPort)
{
	return B({0x05, 0x00, 0x00, 0x01, 127, 0, 0, 1, relayPort >> 8, relayPort & 0xFF});
}

// The 10 bytes SOCKS5 puts before each relayed datagram: two reserved bytes, fragment number,
// address type, IPv4 address, and port with the high byte first. Port 4662 becomes 0x12, 0x36. The
// defaults make a whole datagram with an IPv4 address; tests set frag or type to get a header that
// must be refused.
std::vector<byte> RelayHeader(int a, int b, int c, int d, uint16 port, int frag = 0, int type = 1)
{
	return B({0, 0, frag, type, a, b, c, d, port >> 8, port & 0xFF});
}

// Steps of 7 wrap around at 256 and repeat only after 256 bytes, so lost, shifted or swapped bytes
// show up. Seed 1 gives 1, 8, 15 and so on.
std::vector<byte> Bytes(size_t n, byte seed)
{
	std::vector<byte> data(n);
	for (size_t i = 0; i < n; ++i) {
		data[i] = byte(seed + i * 7);
	}
	return data;
}

// What a single RecvFrom gave. After an error data stays empty whatever the count says.
struct Received {
	uint32 count = 0;
	bool error = false;
	CKadIPV4Address from;
	std::vector<byte> data;
};

// Reads once a datagram is there (or after the wait), as one input
// notification would.
Received ReceiveOne(CKadDatagramSocket& socket, uint32 room = 16384, std::chrono::milliseconds wait = 2s)
{
	Received r;
	std::vector<byte> buffer(room);
	const auto deadline = std::chrono::steady_clock::now() + wait;
	do {
		socket.RecvFrom(r.from, buffer.data(), room);
		// Only "nothing there yet" is tried again. A datagram that the socket reads and drops ends
		// the loop with no error and a count of 0, which is how the tests tell a drop from a
		// timeout.
		if (!(socket.Error() && socket.LastError() == wxSOCKET_WOULDBLOCK)) {
			break;
		}
		std::this_thread::sleep_for(2ms);
	} while (std::chrono::steady_clock::now() < deadline);
	r.error = socket.Error();
	r.count = socket.LastCount();
	r.data.assign(buffer.begin(), buffer.begin() + (r.error ? 0 : r.count));
	return r;
}

// Takes no sockets in, so nothing is sent behind the test's back and the test calls SendQueued
// itself. The mutex is real because GetSendLocker has to return a reference to one.
class NoThrottler : public ThrottledSocketQueue {
public:
	void QueueControlSocket(ThrottledControlSocket*) override {}
	wxMutex& GetSendLocker() override { return m_lock; }
	void RemoveSocket(ThrottledControlSocket*) override {}

private:
	wxMutex m_lock;
};

// The event queue is shared by the whole process, so it is emptied on both sides of a test. A
// test's own sockets are already destroyed when TearDown runs, so events they left behind are
// cleared too.
class ProxyDatagramTest : public ::testing::Test {
protected:
	void SetUp() override { CKadEventQueue::Drain(); }
	void TearDown() override { CKadEventQueue::Drain(); }

	CKadEventLoop loop;
	LoopbackPeer relay;   // plays the proxy's UDP relay
	LoopbackPeer stranger;
};

} // namespace

TEST_F(ProxyDatagramTest, SwitchedOffItIsThePlainSocket)
{
	CProxySettings off;
	off.m_type = CProxySettings::TypeSocks5; // a type alone switches nothing on
	const CProxySettings* settingsCases[] = {nullptr, &off};
	for (const CProxySettings* settings : settingsCases) {
		CDatagramSocketProxy socket(Ipv4("127.0.0.1", 0), settings);
		ASSERT_TRUE(socket.IsOk());
		EXPECT_FALSE(socket.UsesProxy());
		// A negotiation would have queued events by now; an empty queue shows that none was begun.
		EXPECT_TRUE(CKadEventQueue::IsEmpty()); // no negotiation

		const std::vector<byte> out = Bytes(300, 1);
		// The destination is a real peer here, as the datagram must arrive there directly and
		// without a header.
		socket.SendTo(Ipv4("127.0.0.1", stranger.Port()), out.data(), uint32(out.size()));
		EXPECT_FALSE(socket.Error());
		EXPECT_EQ(socket.LastCount(), 300u);
		EXPECT_EQ(stranger.Receive(), out);

		const std::vector<byte> in = Bytes(200, 9);
		stranger.SendTo(socket.GetLocalPort(), in);
		const Received r = ReceiveOne(socket);
		EXPECT_EQ(r.count, 200u);
		EXPECT_EQ(r.data, in);
		EXPECT_EQ(r.from.IPAddress(), wxString(wxT("127.0.0.1")));
		EXPECT_EQ(r.from.Service(), stranger.Port());
	}
}

TEST_F(ProxyDatagramTest, Socks5RelayCarriesDatagramsBothWays)
{
	// The pauses hold the grant back, which keeps the relay unready for the early traffic below.
	FakeProxyServer server({ReadBytes(4), PauseMs(100), SendBytes(B({5, 0})), ReadBytes(10), PauseMs(200),
		SendBytes(Granted(relay.Port()))});
	const CProxySettings settings = ProxyAt(CProxySettings::TypeSocks5, server.Port());
	CDatagramSocketProxy socket(Ipv4("127.0.0.1", 0), &settings);
	ASSERT_TRUE(socket.IsOk());
	ASSERT_TRUE(socket.UsesProxy());
	const uint16 port = socket.GetLocalPort();

	// Before the relay is ready nothing leaves and nothing is taken.
	const std::vector<byte> early = Bytes(20, 3);
	socket.SendTo(Ipv4("10.1.2.3", 4662), early.data(), uint32(early.size()));
	// Dropping is silent: no error, but a count of 0 tells the caller that nothing was sent.
	EXPECT_FALSE(socket.Error());
	EXPECT_EQ(socket.LastCount(), 0u);
	stranger.SendTo(port, early);
	// The early datagram has to be read and thrown away now; left in the socket, it would turn up
	// after the relay is ready.
	EXPECT_EQ(ReceiveOne(socket).count, 0u);

	ASSERT_TRUE(loop.RunUntil([&] { return socket.IsRelayReady(); }, 4s));
	// The association names the socket's own address and port.
	EXPECT_EQ(server.Received(),
		(std::vector<std::vector<byte>>{kMethodQuery, B({5, 3, 0, 1, 127, 0, 0, 1, port >> 8, port & 0xFF})}));
	EXPECT_EQ(relay.Receive(50), std::nullopt); // the early datagram stayed dropped

	// Outgoing: header for the destination, then the datagram; a large one too.
	for (size_t size : {5u, 5200u}) {
		SCOPED_TRACE(size);
		const std::vector<byte> out = Bytes(size, 5);
		socket.SendTo(Ipv4("10.1.2.3", 4662), out.data(), uint32(out.size()));
		EXPECT_FALSE(socket.Error());
		// The count leaves out the 10 header bytes: 5200 is reported although 5210 go to the
		// relay.
		EXPECT_EQ(socket.LastCount(), size);
		EXPECT_EQ(relay.Receive(), Concat(RelayHeader(10, 1, 2, 3, 4662), out));
	}

	// Incoming: the source comes from the header, the count is the payload's.
	for (size_t size : {5u, 5200u}) {
		SCOPED_TRACE(size);
		const std::vector<byte> in = Bytes(size, 11);
		relay.SendTo(port, Concat(RelayHeader(10, 9, 8, 7, 1234), in));
		const Received r = ReceiveOne(socket);
		EXPECT_FALSE(r.error);
		EXPECT_EQ(r.count, size);
		EXPECT_EQ(r.data, in);
		EXPECT_EQ(r.from.IPAddress(), wxString(wxT("10.9.8.7")));
		EXPECT_EQ(r.from.Service(), 1234);
	}
}

TEST_F(ProxyDatagramTest, DatagramsTheRelayCannotVouchForAreDropped)
{
	FakeProxyServer server({ReadBytes(4), SendBytes(B({5, 0})), ReadBytes(10), SendBytes(Granted(relay.Port()))});
	const CProxySettings settings = ProxyAt(CProxySettings::TypeSocks5, server.Port());
	CDatagramSocketProxy socket(Ipv4("127.0.0.1", 0), &settings);
	ASSERT_TRUE(loop.RunUntil([&] { return socket.IsRelayReady(); }, 4s));
	const uint16 port = socket.GetLocalPort();
	const std::vector<byte> payload = Bytes(40, 2);

	// Each row breaks one condition for taking a datagram. The name source spells out a 4-letter
	// host and port 0x04D2, the short one has 9 bytes where the header needs 10, and the last
	// brings 40 payload bytes for a buffer of 39.
	struct Case {
		const char* name;
		LoopbackPeer* from;
		std::vector<byte> datagram;
		uint32 room;
	} cases[] = {
		{"not from the relay", &stranger, Concat(RelayHeader(10, 9, 8, 7, 1234), payload), 16384},
		{"a fragment", &relay, Concat(RelayHeader(10, 9, 8, 7, 1234, 1), payload), 16384},
		{"domain-name source", &relay, Concat(B({0, 0, 0, 3, 4}), Text("host\x04\xD2")), 16384},
		{"IPv6 source", &relay, Concat(RelayHeader(10, 9, 8, 7, 1234, 0, 4), payload), 16384},
		{"shorter than the header", &relay, B({0, 0, 0, 1, 10, 9, 8, 7, 4}), 16384},
		{"a few bytes", &relay, B({0, 0, 0}), 16384},
		{"payload larger than the buffer", &relay, Concat(RelayHeader(10, 9, 8, 7, 1234), payload), 39},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		c.from->SendTo(port, c.datagram);
		const Received r = ReceiveOne(socket, c.room);
		// A bad datagram must not look like a socket error, or a caller could take the socket
		// itself for broken.
		EXPECT_FALSE(r.error);
		EXPECT_EQ(r.count, 0u);
	}
	// The socket still takes good ones afterwards.
	relay.SendTo(port, Concat(RelayHeader(10, 9, 8, 7, 1234), payload));
	// A buffer of exactly the payload's 40 bytes is enough, so the header does not count against
	// the caller's room.
	EXPECT_EQ(ReceiveOne(socket, 40).data, payload);
}

TEST_F(ProxyDatagramTest, FailedOrOtherNegotiationsDropAllTraffic)
{
	// Two scripts fail at different steps of SOCKS5. The SOCKS4 and HTTP rows need no script,
	// because these types give no UDP relay.
	struct Case {
		const char* name;
		int type;
		std::vector<ProxyStep> script;
	} cases[] = {
		{"SOCKS5 refuses every method", CProxySettings::TypeSocks5, {ReadBytes(4), SendBytes(B({5, 0xFF}))}},
		{"SOCKS5 refuses the association", CProxySettings::TypeSocks5,
			{ReadBytes(4), SendBytes(B({5, 0})), ReadBytes(10), SendBytes(B({5, 1, 0, 1, 0, 0, 0, 0, 0, 0}))}},
		{"SOCKS4", CProxySettings::TypeSocks4, {}},
		{"HTTP", CProxySettings::TypeHttp, {}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		FakeProxyServer server(c.script);
		const CProxySettings settings = ProxyAt(c.type, server.Port());
		CDatagramSocketProxy socket(Ipv4("127.0.0.1", 0), &settings);
		loop.RunFor(200ms);
		EXPECT_FALSE(socket.IsRelayReady());

		const std::vector<byte> out = Bytes(30, 4);
		// The destination is the relay peer itself, so a fallback to sending directly would arrive
		// there and fail the check.
		socket.SendTo(Ipv4("127.0.0.1", relay.Port()), out.data(), uint32(out.size()));
		EXPECT_EQ(socket.LastCount(), 0u);
		EXPECT_EQ(relay.Receive(50), std::nullopt);
		relay.SendTo(socket.GetLocalPort(), Concat(RelayHeader(10, 9, 8, 7, 1234), out));
		EXPECT_EQ(ReceiveOne(socket).count, 0u);
	}
}

TEST_F(ProxyDatagramTest, KadDatagramsThroughTheRelayReachTheEngineFromTheirSource)
{
	FakeProxyServer server({ReadBytes(4), SendBytes(B({5, 0})), ReadBytes(10), PauseMs(100),
		SendBytes(Granted(relay.Port()))});
	const CProxySettings settings = ProxyAt(CProxySettings::TypeSocks5, server.Port());
	FakeNodeSettings node;
	FakeBans bans;
	RecordingEngine engine;
	SocketEventRouter router;
	NoThrottler throttler;
	const CKadSocketContext context{node, bans, engine, throttler, router};
	CClientUDPSocket socket(Ipv4("127.0.0.1", 0), &settings, context);
	ASSERT_TRUE(socket.IsOk());
	const uint16 port = socket.GetAddress().Service();

	// Until the association stands datagrams are discarded: keep sending.
	const std::vector<byte> kad = B({0xE4, 0x21, 1, 2, 3, 4});
	const auto deadline = std::chrono::steady_clock::now() + 4s;
	// Sending once would not do, as a datagram that comes before the grant is lost. Each turn also
	// runs the loop, which moves the negotiation forward.
	while (engine.received.empty() && std::chrono::steady_clock::now() < deadline) {
		relay.SendTo(port, Concat(RelayHeader(10, 9, 8, 7, 1234), kad));
		loop.RunFor(30ms);
	}
	ASSERT_FALSE(engine.received.empty());
	// Lets repeats still on their way arrive, so that the size taken below as the starting point
	// holds still.
	loop.RunFor(50ms);
	const ReceivedDatagram& first = engine.received.front();
	EXPECT_EQ(first.data, kad);
	EXPECT_EQ(first.ip, 0x0A090807u); // host order
	EXPECT_EQ(first.port, 1234);

	// A banned original source is dropped although the relay is trusted.
	bans.banned.insert(0x0708090A); // 10.9.8.7 in network order
	const size_t before = engine.received.size();
	relay.SendTo(port, Concat(RelayHeader(10, 9, 8, 7, 1234), kad));
	relay.SendTo(port, Concat(RelayHeader(10, 9, 8, 6, 1234), kad));
	ASSERT_TRUE(loop.RunUntil([&] { return engine.received.size() > before; }, 2s));
	loop.RunFor(50ms);
	ASSERT_EQ(engine.received.size(), before + 1);
	EXPECT_EQ(engine.received.back().ip, 0x0A090806u);

	// Sending: the throttler's send routine wraps each Kad datagram for the relay.
	CKadMemFile payload;
	const std::vector<byte> bytes = B({7, 8, 9});
	payload.Write(bytes.data(), bytes.size());
	// The address is in network order again, but the port is a plain number.
	socket.SendPacket(std::make_unique<CPacket>(payload, KAD_PROTOCOL, 0x21), 0x0708090A, 1234, nullptr, 0);
	// Stands in for the throttler, which would otherwise call this to send what is queued.
	socket.SendQueued(100000, 0);
	// After the relay header come the protocol byte and the opcode, and only then the three
	// payload bytes.
	EXPECT_EQ(relay.Receive(), Concat(RelayHeader(10, 9, 8, 7, 1234), B({0xE4, 0x21, 7, 8, 9})));
}
