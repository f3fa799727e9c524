/*
 * Tests the UDP socket tool and its daemon over real loopback sockets. A Peer plays the other end
 * of sends and receives. The daemon watches a list of sockets and reports to a callback; Record
 * notes those calls as socket:action texts, which the tests compare in order. In the fixture
 * SOCKTOOL_Init comes before the first tool socket is made, and SOCKTOOL_Clean after the last one
 * is closed.
 */
#include "SockTool.h"

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Kept in network byte order, the form that both sin_addr and the SK_ calls take.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// The count includes the . and .. entries and the descriptor opendir itself uses, so only the
// difference between two calls has a meaning.
int OpenDescriptors()
{
	int count = 0;
	if (DIR* dir = opendir("/proc/self/fd")) {
		while (readdir(dir)) ++count;
		closedir(dir);
	}
	return count;
}

uint16_t PortOf(SockHandle sock)
{
	sockaddr_in addr{};
	socklen_t len = sizeof(addr);
	getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
	return ntohs(addr.sin_port);
}

// A bound loopback socket on a port the system picked, for the socket tool to
// talk to; closed with the object.
struct Peer {
	Peer()
	{
		sock = socket(AF_INET, SOCK_DGRAM, 0);
		sockaddr_in addr{};
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = kLoopback;
		// The port is still zero here, which makes the system pick one; PortOf can tell the number
		// only after the bind.
		bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
		port = PortOf(sock);
	}
	~Peer() { close(sock); }
	void SendTo(uint16_t to, const std::string& data) const
	{
		sockaddr_in addr{};
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = kLoopback;
		addr.sin_port = htons(to);
		sendto(sock, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
	}
	int sock;
	uint16_t port;
};

// A port that was free a moment ago.
uint16_t FreePort()
{
	// The probe's destructor closes its socket on return, which frees the number for the caller to
	// bind but does not reserve it.
	Peer probe;
	return probe.port;
}

class SockToolTest : public testing::Test {
protected:
	void SetUp() override
	{
		testsupport::UsePrivateLogFolders();
		ASSERT_TRUE(SOCKTOOL_Init());
		m_port = FreePort();
		m_sock = SK_CreateUDPSocketEx(kLoopback, m_port);
		ASSERT_NE(kInvalidSock, m_sock);
	}
	void TearDown() override
	{
		SK_CloseSocket(m_sock);
		EXPECT_TRUE(SOCKTOOL_Clean());
	}

