/*
 * Drives CClientUDPSocket over real loopback sockets and watches both ends. Outgoing packets are
 * queued by SendPacket and leave in SendQueued, which most tests call by hand through a throttler
 * that merely counts requests; one test uses the real throttler instead. Incoming datagrams raise
 * a notification in the event queue, the router hands it to the socket, and what passes the
 * socket's checks lands in the recording engine. Notifications are handled when a test runs an
 * event loop or drains the queue, so tests decide when reading happens.
 */
#include "KadDebugLogCapture.h"
#include "KadSocketTestSupport.h"
#include "LoopbackPeer.h"

#include "common/KadAssert.h"
#include "common/KadEventLoop.h"
#include "common/KadEventQueue.h"
#include "common/KadException.h"
#include "common/KadPlainText.h"
#include "files/KadMemFile.h"
#include "platform/Clock.h"
#include "sockets/ClientUDPSocket.h"
#include "sockets/EncryptedDatagramSocket.h"
#include "sockets/Packet.h"
#include "sockets/ProxySettings.h"
#include "sockets/ThrottledSocketQueue.h"
#include "sockets/UploadBandwidthThrottler.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (its header does not come with g++).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

using namespace kadtest;
using namespace std::chrono_literals;

namespace {

// Serves nobody: tests call SendQueued themselves.
class ManualThrottler : public ThrottledSocketQueue {
public:
	// Counts how often a socket asks for a turn. Tests compare the count to see that a request is
	// made after queuing and when data is left over, but not while the socket is blocked or its
	// queue is empty.
	void QueueControlSocket(ThrottledControlSocket*) override { ++requests; }
	wxMutex& GetSendLocker() override { return m_lock; }
	void RemoveSocket(ThrottledControlSocket*) override {}

	std::atomic<int> requests{0};

private:
	wxMutex m_lock;
};

// Gives the bytes currently allocated, for comparing before and after. The address sanitizer
// replaces the allocator, so mallinfo2 would not see its allocations and the sanitizer's own
// counter is asked instead.
size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
	return __sanitizer_get_current_allocated_bytes();
#else
	return mallinfo2().uordblks;
#endif
}

// Builds a loopback address. Port 0 leaves the choice of a free port to the system, so tests that
// need the number read it back from the opened socket.
CKadIPV4Address LoopbackAddress(uint16 port)
{
	CKadIPV4Address address;
	address.Hostname(LOOPBACK);
	address.Service(port);
	return address;
}

// Wraps the payload in a Kad packet. On the wire it becomes two header bytes plus the payload, so
// 10 payload bytes are counted as 12 when sent.
std::unique_ptr<CPacket> MakePacket(const std::vector<byte>& payload, uint8 opcode = 0x21)
{
	CKadMemFile data;
	if (!payload.empty()) {
		data.Write(payload.data(), payload.size());
	}
	return std::make_unique<CPacket>(data, KAD_PROTOCOL, opcode);
}

// Makes a rising sequence from the seed, wrapping after 255. The first byte equals the seed, which
// lets tests recognise a datagram and check the order by looking at index 2, just behind the
// header.
std::vector<byte> Bytes(size_t n, byte seed)
{
	std::vector<byte> data(n);
	for (size_t i = 0; i < n; ++i) {
		data[i] = byte(seed + i);
	}
	return data;
}

// Text-like bytes: they pack to about half their size.
std::vector<byte> Wordy(size_t n, unsigned seed)
{
	static const char* const words[] = {"kad ", "node ", "search ", "file ", "hash ", "zone ", "bin ", "key ",
		"tag ", "peer ", "link ", "size ", "name ", "type ", "port ", "ping "};
	std::vector<byte> data;
	while (data.size() < n) {
		// A fixed recurrence keeps the text the same on every run for a given seed. The word is
		// picked from bits 16 to 19, because the lowest bits of such a generator repeat after very
		// few steps.
		seed = seed * 1103515245u + 12345u;
		for (const char* c = words[(seed >> 16) % 16]; *c && data.size() < n; ++c) {
			data.push_back(byte(*c));
		}
	}
	return data;
}

std::vector<byte> Datagram(uint8 protocol, uint8 opcode, const std::vector<byte>& payload)
{
	std::vector<byte> d(2 + payload.size());
	d[0] = protocol;
	d[1] = opcode;
	std::copy(payload.begin(), payload.end(), d.begin() + 2);
	return d;
}

// Builds a datagram whose payload is zlib-compressed behind an unpacked header. The 300 spare
// bytes leave room for data that does not shrink; compress2 takes the buffer size in and gives the
// packed size back through the same variable.
std::vector<byte> PackedDatagram(uint8 opcode, const std::vector<byte>& payload)
{
	std::vector<byte> packed(payload.size() + 300);
	uLongf size = uLongf(packed.size());
	compress2(packed.data(), &size, payload.data(), uLong(payload.size()), 9);
	packed.resize(size);
	return Datagram(KAD_PACKED_PROTOCOL, opcode, packed);
}

