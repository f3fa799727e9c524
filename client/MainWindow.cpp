#include "MainWindow.h"

#include "AutoStart.h"
#include "CaptureScreen.h"
#include "ClientFunctions.h"
#include "CloudWindow.h"
#include "Content.h"
#include "DownloadAgent.h"
#include "FeedbackWindow.h"
#include "KadEventPump.h"
#include "KadFacade.h"
#include "KadResult.h"
#include "MessageWindow.h"
#include "MiniPortalWindow.h"
#include "PlayListWidget.h"
#include "PlayWindow.h"
#include "ProgramInfo.h"
#include "ResultTabWidget.h"
#include "ResultTree.h"
#include "SettingWindow.h"
#include "Settings.h"
#include "SettingsWriter.h"
#include "SkinWindow.h"
#include "SkinnedPaint.h"
#include "StatusBar.h"
#include "SystemTray.h"
#include "TitleBar.h"
#include "XdgDownloadAgent.h"
#include "shared/UpdateChannel.h"
#include "shared/resources/ClientResources.h"

#include "NatSdk.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QUrl>
#include <QVBoxLayout>

#include <unistd.h>
#include <utility>

#include <optional>

MainWindow* theMainWindow = nullptr;
webservice::ServiceManager* theServiceManager = nullptr;
bool userAskedUpdate = false;

