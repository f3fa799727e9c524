// The desktop program: one copy per user, the main window (which starts and
// stops everything else) and Qt's event loop.

#include "MainWindow.h"
#include "SingleInstance.h"
#include "resources/ClientResources.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include <memory>

int main(int argc, char** argv)
{
	QApplication app(argc, argv);
	bool startHidden = startHiddenFromArguments(app.arguments());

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

	auto window = std::make_unique<MainWindow>();
	if (!startHidden) {
		window->show();
	}
	const int result = app.exec();

	window.reset();
	instance.reset();
	return result;
}