	SockHandle m_sock = kInvalidSock;
	uint16_t m_port = 0;
};

TEST_F(SockToolTest, CreateRefusesPortZeroAndAPortInUseWithoutLeaking)
{
	// Equal counts before and after show that a socket opened before its bind failed has been
	// closed again.
	const int before = OpenDescriptors();
	EXPECT_EQ(kInvalidSock, SK_CreateUDPSocketEx(0, 0));
	EXPECT_EQ(kInvalidSock, SK_CreateUDPSocketEx(kLoopback, m_port)) << "bound already";
	EXPECT_EQ(before, OpenDescriptors());
}

TEST_F(SockToolTest, SocketBuffersAreRaisedToTheirMinimum)
{
	// Linux reports double the size set with setsockopt, to cover its own bookkeeping, so these
	// figures are what the kernel grants and not necessarily what was requested.
	int rcv = 0, snd = 0;
	socklen_t len = sizeof(int);
	getsockopt(m_sock, SOL_SOCKET, SO_RCVBUF, &rcv, &len);
	getsockopt(m_sock, SOL_SOCKET, SO_SNDBUF, &snd, &len);
	EXPECT_GE(rcv, 65536);
	EXPECT_GE(snd, 524288);
}

TEST_F(SockToolTest, ReceiveResults)
{
	Peer peer;
	char buffer[16];
	uint32_t from = 0;
	uint16_t fromPort = 0;

	const auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(SK_RECV_TIMEOUT, SK_RecvUDPEx(m_sock, &from, &fromPort, buffer, sizeof(buffer), 0));
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "a time-out of 0 polls";
	EXPECT_EQ(SK_RECV_TIMEOUT, SK_RecvUDPEx(m_sock, &from, &fromPort, buffer, sizeof(buffer), 20));

	// An empty datagram is a proper receive that returns its length, 0. Ten bytes for a buffer of
	// four give an error, not the first four bytes.
	struct Case {
		const char* what;
		std::string datagram;
		uint32_t size;
		bool withAddress;
		int expected;
	} cases[] = {
		{"datagram", "0123456789", sizeof(buffer), true, 10},
		{"without address or port", "abc", sizeof(buffer), false, 3},
		{"exactly the buffer", std::string(16, 'x'), 16, true, 16},
		{"empty datagram", "", sizeof(buffer), true, 0},
		{"longer than the buffer", "0123456789", 4, true, SK_RECV_ERROR},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// Reset for each row, so that an address or port left by the row before cannot satisfy the
		// checks.
		from = 0;
		fromPort = 0;
		std::memset(buffer, 0, sizeof(buffer));
		peer.SendTo(m_port, c.datagram);
		const int got = c.withAddress
			? SK_RecvUDPEx(m_sock, &from, &fromPort, buffer, c.size, 2000)
			: SK_RecvUDPEx(m_sock, nullptr, nullptr, buffer, c.size, 2000);
		EXPECT_EQ(c.expected, got);
		if (c.expected > 0) {
			EXPECT_EQ(c.datagram, std::string(buffer, size_t(got)));
			if (c.withAddress) {
				EXPECT_EQ(kLoopback, from);
				EXPECT_EQ(peer.port, fromPort);
			}
		}
	}
	// The oversized datagram is gone, not left for the next receive.
	EXPECT_EQ(SK_RECV_TIMEOUT, SK_RecvUDPEx(m_sock, nullptr, nullptr, buffer, sizeof(buffer), 0));
	EXPECT_EQ(SK_RECV_ERROR, SK_RecvUDPEx(-1, nullptr, nullptr, buffer, sizeof(buffer), 0));
}

TEST_F(SockToolTest, TracesAndDumpsEveryDatagramAtTheirLevels)
{
	Peer peer;
	std::string text;
	{
		// Both the datagram and the empty poll have to happen while the capture exists, and its
		// text is copied out before the block ends.
		testsupport::LogCapture log("SocketTool", 8);
		peer.SendTo(m_port, "AB\n");
		char buffer[16];
		ASSERT_EQ(3, SK_RecvUDPEx(m_sock, nullptr, nullptr, buffer, sizeof(buffer), 2000));
		ASSERT_EQ(SK_RECV_TIMEOUT, SK_RecvUDPEx(m_sock, nullptr, nullptr, buffer, sizeof(buffer), 0));
		text = log.Text();
	}
	const std::string sock = std::to_string(m_sock);
	// The bytes of A, B and the line feed appear in the dump as 41 42 0A.
	for (const std::string& line : {
			 "SK_RecvUDPEx(" + sock + ") From:127.0.0.1:" + std::to_string(peer.port) + " (3)",
			 std::string("Binary Format"),
			 std::string("41 42 0A"),
			 "SK_RecvUDPEx(" + sock + ") There are no data in buffer!"}) {
		EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
	}
}

TEST_F(SockToolTest, SendReturnsTheCountSent)
{
	Peer peer;
	EXPECT_EQ(10, SK_SendUDP(m_sock, kLoopback, peer.port, "0123456789", 10));
	char buffer[32];
	EXPECT_EQ(10, recv(peer.sock, buffer, sizeof(buffer), 0));
	// A send on an invalid handle reports 0 bytes sent, not a negative number.
	EXPECT_EQ(0, SK_SendUDP(-1, kLoopback, peer.port, "x", 1));
}

TEST_F(SockToolTest, AddressesResolveAndPrint)
{
	struct Case {
		const char* text;
		const char* expected;
	} cases[] = {
		{"127.0.0.1", "127.0.0.1"},
		{"10.1.2.3", "10.1.2.3"},
		{"localhost", "127.0.0.1"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.text);
		const uint32_t addr = SK_ResolveDomainName(c.text);
		EXPECT_STREQ(c.expected, SK_IP2String(addr));
	}
	// The round trip above would also pass if both calls agreed on the opposite byte order, so
	// this pins it: 127 sits in the lowest byte.
	EXPECT_EQ(127u, SK_ResolveDomainName("127.0.0.1") & 0xFF) << "the first byte is the lowest";
	EXPECT_EQ(0u, SK_ResolveDomainName(nullptr));
}

// Records every callback a daemon makes.
struct Calls {
	std::vector<std::string> seen;
	bool writeResult = false; // false: writing done
	bool errorResult = true;
};

// Notes the call before acting on it, so the list keeps the order of the calls. The user pointer
// must be a Calls that outlives the socket's entry, because the daemon uses it once more when the
// entry is removed.
bool Record(SockHandle sock, uint32_t action, void* user, uint32_t reserved)
{
	Calls* calls = static_cast<Calls*>(user);
	calls->seen.push_back(std::to_string(sock) + ":" + std::to_string(action));
	EXPECT_EQ(0u, reserved);
	// The datagram has to be taken out, or the socket stays readable and the next pass reports it
	// again. MSG_DONTWAIT keeps the test from hanging if nothing is there.
	if (action == SOCK_ACTION_READ) {
		char buffer[64];
		recv(sock, buffer, sizeof(buffer), MSG_DONTWAIT);
	}
	if (action == SOCK_ACTION_WRITE) return calls->writeResult;
	if (action == SOCK_ACTION_ERROR) return calls->errorResult;
	return true;
}

// Puts the mark "other" ahead of Record's entry, so a test can tell which of two callbacks the
// daemon used.
bool RecordElsewhere(SockHandle sock, uint32_t action, void* user, uint32_t reserved)
{
	static_cast<Calls*>(user)->seen.push_back("other");
	return Record(sock, action, user, reserved);
}

// Adds two sockets and a daemon with room for three, one place for each socket of the fixture.
// TearDown cleans the daemon while the sockets are still open and m_calls still exists, since
// cleaning calls back for each entry left.
class SockDaemonTest : public SockToolTest {
protected:
	void SetUp() override
	{
		SockToolTest::SetUp();
		for (SockHandle& s : m_more) {
			s = SK_CreateUDPSocketEx(kLoopback, FreePort());
			ASSERT_NE(kInvalidSock, s);
		}
		m_daemon = SOCKTOOL_DaemonCreate(3);
		ASSERT_NE(nullptr, m_daemon);
	}
	void TearDown() override
	{
		if (m_daemon) SOCKTOOL_DaemonClean(m_daemon);
		for (SockHandle s : m_more) SK_CloseSocket(s);
		SockToolTest::TearDown();
	}
	// Builds the text Record stores: socket 7 with action 0 gives 7:0. The tests expect 0 for a
	// readable socket, 1 for writing and 4 for an entry leaving the daemon.
	std::string Key(SockHandle s, uint32_t action) { return std::to_string(s) + ":" + std::to_string(action); }

