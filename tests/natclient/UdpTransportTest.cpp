// The UDP transport against a Python UDP socket on 127.0.0.1: its state
// table, delivery to the receive callback, transaction-id stamping, refused
// addresses, oversized datagrams, stopping and destruction.

#include "NatPackets.h"
#include "NatTestSupport.h"
#include "PacketContext.h"
#include "ThreadTestSupport.h"
#include "Udp.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using nattest::Bytes;
using nattest::FromHex;
using nattest::FromPeerHex;
using nattest::Hex;
using nattest::PeerHex;
using nattest::PythonPeer;
using testsupport::LogCapture;
using testsupport::WaitFor;

namespace {

HostAddr Addr(const char* ip, uint32_t port)
{
	HostAddr addr{};
	std::snprintf(addr.ip, sizeof(addr.ip), "%s", ip);
	addr.port = port;
	return addr;
}

// Whether a UDP port of 127.0.0.1 is taken (by binding it for a moment).
bool PortBound(uint16_t port)
{
	const int probe = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_port = htons(port);
	sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	const bool taken = bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0;
	close(probe);
	return taken;
}

// A port of 127.0.0.1 that the system just handed out and took back.
uint16_t EphemeralPort()
{
	const int probe = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
	socklen_t length = sizeof(sa);
	getsockname(probe, reinterpret_cast<sockaddr*>(&sa), &length);
	close(probe);
	return ntohs(sa.sin_port);
}

// The sockets this process holds open. A refused address leaves their
// number as it was; probing its port instead would see whoever else took it.
size_t SocketCount()
{
	size_t count = 0;
	if (DIR* fds = opendir("/proc/self/fd")) {
		while (dirent* entry = readdir(fds)) {
			char target[64] = {};
			const std::string link = std::string("/proc/self/fd/") + entry->d_name;
			const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
			if (length > 0 && std::strncmp(target, "socket:", 7) == 0) ++count;
		}
		closedir(fds);
	}
	return count;
}

size_t ThreadCount()
{
	size_t count = 0;
	if (DIR* tasks = opendir("/proc/self/task")) {
		while (dirent* entry = readdir(tasks)) {
			if (entry->d_name[0] != '.') ++count;
		}
		closedir(tasks);
	}
	return count;
}

// The thread count once two reads 10 ms apart agree: threads joined just
// before have left it.
size_t SettledThreadCount()
{
	size_t last = ThreadCount();
	for (int i = 0; i < 500; ++i) {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		const size_t now = ThreadCount();
		if (now == last) return now;
		last = now;
	}
	return last;
}

struct Delivery {
	char callback;
	HostAddr local;
	HostAddr remote;
	Bytes data;
};

// Everything the receive callbacks saw, in order. The callback has no user
// data, so the recorder is global.
struct Recorder {
	std::mutex lock;
	std::condition_variable changed;
	std::vector<Delivery> deliveries;
	std::vector<std::string> events;
	std::function<void(const Bytes&)> hook; // runs inside callback A

	void Add(char callback, const HostAddr* local, const HostAddr* remote, const uint8_t* data, uint32_t length)
	{
		Delivery d{callback, *local, *remote, Bytes(data, data + length)};
		{
			std::lock_guard<std::mutex> guard(lock);
			deliveries.push_back(d);
		}
		changed.notify_all();
	}
	void Event(const std::string& what)
	{
		std::lock_guard<std::mutex> guard(lock);
		events.push_back(what);
	}
	// True once some event has been noted.
	bool WaitForEvent()
	{
		return WaitFor([&] {
			std::lock_guard<std::mutex> guard(lock);
			return !events.empty();
		});
	}
	size_t Count()
	{
		std::lock_guard<std::mutex> guard(lock);
		return deliveries.size();
	}
	Delivery At(size_t i)
	{
		std::lock_guard<std::mutex> guard(lock);
		return deliveries.at(i);
	}
};

Recorder* g_recorder = nullptr;

void CallbackA(const HostAddr* local, const HostAddr* remote, const uint8_t* data, uint32_t length)
{
	if (g_recorder->hook) g_recorder->hook(Bytes(data, data + length));
	g_recorder->Add('A', local, remote, data, length);
}

void CallbackB(const HostAddr* local, const HostAddr* remote, const uint8_t* data, uint32_t length)
{
	g_recorder->Add('B', local, remote, data, length);
}

class UdpTransportTest : public testing::Test {
protected:
	void SetUp() override
	{
		g_recorder = &m_recorder;
		m_udp.reset(new Udp(1));
	}
	void TearDown() override
	{
		m_udp.reset();
		g_recorder = nullptr;
	}

