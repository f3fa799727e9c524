// The Kad node's lifecycle and its periodic schedule, run on the virtual
// clocks with the real preferences, routing table, UDP listener and firewall
// tester, a socket that only records, and recording stand-ins for the
// search manager and the index.

#include "kademlia/Kademlia.h"

#include "DataFolderFixture.h"
#include "RoutingTestSupport.h"
#include "common/KadAssert.h"
#include "common/KadException.h"
#include "common/KadPlainText.h"
#include "files/KadMemFile.h"
#include "kademlia/FirewallCheckLookups.h"
#include "kademlia/KadIndexService.h"
#include "kademlia/KadNodeServices.h"
#include "kademlia/KadPreferences.h"
#include "kademlia/KadSearchService.h"
#include "kademlia/SearchManager.h"
#include "kademlia/UDPFirewallTester.h"
#include "net/KadFirewallCheckPeers.h"
#include "net/KadPacketSender.h"
#include "net/KademliaUDPListener.h"
#include "net/Opcodes.h"
#include "platform/Clock.h"
#include "routing/RoutingZone.h"
#include "sockets/KadPacketEntry.h"
#include "sockets/Packet.h"
#include "tags/Tag.h"
#include "utils/NetworkFunctions.h"
#include "utils/TickCount.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Kademlia;
using routingtest::MakeID;
using routingtest::PublicIP;

namespace {

// The seconds and milliseconds clocks start from unrelated values, so code that mixed them up
// would be far off. Expected times are therefore written relative to the start.
const uint64 START = 5000000;
const uint64 START_MS = 7000000000ull;
const uint16 PEER_PORT = 4672;
// The node-details record's options tag.
const uint8 KAD_OPTIONS_TAG = 0xF2;

// Seconds since the node started.
int64_t Elapsed()
{
	// Both sides are made signed before the subtraction, so a time before the start would come out
	// negative instead of huge.
	return static_cast<int64_t>(GetKadTimeSeconds()) - static_cast<int64_t>(START);
}

// Holds copies of everything a send call was given, so tests can look at it long after the packet
// is gone.
struct SentDatagram {
	int64_t at;
	uint8 opcode;
	std::vector<byte> payload;
	uint32 ipNetOrder;
	uint16 port;
	bool hasTarget;
	CUInt128 target;
	uint32 key;
};

class RecordingSocket : public Kademlia::CKadPacketSender {
public:
	// The packet belongs to this call and is destroyed on return, which is why its bytes are
	// copied. A null targetID is kept apart from a zero ID by hasTarget.
	bool SendPacket(std::unique_ptr<CPacket> packet, uint32 ip, uint16 port, const CUInt128* targetID,
		uint32 receiverVerifyKey, KadSendPriority) override
	{
		const byte* data = packet->GetDataBuffer();
		sent.push_back({Elapsed(), packet->GetOpCode(), std::vector<byte>(data, data + packet->GetPacketSize()), ip,
			port, targetID != nullptr, targetID ? *targetID : CUInt128(), receiverVerifyKey});
		return true;
	}

	// Keeps the order of sending. Comparing the result with a full list of times catches missing,
	// extra and late datagrams at once.
	std::vector<int64_t> TimesOf(uint8 opcode) const
	{
		std::vector<int64_t> times;
		for (const SentDatagram& datagram : sent) {
			if (datagram.opcode == opcode) {
				times.push_back(datagram.at);
			}
		}
		return times;
	}

	std::vector<SentDatagram> sent;
};

// The search manager's side, recording when the node drives it.
class RecordingSearches : public Kademlia::CKadSearchService, public Kademlia::CFirewallCheckLookups {
public:
	void SetSearchHost(Kademlia::CSearchHost* newHost) override
	{
		// The host is only borrowed. Stopping the node hands over null, and a test checks for
		// that.
		host = newHost;
		++hostChanges;
	}
	void StartOwnIdLookup(const CUInt128& ownID) override
	{
		ownIdLookups.push_back(Elapsed());
		lastOwnIdTarget = ownID;
	}
	void ServiceSearches() override { serviceRuns.push_back(Elapsed()); }
	void EndAllSearches() override { ++endAllCalls; }
	void StartRoutingLookup(const CUInt128&) override { routingLookups.push_back(Elapsed()); }
	void StartFirewallCheckLookup() override { firewallLookups.push_back(Elapsed()); }
	void EndFirewallCheckLookups() override { ++endFirewallLookupCalls; }
	// No lookup really runs in this recorder, so no ID is a firewall-check target and node
	// responses below are dropped.
	bool IsFirewallCheckTarget(const CUInt128&) const override { return false; }
	void DeliverNodeResponse(const CUInt128&, uint32, uint16, Kademlia::LookupContactList) override {}

