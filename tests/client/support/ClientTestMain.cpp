// Test entry for the client area: a widgets application on the offscreen
// platform, unless the environment names another (the screenshot runs use
// Xvfb).

#include "client/browser/WebEngineArguments.h"

#include <QApplication>

#include <gtest/gtest.h>

// Qt keeps a few platform and font objects until the process ends; under
// LeakSanitizer those are not ours to report.
extern "C" const char* __lsan_default_suppressions()
{
	return "leak:libQt5Gui\nleak:libQt5Core\nleak:libQt5Widgets\nleak:libfontconfig\nleak:libQt5WebEngineCore\nleak:libdbus\n";
}

int main(int argc, char** argv)
{
	if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
		qputenv("QT_QPA_PLATFORM", "offscreen");
	}
	// The browser panes start the web engine as the program does.
	WebEngineArguments arguments(argc, argv);
	QApplication app(arguments.argc(), arguments.argv());
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