	// Binds a socket of the transport to a free port of 127.0.0.1.
	HostAddr InsertLoopback()
	{
		for (int attempt = 0; attempt < 10; ++attempt) {
			const HostAddr local = Addr("127.0.0.1", EphemeralPort());
			if (m_udp->OnInsertSocket(&local)) return local;
		}
		ADD_FAILURE() << "no free port on 127.0.0.1";
		return HostAddr{};
	}

	// The Python socket's new port.
	static uint32_t PythonBind()
	{
		const std::vector<std::string> port = PythonPeer::Shared().Ok("bind");
		return port.size() == 1 ? uint32_t(std::stoul(port[0])) : 0;
	}
	static void PythonSend(const HostAddr& to, const Bytes& data)
	{
		PythonPeer::Shared().Ok("sendto " + std::to_string(to.port) + " " + PeerHex(data));
	}
	// The next datagram the Python socket receives: (sender port, bytes).
	static std::pair<uint32_t, Bytes> PythonReceive()
	{
		const std::vector<std::string> got = PythonPeer::Shared().Ok("recv 5000");
		if (got.size() != 2) return {0, {}};
		return {uint32_t(std::stoul(got[0])), FromPeerHex(got[1])};
	}

	bool WaitForDeliveries(size_t n)
	{
		return WaitFor([&] { return m_recorder.Count() >= n; });
	}

	Recorder m_recorder;
	std::unique_ptr<Udp> m_udp;
};

Bytes Datagram(size_t size, uint8_t fill)
{
	return Bytes(size, fill);
}

} // namespace

TEST_F(UdpTransportTest, FollowsItsStateTable)
{
	NAT_REQUIRE_PYTHON();
	PythonBind();
	LogCapture log("Udp", 9);

	// NoSocket: start is refused, erase and stop change nothing.
	EXPECT_FALSE(m_udp->OnStart(CallbackA));
	m_udp->OnEraseSocket();
	m_udp->OnStop();
	EXPECT_FALSE(m_udp->OnStart(CallbackA));

	// NoSocket -> SocketsInserted; the same address twice is refused.
	const HostAddr first = InsertLoopback();
	EXPECT_TRUE(PortBound(uint16_t(first.port)));
	EXPECT_FALSE(m_udp->OnInsertSocket(&first));
	const HostAddr second = InsertLoopback();
	EXPECT_TRUE(PortBound(uint16_t(second.port)));

	// SocketsInserted -> Started.
	EXPECT_TRUE(m_udp->OnStart(CallbackA));
	PythonSend(first, Datagram(3, 1));
	ASSERT_TRUE(WaitForDeliveries(1));

	// Started: insert and erase are refused, the sockets stay and deliver.
	const HostAddr third = Addr("127.0.0.1", EphemeralPort());
	EXPECT_FALSE(m_udp->OnInsertSocket(&third));
	m_udp->OnEraseSocket();
	EXPECT_TRUE(PortBound(uint16_t(first.port)));
	// A second start replaces the callback.
	EXPECT_TRUE(m_udp->OnStart(CallbackB));
	PythonSend(second, Datagram(3, 2));
	ASSERT_TRUE(WaitForDeliveries(2));
	EXPECT_EQ(m_recorder.At(1).callback, 'B');
	EXPECT_EQ(m_recorder.At(1).local.port, second.port);

	// Started -> SocketsInserted; then erase closes both -> NoSocket.
	m_udp->OnStop();
	m_udp->OnEraseSocket();
	EXPECT_FALSE(PortBound(uint16_t(first.port)));
	EXPECT_FALSE(PortBound(uint16_t(second.port)));
	EXPECT_FALSE(m_udp->OnStart(CallbackA));

	const std::string text = log.Text();
	for (const char* expected : {"Start func, must call OnInsertSocket first!", "exit!",
			 "InsertSocket func, must call OnStop first!", "EraseSocket func, must call OnStop first!",
			 "CreateSocketCB func, bind local_addr:127.0.0.1-", "DestroySocketCB func, cancle bind local_addr:127.0.0.1-"}) {
		EXPECT_NE(text.find(expected), std::string::npos) << expected;
	}
}