	Kademlia::CSearchHost* host = nullptr;
	int hostChanges = 0;
	std::vector<int64_t> ownIdLookups;
	CUInt128 lastOwnIdTarget;
	std::vector<int64_t> serviceRuns;
	std::vector<int64_t> routingLookups;
	std::vector<int64_t> firewallLookups;
	int endAllCalls = 0;
	int endFirewallLookupCalls = 0;
};

class QuietPeers : public Kademlia::CKadFirewallCheckPeers {
public:
	void AddFirewallCheckRequest(uint32) override {}
	bool TakeFirewallCheckRequest(uint32) override { return false; }
	uint8 GetBuddyStatus() const override { return 0; }
};

// Kept apart from the index because the node owns and destroys that object. The counts must still
// be readable afterwards, the destructor's own among them.
struct IndexLog {
	int created = 0;
	int cleans = 0;
	int destroyed = 0;
};

class RecordingIndex : public Kademlia::CKadIndexService {
public:
	explicit RecordingIndex(IndexLog& log) : m_log(log) { ++m_log.created; }
	~RecordingIndex() override { ++m_log.destroyed; }
	void Clean() override { ++m_log.cleans; }
	// It holds nothing, so a clean-up is never due.
	bool IsCleanDue(uint64) const override { return false; }

private:
	IndexLog& m_log;
};

// The node's own ID, from the preferencesKad.dat every test starts with,
// so that the shape of the routing table is the same in every run.
const CUInt128 OWN_ID = MakeID(0x12345678u, 0x9ABCDEF0u, 0x0F1E2D3Cu, 0x4B5A6978u);

// Peer n of the files below: its own /24, version 8, IDs spread over the
// whole range.
CUInt128 PeerID(unsigned n)
{
	// The unsigned products wrap around, which scatters neighbours: peer 1 begins with 0x9E3779B9,
	// peer 2 with 0x3C6EF372. The last word is n itself, so two peers never share an ID.
	return MakeID(n * 0x9E3779B9u, n * 0x85EBCA6Bu, 0x5EED0000u + n, n);
}

// The short form is 16 + 4 + 2 + 2 + 1 = 25 bytes, the full one adds 9 and comes to 34. The
// bootstrap file uses the short form.
void WriteEntry(CKadMemFile& file, unsigned n, bool full)
{
	file.WriteUInt128(PeerID(n));
	file.WriteUInt32(PublicIP(n));
	file.WriteUInt16(PEER_PORT);
	file.WriteUInt16(PEER_PORT);
	file.WriteUInt8(8);
	if (full) {
		file.WriteUInt32(0);
		file.WriteUInt32(0);
		file.WriteUInt8(1);
	}
}

std::string Bytes(const CKadMemFile& file)
{
	// The length is passed explicitly, since these records contain zero bytes that would end a C
	// string.
	return std::string(reinterpret_cast<const char*>(file.GetBuffer()), file.GetLength());
}

std::string PreferencesKadDat(const CUInt128& ownID)
{
	CKadMemFile file;
	// The address is left at zero, the two pad bytes follow, and the closing byte makes it 23
	// bytes, the size that KadPreferencesTest expects.
	file.WriteUInt32(0);
	file.WriteUInt16(0);
	file.WriteUInt128(ownID);
	file.WriteUInt8(0);
	return Bytes(file);
}

// nodes.dat version 2 with peers first .. first+count-1.
std::string NodesDat(unsigned count, unsigned first = 1)
{
	CKadMemFile file;
	// The header is three words, so NodesDat(30) is 12 + 30 * 34 = 1032 bytes.
	file.WriteUInt32(0);
	file.WriteUInt32(2);
	file.WriteUInt32(count);
	for (unsigned n = first; n < first + count; ++n) {
		WriteEntry(file, n, true);
	}
	return Bytes(file);
}

// The bootstrap form: version 3, edition 1, 25-byte entries.
std::string BootstrapNodesDat(unsigned count)
{
	CKadMemFile file;
	file.WriteUInt32(0);
	file.WriteUInt32(3);
	file.WriteUInt32(1);
	file.WriteUInt32(count);
	for (unsigned n = 1; n <= count; ++n) {
		// Numbers from 1001 keep the candidates apart from the low-numbered peers that tests add
		// as contacts or let send pings.
		WriteEntry(file, 1000 + n, false);
	}
	return Bytes(file);
}

// Host-order address 11.x.y.1 into the form the socket passes keys in.
uint32 NetOrder(uint32 hostOrder)
{
	return SwapIP(hostOrder);
}

// CKademlia is one node for the whole process, so every test must leave it stopped. The node gets
// plain pointers to the recorders below, which therefore have to outlive it: TearDown stops it
// while the members still exist.
class KademliaNodeTest : public DataFolderTest {
protected:
	KademliaNodeTest() : clocks(START_MS, START) {}

	void SetUp() override
	{
		DataFolderTest::SetUp();
		Put("preferencesKad.dat", PreferencesKadDat(OWN_ID));
	}

	void TearDown() override
	{
		// The node goes first, because stopping writes nodes.dat and preferencesKad.dat into the
		// folder that the base class looks after. For tests that have already stopped it, this
		// does nothing.
		CKademlia::Stop();
		DataFolderTest::TearDown();
	}

	Kademlia::CKadNodeServices Services()
	{
		Kademlia::CKadNodeServices services;
		services.socket = &socket;
		services.ipFilter = &filter;
		services.peers = &peers;
		// One recorder serves both interfaces, so the searches and the firewall lookups of a test
		// end up in the same object.
		services.searches = &searches;
		services.firewallLookups = &searches;
		IndexLog* log = &indexLog;
		// The factory captures the log's address and makes a new index at every start. That is how
		// a restart within one test is seen as created == 2.
		services.createIndex = [log]() { return std::unique_ptr<Kademlia::CKadIndexService>(new RecordingIndex(*log)); };
		return services;
	}

	// The preferences read their file during this call and the node loads nodes.dat, so a test has
	// to Put its files before it.
	void StartNode() { CKademlia::Start(std::unique_ptr<CKadPreferences>(new CKadPreferences), Services()); }

