/*
 * Gives tests a complete main window whose surroundings they control. The constructor redirects
 * the home folders, installs the facade and the message hook and writes the update script; a test
 * may then write settings or change the members that build() reads, and calls build() to make the
 * window. What the window does is read back from the loopback service's calls, from the facade's
 * records and from the list of messages. The destructor takes the window down first, because
 * closing it still reaches the facade, and then restores the global state.
 */
#ifndef TESTS_CLIENT_MAINWINDOWFIXTURE_H
#define TESTS_CLIENT_MAINWINDOWFIXTURE_H

// A main window built against real parts: a loopback web service, a
// settings file and XDG folders in a temporary home, a recording Kad facade
// and a program folder whose update program only notes its arguments. The
// message window is answered with OK and its messages kept.

#include "LoopbackSoapService.h"

#include "AutoStart.h"
#include "KadFacade.h"
#include "KadLibrary.h"
#include "MainWindow.h"
#include "MessageWindow.h"
#include "shared/resources/ClientResources.h"
#include "webservice/FieldCoding.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mainwindowtest {

inline const std::string kNamespace = "http://ws.example.test/";

// Serves both directions: checking fields the service received and preparing results it is to
// return.
inline std::string Encoded(const QString& text)
{
	std::string why;
	return webservice::FieldCodec::Create("tolvexan", "GBK", &why)->encode(text);
}

// Events are processed between looks at the condition, so work queued to this thread can fulfil
// it. When 10 seconds are over done() is asked once more and its answer returned, so callers
// assert the result.
inline bool waitUntil(const std::function<bool()>& done)
{
	QElapsedTimer timer;
	timer.start();
	while (!done() && timer.elapsed() < 10000) {
		QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
		QThread::msleep(1);
	}
	return done();
}

inline KadWakeHook currentWakeHook()
{
	// Reads the hook by swapping it out: SetWakeHook returns the previous one, which is put back
	// at once. For that moment no hook is set.
	const KadWakeHook hook = KadLibrary::SetWakeHook(nullptr);
	KadLibrary::SetWakeHook(hook);
	return hook;
}

// Records what the window asks of the Kad engine, and what the window had
// done when it asked.
class RecordingFacade : public KadFacade {
public:
	void Init(SearchResultCallback callback) override
	{
		calls.push_back("Init");
		initCallback = callback;
		styleSheetAtInit = qApp->styleSheet();
		wakeHookAtInit = currentWakeHook();
	}
	void SetSearchEndedCallback(SearchEndedCallback callback) override { endedCallback = callback; }
	void SetSearchResultRemovedCallback(SearchResultRemovedCallback callback) override { removedCallback = callback; }
	int Search(const char* keyword, void*) override
	{
		calls.push_back(std::string("Search ") + keyword);
		return nextSearchId++;
	}
	void Stop(int searchId) override { calls.push_back("Stop " + std::to_string(searchId)); }
	bool Connect() override { return false; }
	void Close() override
	{
		calls.push_back("Close");
		QFile file(settingsFile);
		// Read from disk at the moment of the call, so a test can tell whether the window saved
		// its settings before it closed the engine. A file that cannot be opened gives an empty
		// text.
		settingsAtClose = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
		wakeHookAtClose = currentWakeHook();
	}

	QString settingsFile;
	std::vector<std::string> calls;
	SearchResultCallback initCallback = nullptr;
	SearchEndedCallback endedCallback = nullptr;
	SearchResultRemovedCallback removedCallback = nullptr;
	QString styleSheetAtInit;
	QString settingsAtClose;
	KadWakeHook wakeHookAtInit = nullptr;
	KadWakeHook wakeHookAtClose = nullptr;
	// Searches get the ids 7, 8, 9 and so on in the order they are started, so tests can name an
	// id outright. The count goes on when a test builds a second window.
	int nextSearchId = 7;
};

// A temporary home with the XDG folders, a settings file in it, the loopback
// service, the recording facade, and the message window answered by OK.
class MainWindowFixture : public ::testing::Test {
protected:
	MainWindowFixture() : service(kNamespace)
	{
		initClientResources();
		const QString root = home.path();
		// The was-set flag is kept because an unset variable and an empty one both read as empty;
		// the destructor unsets the first and writes back the second.
		for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
			saved.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
		}
		qputenv("HOME", root.toUtf8());
		qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
		qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
		QDir(root).mkpath("Desktop");
		QDir(root).mkpath("config");
		QDir(root).mkpath("program");
		// The script appends its arguments one to a line, so a start with three arguments adds
		// three lines and a second start brings the file to six.
		writeUpdateProgram("#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/update-arguments\"\n");
		facade.settingsFile = settingsFile();
		setKadFacade(&facade);
		MessageWindow::setShownHook([this](MessageWindow& window, const MessageWindow::Message& message) {
			messages.push_back(message.title + "|" + message.text);
			window.accept();
		});
	}

	~MainWindowFixture() override
	{
		// The window goes while the facade and the hook are still installed, since its destructor
		// calls Close() on the facade. If a test or subclass has already reset it, this does
		// nothing.
		window.reset();
		MessageWindow::setShownHook({});
		setKadFacade(nullptr);
		for (const SavedVariable& variable : saved) {
			if (variable.wasSet) {
				qputenv(variable.name, variable.value);
			} else {
				qunsetenv(variable.name);
			}
		}
	}

	QString settingsFile() const { return home.path() + "/setting.ini"; }
	QString programFolder() const { return home.path() + "/program"; }

	// The update program the window starts from its program folder.
	void writeUpdateProgram(const QByteArray& script)
	{
		QFile file(programFolder() + "/update");
		ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
		file.write(script);
		file.close();
		ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
	}
	QString launcherFile() const
	{
		return home.path() + "/Desktop/" + QFileInfo(runningProgramPath()).fileName() + ".desktop";
	}

	void writeSettings(const QString& text)
	{
		QFile file(settingsFile());
		ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
		file.write(text.toUtf8());
	}

	void build()
	{
		MainWindowSetup setup;
		setup.service.settings = platform::ServiceSettings::Defaults();
		setup.service.settings.EndpointUrl = service.endpoint();
		setup.service.settings.Namespace = kNamespace;
		setup.service.settings.NatServer1 = natServer1;
		setup.service.settings.NatServer2 = natServer2;
		setup.service.macText = [] { return QStringLiteral("001a2b3c4d5e"); };
		setup.service.systemDescription = [] { return QStringLiteral("os=Linux"); };
		setup.settingsFile = settingsFile();
		setup.programFolder = programFolder();
		// The new window is complete before the assignment destroys an old one, so a test that
		// builds twice resets `window` first to keep the two from overlapping.
		window = std::make_unique<MainWindow>(std::move(setup));
	}

	std::vector<std::string> serviceOperations() const
	{
		std::vector<std::string> names;
		for (const ReceivedCall& call : service.calls()) {
			names.push_back(call.operation);
		}
		return names;
	}

	template <typename T>
	T* child(const QString& name) const
	{
		return window->findChild<T*>(name);
	}

	struct SavedVariable {
		const char* name;
		QByteArray value;
		bool wasSet;
	};

	// The NAT client logs in to the discard port of loopback.
	std::string natServer1 = "127.0.0.1:9";
	std::string natServer2 = "127.0.0.1:9";
	QTemporaryDir home;
	std::vector<SavedVariable> saved;
	LoopbackSoapService service;
	RecordingFacade facade;
	std::vector<QString> messages;
	std::unique_ptr<MainWindow> window;
};

} // namespace mainwindowtest

#endif
