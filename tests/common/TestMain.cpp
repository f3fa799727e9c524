// Test entry for the Kad areas: consistency checks report instead of aborting.

#include "common/KadAssert.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
	InstallKadAssertHandler();
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
