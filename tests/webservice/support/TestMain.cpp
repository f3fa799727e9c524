// Test entry for the web service area: a GUI application on the offscreen
// platform, so that queued signals have an event loop and the screen exists.

#include <QGuiApplication>

#include <gtest/gtest.h>

// Qt keeps a few platform objects until the process ends; under
// LeakSanitizer those are not ours to report.
extern "C" const char* __lsan_default_suppressions()
{
	return "leak:libQt5Gui\nleak:libQt5Core\n";
}

int main(int argc, char** argv)
{
	if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
		qputenv("QT_QPA_PLATFORM", "offscreen");
	}
	QGuiApplication app(argc, argv);
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
