// What the node may send in reply: per request, per address and minute,
// and per kind of request its share of the upload.

#include "net/Opcodes.h"
#include "net/ReplyBudget.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

using Kademlia::CReplyBudget;

namespace {

const uint32 kAsker = 0x5D000001;
const uint32 kOther = 0x5D000002;
const uint32 kStart = 1000000;

// A request from a verified sender: bounded per request and address only.
void BeginVerified(CReplyBudget& budget, uint32 ip, uint32 now)
{
	budget.BeginRequest(ip, Kademlia::KADEMLIA2_PING, true, now);
}

// Sends a reply when it fits, as the listener does with a socket that takes
// everything.
bool Send(CReplyBudget& budget, uint32 ip, uint32 bytes, uint32 now)
{
	if (bytes > budget.Room(ip, now)) {
		return false;
	}
	budget.Charge(ip, bytes, now);
	return true;
}

static_assert(CReplyBudget::ADDRESS_BYTES == 3 * CReplyBudget::REQUEST_BYTES,
	"the cases below fill an address's budget with three full requests");

TEST(ReplyBudget, RepliesAreBoundedPerRequestAndPerAddressWithinTheMinute)
{
	// Each step: a request from kAsker at a time (ms after kStart), then
	// replies of these sizes; which of them fit.
	struct Step {
		uint32 at;
		std::vector<uint32> replies;
		std::vector<bool> fit;
	};
	const uint32 request = CReplyBudget::REQUEST_BYTES;
	const uint32 address = CReplyBudget::ADDRESS_BYTES;
	struct Case {
		const char* what;
		std::vector<Step> steps;
	} cases[] = {
		{"one request gets its budget, not a byte more", {{0, {request - 100, 100, 1}, {true, true, false}}}},
		{"a reply that does not fit leaves room for a smaller one", {{0, {request - 10, 20, 10}, {true, false, true}}}},
		{"requests from one address share its budget within the minute",
			{{0, {request}, {true}}, {10, {request}, {true}}, {20, {request}, {true}},
				{30, {address - 3 * request + 1}, {false}}}},
		{"the next minute brings a new address budget",
			{{0, {request}, {true}}, {1, {request}, {true}}, {2, {request}, {true}}, {3, {1}, {false}},
				{CReplyBudget::ADDRESS_WINDOW_MS, {request}, {true}}}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		CReplyBudget budget;
		for (const Step& step : c.steps) {
			const uint32 now = kStart + step.at;
			BeginVerified(budget, kAsker, now);
			for (size_t i = 0; i < step.replies.size(); ++i) {
				EXPECT_EQ(Send(budget, kAsker, step.replies[i], now), step.fit[i]) << "reply " << i;
			}
			budget.EndRequest();
		}
	}
}

TEST(ReplyBudget, OnlyRepliesToTheRequestBeingHandledCount)
{
	CReplyBudget budget;
	const uint32 none = std::numeric_limits<uint32>::max();
	EXPECT_EQ(budget.Room(kAsker, kStart), none) << "nothing is being handled";
	budget.Charge(kAsker, 1u << 20, kStart);

	BeginVerified(budget, kAsker, kStart);
	EXPECT_EQ(budget.Room(kAsker, kStart), CReplyBudget::REQUEST_BYTES);
	EXPECT_EQ(budget.Room(kOther, kStart), none) << "a third party is no reply";
	budget.Charge(kOther, 1u << 20, kStart);
	EXPECT_TRUE(Send(budget, kAsker, 1000, kStart));
	EXPECT_EQ(budget.Room(kAsker, kStart), CReplyBudget::REQUEST_BYTES - 1000);
	budget.EndRequest();
	EXPECT_EQ(budget.GetAddressCount(kStart), 1u);
}

// Replies to a datagram from ip, a verified sender, at now.
bool Reply(CReplyBudget& budget, uint32 ip, uint32 bytes, uint32 now)
{
	BeginVerified(budget, ip, now);
	const bool sent = Send(budget, ip, bytes, now);
	budget.EndRequest();
	return sent;
}

const uint32 kFlood = 0x0C000000;
const uint32 kNewPeer = 0x5E000001;
const uint32 kFlooder = 0x5E0000F0;

TEST(ReplyBudget, APastFloodIsForgottenOnceItsWindowsRunOut)
{
	CReplyBudget budget;
	const size_t flood = 5000;
	for (uint32 n = 0; n < flood; ++n) {
		ASSERT_TRUE(Reply(budget, kFlood + n, 10, kStart));
	}
	// Now and then a hash's places are all taken and an address counts in
	// its shared window, which others of that hash may share.
	EXPECT_GE(budget.GetAddressCount(kStart), flood * 99 / 100);
	EXPECT_LE(budget.GetAddressCount(kStart) + budget.GetSharedWindowCount(kStart), flood);

	const uint32 later = kStart + CReplyBudget::ADDRESS_WINDOW_MS;
	EXPECT_TRUE(Reply(budget, kAsker, 10, later));
	EXPECT_EQ(budget.GetAddressCount(later), 1u);
}

TEST(ReplyBudget, FloodsOfAddressesLeaveANewPeerItsReply)
{
	// Replies of a size to fresh addresses (or, sources non-zero, to that
	// many in turn) at a rate for a while; a flooder asks for large replies
	// all along. Then a new peer asks.
	struct Flood {
		const char* what;
		uint32 perSecond;
		uint32 bytes;
		uint32 sources;
		uint32 seconds;
		bool overflows; // beyond the exact windows (else 1 in 200 at most)
	};
	const Flood floods[] = {
		{"pings as fast as the upload answers", 1280, 4, 0, 60, true},
		{"hellos", 150, 40, 0, 60, false},
		{"pings beyond the upload budget", 20000, 4, 0, 30, true},
		{"searches from a hundred sources", 500, 1000, 100, 60, false},
	};
	for (const Flood& f : floods) {
		SCOPED_TRACE(f.what);
		CReplyBudget budget;
		uint32 now = kStart;
		uint32 micros = 0;
		uint32 toFlooder = 0;
		for (uint32 n = 0; n < f.perSecond * f.seconds; ++n) {
			Reply(budget, kFlood + (f.sources ? n % f.sources : n), f.bytes, now);
			if (n % (f.perSecond / 10) == 0) {
				toFlooder += Reply(budget, kFlooder, 2000, now) ? 2000 : 0;
			}
			micros += 1000000 / f.perSecond;
			now += micros / 1000;
			micros %= 1000;
		}
		EXPECT_LE(toFlooder, CReplyBudget::ADDRESS_BYTES * (f.seconds / 60 + 1)) << "the flooder is limited";
		if (f.overflows) {
			EXPECT_GT(budget.GetSharedWindowCount(now), 0u);
		} else {
			// A bucket that overflows sends all its surplus there: 6 of the
			// 9,000 hellos on average, 21 at the most in 1,200 runs.
			EXPECT_LE(budget.GetSharedWindowCount(now), f.perSecond * f.seconds / 200);
		}
		EXPECT_LE(budget.GetBytes(), CReplyBudget::MAX_ADDRESS_BYTES);

		BeginVerified(budget, kNewPeer, now);
		EXPECT_EQ(budget.Room(kNewPeer, now), CReplyBudget::REQUEST_BYTES) << "a new peer has its whole reply";
		EXPECT_TRUE(Send(budget, kNewPeer, 100, now));
		budget.EndRequest();

		// Two minutes after the flood nothing of it is left.
		now += 2 * CReplyBudget::ADDRESS_WINDOW_MS;
		EXPECT_EQ(budget.GetAddressCount(now), 0u);
		EXPECT_EQ(budget.GetSharedWindowCount(now), 0u);
	}
}

// One address's window as the budget defines it, apart from any table,
// over the replies it was really sent.
struct OwnWindow {
	uint32 start = 0;
	uint32 bytes = 0;

	bool Fits(uint32 size, uint32 now)
	{
		if (bytes == 0 || now - start >= CReplyBudget::ADDRESS_WINDOW_MS) {
			start = now;
			bytes = 0;
		}
		return bytes + size <= CReplyBudget::ADDRESS_BYTES;
	}
};

TEST(ReplyBudget, SharedWindowsNeverGiveMoreThanTheAddresssOwn)
{
	// Peers get replies of random sizes at random times, each checked
	// against its own window: alone in the table the two agree exactly
	// unless a hash's places are all taken; with every exact window held by
	// a flood, the peers count in shared windows. A shared window may give
	// less but never more.
	for (bool crowded : {false, true}) {
		SCOPED_TRACE(crowded ? "crowded" : "alone");
		CReplyBudget budget;
		uint32 now = kStart;
		std::mt19937 random(11);
		const uint32 peers = 3000;
		std::vector<OwnWindow> own(peers);
		int gaveLess = 0;
		const int events = 200000;
		for (int e = 0; e < events; ++e) {
			if (crowded) {
				// Fresh flood addresses keep the exact windows full.
				for (uint32 k = 0; k < 3; ++k) {
					Reply(budget, kFlood + 3 * uint32(e) + k, 4, now);
				}
			}
			now += random() % 3;
			const uint32 peer = random() % peers;
			const uint32 size = 1 + random() % 8192;
			const bool ownGives = own[peer].Fits(size, now);
			const bool tableGives = Reply(budget, 0x5F000000 + peer, size, now);
			own[peer].bytes += tableGives ? size : 0;
			ASSERT_TRUE(ownGives || !tableGives) << "event " << e << ": more than its own window";
			if (crowded) {
				gaveLess += ownGives && !tableGives ? 1 : 0;
			} else if (tableGives != ownGives) {
				ASSERT_GT(budget.GetSharedWindowCount(now), 0u) << "event " << e << ": less, with every peer in its own window";
			}
		}
		if (crowded) {
			EXPECT_GT(budget.GetSharedWindowCount(now), 0u);
			RecordProperty("refused_within_own_window", std::to_string(gaveLess));
		}
	}
}

// The kinds of request the share tests send, with the bytes of their replies
// and how often a new peer of that kind asks (well within its share).
struct AskedKind {
	const char* name;
	uint8 opcode;
	uint32 replyBytes;
	uint32 newPeerEveryMs;
};
const AskedKind kKinds[] = {
	{"ping", Kademlia::KADEMLIA2_PING, 4, 500},
	{"hello", Kademlia::KADEMLIA2_HELLO_REQUEST, 100, 500},
	{"lookup", Kademlia::KADEMLIA2_LOOKUP_REQUEST, 300, 500},
	{"keyword search", Kademlia::KADEMLIA2_KEYWORD_SEARCH_REQUEST, 8000, 20000},
	{"bootstrap", Kademlia::KADEMLIA2_BOOTSTRAP_REQUEST, 520, 2000},
};
const size_t kKindCount = sizeof(kKinds) / sizeof(kKinds[0]);

struct Tally {
	uint64 asked = 0;
	uint64 answered = 0;
	uint64 bytes = 0;

	double Share() const { return asked ? double(answered) / double(asked) : 0; }
};

// One request and its one reply; true when the reply fits.
bool Ask(CReplyBudget& budget, uint32 ip, const AskedKind& kind, bool verified, uint32 now, Tally& tally)
{
	budget.BeginRequest(ip, kind.opcode, verified, now);
	const bool sent = Send(budget, ip, kind.replyBytes, now);
	budget.EndRequest();
	++tally.asked;
	tally.answered += sent ? 1 : 0;
	tally.bytes += sent ? kind.replyBytes : 0;
	return sent;
}

TEST(ReplyBudget, EachKindOfStrangersRepliesTakesOnlyItsShareOfTheUpload)
{
	// A flood of one kind from fresh addresses, one in ten of them (at
	// random) a new peer we count apart; meanwhile new peers of every kind
	// ask now and then, and a verified contact asks every kind twice a
	// minute (what its address may have).
	struct Flood {
		size_t kind;
		uint32 perSecond;
	};
	const Flood floods[] = {{0, 2000}, {0, 20000}, {0, 40000}, {1, 20000}, {2, 20000}, {3, 3000}, {4, 20000}};
	const uint32 seconds = 60;
	const uint32 rate = CReplyBudget::DEFAULT_UPLOAD_RATE;
	for (const Flood& f : floods) {
		const AskedKind& flooded = kKinds[f.kind];
		SCOPED_TRACE(std::string(flooded.name) + " flood at " + std::to_string(f.perSecond) + "/s");
		CReplyBudget budget(rate);
		Tally flood, floodNewPeers, contact;
		Tally newPeers[kKindCount];
		std::mt19937 random(7);
		uint32 fresh = 0x0A000000;
		for (uint32 ms = 0; ms < seconds * 1000; ++ms) {
			const uint32 now = kStart + ms;
			for (uint32 i = 0; i < f.perSecond / 1000; ++i) {
				Ask(budget, fresh++, flooded, false, now, random() % 10 == 0 ? floodNewPeers : flood);
			}
			for (size_t k = 0; k < kKindCount; ++k) {
				if (k != f.kind && ms % kKinds[k].newPeerEveryMs == 0) {
					Ask(budget, fresh++, kKinds[k], false, now, newPeers[k]);
				}
				if (ms % 30000 == 0) {
					Ask(budget, 0x5F000001, kKinds[k], true, now, contact);
				}
			}
		}
		const double shareRate = double(rate) * CReplyBudget::ShareOf(CReplyBudget::KindOf(flooded.opcode)) / 100;
		const double bound = shareRate * (seconds + CReplyBudget::SHARE_BURST_MS / 1000.0) + CReplyBudget::REQUEST_BYTES;
		EXPECT_LE(double(flood.bytes + floodNewPeers.bytes), bound) << "the flooded kind keeps to its share";
		EXPECT_GT(double(flood.bytes + floodNewPeers.bytes), shareRate * seconds / 2) << "and has it";
		for (size_t k = 0; k < kKindCount; ++k) {
			if (k != f.kind) {
				EXPECT_EQ(newPeers[k].answered, newPeers[k].asked) << "new peers' " << kKinds[k].name;
			}
		}
		EXPECT_EQ(contact.answered, contact.asked) << "the verified contact, the flooded kind included";
		// (Where the share answers a few hundred of the flood at least: fewer
		// tell nothing of the odds.)
		if (flood.answered >= 300) {
			EXPECT_GE(floodNewPeers.Share(), 0.8 * flood.Share())
				<< floodNewPeers.answered << " of " << floodNewPeers.asked << " new peers, " << flood.answered
				<< " of " << flood.asked << " of the flood";
		}
		EXPECT_LE(budget.GetAddressCount(kStart + seconds * 1000), flood.answered + floodNewPeers.answered + 1000)
			<< "refused requests take no window";
		RecordProperty(std::string(flooded.name) + "_" + std::to_string(f.perSecond) + "_answered_share",
			std::to_string(flood.Share()));
	}
}

TEST(ReplyBudget, AnAdmittedRequestGetsItsWholeAnswerAndTheShareRunsIntoDebt)
{
	CReplyBudget budget;
	const uint8 search = Kademlia::KADEMLIA2_KEYWORD_SEARCH_REQUEST;
	const uint32 full = CReplyBudget::REQUEST_BYTES;
	budget.BeginRequest(kAsker, search, false, kStart);
	EXPECT_EQ(budget.Room(kAsker, kStart), full);
	EXPECT_TRUE(Send(budget, kAsker, full, kStart)) << "beyond the share's burst, within the request";
	budget.EndRequest();

	budget.BeginRequest(kOther, search, false, kStart + 1);
	EXPECT_EQ(budget.Room(kOther, kStart + 1), 0u) << "the share is in debt";
	budget.EndRequest();
	budget.BeginRequest(kOther, Kademlia::KADEMLIA2_PING, false, kStart + 1);
	EXPECT_EQ(budget.Room(kOther, kStart + 1), full) << "other kinds keep theirs";
	budget.EndRequest();

	// The debt is earned back at the share's rate.
	const uint32 rate = CReplyBudget::DEFAULT_UPLOAD_RATE * CReplyBudget::ShareOf(CReplyBudget::Kind::Search) / 100;
	const uint32 back = kStart + (full - CReplyBudget::SHARE_BURST_MS / 1000 * rate) * 1000 / rate + 2;
	budget.BeginRequest(kOther, search, false, back - 5);
	EXPECT_EQ(budget.Room(kOther, back - 5), 0u);
	budget.EndRequest();
	budget.BeginRequest(kOther, search, false, back);
	EXPECT_EQ(budget.Room(kOther, back), full);
	budget.EndRequest();
}

TEST(ReplyBudget, OnlyWhatIsChargedCounts)
{
	// A reply the socket dropped is never charged: the request, the address
	// and the share keep their room.
	CReplyBudget budget;
	const uint8 search = Kademlia::KADEMLIA2_KEYWORD_SEARCH_REQUEST;
	for (int round = 0; round < 5; ++round) {
		budget.BeginRequest(kAsker, search, false, kStart);
		EXPECT_EQ(budget.Room(kAsker, kStart), CReplyBudget::REQUEST_BYTES);
		budget.EndRequest();
	}
	EXPECT_EQ(budget.GetAddressCount(kStart), 0u);
}

// The process's resident bytes.
size_t ResidentBytes()
{
	std::ifstream statm("/proc/self/statm");
	size_t size = 0;
	size_t resident = 0;
	statm >> size >> resident;
	return resident * size_t(sysconf(_SC_PAGESIZE));
}

TEST(ReplyBudget, TheWindowsCostMemoryOnlyWhereRepliesWereCounted)
{
	EXPECT_LE(CReplyBudget().GetBytes(), CReplyBudget::MAX_ADDRESS_BYTES);
	const size_t before = ResidentBytes();
	std::unique_ptr<CReplyBudget> budget(new CReplyBudget());
	const size_t idle = ResidentBytes();
	EXPECT_LT(idle, before + 64 * 1024) << "an idle budget";
	// Senders from everywhere touch every window.
	for (uint32 n = 0; n < 200000; ++n) {
		Reply(*budget, 0x0C000000 + n, 4, kStart + 10000);
	}
	const size_t touched = ResidentBytes();
	RecordProperty("idle_bytes", std::to_string(idle - before));
	RecordProperty("touched_bytes", std::to_string(touched - before));
	EXPECT_GT(touched, before + budget->GetBytes() / 2) << "the measure sees the table";
}

} // namespace