// A datagram socket whose sends can be made to report would-block.
class FlakyDatagramSocket : public CEncryptedDatagramSocket {
public:
	FlakyDatagramSocket(const CKadIPV4Address& local, const CProxySettings* proxy, std::atomic<int>& blocks)
		: CEncryptedDatagramSocket(local, proxy)
		, m_blocks(blocks)
	{
	}

	CKadDatagramSocket& SendTo(const CKadIPV4Address& to, const void* buffer, uint32 n) override
	{
		// Each pending block uses up one send: nothing goes out, the result reads as would-block,
		// and the output watch is armed so that a notification follows. With the counter at 0,
		// sends go to the real socket.
		if (m_blocks > 0) {
			--m_blocks;
			SetResult(0, wxSOCKET_WOULDBLOCK);
			WatchOutputAfterBlock();
			return *this;
		}
		return CEncryptedDatagramSocket::SendTo(to, buffer, n);
	}

private:
	std::atomic<int>& m_blocks;
};

class FlakyClientSocket : public CClientUDPSocket {
public:
	FlakyClientSocket(const CKadIPV4Address& address, const CKadSocketContext& context)
		: CClientUDPSocket(address, nullptr, context)
	{
		// The base opened a plain socket while this object was not complete.
		DestroySocket();
		// CreateSocket is called with the socket's mutex held, DestroySocket without it. By now
		// the object is complete, so the virtual call reaches the NewDatagramSocket below and
		// yields the flaky socket.
		wxMutexLocker lock(GetMutex());
		CreateSocket();
	}

	// Initialised before the constructor body runs, so the datagram socket created there can keep
	// a reference to it. Tests set it later to make the next sends block.
	std::atomic<int> blocks{0};

protected:
	std::unique_ptr<CEncryptedDatagramSocket> NewDatagramSocket(
		const CKadIPV4Address& address, const CProxySettings* proxy) override
	{
		return std::make_unique<FlakyDatagramSocket>(address, proxy, blocks);
	}
};

class KadUDPSocketTest : public ::testing::Test {
protected:
	// The event queue is reached through static calls and outlives a test. A notification left in
	// it would otherwise be handled during the next one and upset its counts.
	void SetUp() override { CKadEventQueue::Drain(); }
	void TearDown() override { CKadEventQueue::Drain(); }

	// Hands out the fixture's own members. The socket sees later changes to them: tests switch UDP
	// off or ban an address after opening and expect an effect.
	CKadSocketContext Context(ThrottledSocketQueue& throttler)
	{
		return CKadSocketContext{settings, bans, engine, throttler, router};
	}

	std::unique_ptr<CClientUDPSocket> OpenSocket(ThrottledSocketQueue& throttler)
	{
		auto socket = std::make_unique<CClientUDPSocket>(LoopbackAddress(0), nullptr, Context(throttler));
		// A function that returns a value cannot use ASSERT_TRUE, so a failed open is reported
		// here and the caller still gets the socket.
		EXPECT_TRUE(socket->IsOk());
		return socket;
	}

	// Lets the socket read until the given number of input notifications
	// have been handled.
	bool HandleInputs(CKadEventLoop& loop, int n)
	{
		// The count runs from the start of the test, not from this call, so callers pass the
		// running total and raise it by one for each datagram sent.
		return loop.RunUntil([&] { return router.inputs >= n; }, 5s);
	}

	FakeNodeSettings settings;
	FakeBans bans;
	RecordingEngine engine;
	SocketEventRouter router;
	ManualThrottler manual;
};

} // namespace

TEST_F(KadUDPSocketTest, QueuedEntriesExpireAfterThirtySeconds)
{
	// The limit is exact: a datagram that waited 29999 ms is sent, at 30000 ms it is dropped.
	// Starting 10 ms before 2^32, the same wait ends after a 32-bit count has restarted, and the
	// age must still come out right.
	struct Case {
		uint64 queuedAt;
		uint64 waited;
		bool sent;
	} cases[] = {
		{5000000, 29999, true},
		{5000000, 30000, false},
		{(uint64(1) << 32) - 10, 29999, true},   // the 32-bit clock wraps meanwhile
		{(uint64(1) << 32) - 10, 30000, false},
		{(uint64(1) << 32) * 3 - 1, 29999, true},
	};
	LoopbackPeer peer;
	auto socket = OpenSocket(manual);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.queuedAt);
		platform::ScopedFakeClocks clocks(c.queuedAt, 0);
		socket->SendPacket(MakePacket(Bytes(10, 1)), LOOPBACK, peer.Port(), nullptr, 0);
		clocks.AdvanceMs(c.waited);
		const SentBytes result = socket->SendQueued(100000, 536);
		EXPECT_TRUE(result.success);
		EXPECT_EQ(result.standardBytes, 0u);
		// Two header bytes and ten of payload make 12. An expired datagram adds nothing to the
		// count, and the call still reports success.
		EXPECT_EQ(result.controlBytes, c.sent ? 12u : 0u);
		// Waits long where a datagram must come and only 50 ms where silence is expected, since
		// silence always costs the full wait.
		const auto got = peer.Receive(c.sent ? 2000 : 50);
		ASSERT_EQ(got.has_value(), c.sent);
		if (got) {
			EXPECT_EQ(*got, Datagram(KAD_PROTOCOL, 0x21, Bytes(10, 1)));
		}
	}
}

