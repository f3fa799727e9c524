#ifndef CLIENT_MAINWINDOW_H
#define CLIENT_MAINWINDOW_H

// MainWindow: the program's main window and the owner of its life cycle.
// The constructor starts, in a fixed order, everything of the program that
// static construction does not: translation, settings, the widget tree, the
// download agent, the web service worker thread and its first requests,
// the hourly update check, first-run and autostart housekeeping, the skin, the Kad event pump and the
// Kad engine, and the NAT traversal client (logged in to the NAT servers of
// service.ini). The destructor saves the settings, logs out of the NAT
// servers and stops the NAT client, closes the Kad engine, removes the pump
// and ends the worker thread. No start-up step's failure
// stops the others. GUI thread only; one window per process.
//
// The program ends only through shutDown(): a message or playback window
// closed while the main window is hidden in the tray leaves it running.
//
// While running it searches (one result tab per keyword, the history in the
// setting list Key), routes the Kad engine's results to their tabs, filters
// them, reacts to the web service's replies, opens the secondary windows and
// runs the update check: the update program, started from the program
// folder, answers through an UpdateChannel (UpdateChannel.h) that
// handleUpdateMessage() serves.
//
// The web service is reached through a ServiceManager living on
// `serviceThread`. The program builds the window from the system (service.ini
// and setting.ini beside the executable); tests hand in their own setup (a
// loopback service, a settings file in a temporary folder). The Kad engine is
// reached through kadFacade() (KadFacade.h), which tests replace before
// building a window.

#include "BaseWindow.h"
#include "platform/ServiceSettings.h"
#include "webservice/ServiceManager.h"

#include <QStringList>
#include <QSystemTrayIcon>
#include <QThread>

#include <cstdint>
#include <functional>
#include <memory>

class CloudWindow;
class Content;
class FeedbackWindow;
class KadEventPump;
class MiniPortalWindow;
class PlayListWidget;
class QAbstractButton;
class QCloseEvent;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QResizeEvent;
class QShowEvent;
class QTimer;
class QToolButton;
class QTranslator;
class ResultTabWidget;
class SettingWindow;
class SettingsWriter;
class SkinWindow;
class StatusBar;
class SystemTray;
class TitleBar;
class UpdateChannel;
struct _SEARCHRESULT;

// What one window starts from.
struct MainWindowSetup {
	webservice::ServiceSetup service;
	QString settingsFile;
	// Where the update program lies; empty: the application's folder.
	QString programFolder;

	// ServiceSetup::FromSystem() with the screen taken on this (the GUI)
	// thread, settingsFilePath() and the application's folder.
	static MainWindowSetup FromSystem();
};

// Set by every start of the update program, cleared after each automatic
// check: only a check the user asked for reports that the version is the
// latest or that the check failed.
extern bool userAskedUpdate;

class MainWindow : public BaseWindow {
	Q_OBJECT

public:
	// The program's window: MainWindowSetup::FromSystem().
	explicit MainWindow(QWidget* parent = nullptr);
	explicit MainWindow(MainWindowSetup setup, QWidget* parent = nullptr);
	~MainWindow() override;

	// The play list panel; the result tree adds links to it.
	PlayListWidget* playListWidget() const { return playListPanel; }

	// The settings file into the setting values (Settings.h), and back;
	// from the load on, a changed value is written within a second.
	void loadSettings();
	void saveSettings();

	// The Kad engine's result for one search, on the GUI thread inside the
	// engine's callback: a row for every tab of that search, unless its link
	// is not whole (isWholeEd2kLink).
	void dispatchSearchResult(uint32_t searchId, const _SEARCHRESULT& result);
	// The Kad engine's search has ended by itself: its tabs stop waiting.
	void dispatchSearchEnded(uint32_t searchId);
	// A budget of the engine left leftOut answer entries out of the search
	// so far: its tabs say so.
	void dispatchSearchLeftOut(uint32_t searchId, uint64_t leftOut);
	// A file the engine handed on, named by its hash and size, has left the
	// search to make room: its tabs' rows of it go.
	void dispatchSearchResultRemoved(uint32_t searchId, const QString& hash, uint64_t fileSize);

	// The web service words received so far.
	const QStringList& receivedSensitiveWords() const { return sensitiveWords; }
	const QStringList& receivedHotWords() const { return hotWords; }
	// The filter handed to the result tabs.
	const QStringList& currentCategoryFilter() const { return categoryFilter; }
	const QString& currentNameFilter() const { return nameFilter; }
	// The channel the update program answers on; null before the first
	// check.
	const UpdateChannel* updateChannel() const { return channel; }

