/*
 * Shows an update's progress and ties the update thread's life to the dialog's. OnInitDialog sets
 * up the tray icon and starts the thread, whose reports arrive through the slots. The user's close
 * and the thread's own both go through CloseDialog, which cancels the thread and ends the
 * application's event loop. WaitForUpdateThread is meant to run after that loop and before
 * destruction, because the thread may still need events served.
 */
#include "update/CMainDlg.h"

#include "update/DebugLog.h"
#include "update/UpdateThread.h"

#include "shared/resources/ClientResources.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace {

const char kCaption[] = "自动更新";
const char kMessageTitle[] = "更新提示";
const char kPreparingLabel[] = "正在准备安装文件....";
const char kShowItem[] = "显示";
// What the old balloon's 260-byte buffer held, its terminator not counted.
constexpr int kMaxBalloonBytes = 259;
constexpr int kBalloonMilliseconds = 3000;

} // namespace

// The info is copied before the job is moved into the thread. This relies on m_updateInfo being
// declared before m_updateThread, since members are initialised in declaration order.
CMainDlg::CMainDlg(update::UpdateJob job, uint64_t notifyWindow, QWidget* parent)
	: QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
			| Qt::WindowMinimizeButtonHint)
	, m_updateInfo(job.info)
	, m_updateThread(std::make_unique<UpdateThread>(this, std::move(job), notifyWindow))
{
	setWindowTitle(QString::fromUtf8(kCaption));
	setFixedSize(430, 64);
	m_label = new QLabel(QString::fromUtf8(kPreparingLabel), this);
	m_progress = new QProgressBar(this);
	m_progress->setTextVisible(false);
	auto* layout = new QVBoxLayout(this);
	layout->setContentsMargins(6, 8, 6, 8);
	layout->addWidget(m_label);
	layout->addWidget(m_progress);
}

CMainDlg::~CMainDlg()
{
	// Joins the thread (WaitForUpdateThread let it finish) and removes its
	// temporary folder.
	m_updateThread.reset();
}

bool CMainDlg::OnInitDialog()
{
	// With a free area of 1920 by 1040 at the origin the centres are (959, 519) and (214, 31), so
	// the dialog moves to (745, 488).
	if (const QScreen* screen = QGuiApplication::primaryScreen()) {
		move(screen->availableGeometry().center() - rect().center());
	}
	setWindowIcon(applicationIcon());
	if (QSystemTrayIcon::isSystemTrayAvailable()) {
		m_trayIcon = new QSystemTrayIcon(applicationIcon(), this);
		m_trayIcon->setToolTip(QStringLiteral("updater"));
		// Held by a unique_ptr because setContextMenu does not take ownership of the menu.
		m_trayMenu = std::make_unique<QMenu>();
		QAction* show = m_trayMenu->addAction(QString::fromUtf8(kShowItem));
		// The default item, drawn bold.
		QFont bold = show->font();
		bold.setBold(true);
		show->setFont(bold);
		connect(show, &QAction::triggered, this, &QWidget::showNormal);
		m_trayIcon->setContextMenu(m_trayMenu.get());
		connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
			onTrayActivated(int(reason));
		});
		m_trayIcon->show();
		m_trayIcon->showMessage(QString::fromUtf8(kMessageTitle), BalloonText(m_updateInfo.version),
			QSystemTrayIcon::Information, kBalloonMilliseconds);
	} else {
		update::DebugLog::Error("Failed to create tray icon: no system tray; the update goes on without it");
	}
	// The range is set before the thread starts, so its first percentage already meets a 0 to 100
	// bar.
	m_progress->setRange(0, 100);
	m_updateThread->start();
	return true;
}

QString CMainDlg::BalloonText(const std::string& version)
{
	// The fixed text takes 47 bytes in UTF-8, so a version of up to 212 bytes fits. The limit
	// counts bytes, not characters.
	const std::string text = "发现新的版本:" + version + " 正在下载安装文件...";
	return text.size() > size_t(kMaxBalloonBytes) ? QString() : QString::fromStdString(text);
}

void CMainDlg::onTrayActivated(int reason)
{
	if (reason == QSystemTrayIcon::Trigger) {
		setVisible(!isVisible());
	} else if (reason == QSystemTrayIcon::DoubleClick) {
		// Shows instead of toggling, so the dialog ends up visible whatever a preceding single
		// click did to it.
		showNormal();
		raise();
	}
}

void CMainDlg::CloseDialog(int id)
{
	// The first close decides; the update thread's own close may follow.
	if (m_closed) {
		return;
	}
	// Set before anything else happens, so a close that arrives during the steps below returns at
	// once and cannot replace the exit code.
	m_closed = true;
	if (m_updateThread) {
		m_updateThread->Cancel();
	}
	// The update thread moves the bar no more.
	m_progress = nullptr;
	hide();
	if (m_trayIcon != nullptr) {
		m_trayIcon->hide();
	}
	QCoreApplication::exit(id);
}

void CMainDlg::WaitForUpdateThread()
{
	if (!m_updateThread) {
		return;
	}
	// Its message boxes still need this thread.
	QEventLoop loop;
	// Connected before the check below. The signal comes from the other thread, so quit is queued
	// for this one and still ends the loop if the thread finishes between the check and exec.
	connect(m_updateThread.get(), &QThread::finished, &loop, &QEventLoop::quit);
	if (m_updateThread->isRunning()) {
		loop.exec();
	}
}

void CMainDlg::setProgress(int percent)
{
	// A late report after CloseDialog finds null here and is dropped.
	if (m_progress != nullptr) {
		m_progress->setValue(percent);
	}
}

void CMainDlg::setLabel(const QString& text)
{
	m_label->setText(text);
}

void CMainDlg::showMessage(const QString& text)
{
	QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kMessageTitle), text, QMessageBox::Ok, this);
	box.exec();
}

void CMainDlg::closeFromUpdate()
{
	CloseDialog(kCancelCommand);
}

void CMainDlg::changeEvent(QEvent* event)
{
	QDialog::changeEvent(event);
	if (event->type() == QEvent::WindowStateChange && isMinimized()) {
		// Never minimised: hidden, to come back from the tray.
		setWindowState(windowState() & ~Qt::WindowMinimized);
		hide();
	}
}

void CMainDlg::keyPressEvent(QKeyEvent* event)
{
	// Esc and Enter do nothing.
	event->accept();
}

void CMainDlg::closeEvent(QCloseEvent* event)
{
	// Ignoring the event keeps Qt from closing the window itself; CloseDialog does the hiding and
	// sets the exit code.
	event->ignore();
	CloseDialog(kCancelCommand);
}