TEST_F(KadUDPSocketTest, SendQueuedStopsOnceTheAllowanceIsUsedAndAsksAgain)
{
	LoopbackPeer peer;
	auto socket = OpenSocket(manual);
	for (byte i = 0; i < 3; ++i) {
		socket->SendPacket(MakePacket(Bytes(98, i)), LOOPBACK, peer.Port(), nullptr, 0);
	}
	EXPECT_EQ(manual.requests, 3);
	// 100 bytes per datagram: the second one is sent as the first left 50
	// of the allowance; then the rest waits for the next call.
	EXPECT_EQ(socket->SendQueued(150, 536).controlBytes, 200u);
	// The three calls of SendPacket made three requests; the fourth comes from SendQueued itself,
	// because one datagram is still waiting. The next call empties the queue and adds none.
	EXPECT_EQ(manual.requests, 4);
	EXPECT_EQ(socket->SendQueued(150, 536).controlBytes, 100u);
	EXPECT_EQ(manual.requests, 4);
	for (byte i = 0; i < 3; ++i) {
		const auto got = peer.Receive();
		ASSERT_TRUE(got);
		EXPECT_EQ((*got)[2], i);
	}
}

TEST_F(KadUDPSocketTest, WouldBlockHoldsTheQueueUntilTheOutputNotification)
{
	CKadEventLoop loop;
	LoopbackPeer peer;
	FlakyClientSocket socket(LoopbackAddress(0), Context(manual));
	ASSERT_TRUE(socket.IsOk());
	socket.blocks = 1;
	for (byte i = 0; i < 3; ++i) {
		socket.SendPacket(MakePacket(Bytes(8, byte(10 * i))), LOOPBACK, peer.Port(), nullptr, 0);
	}
	const int requested = manual.requests;

	EXPECT_EQ(socket.SendQueued(100000, 536).controlBytes, 0u);
	// The single block was used up by the call before, so the flaky socket would now let a
	// datagram through. Zero bytes show that the socket itself holds back until the output
	// notification.
	EXPECT_EQ(socket.SendQueued(100000, 536).controlBytes, 0u); // still busy
	EXPECT_EQ(manual.requests, requested);
	EXPECT_FALSE(peer.Receive(50));

	ASSERT_TRUE(loop.RunUntil([&] { return router.outputs == 1; }, 5s));
	EXPECT_EQ(manual.requests, requested + 1);
	// All three datagrams are still there, 3 * (2 + 8) = 30 bytes, including the one whose send
	// was blocked.
	EXPECT_EQ(socket.SendQueued(100000, 536).controlBytes, 30u);
	for (byte i = 0; i < 3; ++i) {
		const auto got = peer.Receive();
		ASSERT_TRUE(got);
		EXPECT_EQ((*got)[2], byte(10 * i)) << "the blocked datagram goes first";
	}
}

TEST_F(KadUDPSocketTest, DiscardedPacketsAreFreed)
{
	auto open = OpenSocket(manual);
	// Switched off after the first socket was opened, so that one stays usable while the second
	// never opens.
	settings.udpEnabled = false;
	CClientUDPSocket closed(LoopbackAddress(0), nullptr, Context(manual));
	EXPECT_FALSE(closed.IsOk());

	const std::vector<byte> big(64 * 1024, 0x55);
	// Goes through three ways to discard a packet: port 0, address 0 and a socket that is not
	// open. SendPacket takes ownership, so the packet must be freed on each of them.
	auto discardAll = [&] {
		open->SendPacket(MakePacket(big), LOOPBACK, 0, nullptr, 0);
		open->SendPacket(MakePacket(big), 0, 4672, nullptr, 0);
		closed.SendPacket(MakePacket(big), LOOPBACK, 4672, nullptr, 0);
	};
	discardAll(); // warm-up: allocator caches
	const size_t before = HeapInUse();
	for (int i = 0; i < 100; ++i) {
		discardAll();
	}
	// If these packets stayed allocated, 300 * 64 KiB would add about 18.75 MiB; the 1 MiB margin
	// absorbs ordinary allocator noise.
	EXPECT_LT(HeapInUse(), before + 1024 * 1024) << "300 discarded packets of 64 KiB must not stay allocated";
	EXPECT_EQ(open->SendQueued(1000000, 536).controlBytes, 0u);
}

