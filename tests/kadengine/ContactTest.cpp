/*
 * Drives a contact through its life under a fake wall clock: creation, confirmation by
 * RefreshType, unanswered checks by CheckingType, and use counting. Type, expiry and last type
 * change are checked together because the later steps depend on all three.
 */
#include "routing/Contact.h"

#include "common/KadAssert.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

using Kademlia::CContact;
using Kademlia::CUInt128;

namespace {

const uint64 START = 1000000;

CContact NewContact()
{
	return CContact(CUInt128(0x1234u), CUInt128(0xFF00u), 0x0B000001u, 4672, 4662, 8, CKadUDPKey(), false);
}

} // namespace

TEST(ContactTest, NewContactStartsUnconfirmed)
{
	platform::ScopedFakeClocks clocks(0, START);
	const CContact contact = NewContact();
	// The distance is the XOR of the two IDs, here 0xED34.
	EXPECT_EQ(contact.GetDistance(), CUInt128(0x1234u ^ 0xFF00u));
	EXPECT_EQ(contact.GetType(), 3);
	EXPECT_EQ(contact.GetCreatedTime(), START);
	EXPECT_EQ(contact.GetLastTypeSet(), START);
	EXPECT_EQ(contact.GetExpireTime(), 0u);
	EXPECT_FALSE(contact.InUse());
	EXPECT_FALSE(contact.GetReceivedHelloPacket());
}

TEST(ContactTest, RefreshTypeFollowsAgeInWholeHours)
{
	struct Case {
		uint64 age;
		uint8 type;
		uint64 expiresIn;
	};
	// Age is divided into whole hours, so 7199 s still counts as one hour and 7200 s as two. The
	// expiry runs from the moment of confirmation, not from creation.
	const Case cases[] = {
		{0, 2, 3600},
		{3599, 2, 3600},
		{3600, 1, 5400},
		{90 * 60, 1, 5400},
		{7199, 1, 5400},
		{7200, 0, 7200},
		{30 * 24 * 3600, 0, 7200},
	};
	for (const Case& c : cases) {
		platform::ScopedFakeClocks clocks(0, START);
		CContact contact = NewContact();
		clocks.SetSeconds(START + c.age);
		contact.RefreshType();
		EXPECT_EQ(contact.GetType(), c.type) << "age " << c.age;
		EXPECT_EQ(contact.GetExpireTime(), START + c.age + c.expiresIn) << "age " << c.age;
		EXPECT_EQ(contact.GetLastTypeSet(), START) << "a confirmation is not a type change";
	}
}

TEST(ContactTest, UnansweredChecksRaiseTypeAtMostEveryTenSecondsUpToFour)
{
	platform::ScopedFakeClocks clocks(0, START);
	CContact contact = NewContact();
	// This lowers the type to 2 but leaves the last type change at START, which is why the check
	// at +9 is still refused.
	contact.RefreshType();
	ASSERT_EQ(contact.GetType(), 2);

	struct Step {
		uint64 at;
		uint8 type;
		uint64 expires;
	};
	// Each accepted raise sets the expiry to 120 s after that check, so +10 gives +130. Once at 4,
	// a further check must not extend it.
	const Step steps[] = {
		{START + 9, 2, START + 3600},   // too soon after creation
		{START + 10, 3, START + 130},
		{START + 15, 3, START + 130},   // too soon after the last change
		{START + 20, 4, START + 140},
		{START + 40, 4, START + 140},   // stays at 4
	};
	for (const Step& step : steps) {
		clocks.SetSeconds(step.at);
		contact.CheckingType();
		EXPECT_EQ(contact.GetType(), step.type) << "at +" << step.at - START;
		EXPECT_EQ(contact.GetExpireTime(), step.expires) << "at +" << step.at - START;
	}
}

TEST(ContactTest, InUseCountsHoldsAndNeverWraps)
{
	platform::ScopedFakeClocks clocks(0, START);
	CContact contact = NewContact();
	contact.IncUse();
	contact.IncUse();
	contact.DecUse();
	EXPECT_EQ(contact.GetInUse(), 1u);
	contact.DecUse();
	EXPECT_FALSE(contact.InUse());

	// Installed after the balanced calls, so whatever it records comes from the one DecUse too
	// many.
	CKadAssertCapture capture;
	contact.DecUse();
	EXPECT_FALSE(capture.Seen().empty());
	EXPECT_EQ(contact.GetInUse(), 0u);
}

TEST(ContactTest, ZeroUdpPortIsReported)
{
	platform::ScopedFakeClocks clocks(0, START);
	CKadAssertCapture capture;
	CContact contact(CUInt128(1u), CUInt128(), 0x0B000001u, 0, 4662, 8, CKadUDPKey(), false);
	EXPECT_TRUE(capture.Saw(wxT("udpPort")));
}