	// Heartbeats of passMs until the node has run for `seconds`.
	void RunUntil(int64_t seconds, uint64 passMs = 100)
	{
		// The clock moves before each pass, so at the default step the first pass runs at 0.1 s,
		// which counts as second 0. The loop ends with the first pass of the wanted second:
		// RunUntil(10) makes 100 passes. If that time is already reached, no pass runs at all.
		while (Elapsed() < seconds) {
			m_elapsedMs += passMs;
			// Both clocks are set from m_elapsedMs, so time added directly with AdvanceMs would be
			// lost at the next RunUntil.
			clocks.SetMs(START_MS + m_elapsedMs);
			clocks.SetSeconds(START + m_elapsedMs / 1000);
			CKademlia::Process();
		}
	}

	// A ping from peer n through the socket's entry point.
	void ReceivePing(unsigned n, uint32 senderKey = 0, uint32 senderKeyIP = 0)
	{
		// The smallest whole datagram: a protocol byte and an opcode without payload. The sender
		// is given in host order, while the address of the key arrives in network order.
		const byte ping[] = {0xE4, KADEMLIA2_PING};
		CKademlia::PacketEntry().ProcessPacket(ping, sizeof(ping), PublicIP(n), PEER_PORT, false, senderKey,
			senderKeyIP);
	}

	platform::ScopedFakeClocks clocks;
	RecordingSocket socket;
	routingtest::FakeIPFilter filter;
	QuietPeers peers;
	RecordingSearches searches;
	IndexLog indexLog;

private:
	uint64 m_elapsedMs = 0;
};

// The last value is included if the step lands on it: Every(0, 15, 30) gives 0, 15 and 30.
std::vector<int64_t> Every(int64_t first, int64_t step, int64_t last)
{
	std::vector<int64_t> times;
	for (int64_t t = first; t <= last; t += step) {
		times.push_back(t);
	}
	return times;
}

// --- The schedule ------------------------------------------------------------

TEST_F(KademliaNodeTest, FirstPassRunsSearchStepAndPortPingButNoSelfLookup)
{
	Put("nodes.dat", NodesDat(30));
	StartNode();
	// Elapsed() is already 0, so this makes no pass, and the single Process() below accounts for
	// everything that is checked.
	RunUntil(0);
	CKademlia::Process();

	EXPECT_EQ(searches.serviceRuns, std::vector<int64_t>({0}));
	EXPECT_EQ(socket.TimesOf(KADEMLIA2_PING), std::vector<int64_t>({0}));
	EXPECT_TRUE(searches.ownIdLookups.empty());
	EXPECT_TRUE(searches.firewallLookups.empty());
	EXPECT_GT(indexLog.cleans, 0);
}

// The heartbeat skips a pass when the last one found nothing due in its
// second, no node-ID request has run out and nothing reached the node since.
// Run anyway, such a pass must do nothing: over two hours, with contacts
// answering for the first ten minutes (then silence makes the large timers
// due) and with bootstrap candidates only.
TEST_F(KademliaNodeTest, PassesTheScheduleRulesIdleDoNothing)
{
	const struct {
		const char* name;
		std::string file;
	} cases[] = {
		{"a table of 30 contacts", NodesDat(30)},
		{"bootstrap candidates only", BootstrapNodesDat(50)},
	};
	// Runs on through both cases, so the clocks never jump back when the second node starts.
	uint64 ms = 0;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		// Has to come before the Put: a running node writes nodes.dat when it stops and would
		// replace the file meant for this case.
		CKademlia::Stop();
		Put("nodes.dat", c.file);
		StartNode();
		// The first pass has no predecessor to judge by, so it must not count as idle.
		bool dueAfterLast = true;
		uint64 lastSecond = 0;
		uint64 tickDeadline = 0;
		int checked = 0;
		int busy = 0;
		int64_t firstBusyAt = -1;
		for (int pass = 0; pass < 72000; ++pass) {
			ms += 100;
			clocks.SetMs(START_MS + ms);
			clocks.SetSeconds(START + ms / 1000);
			// One ping every 37 s while pass is below 6000, which is 600 s. As 370 % 30 is 10, the
			// senders take turns as peers 1, 11 and 21.
			const bool reached = pass < 6000 && pass % 370 == 0;
			if (reached) {
				ReceivePing(1 + unsigned(pass) % 30);
			}
			// The skip rule rebuilt from outside: nothing received, nothing due after the last
			// pass, still the same second, and no request deadline reached. A deadline of 0 means
			// there is none. If the node's own rule changes, this must change with it.
			const bool skipped = !reached && !dueAfterLast && ms / 1000 == lastSecond
				&& (tickDeadline == 0 || GetTickCountMs() < tickDeadline);
			// Sizes are enough, since the recorders only ever grow here: any send or recorded
			// search call changes one of them.
			const auto counts = [this] {
				return std::vector<size_t>{socket.sent.size(), searches.serviceRuns.size(),
					searches.ownIdLookups.size(), searches.routingLookups.size(), searches.firewallLookups.size()};
			};
			const std::vector<size_t> before = counts();
			CKademlia::Process();
			if (skipped) {
				++checked;
				// The && lets the increment happen only on a real difference, so firstBusyAt keeps
				// the time of the first one.
				if (counts() != before && busy++ == 0) {
					firstBusyAt = int64_t(ms);
				}
			}
			// These are taken after Process() because the next round's rule asks how this pass
			// left the schedule.
			dueAfterLast = CKademlia::HasDueWork();
			tickDeadline = CKademlia::NextTickDeadline();
			lastSecond = ms / 1000;
		}
		EXPECT_EQ(busy, 0) << "first at " << firstBusyAt << " ms";
		// Without this the test would also pass if no pass had ever counted as idle. Ten passes a
		// second, with the first of each second always run, leave about 64800 of the 72000.
		EXPECT_GT(checked, 60000) << "most passes are idle";
	}
}