	// Shows a tray balloon (title, text, icon, milliseconds); tests install
	// one to see the balloons. Empty (the default): the tray icon's own.
	using BalloonHook = std::function<void(const QString& title, const QString& text,
		QSystemTrayIcon::MessageIcon icon, int milliseconds)>;
	static void setBalloonHook(BalloonHook hook);

public slots:
	// Closes every playback window of the main window.
	void closePlayWindow();
	// The secondary windows: built on the first request, shown on each.
	void showSkinWindow();
	void showMiniPortalWindow();
	void showSettingWindow();
	void showCloudWindow();
	void showFeedbackWindow(int type, QString text);
	// Repaints the window with the skin now chosen.
	void changeSkin();
	// The automatic check: showUpdate(), silent about "no newer version".
	void checkUpdate();
	// Hides a shown window; shows, raises and activates a hidden one.
	void showWidget();
	// Starts the update program; says so when it cannot be started.
	void showUpdate();
	// The help page in the system's browser.
	void showHelp();
	void showAbout();
	void on_systemTray_activated(QSystemTrayIcon::ActivationReason reason);
	void on_typeButtonGroup_buttonClicked(QAbstractButton* button);
	void on_filterLineEdit_textChanged(const QString& text);
	void on_playListToolButton_clicked(bool checked);
	// Both start a search for the keyword box's trimmed text, unless it is
	// refused (with a message) or already has a tab (then nothing happens).
	void on_searchComboBox_returnPressed();
	void on_searchPushButton_clicked();
	// "" nothing; a text with a link a message, other text a tray balloon;
	// one that says "自动关闭" then ends the program by the normal shut-down.
	void on_getSystemMessage_emited(QString message);
	void on_getSensitiveWords_emited(QStringList words);
	void on_getHotEd2ks_emited(QStringList links);
	void on_getHotWords_emited(QStringList words);
	void on_setSearchLog_emited(QString key);
	void on_setFeedback_emited(QString version, int type, QString content);
	// A message of the update program (UpdateChannel::Message): 101 tells
	// that the version is the latest and 103 that the check or download
	// failed, both only when the user asked; 102 shuts down; 100 nothing.
	void handleUpdateMessage(int message);
	// The one way the program ends normally (the tray's "退出", the update
	// program's install message, a system message that says so, closing
	// without a tray, the termination signals): every window hidden at once,
	// then the event loop ends with 0; main then destroys the window, whose
	// destructor saves the settings, closes the Kad engine (its files
	// written) and ends the worker thread.
	void shutDown();
	// The close button and the window system's close: into the tray, or,
	// where there is no tray to bring the window back, the shut-down.
	void closeWindow();

protected:
	void paintEvent(QPaintEvent* event) override;
	void resizeEvent(QResizeEvent* event) override;
	void showEvent(QShowEvent* event) override;
	void closeEvent(QCloseEvent* event) override;

private:
	void installTranslator();
	void initUi();
	void createThunderAgent();
	void startServiceThread(webservice::ServiceSetup setup);
	void queueFirstRequests();
	void startUpdateTimer();
	void startNatClient();
	void stopNatClient();
	void placePlayListButton();
	void search();
	void applyFilter();
	void openPlayWindow(const QString& title, const QString& link);
	// The update channel, listening from the first use on; its id, or 0.
	uint64_t updateChannelId();

	TitleBar* titleBar = nullptr;
	Content* content = nullptr;
	StatusBar* statusBar = nullptr;
	SystemTray* systemTray = nullptr;
	SkinWindow* skinWindow = nullptr;
	MiniPortalWindow* miniPortalWindow = nullptr;
	SettingWindow* settingWindow = nullptr;
	CloudWindow* cloudWindow = nullptr;
	FeedbackWindow* feedbackWindow = nullptr;
	QTimer* updateTimer = nullptr; // child
	PlayListWidget* playListPanel = nullptr; // object name "playListWidget"
	QToolButton* playListToolButton = nullptr;
	QComboBox* searchComboBox = nullptr;
	QPushButton* searchPushButton = nullptr;
	ResultTabWidget* resultTabWidget = nullptr;
	QLabel* filterLabel = nullptr;
	QLineEdit* filterLineEdit = nullptr;
	QStringList categoryFilter;
	QString nameFilter;
	QStringList sensitiveWords;
	QStringList hotWords;
	QString settingsFile;
	QString programFolder;
	platform::ServiceSettings addresses; // help, home and the windows' pages
	UpdateChannel* channel = nullptr;    // child
	// Writes every change soon after it, so that a crash loses nothing.
	SettingsWriter* settingsWriter = nullptr; // child
	std::unique_ptr<QTranslator> translator;
	std::unique_ptr<KadEventPump> kadEventPump;
	bool natStarted = false;
	// Lives on serviceThread once started; destroyed after the thread ended.
	std::unique_ptr<webservice::ServiceManager> serviceManager;
	QThread serviceThread;
};

// The one main window, set first thing by its constructor.
extern MainWindow* theMainWindow;
// The one service manager (on the main window's worker thread); the
// feedback window queues SetFeedback on it.
extern webservice::ServiceManager* theServiceManager;

// The SearchResultCallback given to the Kad engine: forwards to
// theMainWindow's dispatchSearchResult.
extern "C" void onKadSearchResult(uint32_t searchId, const _SEARCHRESULT& result);
// The SearchEndedCallback given to the Kad engine: forwards to
// theMainWindow's dispatchSearchEnded.
extern "C" void onKadSearchEnded(uint32_t searchId);
// The SearchLeftOutCallback given to the Kad engine: forwards to
// theMainWindow's dispatchSearchLeftOut.
extern "C" void onKadSearchLeftOut(uint32_t searchId, uint64_t leftOut);
// The SearchResultRemovedCallback given to the Kad engine: forwards to
// theMainWindow's dispatchSearchResultRemoved.
extern "C" void onKadSearchResultRemoved(uint32_t searchId, const char16_t* hashHex, uint64_t fileSize);

#endif
