// The screen facts the client hands to the web service client.

#include "CaptureScreen.h"

#include <gtest/gtest.h>

#include <thread>

using webservice::ScreenInfo;

TEST(CaptureScreen, ScreenIsReadOnlyOnTheGuiThread)
{
	const ScreenInfo onGui = captureScreen();
	EXPECT_GT(onGui.width, 0);
	EXPECT_GT(onGui.height, 0);
	EXPECT_EQ(webservice::getScreenSize(onGui), QString::number(onGui.width) + "*" + QString::number(onGui.height));
	// The start values are not zero, so the zeros expected below must come from the call on the
	// worker thread. The join makes its result readable here without a race.
	ScreenInfo onWorker{1, 1, 1};
	std::thread worker([&onWorker] { onWorker = captureScreen(); });
	worker.join();
	EXPECT_EQ(onWorker.width, 0);
	EXPECT_EQ(onWorker.height, 0);
	EXPECT_EQ(webservice::getColorDepth(onWorker), QStringLiteral("0"));
}
