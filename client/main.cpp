// The desktop program: one copy per user, the main window (which starts and
// stops everything else) and Qt's event loop.

#include "MainWindow.h"
#include "SingleInstance.h"
#include "browser/WebEngineArguments.h"
#include "shared/TerminationSignals.h"
#include "shared/resources/ClientResources.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include <memory>

int main(int argc, char** argv)
{
	// The web engine reads its switches from the application's arguments.
	WebEngineArguments arguments(argc, argv);
	QApplication app(arguments.argc(), arguments.argv());
	arguments.report();
	bool startHidden = startHiddenFromArguments(app.arguments());

	// The session's end (SIGTERM, SIGHUP) and Ctrl+C end the program as its
	// quit command does; before the main window exists they end the box on
	// show, if any.
	TerminationSignals terminationSignals;
	std::unique_ptr<MainWindow> window;
	QObject::connect(&terminationSignals, &TerminationSignals::received, [&window](int) {
		if (window) {
			window->shutDown();
		} else {
			QCoreApplication::exit(0);
		}
	});

	auto instance = std::make_unique<SingleInstance>();
	if (!instance->isFirst()) {
		showAlreadyRunningMessage();
		return 0;
	}

	initClientResources();
	QApplication::setWindowIcon(applicationIcon());

	// Hidden with no tray to bring it back, the program could not be reached.
	if (startHidden && !QSystemTrayIcon::isSystemTrayAvailable()) {
		startHidden = false;
	}

	window = std::make_unique<MainWindow>();
	int result = 0;
	// A signal taken while start-up showed a box ended that box's loop; the
	// shut-down follows at once.
	if (!terminationSignals.anyReceived()) {
		if (!startHidden) {
			window->show();
		}
		result = app.exec();
	}

	window.reset();
	instance.reset();
	return result;
}