TEST_F(KadUDPSocketTest, NullPacketIsRefused)
{
	CKadAssertCapture capture;
	auto socket = OpenSocket(manual);
	socket->SendPacket(nullptr, LOOPBACK, 4672, nullptr, 0);
	EXPECT_TRUE(capture.Saw(wxT("Invalid packet.")));
	EXPECT_EQ(manual.requests, 0);
}

TEST_F(KadUDPSocketTest, ReceivedDatagramsReachTheEngineOnlyWhenTheyShould)
{
	const std::vector<byte> text = Wordy(3000, 1);
	// A dropped datagram leaves a line in the debug log that says why.
	struct Case {
		const char* what;
		// The 20000 zeroes pack into so few bytes that ten times that size plus 298 stays below
		// 20000, so unpacking is refused. The word text packs to about half and fits easily.
		std::vector<byte> datagram;
		bool banned;
		bool delivered;
		std::vector<byte> expected;
		const char* logged;
	} cases[] = {
		{"plain Kad", Datagram(KAD_PROTOCOL, 0x11, Bytes(20, 3)), false, true, Datagram(KAD_PROTOCOL, 0x11, Bytes(20, 3)),
			nullptr},
		{"bare header", {KAD_PROTOCOL, 0x11}, false, true, {KAD_PROTOCOL, 0x11}, nullptr},
		{"empty", {}, false, false, {}, "too short"},
		{"one byte", {KAD_PROTOCOL}, false, false, {}, "too short"},
		{"from a banned address", Datagram(KAD_PROTOCOL, 0x11, Bytes(20, 3)), true, false, {}, "banned"},
		{"packed Kad", PackedDatagram(0x3B, text), false, true, Datagram(KAD_PROTOCOL, 0x3B, text), nullptr},
		{"packed beyond ten times plus 298", PackedDatagram(0x3B, std::vector<byte>(20000, 0)), false, false, {},
			"packed payload corrupt or larger than allowed"},
		{"packed but corrupt", Datagram(KAD_PACKED_PROTOCOL, 0x3B, Bytes(30, 9)), false, false, {},
			"packed payload corrupt or larger than allowed"},
		{"packed other protocol", Datagram(PACKED_PROTOCOL, 0x01, Bytes(20, 1)), false, false, {},
			"protocol 0xd4 is not Kad"},
		{"other protocol", Datagram(0xA3, 0x01, Bytes(20, 1)), false, false, {}, "protocol 0xa3 is not Kad"},
	};
	CKadEventLoop loop;
	LoopbackPeer peer;
	auto socket = OpenSocket(manual);
	const uint16 port = socket->GetAddress().Service();
	int inputs = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		engine.received.clear();
		bans.banned.clear();
		if (c.banned) {
			bans.banned.insert(LOOPBACK);
		}
		CKadDebugLogCapture log;
		peer.SendTo(port, c.datagram);
		// A dropped datagram raises a notification as well, so the total goes up by one in every
		// case and the wait also covers those that never reach the engine.
		ASSERT_TRUE(HandleInputs(loop, ++inputs));
		ASSERT_EQ(engine.received.size(), c.delivered ? 1u : 0u);
		if (c.delivered) {
			const ReceivedDatagram& r = engine.received[0];
			EXPECT_EQ(r.data, c.expected);
			// The engine gets the address in host byte order, 0x7F000001, while LOOPBACK, used for
			// sending and for the ban list, holds the same address as 0x0100007F.
			EXPECT_EQ(r.ip, 0x7F000001u);
			EXPECT_EQ(r.port, peer.Port());
			EXPECT_FALSE(r.validReceiverKey);
			EXPECT_EQ(r.senderVerifyKey, 0u);
			EXPECT_TRUE(log.Lines().empty());
		} else {
			EXPECT_TRUE(log.Saw(wxString::FromUTF8(c.logged)));
		}
	}
}

