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

using Trust = CReplyBudget::Trust;

// A request from a proved sender: bounded per request and address only.
void BeginVerified(CReplyBudget& budget, uint32 ip, uint64 now)
{
	budget.BeginRequest(ip, Kademlia::KADEMLIA2_PING, Trust::Proved, now);
}

// Sends a reply when it fits, as the listener does with a socket that takes
// everything.
bool Send(CReplyBudget& budget, uint32 ip, uint32 bytes, uint64 now)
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

// Replies to a datagram from ip, a proved sender, at now.
bool Reply(CReplyBudget& budget, uint32 ip, uint32 bytes, uint64 now)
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
bool Ask(CReplyBudget& budget, uint32 ip, const AskedKind& kind, Trust trust, uint64 now, Tally& tally)
{
	budget.BeginRequest(ip, kind.opcode, trust, now);
	const bool sent = Send(budget, ip, kind.replyBytes, now);
	budget.EndRequest();
	++tally.asked;
	tally.answered += sent ? 1 : 0;
	tally.bytes += sent ? kind.replyBytes : 0;
	return sent;
}

TEST(ReplyBudget, AFloodOfOneKindLeavesTheOthersTheirShares)
{
	// A flood of one kind from fresh addresses, one in ten of them (at
	// random) a new peer we count apart; meanwhile new peers of every kind
	// ask now and then, and a proved and a known contact ask every kind
	// twice a minute (what its address may have).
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
		Tally flood, floodNewPeers, contacts;
		Tally newPeers[kKindCount];
		std::mt19937 random(7);
		uint32 fresh = 0x0A000000;
		for (uint32 ms = 0; ms < seconds * 1000; ++ms) {
			const uint32 now = kStart + ms;
			for (uint32 i = 0; i < f.perSecond / 1000; ++i) {
				Ask(budget, fresh++, flooded, Trust::Stranger, now, random() % 10 == 0 ? floodNewPeers : flood);
			}
			for (size_t k = 0; k < kKindCount; ++k) {
				if (k != f.kind && ms % kKinds[k].newPeerEveryMs == 0) {
					Ask(budget, fresh++, kKinds[k], Trust::Stranger, now, newPeers[k]);
				}
				if (ms % 30000 == 0) {
					Ask(budget, 0x5F000001, kKinds[k], Trust::Proved, now, contacts);
					Ask(budget, 0x5F000002, kKinds[k], Trust::Known, now, contacts);
				}
			}
		}
		uint64 others = contacts.bytes;
		for (size_t k = 0; k < kKindCount; ++k) {
			others += newPeers[k].bytes;
		}
		const uint64 strangers = flood.bytes + floodNewPeers.bytes + others - contacts.bytes;
		// The pools and the spare start full; each admitted request may run
		// one into debt.
		const double burst = 2.0 * rate * CReplyBudget::SHARE_BURST_MS / 1000;
		EXPECT_LE(double(strangers), double(rate) * seconds + burst + 10.0 * CReplyBudget::REQUEST_BYTES)
			<< "strangers keep to the upload";
		EXPECT_GE(double(flood.bytes + floodNewPeers.bytes), 0.95 * (double(rate) * seconds - double(others)))
			<< "the flood has what nobody else wants";
		for (size_t k = 0; k < kKindCount; ++k) {
			if (k != f.kind) {
				EXPECT_EQ(newPeers[k].answered, newPeers[k].asked) << "new peers' " << kKinds[k].name;
			}
		}
		EXPECT_EQ(contacts.answered, contacts.asked) << "the contacts, the flooded kind included";
		// (Where a hundred new peers' answers are to be expected at least:
		// fewer tell little of the odds.)
		if (flood.answered >= 900) {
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

TEST(ReplyBudget, EachPoolLendsWhatItDoesNotUseAndOnlyStrangersBorrow)
{
	// Loads of one request and one reply each, from fresh addresses, for a
	// minute; what each load gets, in answered share and bytes a second.
	struct Load {
		size_t kind;
		Trust trust;
		uint32 perSecond;
		uint32 bytes;
		double leastAnswered;
		// Bytes a second at least and at most (0: no bound); in percent of
		// the upload.
		double leastPercent;
		double mostPercent;
	};
	const double ping = CReplyBudget::ShareOf(CReplyBudget::Kind::Ping);
	const double hello = CReplyBudget::ShareOf(CReplyBudget::Kind::Hello);
	const double known = CReplyBudget::KNOWN_POOL_PERCENT;
	// The contacts' pool starts with two whole answers: over a minute, in
	// percent of the upload.
	const double startBurst = 100.0 * 2 * CReplyBudget::REQUEST_BYTES / 60 / CReplyBudget::DEFAULT_UPLOAD_RATE + 0.1;
	struct Case {
		const char* what;
		std::vector<Load> loads;
	} cases[] = {
		{"pings at four times their share", {{0, Trust::Stranger, 400, 4, 0.99, 0, 0}}},
		{"hellos at four times theirs", {{1, Trust::Stranger, 60, 55, 0.99, 0, 0}}},
		{"searches whose answers take half the upload", {{3, Trust::Stranger, 1, 2560, 0.99, 0, 0}}},
		{"pings and hellos together", {{0, Trust::Stranger, 400, 4, 0.99, 0, 0}, {1, Trust::Stranger, 60, 55, 0.99, 0, 0}}},
		{"a ping flood beside hellos beyond their share",
			{{0, Trust::Stranger, 20000, 4, 0, ping, 100}, {1, Trust::Stranger, 60, 55, 0, 0.95 * hello, 0}}},
		{"a hello flood beside pings beyond their share",
			{{1, Trust::Stranger, 20000, 55, 0, hello, 100}, {0, Trust::Stranger, 400, 4, 0, 0.95 * ping, 0}}},
		{"forged known contacts get their pool, never more, and strangers lose nothing",
			{{0, Trust::Known, 20000, 4, 0, 0.95 * known, known + startBurst}, {0, Trust::Stranger, 400, 4, 0.99, 0, 0},
				{1, Trust::Stranger, 30, 55, 0.99, 0, 0}}},
		{"proved senders are never refused, beyond the upload too, and leave strangers their shares",
			{{0, Trust::Proved, 2000, 4, 1, 0, 0}, {0, Trust::Stranger, 20000, 4, 0, ping, 100},
				{1, Trust::Stranger, 10, 55, 1, 0, 0}, {2, Trust::Stranger, 3, 300, 1, 0, 0}}},
	};
	const uint32 seconds = 60;
	const double rate = CReplyBudget::DEFAULT_UPLOAD_RATE;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		CReplyBudget budget;
		std::vector<Tally> tallies(c.loads.size());
		uint32 fresh = 0x0A000000;
		for (uint32 ms = 0; ms < seconds * 1000; ++ms) {
			for (size_t l = 0; l < c.loads.size(); ++l) {
				const Load& load = c.loads[l];
				// The requests due by the end of this millisecond.
				const uint64 due = uint64(ms + 1) * load.perSecond / 1000;
				while (tallies[l].asked < due) {
					const AskedKind kind{kKinds[load.kind].name, kKinds[load.kind].opcode, load.bytes, 0};
					Ask(budget, fresh++, kind, load.trust, kStart + ms, tallies[l]);
				}
			}
		}
		for (size_t l = 0; l < c.loads.size(); ++l) {
			const Load& load = c.loads[l];
			const double percent = double(tallies[l].bytes) / seconds / rate * 100;
			SCOPED_TRACE(std::string(kKinds[load.kind].name) + " load " + std::to_string(l) + ": "
				+ std::to_string(tallies[l].answered) + " of " + std::to_string(tallies[l].asked) + ", "
				+ std::to_string(percent) + " % of the upload");
			EXPECT_GE(tallies[l].Share(), load.leastAnswered);
			EXPECT_GE(percent, load.leastPercent);
			if (load.mostPercent != 0) {
				EXPECT_LE(percent, load.mostPercent);
			}
		}
	}
}

TEST(ReplyBudget, AnAdmittedRequestGetsItsWholeAnswerAndItsPoolRunsIntoDebt)
{
	CReplyBudget budget;
	const uint8 search = Kademlia::KADEMLIA2_KEYWORD_SEARCH_REQUEST;
	const uint32 full = CReplyBudget::REQUEST_BYTES;
	// Searches with whole answers run the search share, then the spare room,
	// into debt.
	uint32 admitted = 0;
	for (uint32 ip = kOther;; ++ip) {
		budget.BeginRequest(ip, search, Trust::Stranger, kStart);
		const uint32 room = budget.Room(ip, kStart);
		if (room == 0) {
			budget.EndRequest();
			break;
		}
		EXPECT_EQ(room, full) << "beyond the share's burst, within the request";
		EXPECT_TRUE(Send(budget, ip, full, kStart));
		budget.EndRequest();
		++admitted;
		ASSERT_LE(admitted, 2 + 2 * CReplyBudget::DEFAULT_UPLOAD_RATE * CReplyBudget::SHARE_BURST_MS / 1000 / full);
	}
	EXPECT_GE(admitted, 2u) << "the share, then what the others lend";

	budget.BeginRequest(kAsker, Kademlia::KADEMLIA2_PING, Trust::Stranger, kStart + 1);
	EXPECT_EQ(budget.Room(kAsker, kStart + 1), full) << "other kinds keep their shares";
	budget.EndRequest();
	budget.BeginRequest(kAsker, search, Trust::Stranger, kStart + 1);
	EXPECT_EQ(budget.Room(kAsker, kStart + 1), 0u);
	budget.EndRequest();
	// The idle pools earn the spare out of one request's debt within two
	// seconds.
	budget.BeginRequest(kAsker, search, Trust::Stranger, kStart + 2000);
	EXPECT_EQ(budget.Room(kAsker, kStart + 2000), full);
	budget.EndRequest();
}

TEST(ReplyBudget, NothingIsLentWhileTheSocketIsBacklogged)
{
	// Pings from fresh addresses within one millisecond, the socket
	// backlogged: the pings' share answers, the spare does not until the
	// socket has caught up; other kinds keep their shares throughout.
	CReplyBudget budget;
	const uint8 ping = Kademlia::KADEMLIA2_PING;
	const auto answered = [&](uint32 first, uint8 opcode, bool lend) {
		uint32 ip = first;
		for (;; ++ip) {
			budget.BeginRequest(ip, opcode, Trust::Stranger, kStart, lend);
			const bool sent = Send(budget, ip, 4, kStart);
			budget.EndRequest();
			if (!sent) {
				return ip - first;
			}
		}
	};
	const double share = double(CReplyBudget::DEFAULT_UPLOAD_RATE) * CReplyBudget::ShareOf(CReplyBudget::Kind::Ping)
		/ 100 * CReplyBudget::SHARE_BURST_MS / 1000 / 4;
	EXPECT_NEAR(answered(0x0A000000, ping, false), share, 2) << "the share alone";
	EXPECT_EQ(answered(0x0B000000, ping, false), 0u);
	EXPECT_GT(answered(0x0C000000, ping, true), 4 * share) << "then what the others lend";
	EXPECT_GT(answered(0x0D000000, Kademlia::KADEMLIA2_LOOKUP_REQUEST, false), 0u);
}

TEST(ReplyBudget, WindowsRunOutAtAnyUptime)
{
	// An address spends its window at a time; later it asks again, with
	// others asking every 50 s in between (no pause) or nobody (a pause);
	// whether it has its whole window.
	struct Case {
		const char* what;
		uint64 start;
		uint64 later;
		bool othersBetween;
		bool whole;
	};
	const uint64 wrap = uint64(1) << 32;
	const uint32 minute = CReplyBudget::ADDRESS_WINDOW_MS;
	const Case cases[] = {
		{"2^32 ms later, after a pause", kStart, kStart + wrap, false, true},
		{"2^32 ms later, with traffic all along", kStart, kStart + wrap + 10, true, true},
		{"2^32 ms later, within a minute of the low bits", kStart, kStart + wrap + minute / 2, true, true},
		{"within its minute across the 32-bit wrap", wrap - minute / 2, wrap + minute / 4, false, false},
		{"within its minute at 2^40 ms", (uint64(1) << 40) + 5, (uint64(1) << 40) + 5 + minute - 1, false, false},
		{"after its minute at 2^40 ms", uint64(1) << 40, (uint64(1) << 40) + minute, false, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		CReplyBudget budget;
		for (int i = 0; i < 3; ++i) {
			ASSERT_TRUE(Reply(budget, kAsker, CReplyBudget::REQUEST_BYTES, c.start));
		}
		if (c.othersBetween) {
			for (uint64 at = c.start + 50000; at < c.later; at += 50000) {
				Reply(budget, kOther, 10, at);
			}
		}
		BeginVerified(budget, kAsker, c.later);
		EXPECT_EQ(budget.Room(kAsker, c.later), c.whole ? CReplyBudget::REQUEST_BYTES : 0u);
		budget.EndRequest();
	}
}

TEST(ReplyBudget, OnlyWhatIsChargedCounts)
{
	// A reply the socket dropped is never charged: the request, the address
	// and the share keep their room.
	CReplyBudget budget;
	const uint8 search = Kademlia::KADEMLIA2_KEYWORD_SEARCH_REQUEST;
	for (int round = 0; round < 5; ++round) {
		budget.BeginRequest(kAsker, search, Trust::Stranger, kStart);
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
