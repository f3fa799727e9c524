/*
 * Runs the client side of SOCKS5, SOCKS4, SOCKS4a and HTTP proxy negotiations against a
 * FakeProxyServer that follows a script of reads, pauses and replies. Each table row gives the
 * settings, the script, the expected outcome and the exact requests the server should have read. A
 * test starts a CProxySocket or CProxyRelay, then runs the event loop until the state machine
 * reaches PROXY_STATE_END, which stands for failure as well as success, so IsOk or IsReady has to
 * be asked afterwards. Other tests cover proxies that cannot be reached, peers that are refused,
 * the choice of machine by proxy type, and a relay destroyed halfway.
 */
#include "FakeProxyServer.h"
#include "ProxyTestSupport.h"

#include "common/KadAssert.h"
#include "common/KadEventLoop.h"
#include "common/KadEventQueue.h"
#include "sockets/HttpStateMachine.h"
#include "sockets/ProxyRelay.h"
#include "sockets/ProxySocket.h"
#include "sockets/Socks4StateMachine.h"
#include "sockets/Socks5StateMachine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace kadtest;
using namespace std::chrono_literals;

namespace {

// The greeting is the same with and without credentials: it offers methods 0 (no authentication)
// and 2 (user name and password), and the proxy's choice decides whether credentials follow.
const std::vector<byte> kMethodQuery = B({0x05, 0x02, 0x00, 0x02});
// UDP association for 127.0.0.1:5555, the datagram socket's own address.
const std::vector<byte> kUdpRequest = B({0x05, 0x03, 0x00, 0x01, 127, 0, 0, 1, 0x15, 0xB3});

// A SOCKS5 success reply with an IPv4 bound address, 10 bytes long. The port goes high byte first:
// 40000 is 0x9C40 and becomes 0x9C, 0x40.
std::vector<byte> Socks5Granted(int a, int b, int c, int d, uint16 port)
{
	return B({0x05, 0x00, 0x00, 0x01, a, b, c, d, port >> 8, port & 0xFF});
}

// Drains the process-wide event queue before and after each test, so that events left over from
// one negotiation cannot reach the next. The loop has to be run by the test for a machine to make
// progress.
class ProxyNegotiationTest : public ::testing::Test {
protected:
	void SetUp() override { CKadEventQueue::Drain(); }
	void TearDown() override { CKadEventQueue::Drain(); }

	bool RunToEnd(const CProxyStateMachine& machine)
	{
		// False after 4 seconds means that the machine is stuck. True says only that it finished,
		// not that it succeeded.
		return loop.RunUntil([&] { return machine.GetState() == PROXY_STATE_END; }, 4s);
	}

	// Gives a late write the chance to reach the server.
	static void Settle(const FakeProxyServer& server, size_t bytes)
	{
		const auto deadline = std::chrono::steady_clock::now() + 150ms;
		// Ends as soon as the server has read more than the given number of bytes. With 0, the
		// full 150 ms pass only if nothing has been read, which is what the cases without a
		// request need to show that nothing was sent.
		while (server.BytesRead() <= bytes && std::chrono::steady_clock::now() < deadline) {
			std::this_thread::sleep_for(5ms);
		}
	}

	CKadEventLoop loop;
};

// One scripted SOCKS5 negotiation for a UDP relay, with the expected outcome.
struct Socks5Case {
	const char* name;
	// An empty name also switches authentication off in the settings.
	std::string user;
	std::string password;
	std::vector<ProxyStep> script;
	bool ready;
	// Null in the rows that must fail, so it is read only when ready is set.
	const char* relayIP;
	uint16 relayPort;
	// One entry for each read step of the script that got its bytes, in order. A read step placed
	// to catch unwanted bytes adds no entry as long as none come.
	std::vector<std::vector<byte>> requests;
	// The code in the last reply the machine took in: the method chosen, the result of the login
	// or the result of the command. It is kept after a failure, as with 7 for the refused command.
	int lastReply;
};

} // namespace