TEST_F(KadUDPSocketTest, AThrowingHandlerDropsTheDatagramOnly)
{
	// Each drop leaves one debug-log line with what was thrown.
	const std::vector<std::pair<std::function<void()>, const char*>> throwers = {
		{[] { throw CEOFException(wxT("short")); }, "short"},
		{[] { throw CInvalidPacket(wxT("bad tag")); }, "bad tag"},
		{[] { throw CInvalidParamsEx(wxT("bad length")); }, "bad length"},
		{[] { throw CInvalidStateEx(wxT("read-only")); }, "read-only"},
		{[] { throw CIOFailureException(wxT("io")); }, "io"},
		{[] { throw CKadPlainText(wxT("***NOTE: Received wrong size (3) packet in test")); },
			"***NOTE: Received wrong size (3) packet in test"},
		{[] { throw std::runtime_error("runtime"); }, "runtime"},
		{[] { throw std::bad_alloc(); }, "bad_alloc"},
	};
	CKadEventLoop loop;
	LoopbackPeer peer;
	auto socket = OpenSocket(manual);
	const uint16 port = socket->GetAddress().Service();
	CKadDebugLogCapture log;
	int inputs = 0;
	for (size_t i = 0; i < throwers.size(); ++i) {
		// The engine runs this after recording the datagram. The throwing rounds are therefore
		// recorded too, and the final count is the number of throwers plus one.
		engine.then = throwers[i].first;
		peer.SendTo(port, Datagram(KAD_PROTOCOL, 0x11, Bytes(4, byte(i))));
		ASSERT_TRUE(HandleInputs(loop, ++inputs)) << i;
	}
	engine.then = nullptr;
	// A last datagram with a handler that does not throw shows that the socket still receives
	// after all the failures; it must add no log line.
	peer.SendTo(port, Datagram(KAD_PROTOCOL, 0x11, Bytes(4, 99)));
	ASSERT_TRUE(HandleInputs(loop, ++inputs));
	EXPECT_EQ(engine.received.size(), throwers.size() + 1);
	const std::vector<wxString> lines = log.Lines();
	ASSERT_EQ(lines.size(), throwers.size());
	for (size_t i = 0; i < throwers.size(); ++i) {
		// Six bytes are the two of the header and the four of the payload. The port is left out of
		// the comparison because the system chose it.
		EXPECT_TRUE(lines[i].Contains(wxT("6 bytes from 127.0.0.1:")) && lines[i].Contains(wxT(" dropped: "))
			&& lines[i].Contains(wxString::FromUTF8(throwers[i].second)))
			<< lines[i];
	}
}

TEST_F(KadUDPSocketTest, OneNotificationReadsAQueuedBatchInOrderAndLeavesTheRestForTheNext)
{
	LoopbackPeer peer;
	auto socket = OpenSocket(manual);
	// On loopback each send is queued at the receiver before it returns; a
	// default-sized kernel buffer holds these eight.
	const uint32 size = 14000;
	const uint32 count = 8;
	for (uint32 i = 0; i < count; ++i) {
		peer.SendTo(socket->GetAddress().Service(), Datagram(KAD_PROTOCOL, 0x11, Bytes(size - 2, byte(i))));
	}
	// The first notification reads until the byte bound is reached.
	const size_t first = (KAD_RECEIVE_BATCH_BYTES + size - 1) / size;
	// The eight datagrams must not fit in one batch, or there would be no second notification to
	// test.
	ASSERT_LT(first, count);
	// Totals after each notification, not the number read by each.
	const std::vector<size_t> readAfter = {first, count};
	for (size_t n = 0; n < readAfter.size(); ++n) {
		const auto deadline = std::chrono::steady_clock::now() + 5s;
		while (CKadEventQueue::IsEmpty() && std::chrono::steady_clock::now() < deadline) {
			std::this_thread::sleep_for(1ms);
		}
		std::this_thread::sleep_for(10ms); // room for a flood of notifications, were there one
		// Exactly one event may be waiting, however many datagrams are queued. Draining it reads
		// one batch, and what is left must bring about the next notification by itself.
		ASSERT_EQ(CKadEventQueue::Drain(), 1u) << n;
		ASSERT_EQ(engine.received.size(), readAfter[n]) << n;
	}
	for (uint32 i = 0; i < count; ++i) {
		EXPECT_EQ(engine.received[i].data[2], byte(i)) << i;
		EXPECT_EQ(engine.received[i].ip, 0x7F000001u);
		EXPECT_EQ(engine.received[i].port, peer.Port());
	}
	// Nothing is left: the socket waits for the next datagram.
	std::this_thread::sleep_for(50ms);
	EXPECT_TRUE(CKadEventQueue::IsEmpty());
}

TEST_F(KadUDPSocketTest, EventsOfADestroyedSocketAreDiscarded)
{
	LoopbackPeer peer;
	auto socket = OpenSocket(manual);
	peer.SendTo(socket->GetAddress().Service(), Datagram(KAD_PROTOCOL, 0x11, Bytes(4, 1)));
	const auto deadline = std::chrono::steady_clock::now() + 5s;
	// Waits until the notification is queued but does not handle it, so that the socket can be
	// destroyed in between.
	while (CKadEventQueue::IsEmpty() && std::chrono::steady_clock::now() < deadline) {
		std::this_thread::sleep_for(1ms);
	}
	ASSERT_FALSE(CKadEventQueue::IsEmpty());
	// The queued event still carries this socket's pointer as client data, and the router would
	// call through it. Destroying the socket has to remove the event, so Drain handles nothing.
	socket.reset();
	EXPECT_EQ(CKadEventQueue::Drain(), 0u);
	EXPECT_EQ(router.inputs, 0);
}

