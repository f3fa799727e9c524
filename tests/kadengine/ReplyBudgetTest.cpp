// What the node may send in reply: per request and per address and minute.

#include "net/ReplyBudget.h"

#include <gtest/gtest.h>

#include <limits>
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
	EXPECT_EQ(budget.GetAddressCount(), 1u);
}

TEST(ReplyBudget, AddressesBeyondTheLimitGetNothingUntilOldWindowsRunOut)
{
	CReplyBudget budget;
	uint32 ip = 0x0B000000;
	for (size_t n = 0; n < CReplyBudget::MAX_ADDRESSES; ++n, ++ip) {
		budget.BeginRequest(ip, kStart);
		ASSERT_TRUE(budget.Spend(ip, 10, kStart));
		budget.EndRequest();
	}
	budget.BeginRequest(ip, kStart + 1000);
	EXPECT_EQ(budget.Room(ip, kStart + 1000), 0u);
	EXPECT_FALSE(budget.Spend(ip, 10, kStart + 1000));
	budget.EndRequest();

	const uint32 later = kStart + CReplyBudget::ADDRESS_WINDOW_MS;
	budget.BeginRequest(ip, later);
	EXPECT_TRUE(budget.Spend(ip, 10, later));
	budget.EndRequest();
	EXPECT_EQ(budget.GetAddressCount(), 1u);
}

TEST(ReplyBudget, APastFloodIsForgottenOnceItsWindowsRunOut)
{
	CReplyBudget budget;
	// Fewer addresses than the limit: only the regular purge forgets them.
	const size_t flood = CReplyBudget::MAX_ADDRESSES / 2;
	uint32 ip = 0x0C000000;
	for (size_t n = 0; n < flood; ++n, ++ip) {
		budget.BeginRequest(ip, kStart);
		ASSERT_TRUE(budget.Spend(ip, 10, kStart));
		budget.EndRequest();
	}
	EXPECT_EQ(budget.GetAddressCount(), flood);

	const uint32 later = kStart + CReplyBudget::ADDRESS_WINDOW_MS;
	budget.BeginRequest(kAsker, later);
	EXPECT_TRUE(budget.Spend(kAsker, 10, later));
	budget.EndRequest();
	EXPECT_EQ(budget.GetAddressCount(), 1u);
}

} // namespace