TEST_F(KademliaNodeTest, SearchStepRunsOncePerSecond)
{
	StartNode();
	RunUntil(10);
	// Eleven runs in ten seconds, because second 0 counts as well.
	EXPECT_EQ(searches.serviceRuns, Every(0, 1, 10));
}

TEST_F(KademliaNodeTest, SelfLookupAfter180SecondsThenEveryFourHours)
{
	StartNode();
	// One heartbeat a second is enough for timers of this length and keeps the eight hours to
	// 28980 passes.
	RunUntil(180 + 14400 + 14400, 1000);
	EXPECT_EQ(searches.ownIdLookups, std::vector<int64_t>({180, 180 + 14400, 180 + 28800}));
	EXPECT_EQ(searches.lastOwnIdTarget, CKademlia::GetPreferences()->GetKadID());
}

TEST_F(KademliaNodeTest, FirewallRecheckHourlyClearsTheCountersAndStartsACycle)
{
	StartNode();
	CKadPreferences& prefs = *CKademlia::GetPreferences();
	// Fills the counters before the recheck, so that the zeros below prove a clearing. The single
	// port answer does the same for the source count.
	prefs.IncOpenConfirmations();
	prefs.IncOpenConfirmations();
	prefs.IncFirewallCheckAnswers();
	prefs.AddExternPortAnswer(4000, PublicIP(1));

	RunUntil(3599);
	// One second before the hour nothing may have happened yet, neither a lookup nor a clearing.
	EXPECT_TRUE(searches.firewallLookups.empty());
	EXPECT_EQ(prefs.GetOpenConfirmations(), 2u);

	RunUntil(7200, 1000);
	EXPECT_EQ(searches.firewallLookups, std::vector<int64_t>({3600, 7200}));
	EXPECT_EQ(prefs.GetOpenConfirmations(), 0u);
	EXPECT_EQ(prefs.GetFirewallCheckAnswers(), 0u);
	// The external-port detection starts again with every cycle.
	EXPECT_EQ(prefs.GetExternPortAnswerSources(), 0u);
}

TEST_F(KademliaNodeTest, PortPingEvery15SecondsToAContactOfTheTable)
{
	Put("nodes.dat", NodesDat(30));
	StartNode();
	RunUntil(300);

	EXPECT_EQ(socket.TimesOf(KADEMLIA2_PING), Every(0, 15, 300));
	for (const SentDatagram& datagram : socket.sent) {
		if (datagram.opcode != KADEMLIA2_PING) {
			continue;
		}
		EXPECT_TRUE(datagram.payload.empty());
		EXPECT_EQ(datagram.port, PEER_PORT);
		ASSERT_TRUE(datagram.hasTarget);
		// Peers are numbered from 1, so 0 can stand for "not found".
		unsigned peer = 0;
		for (unsigned n = 1; n <= 30; ++n) {
			if (PeerID(n) == datagram.target) {
				peer = n;
			}
		}
		ASSERT_NE(peer, 0u) << "pinged a node that was never in the table";
		// Address and target ID must belong to the same peer. Checking each on its own would miss
		// a mix-up between two contacts.
		EXPECT_EQ(datagram.ipNetOrder, NetOrder(PublicIP(peer)));
	}
}

TEST_F(KademliaNodeTest, PortPingStopsOnceThreeSourcesAnswered)
{
	Put("nodes.dat", NodesDat(30));
	StartNode();
	RunUntil(30);
	CKadPreferences& prefs = *CKademlia::GetPreferences();
	// Three sources with three different ports end the detection without a result. Pinging stops
	// all the same: the pings at 0, 15 and 30 s are out already, and the one for 45 s must not
	// follow.
	prefs.AddExternPortAnswer(4001, PublicIP(1));
	prefs.AddExternPortAnswer(4002, PublicIP(2));
	prefs.AddExternPortAnswer(4003, PublicIP(3));
	RunUntil(300);
	EXPECT_EQ(socket.TimesOf(KADEMLIA2_PING), Every(0, 15, 30));
}

TEST_F(KademliaNodeTest, PortPingWithoutContactsSendsNothing)
{
	StartNode();
	RunUntil(60);
	EXPECT_TRUE(socket.TimesOf(KADEMLIA2_PING).empty());
}

TEST_F(KademliaNodeTest, LargeTimerTenSecondsAfterStartThenHourly)
{
	Put("nodes.dat", NodesDat(5));
	StartNode();
	// As long as the root is a leaf there is one zone and one large timer. Otherwise the lookups
	// of several zones would mix in the list.
	ASSERT_TRUE(CKademlia::GetRoutingZone()->IsLeaf());
	RunUntil(7300, 1000);
	EXPECT_EQ(searches.routingLookups, std::vector<int64_t>({10, 3610, 7210}));
}