TEST_F(ProxyNegotiationTest, Socks5UdpAssociation)
{
	// The login message: version 1, then each text after its length byte. With "user" and "secret"
	// it has 1 + 1 + 4 + 1 + 6 = 13 bytes.
	const std::vector<byte> auth = Concat(B({0x01, 4}), Concat(Text("user"), Concat(B({6}), Text("secret"))));
	// One more than a length byte can hold: 256 would be written as 0.
	const std::string longName(256, 'n');
	const Socks5Case cases[] = {
		{"no authentication", "", "",
			{ReadBytes(4), SendBytes(B({5, 0})), ReadBytes(10), SendBytes(Socks5Granted(10, 0, 0, 1, 40000))},
			true, "10.0.0.1", 40000, {kMethodQuery, kUdpRequest}, 0},
		{"user name and password", "user", "secret",
			{ReadBytes(4), SendBytes(B({5, 2})), ReadBytes(auth.size()), SendBytes(B({1, 0})), ReadBytes(10),
				SendBytes(Socks5Granted(127, 0, 0, 1, 40001))},
			true, "127.0.0.1", 40001, {kMethodQuery, auth, kUdpRequest}, 0},
		{"bound address as a name", "", "",
			{ReadBytes(4), SendBytes(B({5, 0})), ReadBytes(10),
				SendBytes(Concat(B({5, 0, 0, 3, 9}), Concat(Text("127.0.0.1"), B({0x9C, 0x42}))))},
			true, "127.0.0.1", 40002, {kMethodQuery, kUdpRequest}, 0},
		{"replies arrive late and in chunks", "", "",
			{ReadBytes(4), PauseMs(300), SendBytes(B({5})), PauseMs(100), SendBytes(B({0})), ReadBytes(10),
				PauseMs(200), SendBytes(B({5, 0, 0})), PauseMs(150), SendBytes(B({1, 10, 0, 0, 2, 0x9C, 0x40}))},
			true, "10.0.0.2", 40000, {kMethodQuery, kUdpRequest}, 0},
		{"no acceptable method", "", "",
			{ReadBytes(4), SendBytes(B({5, 0xFF}))}, false, nullptr, 0, {kMethodQuery}, 0xFF},
		{"a method never offered", "", "",
			{ReadBytes(4), SendBytes(B({5, 0x03}))}, false, nullptr, 0, {kMethodQuery}, 0x03},
		{"GSSAPI is not supported", "", "",
			{ReadBytes(4), SendBytes(B({5, 0x01}))}, false, nullptr, 0, {kMethodQuery}, 0x01},
		{"wrong version in the method reply", "", "",
			{ReadBytes(4), SendBytes(B({4, 0}))}, false, nullptr, 0, {kMethodQuery}, 0},
		{"credentials refused", "user", "secret",
			{ReadBytes(4), SendBytes(B({5, 2})), ReadBytes(auth.size()), SendBytes(B({1, 1}))},
			false, nullptr, 0, {kMethodQuery, auth}, 1},
		{"user name too long for its length byte", longName, "secret",
			{ReadBytes(4), SendBytes(B({5, 2})), ReadBytes(1)}, false, nullptr, 0, {kMethodQuery}, 2},
		{"password too long for its length byte", "user", longName,
			{ReadBytes(4), SendBytes(B({5, 2})), ReadBytes(1)}, false, nullptr, 0, {kMethodQuery}, 2},
		{"command refused", "", "",
			{ReadBytes(4), SendBytes(B({5, 0})), ReadBytes(10), SendBytes(B({5, 7, 0, 1, 0, 0, 0, 0, 0, 0}))},
			false, nullptr, 0, {kMethodQuery, kUdpRequest}, 7},
		{"IPv6 bound address", "", "",
			{ReadBytes(4), SendBytes(B({5, 0})), ReadBytes(10),
				SendBytes(Concat(B({5, 0, 0, 4}), std::vector<byte>(18, 1)))},
			false, nullptr, 0, {kMethodQuery, kUdpRequest}, 0},
		{"unknown address type", "", "",
			{ReadBytes(4), SendBytes(B({5, 0})), ReadBytes(10), SendBytes(B({5, 0, 0, 7, 1, 2, 3, 4, 5, 6}))},
			false, nullptr, 0, {kMethodQuery, kUdpRequest}, 0},
		{"bound address 0.0.0.0", "", "",
			{ReadBytes(4), SendBytes(B({5, 0})), ReadBytes(10), SendBytes(Socks5Granted(0, 0, 0, 0, 40000))},
			false, nullptr, 0, {kMethodQuery, kUdpRequest}, 0},
		{"connection closed before the reply", "", "",
			{ReadBytes(4), CloseConnection()}, false, nullptr, 0, {kMethodQuery}, 0},
		{"connection closed in the middle of the reply", "", "",
			{ReadBytes(4), SendBytes(B({5, 0})), ReadBytes(10), SendBytes(B({5, 0, 0, 1, 10})), CloseConnection()},
			false, nullptr, 0, {kMethodQuery, kUdpRequest}, 0},
	};
	for (const Socks5Case& c : cases) {
		SCOPED_TRACE(c.name);
		FakeProxyServer server(c.script);
		CProxySettings settings = ProxyAt(CProxySettings::TypeSocks5, server.Port());
		settings.m_authenticate = !c.user.empty();
		settings.m_user = wxString::FromUTF8(c.user.c_str());
		settings.m_password = wxString::FromUTF8(c.password.c_str());
		CProxyRelay relay(&settings);
		// The address of the datagram socket goes into the association request: 5555 is 0x15B3,
		// the last two bytes of kUdpRequest.
		relay.Start(Ipv4("127.0.0.1", 5555));
		CProxyStateMachine* machine = relay.GetControlSocket()->GetStateMachine();
		// A null machine has to end the test here, as it is dereferenced from the next line on.
		ASSERT_NE(machine, nullptr);
		EXPECT_EQ(machine->GetName(), wxString(wxT("Socks5-UDP")));

		ASSERT_TRUE(RunToEnd(*machine)) << "stuck in "
			<< wxString(CSocks5StateMachine::StateName(machine->GetState())).utf8_str();
		// For a SOCKS5 relay, ready and a successful machine must go together in both directions.
		EXPECT_EQ(relay.IsReady(), c.ready);
		EXPECT_EQ(machine->IsOk(), c.ready);
		EXPECT_EQ(machine->GetLastReply(), c.lastReply);
		if (c.ready) {
			EXPECT_EQ(relay.GetRelayAddress().IPAddress(), wxString::FromUTF8(c.relayIP));
			EXPECT_EQ(relay.GetRelayPort(), c.relayPort);
		}
		Settle(server, 0);
		// Compares the whole list, so a request sent after a refusal fails the case just as a
		// missing one does.
		EXPECT_EQ(server.Received(), c.requests);
	}
}