namespace {

const QString NoticeTitle = QStringLiteral("提示");
const QString SystemMessageTitle = QStringLiteral("系统通知");
constexpr int MaxKeywordLength = 20; // UTF-16 units
constexpr int UpdateInterval = 3600000; // ms
constexpr int HashDigits = 32;          // of the engine's file hash, in hex

// The ids of the type buttons above the results.
enum TypeButton : int { TypeAll, TypeVideo, TypeMusic, TypeFiles, TypeOther };

MainWindow::BalloonHook& balloonHook()
{
	static MainWindow::BalloonHook hook;
	return hook;
}

// Only web pages are handed to the system's browser.
bool isWebAddress(const QUrl& url)
{
	return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// The NAT client's events are of no use to the window.
void ignoreNatEvent(uint32_t, const void*, void*) {}

// A NAT server setting as the NAT client takes it: dotted IPv4 text and a
// port. Anything else is logged and keeps the NAT client off.
std::optional<HostAddr> natServer(const std::string& setting, const char* key)
{
	const std::optional<platform::AddressPort> split = platform::SplitAddressPort(setting);
	if (!split || split->address.size() >= HOST_ADDR_IP_SIZE) {
		qWarning("service.ini: %s \"%s\" is no IPv4 address with a port; NAT traversal stays off", key,
			setting.c_str());
		return std::nullopt;
	}
	HostAddr server{};
	CopyHostAddr(&server, split->address.data(), split->address.size(), split->port);
	return server;
}

// A link the program writes into its own rich texts.
QString linkHtml(const QString& address)
{
	const QString escaped = address.toHtmlEscaped();
	return QStringLiteral("<a href=\"%1\">%1</a>").arg(escaped);
}

} // namespace

MainWindowSetup MainWindowSetup::FromSystem()
{
	return {webservice::ServiceSetup::FromSystem(captureScreen()), settingsFilePath(),
		QApplication::applicationDirPath()};
}

void MainWindow::setBalloonHook(BalloonHook hook)
{
	balloonHook() = std::move(hook);
}

MainWindow::MainWindow(QWidget* parent) : MainWindow(MainWindowSetup::FromSystem(), parent) {}

MainWindow::MainWindow(MainWindowSetup setup, QWidget* parent)
	: BaseWindow(parent)
	, settingsFile(std::move(setup.settingsFile))
	, programFolder(setup.programFolder.isEmpty() ? QApplication::applicationDirPath() : setup.programFolder)
	, addresses(setup.service.settings)
{
	theMainWindow = this;
	// Closing the last visible window (a message while this one is in the
	// tray) is no way to end the program.
	QApplication::setQuitOnLastWindowClosed(false);
	setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
	setObjectName(QStringLiteral("mainWindow"));
	resize(1024, 768);
	setWindowIcon(applicationIcon());
	installTranslator();
	loadSettings();
	initUi();
	createThunderAgent();
	startServiceThread(std::move(setup.service));
	queueFirstRequests();
	startUpdateTimer();
	if (FirstRun) {
		createDesktopShortcut();
	}
	// The entry follows the setting, also when someone removed or added it.
	if (isAutoStart(programName()) != AutoStart) {
		setAutoStart(programName(), AutoStart);
	}
	loadStyleSheet(SkinName + QStringLiteral(".qss"));
	registerKadResultTypes();
	// The pump must be the queue's wake hook before the engine posts.
	kadEventPump = std::make_unique<KadEventPump>();
	kadFacade().Init(&onKadSearchResult);
	kadFacade().SetSearchEndedCallback(&onKadSearchEnded);
	kadFacade().SetSearchLeftOutCallback(&onKadSearchLeftOut);
	kadFacade().SetSearchResultRemovedCallback(&onKadSearchResultRemoved);
	startNatClient();
}

MainWindow::~MainWindow()
{
	saveSettings();
	stopNatClient();
	kadFacade().Close();
	kadEventPump.reset();
	// A call in progress is awaited; queued ones are dropped with the manager.
	serviceThread.quit();
	serviceThread.wait();
	if (theServiceManager == serviceManager.get()) {
		theServiceManager = nullptr;
	}
	serviceManager.reset();
	if (theMainWindow == this) {
		theMainWindow = nullptr;
	}
}

void MainWindow::startNatClient()
{
	const std::optional<HostAddr> first = natServer(addresses.NatServer1, "NatServer1");
	const std::optional<HostAddr> second = natServer(addresses.NatServer2, "NatServer2");
	if (!first || !second) {
		return;
	}
	// Failures are the NAT client's to log; the program runs without it.
	natStarted = NS_Init(&ignoreNatEvent, nullptr);
	if (natStarted) {
		NS_LoginEx(&*first, &*second);
	}
}

void MainWindow::stopNatClient()
{
	if (!natStarted) {
		return;
	}
	NS_LogoutEx();
	NS_Uninit();
	natStarted = false;
}

void MainWindow::installTranslator()
{
	translator = std::make_unique<QTranslator>();
	// A missing translation leaves the texts as the program holds them.
	translator->load(QStringLiteral("quillmoor_zh"), QApplication::applicationDirPath() + QStringLiteral("/translations"));
	QApplication::installTranslator(translator.get());
}

void MainWindow::loadSettings()
{
	loadSettingsFile(settingsFile);
	if (!settingsWriter) {
		settingsWriter = new SettingsWriter(settingsFile, this);
	}
}

void MainWindow::saveSettings()
{
	// A write still due is this one.
	settingsWriter->writeNow();
}

void MainWindow::initUi()
{
	systemTray = new SystemTray(this);
	systemTray->setObjectName(QStringLiteral("systemTray"));
	connect(systemTray, &QSystemTrayIcon::activated, this, &MainWindow::on_systemTray_activated);
	connect(systemTray, &SystemTray::showCloudWindow, this, &MainWindow::showCloudWindow);
	connect(systemTray, &SystemTray::showWidget, this, &MainWindow::showWidget);
	connect(systemTray, &SystemTray::closePlayWindow, this, &MainWindow::closePlayWindow);
	// "退出" too ends the program the one way it ends.
	disconnect(systemTray->quitAction(), &QAction::triggered, qApp, nullptr);
	connect(systemTray->quitAction(), &QAction::triggered, this, &MainWindow::shutDown);
	systemTray->show();

	titleBar = new TitleBar(this);
	connect(titleBar, &TitleBar::showSkinWindow, this, &MainWindow::showSkinWindow);
	connect(titleBar, &TitleBar::showMiniPortalWindow, this, &MainWindow::showMiniPortalWindow);
	connect(titleBar, &TitleBar::showSettingWindow, this, &MainWindow::showSettingWindow);
	connect(titleBar, &TitleBar::showCloudWindow, this, &MainWindow::showCloudWindow);
	connect(titleBar, &TitleBar::showFeedbackWindow, this, &MainWindow::showFeedbackWindow);
	connect(titleBar, &TitleBar::showUpdate, this, &MainWindow::showUpdate);
	connect(titleBar, &TitleBar::showHelp, this, &MainWindow::showHelp);
	connect(titleBar, &TitleBar::showAbout, this, &MainWindow::showAbout);
	// Not only hidden where there is no tray to bring the window back.
	disconnect(titleBar->closeButton, &QToolButton::clicked, titleBar, nullptr);
	connect(titleBar->closeButton, &QToolButton::clicked, this, &MainWindow::closeWindow);

	content = new Content(this);
	// Off the "content" rules (a white page): the skin picture shows through.
	content->setObjectName(QString());
	statusBar = new StatusBar(this);

	auto* windowLayout = new QVBoxLayout(this);
	windowLayout->setSpacing(0);
	windowLayout->setContentsMargins(5, 5, 5, 5);
	windowLayout->addWidget(titleBar, 0);
	windowLayout->addWidget(content, 0);
	windowLayout->addWidget(statusBar, 0);

	playListPanel = new PlayListWidget;
	playListPanel->setObjectName(QStringLiteral("playListWidget"));
	playListPanel->hide();
	connect(playListPanel, &PlayListWidget::playRequested, this, &MainWindow::openPlayWindow);
	// The result trees play through the one main window.
	ResultTreeWidget::setPlayHandler([](const QString& title, const QString& link) {
		if (theMainWindow) {
			theMainWindow->openPlayWindow(title, link);
		}
	});

	playListToolButton = new QToolButton;
	playListToolButton->setObjectName(QStringLiteral("playListToolButton"));
	playListToolButton->setCursor(Qt::PointingHandCursor);
	playListToolButton->setCheckable(true);
	playListToolButton->setChecked(false);
	connect(playListToolButton, &QToolButton::clicked, this, &MainWindow::on_playListToolButton_clicked);

	searchComboBox = new QComboBox;
	searchComboBox->setEditable(true);
	// The history decides the items: Enter must not add a refused or
	// repeated keyword by itself.
	searchComboBox->setInsertPolicy(QComboBox::NoInsert);
	searchComboBox->setObjectName(QStringLiteral("searchComboBox"));
	searchComboBox->lineEdit()->setPlaceholderText(QStringLiteral("输入影片名称"));
	connect(searchComboBox->lineEdit(), &QLineEdit::returnPressed, this, &MainWindow::on_searchComboBox_returnPressed);
	searchComboBox->addItems(Key);

	searchPushButton = new QPushButton(QStringLiteral("搜索"));
	searchPushButton->setObjectName(QStringLiteral("searchPushButton"));
	searchPushButton->setFocusPolicy(Qt::NoFocus);
	connect(searchPushButton, &QPushButton::clicked, this, &MainWindow::on_searchPushButton_clicked);

	auto* searchRow = new QHBoxLayout;
	searchRow->setSpacing(10);
	searchRow->setContentsMargins(10, 5, 10, 5);
	searchRow->addWidget(searchComboBox);
	searchRow->addWidget(searchPushButton);

	auto* typeButtonGroup = new QButtonGroup(this);
	auto* typeRow = new QHBoxLayout;
	typeRow->setSpacing(10);
	typeRow->setContentsMargins(10, 5, 10, 5);
	const std::pair<TypeButton, QString> typeButtons[] = {{TypeAll, QStringLiteral("全部")},
		{TypeVideo, QStringLiteral("影视")}, {TypeMusic, QStringLiteral("音乐")}, {TypeFiles, QStringLiteral("文件")},
		{TypeOther, QStringLiteral("其他")}};
	for (const auto& [id, text] : typeButtons) {
		auto* button = new QRadioButton(text);
		typeButtonGroup->addButton(button, id);
		typeRow->addWidget(button);
	}
	typeButtonGroup->button(TypeAll)->setChecked(true);
	connect(typeButtonGroup, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
		&MainWindow::on_typeButtonGroup_buttonClicked);

	filterLabel = new QLabel(QStringLiteral("名称过滤："));
	filterLineEdit = new QLineEdit;
	filterLineEdit->setObjectName(QStringLiteral("filterLineEdit"));
	connect(filterLineEdit, &QLineEdit::textChanged, this, &MainWindow::on_filterLineEdit_textChanged);
	typeRow->addStretch();
	typeRow->addWidget(filterLabel);
	typeRow->addWidget(filterLineEdit);

	resultTabWidget = new ResultTabWidget(this);
	resultTabWidget->setObjectName(QStringLiteral("resultTabWidget"));
	// Floats over the tabs; placePlayListButton() puts it in place.
	playListToolButton->setParent(resultTabWidget);

	auto* resultArea = new QStackedLayout;
	resultArea->setStackingMode(QStackedLayout::StackAll);
	resultArea->setSpacing(0);
	resultArea->setContentsMargins(0, 0, 0, 0);
	resultArea->addWidget(resultTabWidget);
	resultArea->addWidget(playListPanel);

	auto* contentLayout = new QVBoxLayout;
	contentLayout->setSpacing(10);
	contentLayout->setContentsMargins(0, 0, 0, 0);
	contentLayout->addLayout(searchRow);
	contentLayout->addLayout(typeRow);
	contentLayout->addLayout(resultArea);
	content->setLayout(contentLayout);
}

void MainWindow::createThunderAgent()
{
	// No registered ed2k handler: no agent, and downloads say so.
	setDownloadAgent(XdgDownloadAgent::create());
}

void MainWindow::startServiceThread(webservice::ServiceSetup setup)
{
	serviceManager = std::make_unique<webservice::ServiceManager>(std::move(setup));
	theServiceManager = serviceManager.get();
	webservice::ServiceManager* manager = serviceManager.get();
	using webservice::ServiceManager;
	connect(manager, &ServiceManager::getSystemMessage, this, &MainWindow::on_getSystemMessage_emited);
	connect(manager, &ServiceManager::getSensitiveWords, this, &MainWindow::on_getSensitiveWords_emited);
	connect(manager, &ServiceManager::getHotEd2ks, this, &MainWindow::on_getHotEd2ks_emited);
	connect(manager, &ServiceManager::getHotWords, this, &MainWindow::on_getHotWords_emited);
	connect(manager, &ServiceManager::setSearchLog, this, &MainWindow::on_setSearchLog_emited);
	connect(manager, &ServiceManager::setFeedback, this, &MainWindow::on_setFeedback_emited);
	manager->moveToThread(&serviceThread);
	serviceThread.start();
}

void MainWindow::queueFirstRequests()
{
	// Run once per start, one after the other, on the worker thread.
	QMetaObject::invokeMethod(theServiceManager, "GetSystemMessage", Qt::QueuedConnection, Q_ARG(QString, programVersion()));
	QMetaObject::invokeMethod(theServiceManager, "GetSensitiveWords", Qt::QueuedConnection);
	QMetaObject::invokeMethod(theServiceManager, "GetHotEd2ks", Qt::QueuedConnection);
	QMetaObject::invokeMethod(theServiceManager, "GetHotWords", Qt::QueuedConnection);
}

void MainWindow::startUpdateTimer()
{
	updateTimer = new QTimer(this);
	connect(updateTimer, &QTimer::timeout, this, &MainWindow::checkUpdate);
	updateTimer->start(UpdateInterval);
	// The first check as soon as the event loop runs.
	QTimer::singleShot(0, this, &MainWindow::checkUpdate);
}

void MainWindow::dispatchSearchResult(uint32_t searchId, const _SEARCHRESULT& result)
{
	const KadResult row = kadResultFromSearchResult(result);
	// A link cut short names no file: it is never shown, copied, exported or
	// handed to the download agent.
	if (!isWholeEd2kLink(row.link)) {
		qDebug("Kad result of search %u dropped: its link of %d units has no whole size and hash", searchId,
			int(row.link.size()));
		return;
	}
	// A result whose tab was closed is dropped.
	resultTabWidget->dispatchResult(searchId, row);
}

void MainWindow::dispatchSearchEnded(uint32_t searchId)
{
	resultTabWidget->dispatchSearchEnded(searchId);
}

void MainWindow::dispatchSearchLeftOut(uint32_t searchId, uint64_t leftOut)
{
	resultTabWidget->dispatchSearchLeftOut(searchId, leftOut);
}

void MainWindow::dispatchSearchResultRemoved(uint32_t searchId, const QString& hash, uint64_t fileSize)
{
	resultTabWidget->dispatchResultRemoved(searchId, hash, fileSize);
}

void MainWindow::on_searchComboBox_returnPressed()
{
	search();
}

void MainWindow::on_searchPushButton_clicked()
{
	search();
}

void MainWindow::search()
{
	const QString keyword = searchComboBox->currentText().trimmed();
	QString refusal;
	if (keyword.isEmpty()) {
		refusal = QStringLiteral("请输入搜索关键字。");
	} else if (keyword.size() > MaxKeywordLength) {
		refusal = QStringLiteral("输入的关键字超长。");
	} else if (sensitiveWords.contains(keyword, Qt::CaseSensitive)) {
		refusal = QStringLiteral("该关键字限制搜索。");
	} else if (!kadConnected) {
		refusal = QStringLiteral("未连接Kad服务器。");
	}
	if (!refusal.isEmpty()) {
		MessageWindow::instance().showMessage(NoticeTitle, refusal);
		return;
	}
	if (resultTabWidget->keywords().contains(keyword, Qt::CaseSensitive)) {
		return;
	}
	resultTabWidget->addSearch(keyword);

	Key.removeAll(keyword);
	Key.prepend(keyword);
	settingsChanged();
	searchComboBox->clear();
	searchComboBox->addItems(Key);

	if (theServiceManager) {
		QMetaObject::invokeMethod(theServiceManager, "SetSearchLog", Qt::QueuedConnection, Q_ARG(QString, keyword));
	}
}

void MainWindow::on_typeButtonGroup_buttonClicked(QAbstractButton* button)
{
	// Only the buttons of this window's type group stand for categories.
	const QButtonGroup* group = button ? button->group() : nullptr;
	const int id = group && group->parent() == this ? group->id(button) : -1;
	switch (id) {
	case TypeAll:
		categoryFilter = fileCategoryNames();
		break;
	case TypeVideo:
		categoryFilter = QStringList{CategoryVideo, CategorySubtitle};
		break;
	case TypeMusic:
		categoryFilter = QStringList{CategoryAudio, CategoryLyrics};
		break;
	case TypeFiles:
		categoryFilter = QStringList{CategoryArchive, CategoryDiscImage};
		break;
	case TypeOther:
		categoryFilter = QStringList{CategoryProgram, CategoryDocument, CategoryPicture, CategoryWebPage,
			CategoryTorrent, CategoryEBook};
		break;
	default:
		categoryFilter.clear();
		break;
	}
	applyFilter();
}

void MainWindow::on_filterLineEdit_textChanged(const QString& text)
{
	nameFilter = text;
	applyFilter();
}

void MainWindow::applyFilter()
{
	resultTabWidget->setFilter(nameFilter, categoryFilter);
}

void MainWindow::showSkinWindow()
{
	if (!skinWindow) {
		skinWindow = new SkinWindow(this);
		skinWindow->setObjectName(QStringLiteral("skinWindow"));
		connect(skinWindow, &SkinWindow::changeSkin, this, &MainWindow::changeSkin);
	}
	skinWindow->show();
}

void MainWindow::showSettingWindow()
{
	if (!settingWindow) {
		settingWindow = new SettingWindow(this);
		settingWindow->setObjectName(QStringLiteral("settingWindow"));
	}
	settingWindow->show();
}

void MainWindow::showMiniPortalWindow()
{
	if (!miniPortalWindow) {
		miniPortalWindow = new MiniPortalWindow(addresses, this);
		miniPortalWindow->setObjectName(QStringLiteral("miniPortalWindow"));
	}
	miniPortalWindow->show();
}

void MainWindow::showCloudWindow()
{
	if (!cloudWindow) {
		cloudWindow = new CloudWindow(addresses, this);
		cloudWindow->setObjectName(QStringLiteral("cloudWindow"));
	}
	cloudWindow->show();
}

void MainWindow::openPlayWindow(const QString& title, const QString& link)
{
	// One window per play request; it deletes itself when closed.
	auto* playWindow = new PlayWindow(addresses, this);
	playWindow->setObjectName(QStringLiteral("playWindow"));
	playWindow->play(title, link);
	playWindow->show();
}

void MainWindow::showFeedbackWindow(int type, QString text)
{
	if (!feedbackWindow) {
		feedbackWindow = new FeedbackWindow(this);
		feedbackWindow->setObjectName(QStringLiteral("feedbackWindow"));
	}
	feedbackWindow->setFeedback(type, text);
	feedbackWindow->show();
}

void MainWindow::changeSkin()
{
	update();
}

void MainWindow::closePlayWindow()
{
	for (PlayWindow* playWindow : findChildren<PlayWindow*>(QString(), Qt::FindDirectChildrenOnly)) {
		playWindow->close();
	}
}

void MainWindow::showHelp()
{
	const QUrl page(QString::fromStdString(addresses.HelpUrl));
	if (isWebAddress(page)) {
		QDesktopServices::openUrl(page);
	}
}

void MainWindow::showAbout()
{
	const QString text = QStringLiteral("Version: %1<br>%2<br>%3")
							 .arg(programVersion(), copyrightNotice(),
								 linkHtml(QString::fromStdString(addresses.HomeUrl)));
	MessageWindow::instance().showMessage(QStringLiteral("关于"), text, false, Qt::RichText);
}

void MainWindow::checkUpdate()
{
	showUpdate();
	userAskedUpdate = false;
}

void MainWindow::showUpdate()
{
	const QStringList arguments{QStringLiteral("-pid=%1").arg(QCoreApplication::applicationPid()),
		QStringLiteral("-hwnd=%1").arg(updateChannelId()), QStringLiteral("-notify=0")};
	// Set before the start: an answer cannot overtake it.
	userAskedUpdate = true;
	// Separate arguments, no shell.
	if (!QProcess::startDetached(programFolder + QStringLiteral("/update"), arguments)) {
		MessageWindow::instance().showMessage(NoticeTitle,
			QStringLiteral("无法启动更新程序，请下载完整的版本。") + QStringLiteral("<br>")
				+ linkHtml(QString::fromStdString(addresses.HomeUrl)),
			false, Qt::RichText);
	}
}

uint64_t MainWindow::updateChannelId()
{
	if (!channel) {
		channel = new UpdateChannel(this);
		// Queued: a message box must not open inside the socket's reading.
		connect(channel, &UpdateChannel::messageReceived, this, &MainWindow::handleUpdateMessage, Qt::QueuedConnection);
	}
	if (!channel->isListening()) {
		// Window ids repeat across displays and platforms; with the process id
		// in the high half no two running programs share a channel.
		channel->listen(uint64_t(getpid()) << 32 | uint32_t(winId()));
	}
	return channel->id();
}

void MainWindow::handleUpdateMessage(int message)
{
	if (message == UpdateChannel::UpdateNone && userAskedUpdate) {
		MessageWindow::instance().showMessage(
			NoticeTitle, QStringLiteral("Version: %1已经是最新版本。").arg(programVersion()));
	} else if (message == UpdateChannel::UpdateFailed && userAskedUpdate) {
		// The user waits for an answer; the automatic checks stay silent.
		MessageWindow::instance().showMessage(NoticeTitle, QStringLiteral("检查更新失败，请稍后再试。"));
	} else if (message == UpdateChannel::UpdateInstall) {
		// The update program installs once this process is gone.
		shutDown();
	}
}

void MainWindow::on_getSystemMessage_emited(QString message)
{
	if (message.isEmpty()) {
		return;
	}
	if (message.contains(QStringLiteral("http://")) || message.contains(QStringLiteral("https://"))) {
		// Plain text; only its http and https links can be opened.
		MessageWindow::instance().showMessage(SystemMessageTitle, message);
	} else {
		// Notification servers read the body as markup: the text stays text.
		const QString body = message.toHtmlEscaped();
		if (balloonHook()) {
			balloonHook()(SystemMessageTitle, body, QSystemTrayIcon::Information, 10000);
		} else {
			systemTray->showMessage(SystemMessageTitle, body, QSystemTrayIcon::Information, 10000);
		}
	}
	if (message.contains(QStringLiteral("自动关闭"))) {
		shutDown();
	}
}

void MainWindow::shutDown()
{
	// Gone from the screen now; the settings, the Kad files and the worker
	// thread are then dealt with by the destructor after the event loop.
	for (QWidget* window : QApplication::topLevelWidgets()) {
		window->hide();
	}
	systemTray->hide();
	QCoreApplication::exit(0);
}

void MainWindow::closeWindow()
{
	if (QSystemTrayIcon::isSystemTrayAvailable()) {
		hide();
	} else {
		shutDown();
	}
}

void MainWindow::closeEvent(QCloseEvent* event)
{
	event->ignore();
	closeWindow();
}

void MainWindow::showWidget()
{
	if (!isHidden()) {
		hide();
		return;
	}
	show();
	raise();
	activateWindow();
}

void MainWindow::on_systemTray_activated(QSystemTrayIcon::ActivationReason reason)
{
	if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) {
		showWidget();
	}
}

