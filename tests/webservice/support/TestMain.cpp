// Test entry for the web service area: a Qt application, so that queued
// signals have an event loop.

#include <QCoreApplication>

#include <gtest/gtest.h>

// Qt keeps a few platform objects until the process ends; under
// LeakSanitizer those are not ours to report.
extern "C" const char* __lsan_default_suppressions()
{
	return "leak:libQt5Core\n";
}

int main(int argc, char** argv)
{
	QCoreApplication app(argc, argv);
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