TEST_F(KadUDPSocketTest, ReopenedSocketKeepsItsPort)
{
	CKadEventLoop loop;
	LoopbackPeer peer;
	auto socket = OpenSocket(manual);
	const uint16 port = socket->GetAddress().Service();
	ASSERT_NE(port, 0);

	// Three ways to reopen: a lost connection, a receive notification with an error code, and an
	// explicit destroy and create. The socket was opened with port 0, so keeping the number means
	// that the port first assigned is asked for again.
	const std::vector<std::function<void()>> reopeners = {
		[&] { socket->OnLost(0); },
		[&] { socket->OnReceive(1); },
		[&] {
			socket->DestroySocket();
			wxMutexLocker lock(socket->GetMutex());
			socket->CreateSocket();
		},
	};
	int inputs = 0;
	for (size_t i = 0; i < reopeners.size(); ++i) {
		reopeners[i]();
		ASSERT_TRUE(socket->IsOk()) << i;
		EXPECT_EQ(socket->GetAddress().Service(), port) << i;
		peer.SendTo(port, Datagram(KAD_PROTOCOL, 0x11, Bytes(4, byte(i))));
		ASSERT_TRUE(HandleInputs(loop, ++inputs)) << i;
	}
	EXPECT_EQ(engine.received.size(), reopeners.size());
}

TEST_F(KadUDPSocketTest, DisabledUdpClosesTheSocketAfterARead)
{
	CKadEventLoop loop;
	LoopbackPeer peer;
	auto socket = OpenSocket(manual);
	// Changed after opening, so the socket finds out while it handles the next input and closes
	// itself then.
	settings.udpEnabled = false;
	peer.SendTo(socket->GetAddress().Service(), Datagram(KAD_PROTOCOL, 0x11, Bytes(4, 1)));
	ASSERT_TRUE(HandleInputs(loop, 1));
	EXPECT_FALSE(socket->IsOk());
}

namespace {

// One Kad node: its identity, its engine and its socket.
struct Node {
	// The settings are filled in before the socket is created. The ID bytes rise by 17 from the
	// seed and wrap at 256: seed 3 gives 3, 20, 37 and so on up to 3 + 255 = 258, stored as 2.
	// Different seeds and secrets give the nodes different IDs and keys.
	Node(uint32 secret, byte idSeed, ThrottledSocketQueue& throttler, wxEvtHandler& host)
	{
		settings.verifySecret = secret;
		byte id[16];
		for (int i = 0; i < 16; ++i) {
			id[i] = byte(idSeed + 17 * i);
		}
		settings.kadID.SetValueBE(id);
		socket = std::make_unique<CClientUDPSocket>(LoopbackAddress(0), nullptr,
			CKadSocketContext{settings, bans, engine, throttler, host});
	}
	uint16 Port() const { return socket->GetAddress().Service(); }

	FakeNodeSettings settings;
	FakeBans bans;
	RecordingEngine engine;
	// Declared last so that it is destroyed first, while the settings, bans and engine it was
	// given still exist.
	std::unique_ptr<CClientUDPSocket> socket;
};

} // namespace

TEST_F(KadUDPSocketTest, TwoNodesExchangeObfuscatedDatagramsThroughTheThrottler)
{
	CKadEventLoop loop;
	// The real throttler serves the sockets, so nothing here calls SendQueued. Created before the
	// nodes, it is also destroyed after them, when their sockets are gone.
	UploadBandwidthThrottler throttler(settings);
	Node a(0x1111, 3, throttler, router);
	Node b(0x2222, 9, throttler, router);
	ASSERT_TRUE(a.socket->IsOk());
	ASSERT_TRUE(b.socket->IsOk());

	// A knows B's Kad ID only; its payload is large enough to be packed.
	const std::vector<byte> hello = Wordy(600, 2);
	auto packet = MakePacket(hello, 0x11);
	packet->PackPacket();
	ASSERT_TRUE(packet->IsPacked());
	const Kademlia::CUInt128 bID = b.settings.kadID;
	a.socket->SendPacket(std::move(packet), LOOPBACK, b.Port(), &bID, 0);
	ASSERT_TRUE(loop.RunUntil([&] { return !b.engine.received.empty(); }, 5s));

	const ReceivedDatagram& atB = b.engine.received[0];
	EXPECT_EQ(atB.data, Datagram(KAD_PROTOCOL, 0x11, hello));
	EXPECT_EQ(atB.port, a.Port());
	EXPECT_FALSE(atB.validReceiverKey) << "A had no key from B yet";
	// The key a node hands out is computed from its own secret and the other side's address. B
	// needs no knowledge of A's secret; it just sends the key back.
	EXPECT_EQ(atB.senderVerifyKey, a.settings.ComputeUdpVerifyKey(LOOPBACK));

	// B answers with the key A gave it, which proves to A that B heard it.
	b.socket->SendPacket(MakePacket(Bytes(30, 5), 0x19), LOOPBACK, a.Port(), nullptr, atB.senderVerifyKey);
	ASSERT_TRUE(loop.RunUntil([&] { return !a.engine.received.empty(); }, 5s));
	const ReceivedDatagram& atA = a.engine.received[0];
	EXPECT_EQ(atA.data, Datagram(KAD_PROTOCOL, 0x19, Bytes(30, 5)));
	EXPECT_TRUE(atA.validReceiverKey);
	EXPECT_EQ(atA.senderVerifyKey, b.settings.ComputeUdpVerifyKey(LOOPBACK));

	// Many datagrams in a row all arrive, in order.
	for (byte i = 0; i < 40; ++i) {
		a.socket->SendPacket(MakePacket(Bytes(50, i), 0x21), LOOPBACK, b.Port(), &bID, 0);
	}
	// The 40 new datagrams and the first one make 41, which is why the order check below starts at
	// index 1.
	ASSERT_TRUE(loop.RunUntil([&] { return b.engine.received.size() == 41; }, 10s));
	for (byte i = 0; i < 40; ++i) {
		EXPECT_EQ(b.engine.received[size_t(i) + 1].data[2], i);
	}
}