// Runs the three commands over a plain CProxySocket. The requests differ only in their command
// byte and carry the peer's address, with port 4662 as 0x12, 0x36.
TEST_F(ProxyNegotiationTest, Socks5CommandsNameThePeer)
{
	struct Case {
		int command;
		// The byte expected in the request, written out here so that the test does not lean on the
		// value of the PROXY_CMD constant.
		int code;
	} cases[] = {{PROXY_CMD_CONNECT, 1}, {PROXY_CMD_BIND, 2}, {PROXY_CMD_UDP, 3}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.command);
		FakeProxyServer server({ReadBytes(4), SendBytes(B({5, 0})), ReadBytes(10), SendBytes(Socks5Granted(10, 0, 0, 7, 80))});
		const CProxySettings settings = ProxyAt(CProxySettings::TypeSocks5, server.Port());
		CProxySocket socket(&settings, nullptr, c.command);
		socket.Start(Ipv4("10.1.2.3", 4662));
		const CProxyStateMachine& machine = *socket.GetStateMachine();
		ASSERT_TRUE(RunToEnd(machine));
		EXPECT_TRUE(machine.IsOk());
		// The bound address is reached through a pointer, so it is checked before it is used.
		ASSERT_NE(machine.GetProxyBoundAddress(), nullptr);
		EXPECT_EQ(machine.GetProxyBoundAddress()->IPAddress(), wxString(wxT("10.0.0.7")));
		EXPECT_EQ(machine.GetProxyBoundAddress()->Service(), 80);
		EXPECT_EQ(server.Received(),
			(std::vector<std::vector<byte>>{kMethodQuery, B({5, c.code, 0, 1, 10, 1, 2, 3, 0x12, 0x36})}));
	}
}

