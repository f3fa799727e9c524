// What the node may send in reply: per request and per address and minute.

#include "net/ReplyBudget.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

using Kademlia::CReplyBudget;

namespace {

const uint32 kAsker = 0x5D000001;
const uint32 kOther = 0x5D000002;
const uint32 kStart = 1000000;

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
			budget.BeginRequest(kAsker, now);
			for (size_t i = 0; i < step.replies.size(); ++i) {
				EXPECT_EQ(budget.Spend(kAsker, step.replies[i], now), step.fit[i]) << "reply " << i;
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
	EXPECT_TRUE(budget.Spend(kAsker, 1u << 20, kStart));

	budget.BeginRequest(kAsker, kStart);
	EXPECT_EQ(budget.Room(kAsker, kStart), CReplyBudget::REQUEST_BYTES);
	EXPECT_EQ(budget.Room(kOther, kStart), none) << "a third party is no reply";
	EXPECT_TRUE(budget.Spend(kOther, 1u << 20, kStart));
	EXPECT_TRUE(budget.Spend(kAsker, 1000, kStart));
	EXPECT_EQ(budget.Room(kAsker, kStart), CReplyBudget::REQUEST_BYTES - 1000);
	budget.EndRequest();
	EXPECT_EQ(budget.GetAddressCount(kStart), 1u);
}

// Replies to a datagram from ip at now.
bool Reply(CReplyBudget& budget, uint32 ip, uint32 bytes, uint32 now)
{
	budget.BeginRequest(ip, now);
	const bool sent = budget.Spend(ip, bytes, now);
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
	EXPECT_EQ(budget.GetAddressCount(kStart), flood);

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
		bool overflows; // beyond the exact windows (else a few at most)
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
			EXPECT_LE(budget.GetSharedWindowCount(now), f.perSecond * f.seconds / 1000);
		}
		EXPECT_LE(budget.GetBytes(), CReplyBudget::MAX_ADDRESS_BYTES);

		budget.BeginRequest(kNewPeer, now);
		EXPECT_EQ(budget.Room(kNewPeer, now), CReplyBudget::REQUEST_BYTES) << "a new peer has its whole reply";
		EXPECT_TRUE(budget.Spend(kNewPeer, 100, now));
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
	// against its own window: alone in the table the two agree exactly;
	// with every exact window held by a flood, the peers count in shared
	// windows, which may give less but never more.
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
			if (crowded) {
				ASSERT_TRUE(ownGives || !tableGives) << "event " << e << ": more than its own window";
				gaveLess += ownGives && !tableGives ? 1 : 0;
			} else {
				ASSERT_EQ(tableGives, ownGives) << "event " << e;
			}
		}
		if (crowded) {
			EXPECT_GT(budget.GetSharedWindowCount(now), 0u);
			RecordProperty("refused_within_own_window", std::to_string(gaveLess));
		}
	}
}

} // namespace