TEST_F(UdpTransportTest, BindsOnlyToDottedIPv4Text)
{
	HostAddr unterminated = Addr("127.0.0.1", EphemeralPort());
	std::memset(unterminated.ip, '1', sizeof(unterminated.ip));
	const struct {
		const char* what;
		HostAddr local;
	} refused[] = {
		{"a host name", Addr("localhost", EphemeralPort())},
		{"three parts", Addr("127.0.1", EphemeralPort())},
		{"text without its zero", unterminated},
	};
	for (const auto& c : refused) {
		SCOPED_TRACE(c.what);
		const size_t sockets = SocketCount();
		bool inserted = true;
		std::string text;
		{
			LogCapture log("Udp", 9);
			inserted = m_udp->OnInsertSocket(&c.local);
			text = log.Text();
		}
		EXPECT_FALSE(inserted);
		EXPECT_EQ(SocketCount(), sockets) << "no socket was opened";
		EXPECT_NE(text.find("not dotted IPv4 text!"), std::string::npos) << text;
	}
	// Nothing was bound, so there is still nothing to start.
	EXPECT_FALSE(m_udp->OnStart(CallbackA));
}

TEST_F(UdpTransportTest, ClosedSocketsAreForgottenAtOnce)
{
	NAT_REQUIRE_PYTHON();
	PythonBind();
	InsertLoopback();
	InsertLoopback();
	ASSERT_TRUE(m_udp->OnStart(CallbackA));
	m_udp->OnStop();
	m_udp->OnEraseSocket();

	// Other files take the closed sockets' descriptor numbers; none of them
	// may be watched or read as a socket of the transport.
	std::vector<int> others;
	for (int i = 0; i < 8; ++i) others.push_back(open("/dev/null", O_RDONLY));
	LogCapture log("Udp", 9);
	const HostAddr fresh = InsertLoopback();
	ASSERT_TRUE(m_udp->OnStart(CallbackA));
	PythonSend(fresh, Datagram(3, 1));
	ASSERT_TRUE(WaitForDeliveries(1));
	m_udp->OnStop();
	const std::string text = log.Text();
	EXPECT_EQ(text.find("HandleUdp func,"), std::string::npos) << text;
	for (int fd : others) close(fd);

	// A new socket that reuses a closed one's number delivers too.
	m_udp->OnEraseSocket();
	const HostAddr reused = InsertLoopback();
	ASSERT_TRUE(m_udp->OnStart(CallbackA));
	PythonSend(reused, Datagram(3, 2));
	ASSERT_TRUE(WaitForDeliveries(2));
	EXPECT_EQ(m_recorder.At(1).local.port, reused.port);
}

TEST_F(UdpTransportTest, DeliversEachDatagramWithItsAddresses)
{
	NAT_REQUIRE_PYTHON();
	const uint32_t python = PythonBind();
	const HostAddr local = InsertLoopback();
	ASSERT_TRUE(m_udp->OnStart(CallbackA));

	const Bytes largest = Datagram(UDP_RECV_BUFFER_SIZE, 0x5A);
	PythonSend(local, FromHex("ff00"));
	PythonSend(local, {});
	PythonSend(local, largest);
	ASSERT_TRUE(WaitForDeliveries(3));
	const Delivery d = m_recorder.At(0);
	EXPECT_STREQ(d.local.ip, "127.0.0.1");
	EXPECT_EQ(d.local.port, local.port);
	EXPECT_STREQ(d.remote.ip, "127.0.0.1");
	EXPECT_EQ(d.remote.port, python);
	EXPECT_EQ(Hex(d.data), "ff00");
	EXPECT_TRUE(m_recorder.At(1).data.empty());
	EXPECT_EQ(m_recorder.At(2).data, largest);
}

TEST_F(UdpTransportTest, DropsADatagramLongerThanTheBuffer)
{
	NAT_REQUIRE_PYTHON();
	PythonBind();
	const HostAddr local = InsertLoopback();
	ASSERT_TRUE(m_udp->OnStart(CallbackA));
	LogCapture log("Udp", 9);
	PythonSend(local, Datagram(UDP_RECV_BUFFER_SIZE + 1, 0x11));
	PythonSend(local, Datagram(60000, 0x22));
	PythonSend(local, FromHex("0102"));
	ASSERT_TRUE(WaitForDeliveries(1));
	// Datagrams on one socket arrive in order: the two before are gone.
	EXPECT_EQ(Hex(m_recorder.At(0).data), "0102");
	EXPECT_EQ(m_recorder.Count(), 1u);
	const std::string text = log.Text();
	size_t failures = 0;
	for (size_t at = 0; (at = text.find("HandleUdp func, call SOCKTOOL_RecvUDPPacket failure!", at)) != std::string::npos; ++at) {
		++failures;
	}
	EXPECT_EQ(failures, 2u) << text;
}