// Every leaf of the first levels starts a random lookup when its large timer
// is due, but no two zones within 10 s.
TEST_F(KademliaNodeTest, OneLargeTimerPerTenSeconds)
{
	Put("nodes.dat", NodesDat(30));
	StartNode();
	const std::vector<const Kademlia::CRoutingZone*> leaves = routingtest::Leaves(*CKademlia::GetRoutingZone());
	ASSERT_GT(leaves.size(), 2u) << "the table should have split";
	for (const Kademlia::CRoutingZone* leaf : leaves) {
		ASSERT_LT(leaf->GetLevel(), 4u) << "leaves this shallow always look up";
	}

	// Until the consolidation at 2700 s remakes zones, no zone runs twice.
	RunUntil(2699);
	// One lookup for each leaf, ten seconds apart: three leaves would give 10, 20 and 30. The
	// interval is an hour, so no leaf's turn comes again within this run.
	EXPECT_EQ(searches.routingLookups, Every(10, 10, 10 * int64_t(leaves.size())));
}

TEST_F(KademliaNodeTest, StaleLastContactMakesEveryLargeTimerDue)
{
	StartNode();
	// Stamps the contact at second 0. The limit is more than 900 s, so 901 is the first second at
	// which it is stale.
	CKademlia::GetPreferences()->SetLastContact();
	RunUntil(960);
	// The root's own timer at 10 s; then, with no contact for over 900 s,
	// one zone every 10 s.
	std::vector<int64_t> expected({10});
	// Six times, 901 to 951. The run stops at 960, just before the next one at 961.
	const std::vector<int64_t> stale = Every(901, 10, 951);
	expected.insert(expected.end(), stale.begin(), stale.end());
	EXPECT_EQ(searches.routingLookups, expected);
}

TEST_F(KademliaNodeTest, SmallTimerHelloAtMostOncePerMinute)
{
	Put("nodes.dat", NodesDat(5));
	StartNode();
	ASSERT_TRUE(CKademlia::GetRoutingZone()->IsLeaf());
	RunUntil(600);

	const std::vector<int64_t> hellos = socket.TimesOf(KADEMLIA2_HELLO_REQUEST);
	ASSERT_FALSE(hellos.empty());
	EXPECT_EQ(hellos.front(), 60);
	for (size_t i = 0; i < hellos.size(); ++i) {
		// Multiples of 60 that strictly increase, so two hellos can never fall into the same
		// minute. Minutes without a hello are allowed.
		EXPECT_EQ(hellos[i] % 60, 0) << "hello at " << hellos[i];
		if (i > 0) {
			EXPECT_GT(hellos[i], hellos[i - 1]);
		}
	}
}

TEST_F(KademliaNodeTest, ConsolidationMergesSparseZonesEvery2700Seconds)
{
	Put("nodes.dat", NodesDat(11));
	StartNode();
	Kademlia::CRoutingZone& root = *CKademlia::GetRoutingZone();
	ASSERT_FALSE(root.IsLeaf());

	// Nobody answers the hellos, so the contacts die long before the merge.
	RunUntil(2699, 1000);
	// The table is sparse enough to merge and yet still split, which shows that the timer starts
	// the merge and not the falling number of contacts.
	ASSERT_LT(root.CountContacts(), 5u);
	EXPECT_FALSE(root.IsLeaf());
	RunUntil(2700, 1000);
	EXPECT_TRUE(root.IsLeaf());

	// Split it again: the next merge comes 2700 s after the first.
	for (unsigned n = 100; n < 111; ++n) {
		bool verified = true;
		root.AddUnfiltered(PublicIP(n), PeerID(n), PEER_PORT, PEER_PORT, 8, CKadUDPKey(), verified, false, false);
	}
	ASSERT_FALSE(root.IsLeaf());
	RunUntil(5399, 1000);
	ASSERT_LT(root.CountContacts(), 5u);
	EXPECT_FALSE(root.IsLeaf());
	RunUntil(5400, 1000);
	EXPECT_TRUE(root.IsLeaf());
}

// --- Bootstrapping -------------------------------------------------------------

TEST_F(KademliaNodeTest, BootstrapEveryTwoSecondsWithAnEmptyTable)
{
	Put("nodes.dat", BootstrapNodesDat(50));
	StartNode();
	// The bootstrap file fills only the list of candidates. The routing table stays empty, and
	// that is what selects the two-second pace.
	ASSERT_EQ(CKademlia::GetRoutingZone()->CountContacts(), 0u);
	RunUntil(200);

	// Fifty candidates give fifty requests, the last at 98 s. The run goes on to 200 s to show
	// that nothing is sent once the list is used up.
	EXPECT_EQ(socket.TimesOf(KADEMLIA2_BOOTSTRAP_REQUEST), Every(0, 2, 98));
	for (const SentDatagram& datagram : socket.sent) {
		if (datagram.opcode == KADEMLIA2_BOOTSTRAP_REQUEST) {
			EXPECT_TRUE(datagram.payload.empty());
			// Nothing has been received from these candidates, so there is no key of theirs to
			// send along.
			EXPECT_EQ(datagram.key, 0u);
			EXPECT_TRUE(datagram.hasTarget) << "version 8 contacts get the obfuscated form";
		}
	}
}

TEST_F(KademliaNodeTest, BootstrapStrictlyMoreThan15SecondsApartWithContacts)
{
	Put("nodes.dat", BootstrapNodesDat(50));
	StartNode();
	bool verified = true;
	ASSERT_TRUE(CKademlia::GetRoutingZone()->AddUnfiltered(
		PublicIP(7), PeerID(7), PEER_PORT, PEER_PORT, 8, CKadUDPKey(), verified, false, false));
	RunUntil(70);
	// A distance of exactly 15 s is not enough, so with whole seconds the requests come 16 s
	// apart. The first one does not wait.
	EXPECT_EQ(socket.TimesOf(KADEMLIA2_BOOTSTRAP_REQUEST), std::vector<int64_t>({0, 16, 32, 48, 64}));
}