TEST_F(ProxyNegotiationTest, Socks5WaitsForASlowProxyWithoutGivingUp)
{
	// The full second before the last reply is what puts the waiting to the test.
	FakeProxyServer server({ReadBytes(4), SendBytes(B({5, 0})), ReadBytes(10), PauseMs(1000),
		SendBytes(Socks5Granted(10, 0, 0, 1, 40000))});
	const CProxySettings settings = ProxyAt(CProxySettings::TypeSocks5, server.Port());
	CProxyRelay relay(&settings);
	relay.Start(Ipv4("127.0.0.1", 5555));
	const CProxyStateMachine& machine = *relay.GetControlSocket()->GetStateMachine();

	// Looks in the middle of the wait: the association request is out, but the reply is still some
	// 700 ms away.
	loop.RunFor(300ms);
	EXPECT_EQ(server.Received(), (std::vector<std::vector<byte>>{kMethodQuery, kUdpRequest}));
	EXPECT_NE(machine.GetState(), PROXY_STATE_END);
	// While it waits the machine already counts as OK, so IsOk means success only once the end
	// state is reached.
	EXPECT_TRUE(machine.IsOk());
	EXPECT_FALSE(relay.IsReady());

	// The late reply must still complete the same negotiation, without a new start.
	EXPECT_TRUE(loop.RunUntil([&] { return relay.IsReady(); }, 3s));
	EXPECT_EQ(relay.GetRelayAddress().IPAddress(), wxString(wxT("10.0.0.1")));
}

TEST_F(ProxyNegotiationTest, UnreachableProxyEndsTheNegotiation)
{
	uint16 port;
	{
		// The server is created only to be given a port by the system. It is destroyed at the end
		// of the block, before the relay tries to connect.
		FakeProxyServer gone({}); // a port nobody listens on once it is gone
		port = gone.Port();
	}
	const CProxySettings settings = ProxyAt(CProxySettings::TypeSocks5, port);
	CProxyRelay relay(&settings);
	relay.Start(Ipv4("127.0.0.1", 5555));
	const CProxyStateMachine& machine = *relay.GetControlSocket()->GetStateMachine();
	ASSERT_TRUE(RunToEnd(machine));
	// A failed connection is marked as lost, apart from a refusal by a proxy that did answer.
	EXPECT_TRUE(machine.IsLost());
	EXPECT_FALSE(machine.IsOk());
	EXPECT_FALSE(relay.IsReady());
}

TEST_F(ProxyNegotiationTest, ProxyHostThatIsNoAddressIsNeverDialled)
{
	CProxySettings settings = ProxyAt(CProxySettings::TypeSocks5, 1080);
	settings.m_host = wxString();
	CProxyRelay relay(&settings);
	relay.Start(Ipv4("127.0.0.1", 5555));
	const CProxyStateMachine& machine = *relay.GetControlSocket()->GetStateMachine();
	// No fake server runs here, so the machine has to reach its end without a reply from anyone.
	ASSERT_TRUE(RunToEnd(machine));
	EXPECT_FALSE(machine.IsOk());
	EXPECT_FALSE(relay.IsReady());
}

// The requests carry a 4-byte IPv4 peer, so an IPv6 peer is turned away before any connection is
// made.
TEST_F(ProxyNegotiationTest, PeerThatIsNotIPv4IsRefused)
{
	FakeProxyServer server({ReadBytes(1)});
	const CProxySettings settings = ProxyAt(CProxySettings::TypeSocks5, server.Port());
	CProxySocket socket(&settings, nullptr);
	wxIPV6address peer;
	peer.Hostname(wxT("::1"));
	peer.Service(5555);

	// Has to exist before the call that asserts, and it also covers the second attempt through
	// socket.Start below.
	CKadAssertCapture asserts;
	// Calls the machine directly to see its return value and the assertion; the call through the
	// socket below shows the effect from outside.
	EXPECT_FALSE(socket.GetStateMachine()->Start(peer, &socket));
	EXPECT_TRUE(asserts.Saw(wxT("Assert failure")));

	socket.Start(peer);
	loop.RunFor(100ms);
	EXPECT_FALSE(server.Accepted());
	// A refused start leaves the machine in its first state rather than at the end, so waiting
	// with RunToEnd would time out here.
	EXPECT_EQ(socket.GetStateMachine()->GetState(), PROXY_STATE_START);
}

