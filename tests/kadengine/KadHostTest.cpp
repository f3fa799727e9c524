// The engine host and its facade on loopback: a real client UDP socket on
// 127.0.0.1, a peer socket of the test that sends real Kad datagrams, a
// fresh data folder and the Kad events drained on the test thread.

#include "KadLibrary.h"
#include "KadMain.h"

#include "common/KadAssert.h"
#include "common/KadEventLoop.h"
#include "common/KadEventQueue.h"
#include "common/KadPlainText.h"
#include "common/TimerEvent.h"
#include "files/KadMemFile.h"
#include "kademlia/KadPreferences.h"
#include "kademlia/Kademlia.h"
#include "kademlia/Preferences.h"
#include "kademlia/SearchList.h"
#include "net/Opcodes.h"
#include "platform/Clock.h"
#include "sockets/ClientUDPSocket.h"
#include "sockets/KadUDPSocket.h"
#include "sockets/Packet.h"
#include "tags/Tag.h"
#include "tags/TagPtrList.h"
#include "utils/IPFilter.h"
#include "utils/UInt128.h"

#include "LoopbackUdpSocket.h"

#include <gtest/gtest.h>

#include <wx/socket.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Kademlia::CKademlia;
using Kademlia::CUInt128;

namespace {

// Upper limit for each wait made through RunUntil. A wait that runs out returns false, which the
// tests assert on.
const std::chrono::seconds kWait(20);

typedef LoopbackUdpSocket PeerSocket;

// A Kad 2 hello request: protocol, opcode, sender ID, TCP port, version 8,
// no tags.
std::vector<uint8_t> HelloRequest()
{
	// The payload comes to 20 bytes: 16 for the ID, 2 for the port, 1 for the version and 1 for a
	// tag count of zero. With the two header bytes the datagram is 22 bytes long.
	CKadMemFile payload(64);
	payload.WriteUInt128(CUInt128(0x5A5A5A5Au));
	payload.WriteUInt16(4662);
	payload.WriteUInt8(8);
	payload.WriteUInt8(0);
	std::vector<uint8_t> datagram;
	datagram.reserve(2 + payload.GetLength());
	datagram.push_back(KAD_PROTOCOL);
	datagram.push_back(Kademlia::KADEMLIA2_HELLO_REQUEST);
	datagram.insert(datagram.end(), payload.GetBuffer(), payload.GetBuffer() + payload.GetLength());
	return datagram;
}

// One result as the callback saw it. The strings are copied into the record, so a test can read
// them long after the callback has returned.
struct Delivered {
	uint32_t searchId;
	std::u16string name;
	std::u16string link;
	std::u16string hash;
	uint32_t sources;
	uint64_t size;
};

// The callbacks are plain C functions with no context argument, so what they record has to live in
// globals. SetUp empties all three lists, which keeps one test's records out of the next.
std::vector<Delivered> g_delivered;

extern "C" void RecordResult(uint32_t searchId, const _SEARCHRESULT& result)
{
	g_delivered.push_back({searchId, result.name, result.ed2kLink, result.hashHex, result.sourceCount, result.fileSize});
}

struct Removed {
	uint32_t searchId;
	std::u16string hash;
	uint64_t size;
	// Results delivered before it was told.
	size_t deliveredBefore;
};

std::vector<Removed> g_removed;

extern "C" void RecordRemoved(uint32_t searchId, const char16_t* hashHex, uint64_t fileSize)
{
	// The size of g_delivered at this moment fixes the order of removals and results. If a removal
	// is told just before the fifth result, it stores 4, which is g_delivered.size() - 1 once that
	// result is in.
	g_removed.push_back({searchId, hashHex, fileSize, g_delivered.size()});
}

std::vector<uint32_t> g_ended;

extern "C" void RecordEnd(uint32_t searchId)
{
	g_ended.push_back(searchId);
}

// Seconds and milliseconds move together, as they do on the real clocks.
void Advance(platform::ScopedFakeClocks& clocks, uint64_t seconds)
{
	clocks.AdvanceSeconds(seconds);
	clocks.AdvanceMs(seconds * 1000);
}

// Public: the tables of cases reach the fixture from lambdas.
class KadHostTest : public ::testing::Test {
public:
	// Only the folder, the records and the options are prepared here. The library is not started,
	// so a test can still change options such as udpPort or bindAddress before it calls
	// StartLibrary.
	void SetUp() override
	{
		// mkdtemp writes the final name over the six X characters, so this must be a writable
		// array and not a pointer to a literal.
		char folder[] = "/tmp/kadhost-XXXXXX";
		ASSERT_NE(mkdtemp(folder), nullptr);
		m_folder = folder;
		g_delivered.clear();
		g_removed.clear();
		g_ended.clear();
		options.dataDir = m_folder;
		options.debugLog = m_folder + "/debug.log";
		options.bindAddress = "127.0.0.1";
		// The flag is read anew on each call, so a test can take the network down or up after the
		// library has started.
		options.networkAlive = [this] { return networkUp.load(); };
		options.startupProblem = [this](const std::string& text) { problems.push_back(text); };
	}

	void TearDown() override
	{
		// The order matters: destroying a library that still runs a node writes files into the
		// folder, so the folder goes last. The loop outlives the library that was started on it.
		library.reset();
		loop.reset();
		std::filesystem::remove_all(m_folder);
	}

	void StartLibrary()
	{
		// reset builds the new object before it destroys the old one. A test that starts several
		// libraries therefore resets library and loop itself between them, so that two never exist
		// at once.
		loop.reset(new CKadEventLoop);
		library.reset(new KadLibrary(options));
		library->Init(&RecordResult);
		library->SetSearchEndedCallback(&RecordEnd);
		library->SetSearchResultRemovedCallback(&RecordRemoved);
	}