	SockHandle m_more[2] = {kInvalidSock, kInvalidSock};
	SockDaemon* m_daemon = nullptr;
	Calls m_calls;
};

TEST_F(SockDaemonTest, EmptyDaemonReturnsAtOnce)
{
	const auto start = std::chrono::steady_clock::now();
	// With nothing to watch an endless wait could not end, so the daemon reports that it is empty
	// without waiting.
	EXPECT_EQ(SOCK_DAEMON_EMPTY, SOCKTOOL_DaemonRun(m_daemon, SK_WAIT_FOREVER));
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(SockDaemonTest, AddingTwiceUpdatesAndAFullDaemonRefuses)
{
	SockDaemon* small = SOCKTOOL_DaemonCreate(2);
	Calls other;
	EXPECT_TRUE(SOCKTOOL_DaemonAddSocket(small, m_sock, Record, &m_calls));
	EXPECT_TRUE(SOCKTOOL_DaemonAddSocket(small, m_more[0], Record, &m_calls));
	EXPECT_FALSE(SOCKTOOL_DaemonAddSocket(small, m_more[1], Record, &m_calls)) << "capacity 2";
	// m_sock has an entry already, so even the full daemon accepts it. Callback and user pointer
	// are both replaced, which is why its later calls land in other and not in m_calls.
	EXPECT_TRUE(SOCKTOOL_DaemonAddSocket(small, m_sock, RecordElsewhere, &other)) << "an update";
	Peer peer;
	peer.SendTo(m_port, "ping");
	EXPECT_EQ(SOCK_DAEMON_READY, SOCKTOOL_DaemonRun(small, 2000));
	EXPECT_EQ((std::vector<std::string>{"other", Key(m_sock, 0)}), other.seen);
	EXPECT_TRUE(m_calls.seen.empty());
	SOCKTOOL_DaemonClean(small);
	// The first element is the mark from the read; past it come the read itself and then the mark
	// and action 4 from cleaning.
	EXPECT_EQ((std::vector<std::string>{Key(m_sock, 0), "other", Key(m_sock, 4)}),
		std::vector<std::string>(other.seen.begin() + 1, other.seen.end()));
	EXPECT_EQ(std::vector<std::string>{Key(m_more[0], 4)}, m_calls.seen);
}

TEST_F(SockDaemonTest, ReadableSocketsGetTheirCallbackAndIdlePassesTimeOut)
{
	for (SockHandle s : {m_sock, m_more[0], m_more[1]}) {
		ASSERT_TRUE(SOCKTOOL_DaemonAddSocket(m_daemon, s, Record, &m_calls));
	}
	EXPECT_EQ(SOCK_DAEMON_TIMEOUT, SOCKTOOL_DaemonRun(m_daemon, 20));
	Peer peer;
	// Sent against the order of addition, so the expected list shows that the daemon goes by its
	// own order and not by arrival.
	peer.SendTo(PortOf(m_more[1]), "x");
	peer.SendTo(m_port, "y");
	// Gives both datagrams time to arrive, so that a single pass finds both sockets readable.
	SYNC_Sleep(50);
	EXPECT_EQ(SOCK_DAEMON_READY, SOCKTOOL_DaemonRun(m_daemon, 2000));
	EXPECT_EQ((std::vector<std::string>{Key(m_sock, 0), Key(m_more[1], 0)}), m_calls.seen) << "in order of addition";
}

TEST_F(SockDaemonTest, RemovalWaitsOnePassAndKeepsTheOrder)
{
	for (SockHandle s : {m_sock, m_more[0], m_more[1]}) {
		ASSERT_TRUE(SOCKTOOL_DaemonAddSocket(m_daemon, s, Record, &m_calls));
	}
	EXPECT_FALSE(SOCKTOOL_DaemonDelSocket(m_daemon, 12345, 0));
	// Only flags the entry, with 0 for a removal that waits for no writing. Reading stops at once,
	// but the entry and its action 4 callback last until the end of the second pass.
	ASSERT_TRUE(SOCKTOOL_DaemonDelSocket(m_daemon, m_sock, 0));
	Peer peer;
	peer.SendTo(m_port, "no longer watched");
	SOCKTOOL_DaemonRun(m_daemon, 10);
	EXPECT_TRUE(m_calls.seen.empty()) << "still there after the first pass, but not read";
	SOCKTOOL_DaemonRun(m_daemon, 10);
	EXPECT_EQ(std::vector<std::string>{Key(m_sock, 4)}, m_calls.seen) << "gone at the end of the second";
	m_calls.seen.clear();

	// Taking out the first entry must leave the other two in their order, whichever datagram
	// arrives first.
	peer.SendTo(PortOf(m_more[1]), "x");
	peer.SendTo(PortOf(m_more[0]), "y");
	SYNC_Sleep(50);
	EXPECT_EQ(SOCK_DAEMON_READY, SOCKTOOL_DaemonRun(m_daemon, 2000));
	EXPECT_EQ((std::vector<std::string>{Key(m_more[0], 0), Key(m_more[1], 0)}), m_calls.seen);
	EXPECT_TRUE(SOCKTOOL_DaemonAddSocket(m_daemon, m_sock, Record, &m_calls)) << "its place is free";
}

TEST_F(SockDaemonTest, RemovalAfterWritingEndsWhenTheCallbackIsDone)
{
	ASSERT_TRUE(SOCKTOOL_DaemonAddSocket(m_daemon, m_sock, Record, &m_calls));
	ASSERT_TRUE(SOCKTOOL_DaemonAddSocket(m_daemon, m_more[0], Record, &m_calls));
	// The 1 asks for a removal that waits until writing is done: a true from the write callback
	// keeps the entry for another pass, and false ends it.
	ASSERT_TRUE(SOCKTOOL_DaemonDelSocket(m_daemon, m_sock, 1));
	m_calls.writeResult = true; // not done yet
	// A UDP socket with nothing queued is writable at once, so this pass does not use up its 2000
	// milliseconds.
	EXPECT_EQ(SOCK_DAEMON_READY, SOCKTOOL_DaemonRun(m_daemon, 2000));
	EXPECT_EQ(std::vector<std::string>{Key(m_sock, 1)}, m_calls.seen);
	m_calls.writeResult = false;
	EXPECT_EQ(SOCK_DAEMON_READY, SOCKTOOL_DaemonRun(m_daemon, 2000));
	EXPECT_EQ((std::vector<std::string>{Key(m_sock, 1), Key(m_sock, 1), Key(m_sock, 4)}), m_calls.seen)
		<< "removed in the same pass";
}

TEST_F(SockDaemonTest, ClosedSocketFailsThePassWithoutCallbacks)
{
	const SockHandle doomed = SK_CreateUDPSocketEx(kLoopback, FreePort());
	ASSERT_TRUE(SOCKTOOL_DaemonAddSocket(m_daemon, m_sock, Record, &m_calls));
	ASSERT_TRUE(SOCKTOOL_DaemonAddSocket(m_daemon, doomed, Record, &m_calls));
	Peer peer;
	peer.SendTo(m_port, "ready, but the wait fails");
	SYNC_Sleep(50);
	// The daemon still holds the entry of the closed socket. That one bad descriptor fails the
	// wait for all, so the ready m_sock gets no callback either.
	SK_CloseSocket(doomed);
	// A failed wait returns the same result as one that ran out, so a caller cannot tell them
	// apart by it.
	EXPECT_EQ(SOCK_DAEMON_TIMEOUT, SOCKTOOL_DaemonRun(m_daemon, 100));
	EXPECT_TRUE(m_calls.seen.empty());
	// The removal step still runs.
	ASSERT_TRUE(SOCKTOOL_DaemonDelSocket(m_daemon, doomed, 0));
	SOCKTOOL_DaemonRun(m_daemon, 10);
	SOCKTOOL_DaemonRun(m_daemon, 10);
	// The datagram for m_sock is still waiting, yet it brings no callback in these two passes.
	EXPECT_EQ(std::vector<std::string>{Key(doomed, 4)}, m_calls.seen);
}

TEST_F(SockDaemonTest, CleanCallsEveryEntryOnceAlsoThoseFlagged)
{
	for (SockHandle s : {m_sock, m_more[0], m_more[1]}) {
		ASSERT_TRUE(SOCKTOOL_DaemonAddSocket(m_daemon, s, Record, &m_calls));
	}
	ASSERT_TRUE(SOCKTOOL_DaemonDelSocket(m_daemon, m_more[0], 0));
	ASSERT_TRUE(SOCKTOOL_DaemonDelSocket(m_daemon, m_more[1], 1));
	SOCKTOOL_DaemonClean(m_daemon);
	// Keeps TearDown from cleaning the same daemon a second time.
	m_daemon = nullptr;
	// Cleaning does not wait for writing: the entry flagged with 1 gets its action 4 without a
	// write callback first.
	EXPECT_EQ((std::vector<std::string>{Key(m_sock, 4), Key(m_more[0], 4), Key(m_more[1], 4)}), m_calls.seen);
}

// Starts are counted, so two Inits take two Cleans and one more is refused. The first check holds
// only while every earlier test in the process has paired its calls.
TEST(SockToolStartTest, EachStartHasOneStop)
{
	testsupport::UsePrivateLogFolders();
	EXPECT_FALSE(SOCKTOOL_Clean()) << "never started";
	EXPECT_TRUE(SOCKTOOL_Init());
	EXPECT_TRUE(SOCKTOOL_Init());
	EXPECT_TRUE(SOCKTOOL_Clean());
	EXPECT_TRUE(SOCKTOOL_Clean());
	EXPECT_FALSE(SOCKTOOL_Clean());
}

} // namespace