TEST_F(UdpTransportTest, SendStampsANewTransactionIdOnlyWhenNoneIsGiven)
{
	NAT_REQUIRE_PYTHON();
	uint8_t mac[MAC_LENGTH];
	if (!CommonUtils::GetLocalMac(mac)) GTEST_SKIP() << "no network adapter address for transaction ids";
	const uint32_t python = PythonBind();
	const HostAddr local = InsertLoopback();

	GHeartbeatReqMsg heartbeat;
	heartbeat.GetMsg().set_mac(CommonUtils::MacToString(mac));
	heartbeat.GetMsg().set_prompt("Heartbeat Resquest");
	PacketContext context{local, Addr("127.0.0.1", python), TransId{}, &heartbeat};

	ASSERT_TRUE(m_udp->Send(&context));
	EXPECT_FALSE(CommonUtils::IsZeroTID(&context.trans_id));
	const TransId firstId = context.trans_id;
	auto [fromPort, frame] = PythonReceive();
	EXPECT_EQ(fromPort, local.port);
	std::vector<std::string> fields = PythonPeer::Shared().Ok("frame HeartbeatReqMsg " + PeerHex(frame));
	ASSERT_EQ(fields.size(), 7u);
	EXPECT_EQ(fields[0], Hex(firstId.bytes, 16));
	EXPECT_EQ(fields[1], "513");
	EXPECT_EQ(fields[6], PeerHex(heartbeat.GetMsg().SerializeAsString()));

	// A zero id asks for a new one again; a given id goes out unchanged.
	context.trans_id = TransId{};
	ASSERT_TRUE(m_udp->Send(&context));
	EXPECT_NE(std::memcmp(&context.trans_id, &firstId, sizeof(TransId)), 0);
	PythonReceive();

	TransId reply;
	std::memset(reply.bytes, 0xC3, sizeof(reply.bytes));
	context.trans_id = reply;
	ASSERT_TRUE(m_udp->Send(&context));
	EXPECT_EQ(std::memcmp(&context.trans_id, &reply, sizeof(TransId)), 0);
	frame = PythonReceive().second;
	fields = PythonPeer::Shared().Ok("frame HeartbeatReqMsg " + PeerHex(frame));
	ASSERT_EQ(fields.size(), 7u);
	EXPECT_EQ(fields[0], Hex(reply.bytes, 16));
}

TEST_F(UdpTransportTest, RefusesAddressesItMustNotSendTo)
{
	NAT_REQUIRE_PYTHON();
	const uint32_t python = PythonBind();
	const HostAddr local = InsertLoopback();
	TransId given;
	std::memset(given.bytes, 0x42, sizeof(given.bytes));
	GTryConnectionMsg probe;
	probe.GetMsg().set_prompt("Try Connection");

	HostAddr unterminated = Addr("127.0.0.1", python);
	std::memset(unterminated.ip, '1', sizeof(unterminated.ip));
	const struct {
		const char* what;
		HostAddr remote;
	} refused[] = {
		{"a host name", Addr("localhost", python)},
		{"the wildcard address", Addr("0.0.0.0", python)},
		{"the limited broadcast", Addr("255.255.255.255", python)},
		{"three parts", Addr("127.0.1", python)},
		{"a trailing space", Addr("127.0.0.1 ", python)},
		{"text without its zero", unterminated},
	};
	for (const auto& c : refused) {
		SCOPED_TRACE(c.what);
		LogCapture log("Udp", 9);
		PacketContext context{local, c.remote, given, &probe};
		EXPECT_FALSE(m_udp->Send(&context));
		EXPECT_NE(log.Text().find("not a unicast IPv4 address!"), std::string::npos);
	}

	// No socket bound to the local address: refused without a word, and the
	// next send (the lock is free) goes through.
	{
		LogCapture log("Udp", 9);
		PacketContext context{Addr("127.0.0.1", 1), Addr("127.0.0.1", python), given, &probe};
		EXPECT_FALSE(m_udp->Send(&context));
		EXPECT_EQ(log.Text(), "");
	}
	std::thread other([&] {
		PacketContext context{local, Addr("127.0.0.1", python), given, &probe};
		EXPECT_TRUE(m_udp->Send(&context));
	});
	other.join();
	// The first datagram Python sees is that one: none of the refused went out.
	const Bytes frame = PythonReceive().second;
	const std::vector<std::string> fields = PythonPeer::Shared().Ok("frame TryConnectionMsg " + PeerHex(frame));
	ASSERT_EQ(fields.size(), 7u);
	EXPECT_EQ(fields[0], Hex(given.bytes, 16));
}