TEST_F(KademliaNodeTest, BootstrapPausesWhileConnected)
{
	Put("nodes.dat", BootstrapNodesDat(50));
	StartNode();
	RunUntil(3);
	// Falls between the requests at 2 s and 4 s, so the one at 4 s is the first to be held back.
	ReceivePing(1);
	RunUntil(1210);
	// Contact at 3 s: the next request only once that is 1200 s old.
	EXPECT_EQ(socket.TimesOf(KADEMLIA2_BOOTSTRAP_REQUEST), std::vector<int64_t>({0, 2, 1203, 1205, 1207, 1209}));
}

// Only an admitted, handled datagram is contact: strays, malformed and
// unrequested ones neither make the node connected nor hold off the next
// bootstrap request.
TEST_F(KademliaNodeTest, DatagramsThatAreNoContactLeaveBootstrappingOn)
{
	const struct {
		const char* what;
		std::vector<byte> datagram;
		uint16 port;
	} cases[] = {
		{"unknown opcode", {0xE4, 0x7F}, PEER_PORT},
		{"short hello", {0xE4, KADEMLIA2_HELLO_REQUEST, 1, 2, 3}, PEER_PORT},
		{"unrequested pong", {0xE4, KADEMLIA2_PING_ANSWER, 0x10, 0x20}, PEER_PORT},
		{"port 53 without key", {0xE4, KADEMLIA2_PING}, 53},
	};
	Put("nodes.dat", BootstrapNodesDat(50));
	StartNode();
	RunUntil(1);
	unsigned sender = 1;
	for (const auto& c : cases) {
		// Some handlers throw on bad input and others just drop it. Either is fine here, since
		// only the contact state afterwards counts.
		try {
			CKademlia::PacketEntry().ProcessPacket(
				c.datagram.data(), uint32(c.datagram.size()), PublicIP(sender++), c.port, false, 0, 0);
		} catch (const CKadException&) {
		}
		EXPECT_FALSE(CKademlia::IsConnected()) << c.what;
	}
	RunUntil(10);
	// An unbroken two-second rhythm shows that none of the four datagrams held a request back.
	EXPECT_EQ(socket.TimesOf(KADEMLIA2_BOOTSTRAP_REQUEST), Every(0, 2, 10));
}

TEST_F(KademliaNodeTest, FutureLastContactCountsAsConnected)
{
	Put("nodes.dat", BootstrapNodesDat(50));
	StartNode();
	// Lies ahead of the clock for the whole run, so the contact's age is negative throughout. That
	// must be read as recent, not as a huge age.
	CKademlia::GetPreferences()->SetLastContact(static_cast<sint64>(START + 5000));
	RunUntil(60);
	EXPECT_TRUE(CKademlia::IsConnected());
	EXPECT_TRUE(socket.TimesOf(KADEMLIA2_BOOTSTRAP_REQUEST).empty());
}

// --- Contact state -------------------------------------------------------------

TEST_F(KademliaNodeTest, ConnectedFor1200SecondsAfterTheLastDatagram)
{
	StartNode();
	EXPECT_FALSE(CKademlia::IsConnected());
	RunUntil(5);
	ReceivePing(1);

	// Contact came at 5 s: at 1204 it is 1199 s old and still counts, at 1205 it is 1200 s old and
	// no longer does. The rows must stay in rising order, because RunUntil cannot go back.
	const struct {
		int64_t at;
		bool connected;
	} cases[] = {{5, true}, {600, true}, {1204, true}, {1205, false}, {3000, false}};
	for (const auto& c : cases) {
		RunUntil(c.at, 1000);
		EXPECT_EQ(CKademlia::IsConnected(), c.connected) << "at " << c.at;
	}
}

// The node always counts as TCP-firewalled; 360 s after its first contact the
// UDP firewall check times out and the node counts as UDP-firewalled too.
TEST_F(KademliaNodeTest, UdpFirewalledOnce360SecondsPassWithoutVerdict)
{
	StartNode();
	Kademlia::CUDPFirewallTester& tester = *CKademlia::GetUDPFirewallTester();
	EXPECT_FALSE(tester.IsFirewalledUDP());

	ReceivePing(1);
	EXPECT_EQ(searches.firewallLookups, std::vector<int64_t>({0}));
	// Exactly 360000 ms is still within the limit, and the single millisecond added below passes
	// it.
	clocks.AdvanceMs(360000);
	EXPECT_FALSE(tester.IsFirewalledUDP());
	// The first question after the timeout notes it, every later one gets
	// the firewalled verdict.
	clocks.AdvanceMs(1);
	tester.IsFirewalledUDP();
	EXPECT_TRUE(tester.IsFirewalledUDP());
	EXPECT_TRUE(tester.IsFirewalledUDP());

	// Hellos now say so: options bit 0 (UDP) and bit 1 (TCP).
	CKademlia::GetUDPListener()->SendMyDetails(
		KADEMLIA2_HELLO_REQUEST, PublicIP(2), PEER_PORT, 8, CKadUDPKey(), nullptr, false);
	ASSERT_FALSE(socket.sent.empty());
	const SentDatagram& hello = socket.sent.back();
	ASSERT_EQ(hello.opcode, KADEMLIA2_HELLO_REQUEST);
	// Walks the payload in its fixed order: sixteen bytes of ID, two of port, one of version, then
	// the number of tags. The reads without a result only move the position forward.
	CKadMemFile payload(hello.payload.data(), uint32(hello.payload.size()));
	payload.ReadUInt128();
	payload.ReadUInt16();
	payload.ReadUInt8();
	const uint8 tagCount = payload.ReadUInt8();
	bool sawOptions = false;
	for (uint8 i = 0; i < tagCount; ++i) {
		const std::unique_ptr<CTag> tag = payload.ReadTag();
		// The tag's name may come back as a number or as a string of one character, so both forms
		// are accepted.
		const bool isOptions = tag->GetNameID() == KAD_OPTIONS_TAG ||
			(tag->GetName().length() == 1 && tag->GetName()[0].GetValue() == KAD_OPTIONS_TAG);
		if (isOptions) {
			sawOptions = true;
			EXPECT_EQ(tag->GetInt() & 3u, 3u);
		}
	}
	// If the options tag were missing, the loop would check nothing and the test would pass
	// without this.
	EXPECT_TRUE(sawOptions);
}

