// The test networks' switch: 127.0.0.0/8 routable (and not LAN) while set,
// every other rule unchanged.

#include "utils/NetworkFunctions.h"

#include <gtest/gtest.h>

namespace {

uint32 Net(unsigned a, unsigned b, unsigned c, unsigned d)
{
	return a | b << 8 | c << 16 | d << 24;
}

// Leaves the switch off again, whatever the test does.
class LoopbackSwitch {
public:
	explicit LoopbackSwitch(bool on) { SetLoopbackRoutable(on); }
	~LoopbackSwitch() { SetLoopbackRoutable(false); }
};

TEST(LoopbackRoutable, OnlyTheLoopbackRangeChanges)
{
	const struct {
		const char* name;
		uint32 ip;
		bool routableOff;
		bool routableOn;
	} cases[] = {
		{"127.0.0.1", Net(127, 0, 0, 1), false, true},
		{"127.0.5.1", Net(127, 0, 5, 1), false, true},
		{"127.255.255.254", Net(127, 255, 255, 254), false, true},
		{"0.0.0.0", Net(0, 0, 0, 0), false, false},
		{"169.254.1.1", Net(169, 254, 1, 1), false, false},
		{"224.0.0.1", Net(224, 0, 0, 1), false, false},
		{"10.0.0.1 (LAN)", Net(10, 0, 0, 1), false, false},
		{"192.168.1.1 (LAN)", Net(192, 168, 1, 1), false, false},
		{"126.255.255.255", Net(126, 255, 255, 255), true, true},
		{"128.0.0.1", Net(128, 0, 0, 1), true, true},
		{"93.184.216.34", Net(93, 184, 216, 34), true, true},
	};
	EXPECT_FALSE(IsLoopbackRoutable()) << "off by default";
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(IsRoutableIP(true, c.ip), c.routableOff);
		{
			// The guard lives in its own block, so its destructor has switched loopback off again
			// before the final check, which proves that nothing of the switch lingers.
			LoopbackSwitch on(true);
			EXPECT_TRUE(IsLoopbackRoutable());
			EXPECT_EQ(IsRoutableIP(true, c.ip), c.routableOn);
			EXPECT_FALSE(IsPrivateIP(Net(127, 0, 0, 1))) << "loopback never counts as LAN";
		}
		EXPECT_EQ(IsRoutableIP(true, c.ip), c.routableOff);
	}
}

TEST(LoopbackRoutable, TheLanRangesStillFollowTheirFlag)
{
	LoopbackSwitch on(true);
	EXPECT_TRUE(IsRoutableIP(false, Net(10, 1, 2, 3)));
	EXPECT_FALSE(IsRoutableIP(true, Net(10, 1, 2, 3)));
	EXPECT_TRUE(IsRoutableIP(false, Net(127, 0, 0, 1)));
}

} // namespace