// The type picks the machine and the enabled flag decides whether there is one. SOCKS4 and SOCKS4a
// share a machine, while no type, the unknown type 7 and a switched-off proxy give none. Nothing
// is started, so port 1080 is not contacted.
TEST_F(ProxyNegotiationTest, MachinesFollowTheProxyType)
{
	struct Case {
		int type;
		bool enabled;
		const wxChar* name; // null: no negotiation
	} cases[] = {
		{CProxySettings::TypeSocks5, true, wxT("Socks5-UDP")},
		{CProxySettings::TypeSocks4, true, wxT("Socks4-UDP")},
		{CProxySettings::TypeSocks4a, true, wxT("Socks4-UDP")},
		{CProxySettings::TypeHttp, true, wxT("Http-UDP")},
		{CProxySettings::TypeNone, true, nullptr},
		{7, true, nullptr},
		{CProxySettings::TypeSocks5, false, nullptr},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.type);
		CProxySettings settings = ProxyAt(c.type, 1080);
		settings.m_enabled = c.enabled;
		CProxySocket socket(&settings, nullptr);
		// This follows the flag alone: an enabled proxy of an unknown type still counts as
		// enabled, although it has no machine.
		EXPECT_EQ(socket.IsProxyEnabled(), c.enabled);
		if (c.name == nullptr) {
			EXPECT_EQ(socket.GetStateMachine(), nullptr);
		} else {
			ASSERT_NE(socket.GetStateMachine(), nullptr);
			EXPECT_EQ(socket.GetStateMachine()->GetName(), wxString(c.name));
		}
	}
	// Null settings are allowed and mean the same as a proxy that is switched off.
	CProxySocket none(nullptr, nullptr);
	EXPECT_FALSE(none.IsProxyEnabled());
	EXPECT_EQ(none.GetStateMachine(), nullptr);
}