// --- Start and stop ------------------------------------------------------------

TEST_F(KademliaNodeTest, StartBuildsEveryPart)
{
	Put("nodes.dat", NodesDat(30));
	StartNode();
	EXPECT_TRUE(CKademlia::IsRunning());
	ASSERT_NE(CKademlia::GetPreferences(), nullptr);
	EXPECT_EQ(thePrefs::GetKadPreferences(), CKademlia::GetPreferences());
	ASSERT_NE(CKademlia::GetRoutingZone(), nullptr);
	EXPECT_EQ(CKademlia::GetRoutingZone()->CountContacts(), 30u);
	EXPECT_NE(CKademlia::GetUDPListener(), nullptr);
	EXPECT_NE(CKademlia::GetIndexed(), nullptr);
	EXPECT_NE(CKademlia::GetUDPFirewallTester(), nullptr);
	EXPECT_EQ(indexLog.created, 1);
	EXPECT_NE(searches.host, nullptr);
	EXPECT_FALSE(CKademlia::IsLanMode());
}

TEST_F(KademliaNodeTest, StopWritesTheFilesAndTearsEverythingDown)
{
	Put("nodes.dat", NodesDat(30));
	// A new identity, which only preferencesKad.dat carries to the next run.
	std::remove(PathOf("preferencesKad.dat").c_str());
	StartNode();
	// Copied by value, because the preferences object is gone after Stop() and the ID is needed
	// for the comparison with the second run.
	const CUInt128 ownID = CKademlia::GetPreferences()->GetKadID();
	EXPECT_NE(ownID, OWN_ID);
	// Deleted while the node runs, so that finding it afterwards proves that Stop() wrote it.
	std::remove(PathOf("nodes.dat").c_str());
	CKademlia::Stop();

	EXPECT_FALSE(CKademlia::IsRunning());
	EXPECT_TRUE(Exists("nodes.dat"));
	EXPECT_TRUE(Exists("preferencesKad.dat"));
	EXPECT_EQ(indexLog.destroyed, 1);
	EXPECT_EQ(searches.endAllCalls, 1);
	EXPECT_EQ(searches.endFirewallLookupCalls, 1) << "the firewall tester is reset";
	EXPECT_EQ(searches.host, nullptr);
	EXPECT_EQ(thePrefs::GetKadPreferences(), nullptr);
	EXPECT_EQ(CKademlia::GetPreferences(), nullptr);

	// A new start builds every part again from the files.
	StartNode();
	EXPECT_EQ(CKademlia::GetPreferences()->GetKadID(), ownID);
	EXPECT_EQ(CKademlia::GetRoutingZone()->CountContacts(), 30u);
	EXPECT_EQ(indexLog.created, 2);
}

TEST_F(KademliaNodeTest, StopOfAStoppedNodeDoesNothing)
{
	CKademlia::Stop();
	StartNode();
	CKademlia::Stop();
	CKademlia::Stop();
	// Three stops but only one running node, so the searches are ended once and the index is
	// destroyed once.
	EXPECT_EQ(searches.endAllCalls, 1);
	EXPECT_EQ(indexLog.destroyed, 1);
}

TEST_F(KademliaNodeTest, SecondStartOnlyDisposesOfItsPreferences)
{
	StartNode();
	CKadPreferences* running = CKademlia::GetPreferences();
	const CUInt128 ownID = running->GetKadID();
	// The second Start takes ownership of these preferences and drops them. The running object
	// must stay registered in thePrefs, even though another one of its type has just been
	// destroyed.
	CKademlia::Start(std::unique_ptr<CKadPreferences>(new CKadPreferences), Services());
	EXPECT_EQ(CKademlia::GetPreferences(), running);
	EXPECT_EQ(running->GetKadID(), ownID);
	EXPECT_EQ(thePrefs::GetKadPreferences(), running);
	EXPECT_EQ(indexLog.created, 1);
}

TEST_F(KademliaNodeTest, AccessorsWithoutANodeReportAndGiveNull)
{
	// Collects the assertion messages of the accessors, so the test can look for the exact
	// conditions.
	CKadAssertCapture capture;
	EXPECT_EQ(CKademlia::GetRoutingZone(), nullptr);
	EXPECT_EQ(CKademlia::GetUDPListener(), nullptr);
	EXPECT_EQ(CKademlia::GetIndexed(), nullptr);
	EXPECT_EQ(CKademlia::GetPreferences(), nullptr);
	EXPECT_TRUE(capture.Saw(wxT("instance && instance->m_routingZone")));
	EXPECT_TRUE(capture.Saw(wxT("instance && instance->m_udpListener")));
	EXPECT_TRUE(capture.Saw(wxT("instance && instance->m_indexed")));
	EXPECT_FALSE(CKademlia::IsRunning());
	EXPECT_FALSE(CKademlia::IsConnected());
	EXPECT_FALSE(CKademlia::IsLanMode());
	// A heartbeat may come in while no node exists, and must simply return.
	CKademlia::Process();
}