TEST_F(KadUDPSocketTest, ObfuscatedDatagramsLeaveTheSocketObfuscated)
{
	LoopbackPeer peer;
	auto socket = OpenSocket(manual);
	FakeNodeSettings receiver;
	receiver.kadID = Kademlia::CUInt128(0x12345678u);
	const Kademlia::CUInt128 id = receiver.kadID;
	socket->SendPacket(MakePacket(Bytes(20, 1)), LOOPBACK, peer.Port(), &id, 0);
	socket->SendPacket(MakePacket(Bytes(20, 2)), LOOPBACK, peer.Port(), nullptr, 0);
	socket->SendQueued(100000, 536);

	auto obfuscated = peer.Receive();
	ASSERT_TRUE(obfuscated);
	ASSERT_EQ(obfuscated->size(), 22u + 16u);
	byte* payload = nullptr;
	uint32 rk = 0;
	uint32 sk = 0;
	const int n = CEncryptedDatagramSocket::DecryptReceivedClient(receiver, obfuscated->data(),
		int(obfuscated->size()), LOOPBACK, &payload, &rk, &sk);
	EXPECT_EQ(std::vector<byte>(payload, payload + n), Datagram(KAD_PROTOCOL, 0x21, Bytes(20, 1)));
	EXPECT_EQ(sk, settings.ComputeUdpVerifyKey(LOOPBACK));

	const auto plain = peer.Receive();
	ASSERT_TRUE(plain);
	EXPECT_EQ(*plain, Datagram(KAD_PROTOCOL, 0x21, Bytes(20, 2)));
}

TEST_F(KadUDPSocketTest, WithAProxyButNoRelayNothingGoesStraightToThePeer)
{
	CProxySettings proxy;
	proxy.m_enabled = true;
	proxy.m_type = CProxySettings::TypeSocks5;
	proxy.m_host = wxT("127.0.0.1");
	// The test counts on no SOCKS5 server answering at this port, so the relay is never set up.
	proxy.m_port = 1;
	CKadEventLoop loop;
	LoopbackPeer peer;
	CClientUDPSocket socket(LoopbackAddress(0), &proxy, Context(manual));
	ASSERT_TRUE(socket.IsOk());

	socket.SendPacket(MakePacket(Bytes(10, 1)), LOOPBACK, peer.Port(), nullptr, 0);
	socket.SendQueued(100000, 536);
	EXPECT_FALSE(peer.Receive(100));

	// Datagrams that do not come through the relay are read and dropped,
	// one notification each.
	for (int i = 1; i <= 3; ++i) {
		peer.SendTo(socket.GetAddress().Service(), Datagram(KAD_PROTOCOL, 0x11, Bytes(4, byte(i))));
		ASSERT_TRUE(HandleInputs(loop, i));
	}
	// Keeps the loop running a little longer so that surplus notifications would show up in the
	// count.
	loop.RunFor(50ms);
	EXPECT_EQ(router.inputs, 3);
	EXPECT_TRUE(engine.received.empty());
}

namespace {

const size_t kNumberedBytes = 1000;

// A payload that names its datagram in its first two bytes.
std::unique_ptr<CPacket> Numbered(uint16 number)
{
	std::vector<byte> payload = Bytes(kNumberedBytes, 7);
	// High byte first: number 1003 is stored as 3 and 235, since 3 * 256 + 235 = 1003.
	// DrainNumbers reads them at 2 and 3, behind the header.
	payload[0] = byte(number >> 8);
	payload[1] = byte(number);
	return MakePacket(payload);
}

// Sends what is queued, a few datagrams a call so that the peer's receive
// buffer keeps up, and gives back the numbers in the order they came.
std::vector<uint16> DrainNumbers(CKadUDPSocket& socket, LoopbackPeer& peer)
{
	std::vector<uint16> numbers;
	// A numbered datagram has 1002 bytes. Seven come to 7014, still under the allowance of 8000,
	// so an eighth goes out as well: 8016 bytes, and 8016 / 1002 gives eight to receive. The loop
	// ends when a call sends nothing.
	for (uint32 sent; (sent = socket.SendQueued(8000, 536).controlBytes) > 0;) {
		for (uint32 n = 0; n < sent / (2 + kNumberedBytes); ++n) {
			const auto got = peer.Receive();
			if (!got) {
				// A missing datagram ends the collection early, and the comparison in the calling
				// test then fails instead of waiting for the rest.
				return numbers;
			}
			numbers.push_back(uint16(((*got)[2] << 8) | (*got)[3]));
		}
	}
	return numbers;
}

} // namespace