void MainWindow::on_playListToolButton_clicked(bool checked)
{
	playListPanel->setVisible(checked);
	playListToolButton->setChecked(checked);
	placePlayListButton();
}

void MainWindow::on_getSensitiveWords_emited(QStringList words)
{
	sensitiveWords.append(words);
}

void MainWindow::on_getHotEd2ks_emited(QStringList links)
{
	for (const QString& link : links) {
		playListPanel->addRecommendItem(link);
	}
}

void MainWindow::on_getHotWords_emited(QStringList words)
{
	hotWords.append(words);
	statusBar->setHotWords(hotWords);
}

void MainWindow::on_setSearchLog_emited(QString) {}

void MainWindow::on_setFeedback_emited(QString, int, QString)
{
	MessageWindow::instance().showMessage(QStringLiteral("提示"), QStringLiteral("感谢您的反馈，我们会尽快处理。"));
}

void MainWindow::paintEvent(QPaintEvent* event)
{
	paintSkinned(*this, event);
}

void MainWindow::resizeEvent(QResizeEvent*)
{
	placePlayListButton();
}

void MainWindow::showEvent(QShowEvent*)
{
	placePlayListButton();
}

void MainWindow::placePlayListButton()
{
	const int x = playListToolButton->isChecked() ? playListPanel->width() : 0;
	const int y = resultTabWidget->height() / 2 - playListToolButton->height() / 2;
	playListToolButton->move(x, y);
}

extern "C" void onKadSearchResult(uint32_t searchId, const _SEARCHRESULT& result)
{
	if (theMainWindow) {
		theMainWindow->dispatchSearchResult(searchId, result);
	}
}

extern "C" void onKadSearchEnded(uint32_t searchId)
{
	if (theMainWindow) {
		theMainWindow->dispatchSearchEnded(searchId);
	}
}

extern "C" void onKadSearchLeftOut(uint32_t searchId, uint64_t leftOut)
{
	if (theMainWindow) {
		theMainWindow->dispatchSearchLeftOut(searchId, leftOut);
	}
}

extern "C" void onKadSearchResultRemoved(uint32_t searchId, const char16_t* hashHex, uint64_t fileSize)
{
	// The engine's hash has 32 digits; a longer text names no result.
	int length = 0;
	while (length <= HashDigits && hashHex[length] != u'\0') {
		++length;
	}
	if (theMainWindow && length == HashDigits) {
		theMainWindow->dispatchSearchResultRemoved(searchId, QString::fromUtf16(hashHex, length), fileSize);
	}
}