TEST_F(KademliaNodeTest, NodeWithoutIndexRuns)
{
	Kademlia::CKadNodeServices services = Services();
	// An empty factory is allowed and means a node without an index. Asking for the index then
	// gives null and an assertion message, but the heartbeat carries on.
	services.createIndex = nullptr;
	CKademlia::Start(std::unique_ptr<CKadPreferences>(new CKadPreferences), services);
	CKadAssertCapture capture;
	EXPECT_EQ(CKademlia::GetIndexed(), nullptr);
	EXPECT_TRUE(capture.Saw(wxT("instance && instance->m_indexed")));
	RunUntil(5);
	// Seconds 0 to 5, one run in each.
	EXPECT_EQ(searches.serviceRuns.size(), 6u);
}

// With the real search manager: the node is its search host, and the self
// lookup goes out as node lookups for the own ID.
TEST_F(KademliaNodeTest, SelfLookupThroughTheSearchManager)
{
	Put("nodes.dat", NodesDat(30));
	Kademlia::CKadNodeServices services = Services();
	// Replaces the recorders by the real search manager, which serves the whole process. The test
	// therefore also checks that stopping leaves it without searches and without a host.
	services.searches = &CSearchManager::Service();
	services.firewallLookups = &CSearchManager::FirewallCheckLookups();
	CKademlia::Start(std::unique_ptr<CKadPreferences>(new CKadPreferences), services);
	EXPECT_NE(CSearchManager::GetHost(), nullptr);

	RunUntil(181);
	size_t ownIdRequests = 0;
	for (const SentDatagram& datagram : socket.sent) {
		// Looks only at second 180, when the self lookup is due, so that lookups started by the
		// zone timers at other times are left out.
		if (datagram.opcode != KADEMLIA2_LOOKUP_REQUEST || datagram.at != 180) {
			continue;
		}
		CKadMemFile payload(datagram.payload.data(), uint32(datagram.payload.size()));
		// The target ID follows the first payload byte, so that byte is read past.
		payload.ReadUInt8();
		if (payload.ReadUInt128() == OWN_ID) {
			++ownIdRequests;
		}
	}
	EXPECT_GT(ownIdRequests, 0u);

	// Stopped here and not left to TearDown, because the state afterwards is part of the test.
	CKademlia::Stop();
	EXPECT_EQ(CSearchManager::GetSearchCount(), 0u);
	EXPECT_EQ(CSearchManager::GetHost(), nullptr);
}

// --- Received datagrams ----------------------------------------------------------

TEST_F(KademliaNodeTest, DatagramWithoutNodeIsDropped)
{
	ReceivePing(1);
	// With a running node this opcode makes ProcessPacket throw. Without one the datagram is
	// dropped before any handler sees it.
	const byte unknown[] = {0xE4, 0x7F};
	EXPECT_NO_THROW(CKademlia::PacketEntry().ProcessPacket(unknown, sizeof(unknown), PublicIP(1), PEER_PORT, false,
		0, 0));
	EXPECT_TRUE(socket.sent.empty());
}

// The sender's key is made of the key it gave and our address at the time:
// it is used towards the peer only while that address is still ours.
TEST_F(KademliaNodeTest, PacketEntryBuildsTheSenderKey)
{
	StartNode();
	const uint32 ourIP = PublicIP(900);
	CKademlia::GetPreferences()->SetIPAddress(ourIP);

	// Only the first row's key address equals ours, so only that answer carries the key. In the
	// others it was made for another address or for none, and 0 is sent instead.
	const struct {
		unsigned sender;
		uint32 keyIP;
		uint32 expected;
	} cases[] = {{1, NetOrder(ourIP), 0xCAFEBABEu}, {2, NetOrder(PublicIP(901)), 0u}, {3, 0, 0u}};
	for (const auto& c : cases) {
		// Empties the record, so the count of one below belongs to this row. No heartbeat runs in
		// this test, so the answer is the only thing sent.
		socket.sent.clear();
		ReceivePing(c.sender, 0xCAFEBABEu, c.keyIP);
		ASSERT_EQ(socket.sent.size(), 1u) << "sender " << c.sender;
		EXPECT_EQ(socket.sent[0].opcode, KADEMLIA2_PING_ANSWER);
		EXPECT_EQ(socket.sent[0].ipNetOrder, NetOrder(PublicIP(c.sender)));
		EXPECT_EQ(socket.sent[0].key, c.expected) << "sender " << c.sender;
	}
}

TEST_F(KademliaNodeTest, HandlerErrorsReachTheSocket)
{
	StartNode();
	const byte unknown[] = {0xE4, 0x7F};
	// The error passes through the packet entry to its caller, so whoever feeds datagrams in has
	// to be ready to catch it.
	EXPECT_THROW(CKademlia::PacketEntry().ProcessPacket(unknown, sizeof(unknown), PublicIP(1), PEER_PORT, false,
		0, 0), CKadPlainText);
	EXPECT_EQ(CKademlia::GetPreferences()->GetLastContact(), 0) << "an unknown opcode is no contact";
}

} // namespace