TEST_F(UdpTransportTest, NoCallbackRunsOnceStopHasReturned)
{
	NAT_REQUIRE_PYTHON();
	PythonBind();
	const HostAddr local = InsertLoopback();
	ASSERT_TRUE(m_udp->OnStart(CallbackA));

	// A callback that is running when the stop comes: the stop waits for it.
	std::mutex gate;
	std::condition_variable opened;
	bool open = false;
	m_recorder.hook = [&](const Bytes&) {
		m_recorder.Event("callback entered");
		std::unique_lock<std::mutex> wait(gate);
		opened.wait(wait, [&] { return open; });
		m_recorder.Event("callback left");
	};
	PythonSend(local, FromHex("01"));
	ASSERT_TRUE(m_recorder.WaitForEvent());
	std::thread stopper([&] {
		m_udp->OnStop();
		m_recorder.Event("stop returned");
	});
	// Give a stop that does not wait the chance to return first.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	{
		std::lock_guard<std::mutex> guard(gate);
		open = true;
	}
	opened.notify_all();
	stopper.join();
	m_recorder.hook = nullptr;
	EXPECT_EQ(m_recorder.events,
		(std::vector<std::string>{"callback entered", "callback left", "stop returned"}));

	// Datagrams that come while stopped wait in the socket and reach only the
	// callback of the next start.
	PythonSend(local, FromHex("02"));
	PythonSend(local, FromHex("03"));
	ASSERT_TRUE(m_udp->OnStart(CallbackB));
	ASSERT_TRUE(WaitForDeliveries(3));
	EXPECT_EQ(m_recorder.At(0).callback, 'A');
	EXPECT_EQ(m_recorder.At(1).callback, 'B');
	EXPECT_EQ(Hex(m_recorder.At(1).data), "02");
	EXPECT_EQ(m_recorder.At(2).callback, 'B');
}

TEST_F(UdpTransportTest, DestructionJoinsEveryWorker)
{
	NAT_REQUIRE_PYTHON();
	PythonBind();
	m_udp.reset();
	DbgModule* keepLogging = DBGTOOL_Init("UdpTransportTest"); // the writer thread stays
	const size_t before = SettledThreadCount();
	const struct {
		uint8_t asked;
		size_t made;
	} counts[] = {{0, 1}, {2, 2}, {9, 4}};
	for (const auto& c : counts) {
		SCOPED_TRACE(int(c.asked));
		{
			Udp udp(c.asked);
			EXPECT_EQ(ThreadCount(), before + c.made);
		}
		// A joined thread's task entry outlives the join by a moment (the
		// kernel wakes the joiner before it removes the entry); a thread
		// that was not joined and still runs keeps its entry.
		EXPECT_TRUE(WaitFor([&] { return ThreadCount() == before; }, std::chrono::seconds(5)))
			<< ThreadCount() << " threads, " << before << " before";
	}

	// A callback still running when the transport goes is waited for.
	m_udp.reset(new Udp(2));
	const HostAddr local = InsertLoopback();
	ASSERT_TRUE(m_udp->OnStart(CallbackA));
	std::atomic<bool> release{false};
	m_recorder.hook = [&](const Bytes&) {
		m_recorder.Event("callback entered");
		while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
		m_recorder.Event("callback left");
	};
	PythonSend(local, FromHex("01"));
	ASSERT_TRUE(m_recorder.WaitForEvent());
	std::thread destroyer([&] {
		m_udp.reset();
		m_recorder.Event("destroyed");
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	release = true;
	destroyer.join();
	m_recorder.hook = nullptr;
	EXPECT_EQ(m_recorder.events, (std::vector<std::string>{"callback entered", "callback left", "destroyed"}));
	EXPECT_FALSE(PortBound(uint16_t(local.port)));
	DBGTOOL_Release(keepLogging);
}