namespace {

// One scripted SOCKS4 or SOCKS4a negotiation. When ok is false, the bound address and port are not
// looked at.
struct ConnectCase {
	const char* name;
	int type;
	int command;
	std::string user;
	std::vector<ProxyStep> script;
	bool ok;
	const char* boundIP; // checked when ok
	uint16 boundPort;
	// Empty when the machine has to give up before it sends anything.
	std::vector<std::vector<byte>> requests;
};

// 10.1.2.3:4662, the peer the proxy is asked to reach.
const std::vector<byte> kPeerPortAndIp = B({0x12, 0x36, 10, 1, 2, 3});

std::vector<byte> Socks4Request(int code, const std::vector<byte>& portAndIp, const std::string& user,
	const std::string& host = std::string())
{
	std::vector<byte> r = Concat(B({4, code}), portAndIp);
	r = Concat(r, Concat(Text(user), B({0})));
	if (!host.empty()) {
		r = Concat(r, Concat(Text(host), B({0})));
	}
	return r;
}

// One byte at a time, each after a pause: every byte is an input event.
std::vector<ProxyStep> Trickle(const std::string& text, int ms)
{
	// Two steps for each character, so a text of 37 characters at 25 ms takes about 925 ms to
	// arrive.
	std::vector<ProxyStep> steps;
	for (char c : text) {
		steps.push_back(PauseMs(ms));
		steps.push_back(SendText(std::string(1, c)));
	}
	return steps;
}

// The same joining as for byte vectors, but for script steps, so a row can put a fixed start
// before a trickled reply.
std::vector<ProxyStep> Concat(std::vector<ProxyStep> a, const std::vector<ProxyStep>& b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

} // namespace

TEST_F(ProxyNegotiationTest, Socks4Negotiation)
{
	const std::vector<byte> connect = Socks4Request(1, kPeerPortAndIp, "bob");
	const std::vector<byte> connect4a = Socks4Request(1, B({0x12, 0x36, 0, 0, 0, 1}), "bob", "10.1.2.3");
	const ConnectCase cases[] = {
		{"granted", CProxySettings::TypeSocks4, PROXY_CMD_CONNECT, "bob",
			{ReadBytes(connect.size()), SendBytes(B({0, 0x5A, 0x12, 0x34, 10, 0, 0, 5}))},
			true, "10.0.0.5", 0x1234, {connect}},
		{"bind", CProxySettings::TypeSocks4, PROXY_CMD_BIND, "bob",
			{ReadBytes(connect.size()), SendBytes(B({0, 0x5A, 0x12, 0x34, 10, 0, 0, 5}))},
			true, "10.0.0.5", 0x1234, {Socks4Request(2, kPeerPortAndIp, "bob")}},
		{"SOCKS4a names the peer", CProxySettings::TypeSocks4a, PROXY_CMD_CONNECT, "bob",
			{ReadBytes(connect4a.size()), SendBytes(B({0, 0x5A, 0x00, 0x50, 10, 0, 0, 6}))},
			true, "10.0.0.6", 80, {connect4a}},
		{"reply late and in chunks", CProxySettings::TypeSocks4, PROXY_CMD_CONNECT, "bob",
			{ReadBytes(connect.size()), PauseMs(250), SendBytes(B({0, 0x5A, 0x12})), PauseMs(150),
				SendBytes(B({0x34, 10, 0, 0, 5}))},
			true, "10.0.0.5", 0x1234, {connect}},
		{"rejected", CProxySettings::TypeSocks4, PROXY_CMD_CONNECT, "bob",
			{ReadBytes(connect.size()), SendBytes(B({0, 0x5B, 0, 0, 0, 0, 0, 0}))}, false, nullptr, 0, {connect}},
		{"granted with bound address 0.0.0.0", CProxySettings::TypeSocks4, PROXY_CMD_CONNECT, "bob",
			{ReadBytes(connect.size()), SendBytes(B({0, 0x5A, 0x12, 0x34, 0, 0, 0, 0}))},
			false, nullptr, 0, {connect}},
		{"wrong reply version", CProxySettings::TypeSocks4, PROXY_CMD_CONNECT, "bob",
			{ReadBytes(connect.size()), SendBytes(B({4, 0x5A, 0x12, 0x34, 10, 0, 0, 5}))},
			false, nullptr, 0, {connect}},
		{"no UDP association", CProxySettings::TypeSocks4, PROXY_CMD_UDP, "bob", {ReadBytes(1)}, false, nullptr, 0, {}},
		{"user name too long", CProxySettings::TypeSocks4, PROXY_CMD_CONNECT, std::string(256, 'u'),
			{ReadBytes(1)}, false, nullptr, 0, {}},
	};
	for (const ConnectCase& c : cases) {
		SCOPED_TRACE(c.name);
		FakeProxyServer server(c.script);
		CProxySettings settings = ProxyAt(c.type, server.Port());
		// Only the user name is set, as a SOCKS4 request has no place for a password.
		settings.m_user = wxString::FromUTF8(c.user.c_str());
		CProxySocket socket(&settings, nullptr, c.command);
		socket.Start(Ipv4("10.1.2.3", 4662));
		const CProxyStateMachine& machine = *socket.GetStateMachine();
		ASSERT_TRUE(RunToEnd(machine)) << "stuck in "
			<< wxString(CSocks4StateMachine::StateName(machine.GetState())).utf8_str();
		EXPECT_EQ(machine.IsOk(), c.ok);
		if (c.ok) {
			// Ends the test if a granted negotiation left no bound address, before the pointer is
			// used.
			ASSERT_NE(machine.GetProxyBoundAddress(), nullptr);
			EXPECT_EQ(machine.GetProxyBoundAddress()->IPAddress(), wxString::FromUTF8(c.boundIP));
			EXPECT_EQ(machine.GetProxyBoundAddress()->Service(), c.boundPort);
		}
		Settle(server, 0);
		EXPECT_EQ(server.Received(), c.requests);
		// Received lists completed reads, so the byte count is checked as well to show that not a
		// single byte went out.
		if (c.requests.empty()) {
			EXPECT_EQ(server.BytesRead(), 0u);
		}
	}
}

TEST_F(ProxyNegotiationTest, HttpNegotiation)
{
	// The peer appears in the request line and again as Host; the blank line ends the headers and
	// is what the server's ReadHeaders step waits for.
	const std::string plain = "CONNECT 10.1.2.3:4662 HTTP/1.1\r\nHost: 10.1.2.3:4662\r\n\r\n";
	// The credentials are sent twice, under Authorization and Proxy-Authorization.
	const std::string authorised = "CONNECT 10.1.2.3:4662 HTTP/1.1\r\nHost: 10.1.2.3:4662\r\n"
		"Authorization: Basic dXNlcjpwYXNz\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n";
	// Credentials whose Base64 runs past one armoured line: no line break.
	const std::string longCredentials =
		"dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1OnBwcHBwcHBwcHBwcHBwcHBwcHBw";
	// 60 characters, a colon and 20 more make 81 bytes, which is 108 Base64 characters. Encoders
	// that wrap long output would put a line break inside the header and spoil the request.
	const std::string longAuthorised = "CONNECT 10.1.2.3:4662 HTTP/1.1\r\nHost: 10.1.2.3:4662\r\n"
		"Authorization: Basic " + longCredentials + "\r\nProxy-Authorization: Basic " + longCredentials + "\r\n\r\n";
	const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
	// Only CONNECT over HTTP is supported, so the UDP and BIND rows must end with nothing sent. A
	// reply in three pieces spread over 500 ms is accepted, but the one that comes byte by byte is
	// given up; its text also lacks the closing blank line. In the last row a name of 2000
	// characters grows to over 2600 in Base64 and appears twice, too much for the request buffer.
	struct Case {
		const char* name;
		int command;
		std::string user;
		std::string password;
		std::vector<ProxyStep> script;
		bool ok;
		std::vector<std::vector<byte>> requests;
	} cases[] = {
		{"established", PROXY_CMD_CONNECT, "", "", {ReadHeaders(), SendText(established)}, true, {Text(plain)}},
		{"with credentials", PROXY_CMD_CONNECT, "user", "pass", {ReadHeaders(), SendText(established)}, true,
			{Text(authorised)}},
		{"long credentials stay on one line", PROXY_CMD_CONNECT, std::string(60, 'u'), std::string(20, 'p'),
			{ReadHeaders(), SendText(established)}, true, {Text(longAuthorised)}},
		{"blanks before the status code", PROXY_CMD_CONNECT, "", "",
			{ReadHeaders(), SendText("HTTP/1.0    200 OK\r\nVia: test\r\n\r\n")}, true, {Text(plain)}},
		{"reply late and in chunks", PROXY_CMD_CONNECT, "", "",
			{ReadHeaders(), PauseMs(250), SendText("HTTP/1.1 2"), PauseMs(150), SendText("00 OK\r\n"),
				PauseMs(100), SendText("\r\n")},
			true, {Text(plain)}},
		{"authentication required", PROXY_CMD_CONNECT, "", "",
			{ReadHeaders(), SendText("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n")}, false, {Text(plain)}},
		{"not an HTTP reply", PROXY_CMD_CONNECT, "", "",
			{ReadHeaders(), SendText("SOCKS 200 OK\r\n\r\n")}, false, {Text(plain)}},
		{"status line cut short", PROXY_CMD_CONNECT, "", "",
			{ReadHeaders(), SendText("HTTP/1.1\r\n\r\n")}, false, {Text(plain)}},
		{"no UDP association", PROXY_CMD_UDP, "", "", {ReadBytes(1)}, false, {}},
		{"no bind", PROXY_CMD_BIND, "", "", {ReadBytes(1)}, false, {}},
		{"a reply that only trickles in is given up", PROXY_CMD_CONNECT, "", "",
			Concat(std::vector<ProxyStep>{ReadHeaders()}, Trickle("HTTP/1.1 200 Connection established\r\n", 25)),
			false, {Text(plain)}},
		{"request larger than the buffer", PROXY_CMD_CONNECT, std::string(2000, 'u'), "pass", {ReadBytes(1)},
			false, {}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		FakeProxyServer server(c.script);
		CProxySettings settings = ProxyAt(CProxySettings::TypeHttp, server.Port());
		// Without a user name the request must go out with no credential headers at all.
		settings.m_authenticate = !c.user.empty();
		settings.m_user = wxString::FromUTF8(c.user.c_str());
		settings.m_password = wxString::FromUTF8(c.password.c_str());
		CProxySocket socket(&settings, nullptr, c.command);
		socket.Start(Ipv4("10.1.2.3", 4662));
		const CProxyStateMachine& machine = *socket.GetStateMachine();
		ASSERT_TRUE(RunToEnd(machine)) << "stuck in "
			<< wxString(CHttpStateMachine::StateName(machine.GetState())).utf8_str();
		EXPECT_EQ(machine.IsOk(), c.ok);
		Settle(server, 0);
		const std::vector<std::vector<byte>> received = server.Received();
		// Stops the test on a different count, because the loop below indexes both lists together.
		ASSERT_EQ(received.size(), c.requests.size());
		for (size_t i = 0; i < received.size(); ++i) {
			// Compared as text so that a failure prints readable headers instead of byte values.
			EXPECT_EQ(AsText(received[i]), AsText(c.requests[i]));
		}
		if (c.requests.empty()) {
			EXPECT_EQ(server.BytesRead(), 0u);
		}
	}
}

// SOCKS4 and HTTP do have machines, but these cannot set up a UDP relay. The relay must not even
// connect, so the server sees no connection, let alone a request.
TEST_F(ProxyNegotiationTest, OtherProxyTypesNeverMakeTheRelayReady)
{
	for (int type : {int(CProxySettings::TypeSocks4), int(CProxySettings::TypeSocks4a), int(CProxySettings::TypeHttp)}) {
		SCOPED_TRACE(type);
		FakeProxyServer server({ReadBytes(1)});
		const CProxySettings settings = ProxyAt(type, server.Port());
		CProxyRelay relay(&settings);
		relay.Start(Ipv4("127.0.0.1", 5555));
		// Time for a connection that should not happen; without it the checks would pass before
		// one could be accepted.
		loop.RunFor(100ms);
		EXPECT_FALSE(server.Accepted());
		EXPECT_FALSE(relay.IsReady());
	}
}

// Destroys a relay while an event for its control socket may still be queued. If that event were
// delivered later, it would call into a machine that no longer exists.
TEST_F(ProxyNegotiationTest, DestroyingTheRelayMidNegotiationDropsItsEvents)
{
	FakeProxyServer server({ReadBytes(4), SendBytes(B({5, 0})), ReadBytes(10), SendBytes(Socks5Granted(10, 0, 0, 1, 40000))});
	const CProxySettings settings = ProxyAt(CProxySettings::TypeSocks5, server.Port());
	{
		CProxyRelay relay(&settings);
		relay.Start(Ipv4("127.0.0.1", 5555));
		// The reference belongs to the relay, so it is confined to this block and not used once
		// the relay is gone.
		const CProxyStateMachine& machine = *relay.GetControlSocket()->GetStateMachine();
		ASSERT_TRUE(loop.RunUntil([&] { return machine.GetState() >= 2; }, 3s));
		// Sleeps without running the loop: the reply can arrive, but no event is handled before
		// the relay is destroyed at the end of the block.
		std::this_thread::sleep_for(50ms); // the method reply is on its way
	}
	loop.RunFor(100ms); // nothing may reach the destroyed machine
	// The queue must be empty too, so no event for the old machine is left waiting for a later run
	// of the loop.
	EXPECT_TRUE(CKadEventQueue::IsEmpty());
}