TEST_F(KadUDPSocketTest, StrangersDatagramsGoAfterEveryOtherDatagram)
{
	LoopbackPeer peer;
	auto socket = OpenSocket(manual);
	const KadSendPriority order[] = {KadSendPriority::Stranger, KadSendPriority::Normal, KadSendPriority::Stranger,
		KadSendPriority::Normal};
	for (uint16 n = 0; n < 4; ++n) {
		socket->SendPacket(Numbered(n), LOOPBACK, peer.Port(), nullptr, 0, order[n]);
	}
	EXPECT_EQ(DrainNumbers(*socket, peer), (std::vector<uint16>{1, 3, 0, 2}));
}

TEST_F(KadUDPSocketTest, AFullQueueDropsStrangersNewestFirstAndNeverGrowsPastItsLimit)
{
	LoopbackPeer peer;
	auto socket = OpenSocket(manual);
	// What 30 s at the 5 KiB/s of no set limit can send.
	ASSERT_EQ(socket->GetQueueLimit(), 5120u * 30);

	uint16 strangers = 0;
	for (uint64 before = 0;; ++strangers) {
		socket->SendPacket(Numbered(strangers), LOOPBACK, peer.Port(), nullptr, 0, KadSendPriority::Stranger);
		const uint64 now = socket->GetQueuedBytes();
		ASSERT_LE(now, socket->GetQueueLimit());
		// An unchanged byte count means the newcomer was refused. The break skips the increment,
		// so strangers is the number of datagrams accepted.
		if (now == before) {
			break; // refused: full
		}
		before = now;
	}
	ASSERT_GT(strangers, 100);
	// Normal datagrams take the place of the newest strangers'.
	const uint16 normals = 10;
	for (uint16 n = 0; n < normals; ++n) {
		// Numbers from 1000 up cannot be confused with the strangers', which start at 0. Each
		// addition has to make its own room, as the limit is checked every time.
		socket->SendPacket(Numbered(uint16(1000 + n)), LOOPBACK, peer.Port(), nullptr, 0);
		ASSERT_LE(socket->GetQueuedBytes(), socket->GetQueueLimit());
	}

	std::vector<uint16> expected;
	for (uint16 n = 0; n < normals; ++n) {
		expected.push_back(uint16(1000 + n));
	}
	const std::vector<uint16> numbers = DrainNumbers(*socket, peer);
	// Makes sure that the range of normal datagrams taken below exists.
	ASSERT_GE(numbers.size(), size_t(normals));
	EXPECT_EQ(std::vector<uint16>(numbers.begin(), numbers.begin() + normals), expected);
	// The oldest strangers are left, in order.
	for (size_t i = normals; i < numbers.size(); ++i) {
		// The numbers must run from 0 without a gap. That shows the dropped ones came from the
		// newest end; dropping the oldest would make the run start higher.
		EXPECT_EQ(numbers[i], uint16(i - normals));
	}
	EXPECT_LT(numbers.size() - normals, size_t(strangers));
	EXPECT_EQ(socket->GetQueuedBytes(), 0u);
}

TEST_F(KadUDPSocketTest, NoDatagramLargerThanANodeReadsIsQueued)
{
	LoopbackPeer peer;
	auto socket = OpenSocket(manual);
	const Kademlia::CUInt128 id(0x12345678u);
	struct Case {
		size_t payload;
		bool obfuscated;
		bool queued;
	} cases[] = {
		{KAD_DATAGRAM_MAX_BYTES - 2, false, true},
		{KAD_DATAGRAM_MAX_BYTES - 1, false, false},
		{KAD_DATAGRAM_MAX_BYTES - 18, true, true},
		{KAD_DATAGRAM_MAX_BYTES - 17, true, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.payload);
		socket->SendPacket(MakePacket(Bytes(c.payload, 3)), LOOPBACK, peer.Port(), c.obfuscated ? &id : nullptr, 0);
		EXPECT_EQ(socket->GetQueuedBytes() > 0, c.queued);
		// Also empties the queue, so the byte count checked in the next round belongs to that
		// round's packet alone.
		socket->SendQueued(100000, 536);
		const auto got = peer.Receive(c.queued ? 2000 : 50);
		ASSERT_EQ(got.has_value(), c.queued);
		if (got) {
			EXPECT_EQ(got->size(), KAD_DATAGRAM_MAX_BYTES);
		}
	}
}