	std::string DebugLog() const
	{
		// A log that does not exist yet reads as an empty string, so a search in it simply finds
		// nothing.
		std::ifstream in(options.debugLog, std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	// Valid only between Init and Close: library->Host() is null after Close, and this
	// dereferences it without a check.
	KadMain& Host() { return *library->Host(); }

	bool RunUntil(const std::function<bool()>& done) { return loop->RunUntil(done, kWait); }

	bool WaitForNode()
	{
		// The node starts when the filter's load result is delivered through the queue, so it can
		// never come up unless the loop runs.
		return RunUntil([] { return CKademlia::IsRunning(); });
	}

	// A hello from the peer socket until the host counts as connected.
	bool MakeContact()
	{
		// A single datagram is sent, and Connect is then polled until the host has taken it in.
		// The host's socket must be bound and the node running first, so callers go through
		// WaitForNode. After a contact loss, another call makes contact again.
		peer.SendTo(Host().GetBoundPort(), HelloRequest());
		return RunUntil([this] { return library->Connect(); });
	}

	// A fresh library in contact with the peer and a search started quiet
	// seconds after the contact: its id, or -1.
	int SearchAfterContact(platform::ScopedFakeClocks& clocks, uint64_t quiet)
	{
		// Needed because tests call this once per case in a loop, while SetUp runs only once per
		// test.
		g_ended.clear();
		StartLibrary();
		if (!WaitForNode() || !MakeContact()) {
			ADD_FAILURE() << "no node in contact";
			return -1;
		}
		if (quiet > 0) {
			// The quiet time passes in one jump with one heartbeat after it. It has to stay below
			// the 1200 seconds at which the contact counts as lost: with 1195 the host is still
			// connected and the search is accepted.
			Advance(clocks, quiet);
			Heartbeat();
		}
		return library->Search("keyword", nullptr);
	}

	// Delivers a heartbeat now, on the test thread.
	void Heartbeat()
	{
		// Events that the heartbeat itself queues, such as the end of a search, can still be
		// pending after this drain. Tests that want them delivered drain once more, as LiveSeconds
		// does; others use the gap to act between the queueing and the delivery.
		CKadEventQueue::Post(library->Host(), CTimerEvent(KadMain::HEARTBEAT_TIMER_ID));
		CKadEventQueue::Drain();
	}

	std::string PathOf(const std::string& name) const { return m_folder + "/" + name; }
	bool Exists(const std::string& name) const { return std::filesystem::exists(PathOf(name)); }
	void Remove(const std::string& name) const { std::filesystem::remove(PathOf(name)); }

	KadHostOptions options;
	std::atomic<bool> networkUp{true};
	// Texts passed to the startupProblem callback, in order of arrival. An empty list means that
	// nothing was reported to the user.
	std::vector<std::string> problems;
	std::unique_ptr<CKadEventLoop> loop;
	// Declared after loop and so destroyed before it, the same order that TearDown uses.
	std::unique_ptr<KadLibrary> library;
	PeerSocket peer;
	std::string m_folder;
};

TEST_F(KadHostTest, NodeStartsOnceTheFilterHasLoadedAndConnectsOnAPeerDatagram)
{
	StartLibrary();
	// The socket is bound during Init, before any event is delivered; only the node has to wait
	// for the filter.
	ASSERT_TRUE(Host().IsSocketBound());
	EXPECT_EQ(Host().GetBoundPort(), thePrefs::GetUDPPort());
	// Nothing has been drained: the filter's load result cannot be in yet.
	EXPECT_FALSE(Host().GetIPFilter()->IsReady());
	EXPECT_FALSE(CKademlia::IsRunning());
	EXPECT_FALSE(library->Connect());
	EXPECT_EQ(library->Search("keyword", nullptr), -1);

	ASSERT_TRUE(RunUntil([this] { return Host().GetIPFilter()->IsReady(); }));
	EXPECT_TRUE(CKademlia::IsRunning());
	// A running node is not enough: without a datagram from a peer the host does not count as
	// connected, and searches are still refused with -1.
	EXPECT_FALSE(library->Connect());
	EXPECT_EQ(library->Search("keyword", nullptr), -1);

	ASSERT_TRUE(MakeContact());
	const int id = library->Search("keyword", nullptr);
	EXPECT_GE(id, 0);
	library->Stop(id);
	EXPECT_TRUE(problems.empty());
}


// The client data the host's socket gives its events.
void* OwnerOf(const CClientUDPSocket* socket)
{
	// The conversion goes through the base class first. A pointer to a derived object and one to
	// its base may differ in address, and once it is a void pointer nothing can correct that, so
	// the event would not match the socket.
	return static_cast<void*>(const_cast<CKadUDPSocket*>(static_cast<const CKadUDPSocket*>(socket)));
}

// The tests delete these files and look for them later, so a file that exists again proves a write
// since the deletion.
const char* const kNodeFiles[] = {"preferencesKad.dat", "key_index.dat", "src_index.dat", "load_index.dat"};

TEST_F(KadHostTest, ContactLossStopsOnceWritingTheFilesAndStartsAFreshNode)
{
	platform::ScopedFakeClocks clocks(50000000, 50000);
	StartLibrary();
	ASSERT_TRUE(WaitForNode());
	// The ID and the port are kept to show that the restart gives a fresh node with the old
	// identity on the old port, not a new one.
	const CUInt128 kadID = CKademlia::GetPreferences()->GetKadID();
	const uint16_t port = Host().GetBoundPort();
	ASSERT_TRUE(MakeContact());
	for (const char* name : kNodeFiles) {
		Remove(name);
	}

	// One second short of the limit: at 1199 seconds after the hello the host is still connected
	// and has written nothing. The next single second brings it to 1200, and the same heartbeat
	// then stops the node and starts another.
	Advance(clocks, 1199);
	Heartbeat();
	EXPECT_TRUE(library->Connect());
	for (const char* name : kNodeFiles) {
		EXPECT_FALSE(Exists(name)) << name << " written before the contact was lost";
	}

	Advance(clocks, 1);
	Heartbeat();
	for (const char* name : kNodeFiles) {
		EXPECT_TRUE(Exists(name)) << name << " not written by the stop";
	}
	ASSERT_TRUE(CKademlia::IsRunning());
	// Zero marks a node that has heard from nobody yet, which is why Connect and Search refuse
	// again although the node runs.
	EXPECT_EQ(CKademlia::GetPreferences()->GetLastContact(), 0);
	EXPECT_EQ(CKademlia::GetPreferences()->GetKadID(), kadID);
	EXPECT_TRUE(Host().IsSocketBound());
	EXPECT_EQ(Host().GetBoundPort(), port);
	EXPECT_FALSE(library->Connect());
	EXPECT_EQ(library->Search("keyword", nullptr), -1);

	// The network stays quiet: no second stop, no second write.
	for (const char* name : kNodeFiles) {
		Remove(name);
	}
	// Four more periods of full length pass. The fresh node never had a contact that it could
	// lose, so none of these heartbeats may stop it again; a second stop would bring the deleted
	// files back.
	for (int i = 0; i < 4; ++i) {
		Advance(clocks, 1200);
		Heartbeat();
	}
	for (const char* name : kNodeFiles) {
		EXPECT_FALSE(Exists(name)) << name << " written again while the network stayed down";
	}
	EXPECT_TRUE(CKademlia::IsRunning());

	ASSERT_TRUE(MakeContact());
	EXPECT_GE(library->Search("keyword", nullptr), 0);
	EXPECT_TRUE(problems.empty());
}

TEST_F(KadHostTest, PortClashesFoundWhenTheSocketIsRecreatedReachTheReceiverInOrder)
{
	platform::ScopedFakeClocks clocks(50000000, 50000);
	StartLibrary();
	ASSERT_TRUE(WaitForNode());
	ASSERT_TRUE(MakeContact());
	// Both clashes are only stored here, while the old socket stays bound. They come to light when
	// the contact loss at 1200 seconds makes the host set up its network again.
	thePrefs::SetECPort(thePrefs::GetPort());
	// The sum is an int, so the cast wraps it as a port number would: a TCP port of 65534 gives 1
	// and not 65537. The comparisons below cast in the same way.
	thePrefs::SetUDPPort(uint16_t(thePrefs::GetPort() + 3));

	Advance(clocks, 1200);
	Heartbeat();
	ASSERT_EQ(problems.size(), 1u);
	const std::string& text = problems[0];
	// With a start position of 0, rfind can match only at the very beginning, so this tests for a
	// prefix.
	EXPECT_EQ(text.rfind("ReinitializeNetwork 失败.\r\n", 0), 0u) << text;
	const size_t ec = text.find("the main TCP port and the External Connections port.\n");
	const size_t udp = text.find("the value of the main TCP port plus 3.\n");
	const size_t line = text.find("*** Client UDP socket (extended ");
	ASSERT_NE(ec, std::string::npos) << text;
	ASSERT_NE(udp, std::string::npos) << text;
	ASSERT_NE(line, std::string::npos) << text;
	// All three parts arrive in a single text, and their offsets give the order: first the EC
	// clash, then the UDP clash, then the line about the socket.
	EXPECT_LT(ec, udp);
	EXPECT_LT(udp, line);
	EXPECT_NE(thePrefs::GetECPort(), thePrefs::GetPort());
	EXPECT_NE(thePrefs::GetUDPPort(), uint16_t(thePrefs::GetPort() + 3));
	EXPECT_TRUE(Host().IsSocketBound());
	EXPECT_EQ(Host().GetBoundPort(), thePrefs::GetUDPPort());
	EXPECT_TRUE(CKademlia::IsRunning());
}

TEST_F(KadHostTest, ReinitializeNetworkRepairsEachClashAndReportsItBeforeTheSocketLine)
{
	// All cases run on one host. Each call repairs the ports it complains about, so the next case
	// starts without a clash and sets up only its own.
	const struct {
		const char* name;
		bool ecClash;
		bool udpClash;
	} cases[] = {
		{"no clash", false, false},
		{"EC port = TCP port", true, false},
		{"UDP port = TCP port + 3", false, true},
		{"both", true, true},
	};
	const wxString ecText = wxT("You cannot use the same port\nfor the main TCP port and the External Connections port.\n");
	const wxString udpText = wxT("This port has been reserved for the Server-UDP port.");
	StartLibrary();
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		if (c.ecClash) {
			thePrefs::SetECPort(thePrefs::GetPort());
		}
		if (c.udpClash) {
			thePrefs::SetUDPPort(uint16_t(thePrefs::GetPort() + 3));
		}
		wxString message;
		// The result is true only if no clash was found. False does not mean failure to bind: the
		// checks below expect a bound socket in all four cases.
		EXPECT_EQ(Host().ReinitializeNetwork(message), !c.ecClash && !c.udpClash);
		const int ec = message.Find(ecText);
		const int udp = message.Find(udpText);
		const int line = message.Find(wxT("*** Client UDP socket (extended "));
		EXPECT_EQ(ec != wxNOT_FOUND, c.ecClash) << message;
		EXPECT_EQ(udp != wxNOT_FOUND, c.udpClash) << message;
		ASSERT_NE(line, wxNOT_FOUND) << message;
		// A text that is absent has the index wxNOT_FOUND, which is -1 and so less than any index
		// of the socket line. The comparison therefore holds for the cases without a clash too.
		EXPECT_LT(ec, line);
		EXPECT_LT(udp, line);
		if (c.ecClash && c.udpClash) {
			EXPECT_LT(ec, udp);
		}
		EXPECT_NE(thePrefs::GetECPort(), thePrefs::GetPort());
		EXPECT_GE(thePrefs::GetECPort(), 1024);
		EXPECT_NE(thePrefs::GetUDPPort(), uint16_t(thePrefs::GetPort() + 3));
		EXPECT_GE(thePrefs::GetUDPPort(), 1024);
		EXPECT_TRUE(Host().IsSocketBound());
		EXPECT_EQ(Host().GetBoundPort(), thePrefs::GetUDPPort());
		// The message has to name the port after the repair, so the user reads the number that is
		// really in use.
		EXPECT_TRUE(message.EndsWith(wxString::Format(wxT("127.0.0.1:%u\n"), unsigned(thePrefs::GetUDPPort()))))
			<< message;
	}
}

// A drawn port another process took since it was drawn is no problem of
// the user's: it leaves a line in the debug log only.
TEST_F(KadHostTest, APortHeldElsewhereIsReplacedByAFreeOneThatIsStoredAndAdvertised)
{
	StartLibrary();
	// Holds its port until the end of the test, so the host's first attempt to bind that number
	// must fail.
	PeerSocket holder;
	ASSERT_TRUE(holder.IsBound());
	thePrefs::SetUDPPort(holder.Port());

	wxString message;
	EXPECT_TRUE(Host().ReinitializeNetwork(message));
	EXPECT_EQ(message.Find(wxT("Could not bind")), wxNOT_FOUND) << message;
	const std::string failure = "Could not bind the client UDP socket to 127.0.0.1:" + std::to_string(holder.Port());
	EXPECT_NE(DebugLog().find(failure), std::string::npos) << DebugLog();
	ASSERT_TRUE(Host().IsSocketBound());
	EXPECT_NE(Host().GetBoundPort(), holder.Port());
	// The replacement is also written back to the preferences; otherwise they would still name the
	// port that could not be had.
	EXPECT_EQ(Host().GetBoundPort(), thePrefs::GetUDPPort());
	EXPECT_TRUE(message.EndsWith(wxString::Format(wxT("127.0.0.1:%u\n"), unsigned(Host().GetBoundPort()))));
}

TEST_F(KadHostTest, AFixedPortIsBoundAsGiven)
{
	uint16_t port;
	{
		// The probe only finds a free number. The inner scope ends it before the library starts,
		// so that the host itself can bind that port.
		PeerSocket probe;
		port = probe.Port();
	}
	options.udpPort = port;
	StartLibrary();
	ASSERT_TRUE(Host().IsSocketBound());
	EXPECT_EQ(Host().GetBoundPort(), port);
	EXPECT_EQ(thePrefs::GetUDPPort(), port);
	EXPECT_TRUE(problems.empty());
}

TEST_F(KadHostTest, AFixedPortHeldElsewhereIsReportedOnceAndLeftUnbound)
{
	PeerSocket holder;
	ASSERT_TRUE(holder.IsBound());
	options.udpPort = holder.Port();
	StartLibrary();
	// A port given in the options is not replaced by another one. The host stays without a socket
	// and reports port 0.
	EXPECT_FALSE(Host().IsSocketBound());
	EXPECT_EQ(Host().GetBoundPort(), 0);
	ASSERT_EQ(problems.size(), 1u);
	const std::string failure = "Could not bind the client UDP socket to 127.0.0.1:" + std::to_string(holder.Port());
	// The failure must be there once only: the second search starts one character after the first
	// match and has to find nothing.
	const size_t first = problems[0].find(failure);
	ASSERT_NE(first, std::string::npos) << problems[0];
	EXPECT_EQ(problems[0].find("Could not bind", first + 1), std::string::npos) << "a fixed port was retried";
	// Closing a host without a socket is as safe as any other.
	library->Close();
	EXPECT_TRUE(CKadEventQueue::IsEmpty());
}

TEST_F(KadHostTest, AnUnusableBindAddressIsReportedAndNothingIsBound)
{
	options.bindAddress = "not-an-address";
	StartLibrary();
	EXPECT_FALSE(Host().IsSocketBound());
	ASSERT_EQ(problems.size(), 1u);
	EXPECT_NE(problems[0].find("not-an-address"), std::string::npos) << problems[0];
}

TEST_F(KadHostTest, SocketEventsWithoutTheHostsSocketChangeNothing)
{
	StartLibrary();
	ASSERT_TRUE(WaitForNode());
	ASSERT_TRUE(MakeContact());
	const uint16_t port = Host().GetBoundPort();
	// Only the address of this variable is used, as an owner that is no socket of the host. The
	// host has to compare such a pointer with its own socket before it uses it.
	int elsewhere = 0;

	const struct {
		const char* name;
		void* owner;
		wxSocketNotify kind;
		const char* report;
	} cases[] = {
		{"no owner", nullptr, wxSOCKET_INPUT, "No socket owner specified."},
		{"a socket the host does not hold", &elsewhere, wxSOCKET_LOST, nullptr},
		{"the connection kind", OwnerOf(Host().GetClientSocket()), wxSOCKET_CONNECTION,
			"Invalid event received for UDPSocket."},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		// One capture per case, so that an assertion raised by an earlier case cannot satisfy a
		// later one.
		CKadAssertCapture capture;
		wxSocketEvent event(KAD_UDP_SOCKET_EVENT_ID);
		event.m_event = c.kind;
		event.m_clientData = c.owner;
		CKadEventQueue::Post(library->Host(), event);
		CKadEventQueue::Drain();
		// A case without a report is one in which no text is required, only that the state stays
		// as it was.
		if (c.report) {
			EXPECT_TRUE(capture.Saw(wxString::FromUTF8(c.report)));
		}
		EXPECT_TRUE(Host().IsSocketBound());
		EXPECT_EQ(Host().GetBoundPort(), port);
		EXPECT_TRUE(CKademlia::IsRunning());
		EXPECT_TRUE(library->Connect());
	}
}

TEST_F(KadHostTest, ConnectAndSearchFollowTheNetworkAliveCheck)
{
	StartLibrary();
	ASSERT_TRUE(WaitForNode());
	ASSERT_TRUE(MakeContact());
	// The check is asked on each call and does not undo the contact: when the flag goes back up,
	// Connect succeeds without another hello.
	networkUp = false;
	EXPECT_FALSE(library->Connect());
	EXPECT_EQ(library->Search("keyword", nullptr), -1);
	networkUp = true;
	EXPECT_TRUE(library->Connect());
	EXPECT_GE(library->Search("keyword", nullptr), 0);
}

TEST_F(KadHostTest, SearchRefusalsOfAConnectedHost)
{
	StartLibrary();
	ASSERT_TRUE(WaitForNode());
	ASSERT_TRUE(MakeContact());
	EXPECT_EQ(library->Search("", nullptr), -1);
	EXPECT_EQ(library->Search(nullptr, nullptr), -1);
	// No word of three bytes.
	EXPECT_EQ(library->Search("ab", nullptr), -1);
	// Not valid UTF-8: nothing is left of it.
	EXPECT_EQ(library->Search("\xff\xfe", nullptr), -1);
	const int id = library->Search("keyword", nullptr);
	EXPECT_GE(id, 0);
	// A keyword can have only one search at a time. The refusal leaves the first search as it is,
	// and stopping that one frees the word.
	EXPECT_EQ(library->Search("keyword", nullptr), -1) << "the same keyword twice";
	library->Stop(id);
	EXPECT_GE(library->Search("keyword", nullptr), 0) << "a stopped keyword can be searched again";
}

TEST_F(KadHostTest, EachDistinctResultReachesTheCallbackOnceWithItsSearchId)
{
	StartLibrary();
	ASSERT_TRUE(WaitForNode());
	ASSERT_TRUE(MakeContact());
	const int id = library->Search("keyword", nullptr);
	ASSERT_GE(id, 0);

	// SetValueBE takes the bytes most significant first, so the hash text expected below shows
	// them in exactly this order, in capitals.
	byte hashBytes[16] = {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0x0A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78};
	CUInt128 hash;
	hash.SetValueBE(hashBytes);
	// The value 7 of this tag is what the callback must receive as the number of sources.
	CTagVarInt sources(0x15, 7);
	TagPtrList tags{&sources};
	// This is 8589934597, more than 32 bits can hold. Anything on the way that cut it to 32 bits
	// would deliver 5.
	const uint64_t size = (uint64_t(1) << 33) + 5;
	CSearchList& list = *Host().GetSearchList();
	list.ProcessKadKeywordResult(uint32_t(id), hash, wxT("keyword film.avi"), size, wxString(), 0, tags);
	// The same hash, name and size a second time must not lead to a second callback.
	list.ProcessKadKeywordResult(uint32_t(id), hash, wxT("keyword film.avi"), size, wxString(), 0, tags);

	ASSERT_EQ(g_delivered.size(), 1u);
	const Delivered& d = g_delivered[0];
	EXPECT_EQ(d.searchId, uint32_t(id));
	EXPECT_EQ(d.name, u"keyword film.avi");
	EXPECT_EQ(d.size, size);
	EXPECT_EQ(d.sources, 7u);
	EXPECT_EQ(d.hash, u"ABCDEF01234567890ABCDEF012345678");
	EXPECT_EQ(d.link, u"ed2k://|file|keyword%20film.avi|8589934597|ABCDEF01234567890ABCDEF012345678|/");
}

// A search full of its responders' long-named files: a responder above
// its share, once more responders answered, gives way to a newcomer. Each
// file that left is told with the hash and size its result had, before the
// search's next result or else through the queue, so that the receiver
// holds what the search keeps and a file kept again is a new result.
TEST_F(KadHostTest, AFileThatLeftItsSearchIsToldBeforeItsNextResult)
{
	StartLibrary();
	ASSERT_TRUE(WaitForNode());
	ASSERT_TRUE(MakeContact());
	const int id = library->Search("keyword", nullptr);
	ASSERT_GE(id, 0);
	const uint32 searchID = uint32(id);
	CSearchList& list = *Host().GetSearchList();
	const uint32 newcomer = 9;
	// The file's hash names its first responder and its number.
	const auto entry = [&](uint32 responder, uint32 owner, uint32 file, size_t nameChars, uint32 copy = 0) {
		byte hashBytes[16] = {0xAB, 0xCD};
		hashBytes[2] = byte(owner);
		hashBytes[14] = byte(file >> 8);
		hashBytes[15] = byte(file);
		CUInt128 hash;
		hash.SetValueBE(hashBytes);
		wxString name = wxString::Format(wxT("keyword %u %u %u "), owner, file, copy);
		// The comparison guards an unsigned subtraction: a name already longer than nameChars
		// would otherwise give a huge padding count.
		name.Pad(nameChars > name.length() ? nameChars - name.length() : 0, wxT('x'));
		const TagPtrList tags;
		list.ProcessKadKeywordResult(searchID, hash, name + wxT(".avi"), 1000 + file, wxString(), 0, tags,
			0x0A000000 + responder);
	};
	// Eight responders with 700 files each make 5600 entries, whose names have 1004 characters
	// with the suffix. That fills the search, so a newcomer needs somebody else's room.
	for (uint32 responder = 1; responder < newcomer; ++responder) {
		for (uint32 file = 0; file < 700; ++file) {
			entry(responder, responder, file, 1000);
		}
	}
	// The last of them may have made the others give way to its part of
	// what the search does not share among all: those are told first.
	CKadEventQueue::Drain();
	// Removals up to here belong to the filling. Their number is kept because g_removed is emptied
	// next, while the list's own counter goes on from it.
	const uint64 setupRemoved = list.GetRemovedFiles(searchID);
	ASSERT_EQ(g_removed.size(), setupRemoved);
	g_removed.clear();
	const auto removedSince = [&] { return list.GetRemovedFiles(searchID) - setupRemoved; };

	// The newcomer's new files: the first that needs room takes it, and the
	// file that left is told before the new one.
	for (uint32 file = 0; file < 100 && removedSince() == 0; ++file) {
		entry(newcomer, newcomer, file, 20);
	}
	ASSERT_EQ(removedSince(), 1u);
	ASSERT_EQ(g_removed.size(), 1u);
	EXPECT_EQ(g_removed[0].searchId, searchID);
	EXPECT_EQ(g_removed[0].deliveredBefore, g_delivered.size() - 1) << "told before the result it made room for";
	const auto delivered = std::find_if(g_delivered.begin(), g_delivered.end(),
		[](const Delivered& d) { return d.hash == g_removed[0].hash; });
	ASSERT_NE(delivered, g_delivered.end()) << "named as its result was";
	EXPECT_EQ(delivered->size, g_removed[0].size);
	// The dropped entries do not include files that were kept for a while and then removed. The
	// total of those left out is the sum of both.
	EXPECT_EQ(list.GetLeftOutEntries(searchID), list.GetDroppedEntries(searchID) + setupRemoved + 1)
		<< "a file that left counts as left out";

	// The file that left comes back from the newcomer: a new result, after
	// whatever left for it.
	const auto hexAt = [](const std::u16string& hex, size_t at, size_t digits) {
		return uint32(
			std::stoul(std::string(hex.begin() + ptrdiff_t(at), hex.begin() + ptrdiff_t(at + digits)), nullptr, 16));
	};
	// Two hex digits stand for one byte: digits 4 and 5 are byte 2, the owner, and digits 28 to 31
	// are bytes 14 and 15, the file number.
	const uint32 owner = hexAt(g_removed[0].hash, 4, 2);
	const uint32 number = hexAt(g_removed[0].hash, 28, 4);
	const size_t removedBefore = g_removed.size();
	// Owner and number rebuild the same hash, although the newcomer now sends it. If the search
	// still took the file for known, no new result would be delivered.
	entry(newcomer, owner, number, 20);
	EXPECT_EQ(g_delivered.back().hash, g_removed[0].hash);
	EXPECT_EQ(g_removed.size(), removedSince());
	for (size_t i = removedBefore; i < g_removed.size(); ++i) {
		EXPECT_EQ(g_removed[i].deliveredBefore, g_delivered.size() - 1);
	}

	// Long names the newcomer's files take make room without a new result:
	// the removals wait in the queue.
	const auto copiesUntilRemoval = [&] {
		const uint64 removed = list.GetRemovedFiles(searchID);
		// The file numbers repeat after 20 copies while the names do not: copy 21 is file 1 again,
		// with a new long name. The bound of 400 ends the loop if no file ever gives way, and the
		// lambda then returns false.
		for (uint32 copy = 1; copy < 400 && list.GetRemovedFiles(searchID) == removed; ++copy) {
			entry(newcomer, newcomer, copy % 20, 1000, copy);
		}
		return list.GetRemovedFiles(searchID) > removed;
	};
	ASSERT_TRUE(copiesUntilRemoval());
	EXPECT_LT(g_removed.size(), removedSince()) << "told through the queue";
	CKadEventQueue::Drain();
	EXPECT_EQ(g_removed.size(), removedSince());
	CKadEventQueue::Drain();
	EXPECT_EQ(g_removed.size(), removedSince()) << "nothing is told twice";
	// Each result delivered is either still kept or was removed. The removals of the filling are
	// subtracted separately because they were erased from g_removed above.
	EXPECT_EQ(g_delivered.size() - g_removed.size() - setupRemoved, list.GetResults(searchID)->size())
		<< "the receiver holds what the search keeps";

	// Nothing is told of a stopped search.
	const size_t told = g_removed.size();
	// This leaves a removal waiting in the queue when Stop is called, so the drain after it shows
	// that a stopped search drops even what was already queued.
	ASSERT_TRUE(copiesUntilRemoval());
	library->Stop(id);
	CKadEventQueue::Drain();
	EXPECT_EQ(g_removed.size(), told);
}

std::string LargeFilterFile(unsigned ranges)
{
	std::string text;
	for (unsigned n = 0; n < ranges; ++n) {
		const unsigned a = 1 + n / 65536 % 200, b = n / 256 % 256, c = n % 256;
		const std::string prefix = std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + ".";
		text += prefix + "0 - " + prefix + "255 , 0 , range\n";
	}
	return text;
}

TEST_F(KadHostTest, CloseIsSafeAtEveryMoment)
{
	const struct {
		const char* name;
		// Runs after Init, before Close.
		std::function<void(KadHostTest&)> before;
	} cases[] = {
		{"right after Init, the filter loading a long file",
			[](KadHostTest&) {}},
		{"with datagrams, heartbeats and socket events pending",
			[](KadHostTest& t) {
				// A failed ASSERT returns from this lambda only; the test body goes on with Close.
				ASSERT_TRUE(t.WaitForNode());
				ASSERT_TRUE(t.MakeContact());
				for (int i = 0; i < 20; ++i) {
					t.peer.SendTo(t.Host().GetBoundPort(), HelloRequest());
					CKadEventQueue::Post(t.library->Host(), CTimerEvent(KadMain::HEARTBEAT_TIMER_ID));
				}
				wxSocketEvent event(KAD_UDP_SOCKET_EVENT_ID);
				event.m_event = wxSOCKET_INPUT;
				event.m_clientData = nullptr;
				CKadEventQueue::Post(t.library->Host(), event);
				EXPECT_FALSE(CKadEventQueue::IsEmpty());
			}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		{
			// The file must be complete before StartLibrary, because Init begins to load it. Its
			// length is meant to keep the load going while Close is called.
			std::ofstream out(PathOf("ipfilter.dat"), std::ios::binary | std::ios::trunc);
			out << LargeFilterFile(200000);
		}
		StartLibrary();
		c.before(*this);
		Remove("preferencesKad.dat");
		// Read before Close, which ends the node. The preferences file was deleted just above, so
		// it may exist afterwards only if a node was running to write it. In the first case
		// nothing has been drained, so no node has started.
		const bool wasRunning = CKademlia::IsRunning();
		library->Close();
		EXPECT_EQ(library->Host(), nullptr);
		EXPECT_FALSE(CKademlia::IsRunning());
		// Close has to take every pending event with it. One left behind would be delivered later
		// to a host that no longer exists.
		EXPECT_TRUE(CKadEventQueue::IsEmpty());
		EXPECT_EQ(CKadEventQueue::Drain(), 0u);
		EXPECT_EQ(Exists("preferencesKad.dat"), wasRunning) << "the stopped node writes its preferences";
		library.reset();
		loop.reset();
	}
}

// What the facade does outside its initialised life.
TEST_F(KadHostTest, FacadeOutsideItsInitialisedLifeRefusesAndStaysHarmless)
{
	const struct {
		const char* name;
		// Brings the library into the state under test. The first case only constructs it, without
		// Init or a loop; the second takes it through a whole life with a contact and closes it.
		std::function<void(KadHostTest&)> reach;
	} cases[] = {
		{"before Init", [](KadHostTest& t) { t.library.reset(new KadLibrary(t.options)); }},
		{"after Close",
			[](KadHostTest& t) {
				t.StartLibrary();
				ASSERT_TRUE(t.WaitForNode());
				ASSERT_TRUE(t.MakeContact());
				t.library->Close();
			}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		c.reach(*this);
		EXPECT_EQ(library->Search("keyword", nullptr), -1);
		EXPECT_EQ(library->Search("", nullptr), -1);
		EXPECT_FALSE(library->Connect());
		// Neither id belongs to a running search, and -1 is what a refused Search returns, so a
		// caller may pass that straight to Stop.
		library->Stop(1);
		library->Stop(-1);
		library->Close();
		library->Close();
		EXPECT_EQ(library->Host(), nullptr);
		EXPECT_FALSE(CKademlia::IsRunning());
		library.reset();
		loop.reset();
	}
}

TEST_F(KadHostTest, ALibraryThatIsNeverClosedStopsItsNodeWhenDestroyed)
{
	StartLibrary();
	ASSERT_TRUE(WaitForNode());
	Remove("preferencesKad.dat");
	// Destroying the library has to do the work of Close: stop the node, write its preferences and
	// empty the queue.
	library.reset();
	EXPECT_FALSE(CKademlia::IsRunning());
	EXPECT_TRUE(Exists("preferencesKad.dat"));
	EXPECT_TRUE(CKadEventQueue::IsEmpty());
}

} // namespace

// The search's life on the engine's clock: heartbeats one second apart, and
// what each one queued delivered as the facade's drain delivers it.
void LiveSeconds(KadHostTest& t, platform::ScopedFakeClocks& clocks, int seconds)
{
	for (int i = 0; i < seconds; ++i) {
		Advance(clocks, 1);
		t.Heartbeat();
		KadLibrary::DrainEvents();
	}
}

TEST_F(KadHostTest, ASearchNobodyAnswersIsToldEndedOnceWhenItsLifetimeRunsOut)
{
	// The clocks are replaced before the library starts, so no time taken by the engine comes from
	// the real clock and is later compared with a fake one.
	platform::ScopedFakeClocks clocks(50000000, 50000);
	StartLibrary();
	ASSERT_TRUE(WaitForNode());
	ASSERT_TRUE(MakeContact());
	const int id = library->Search("keyword", nullptr);
	ASSERT_GE(id, 0);

	// With nobody left to ask it is ending, and gone 15 s on; it never
	// outlives its 45 s.
	LiveSeconds(*this, clocks, 15);
	EXPECT_TRUE(g_ended.empty()) << "told ended while it could still take answers";
	// Together with the 15 seconds before, this makes 46, one past the longest life of a search,
	// so its end must have been told by now. The further 60 seconds show that it is not told
	// again.
	LiveSeconds(*this, clocks, 31);
	EXPECT_EQ(g_ended, std::vector<uint32_t>{uint32_t(id)});
	LiveSeconds(*this, clocks, 60);
	EXPECT_EQ(g_ended.size(), 1u);
	EXPECT_TRUE(g_delivered.empty());
	// The tab still owns its id: closing it is as harmless as ever.
	library->Stop(id);
	EXPECT_GE(library->Search("keyword", nullptr), 0) << "an ended keyword can be searched again";
}

TEST_F(KadHostTest, AStoppedSearchIsNeverToldEnded)
{
	// A negative value for before selects the second path below, where the search runs out in one
	// jump and its end is left undelivered.
	const struct {
		const char* name;
		// Seconds lived before the Stop, and after it.
		int before;
		int after;
	} cases[] = {
		{"stopped while it runs", 10, 60},
		// Its end is queued by the heartbeat but not yet delivered.
		{"stopped between the end and its delivery", -1, 5},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		platform::ScopedFakeClocks clocks(50000000, 50000);
		const int id = SearchAfterContact(clocks, 0);
		ASSERT_GE(id, 0);
		if (c.before >= 0) {
			LiveSeconds(*this, clocks, c.before);
		} else {
			// 47 seconds are past the 45 a search can live, so this heartbeat ends it. Plain
			// Heartbeat is used and not LiveSeconds, whose extra drain would deliver the end
			// before Stop is called.
			Advance(clocks, 47);
			Heartbeat();
			ASSERT_TRUE(KadLibrary::HasPendingEvents());
		}
		library->Stop(id);
		LiveSeconds(*this, clocks, c.after);
		EXPECT_TRUE(g_ended.empty());
		// Done inside the loop, so that the library goes while this case's fake clocks are still
		// in place.
		library.reset();
		loop.reset();
	}
}

TEST_F(KadHostTest, ASearchRunningWhenTheNodeStopsIsToldEndedOnce)
{
	const struct {
		const char* name;
		// Ends the node while the search runs.
		std::function<void(KadHostTest&, platform::ScopedFakeClocks&)> stop;
		// Whether the callback is to hear of the end: yes if the node restarts under a host that
		// lives on, no if the host itself closes.
		bool told;
	} cases[] = {
		// The contact was made 1195 s before; 5 s into the search the node
		// is cut off, stops and starts afresh.
		{"restarted on contact loss",
			[](KadHostTest& t, platform::ScopedFakeClocks& clocks) { LiveSeconds(t, clocks, 5); }, true},
		// The program ends: the tabs go with it.
		{"the host closes", [](KadHostTest& t, platform::ScopedFakeClocks&) { t.library->Close(); }, false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		platform::ScopedFakeClocks clocks(50000000, 50000);
		// 1195 seconds after the contact the search is still accepted, and the five seconds that
		// the first case lives through bring it to the limit of 1200.
		const int id = SearchAfterContact(clocks, 1195);
		ASSERT_GE(id, 0);
		KadLibrary::DrainEvents();
		EXPECT_TRUE(g_ended.empty());

		c.stop(*this, clocks);
		KadLibrary::DrainEvents();
		// Comparing the whole list checks the id and the count at once: a second end or a foreign
		// id would fail here.
		EXPECT_EQ(g_ended, c.told ? std::vector<uint32_t>{uint32_t(id)} : std::vector<uint32_t>());
		if (c.told) {
			EXPECT_TRUE(CKademlia::IsRunning()) << "the fresh node runs";
			EXPECT_EQ(CKademlia::GetPreferences()->GetLastContact(), 0);
			LiveSeconds(*this, clocks, 60);
			EXPECT_EQ(g_ended.size(), 1u);
			// The id comes from the node that was stopped. Stopping it on the fresh node must
			// change nothing.
			library->Stop(id);
		}
		library.reset();
		loop.reset();
		// Checked again after the library and the loop are gone, because their destruction must
		// not tell an end either.
		EXPECT_EQ(g_ended.size(), c.told ? 1u : 0u);
	}
}

TEST_F(KadHostTest, ARefusedSearchLeavesItsReasonInTheDebugLog)
{
	StartLibrary();
	// The cases build on each other and on one library, so their order counts: no contact yet,
	// then a contact, then a running search for the same word, and last the network taken down.
	const struct {
		const char* keyword;
		const char* reason;
		std::function<void(KadHostTest&)> before;
	} cases[] = {
		{"beforecontact", "no contact", [](KadHostTest& t) { ASSERT_TRUE(t.WaitForNode()); }},
		{"ab", "too short", [](KadHostTest& t) { ASSERT_TRUE(t.MakeContact()); }},
		{"keyword", "already on search list",
			[](KadHostTest& t) { ASSERT_GE(t.library->Search("keyword", nullptr), 0); }},
		{"nonetwork", "no network", [](KadHostTest& t) { t.networkUp = false; }},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.keyword);
		c.before(*this);
		EXPECT_EQ(library->Search(c.keyword, nullptr), -1);
		const std::string log = DebugLog();
		const std::string line = "search for \"" + std::string(c.keyword) + "\" refused";
		// The search runs from the end of the log, so the newest matching line is the one
		// examined.
		const size_t at = log.rfind(line);
		ASSERT_NE(at, std::string::npos) << log;
		// Cuts the text at the end of its line, so that a reason from a later line cannot match.
		// Without a line break the count becomes very large, and substr stops at the end of the
		// log.
		const std::string rest = log.substr(at, log.find('\n', at) - at);
		EXPECT_NE(rest.find(c.reason), std::string::npos) << rest;
	}
}

// Throws the engine's own exception for every event.
class ThrowingHandler : public wxEvtHandler {
public:
	ThrowingHandler() { Bind(KAD_EVT_TIMER, &ThrowingHandler::OnTimer, this); }
	// The queue stores the handler's address, so its events must be withdrawn before the object is
	// gone.
	~ThrowingHandler() override { CKadEventQueue::Forget(this); }

private:
	void OnTimer(CTimerEvent&) { throw CKadPlainText(wxT("the handler's own reason")); }
};

TEST_F(KadHostTest, AnEngineExceptionLeavesTheDrainAsAStdExceptionWithItsText)
{
	StartLibrary();
	ThrowingHandler handler;
	// Two events are posted so that the exception from the first leaves one behind, which shows
	// where the drain stopped.
	CKadEventQueue::Post(&handler, CTimerEvent());
	CKadEventQueue::Post(&handler, CTimerEvent());
	try {
		KadLibrary::DrainEvents();
		ADD_FAILURE() << "no exception";
	} catch (const std::runtime_error& error) {
		EXPECT_STREQ(error.what(), "the handler's own reason");
	}
	EXPECT_TRUE(KadLibrary::HasPendingEvents()) << "the second event stays in line";
	EXPECT_NE(DebugLog().find("the handler's own reason"), std::string::npos);
	// Takes back the second event, which would otherwise throw again at the next drain.
	CKadEventQueue::Forget(&handler);
}
