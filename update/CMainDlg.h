#ifndef UPDATE_CMAINDLG_H
#define UPDATE_CMAINDLG_H

// CMainDlg: the update program's dialog "自动更新" while an update runs. It
// stays hidden; the tray icon (tooltip "updater") announces the new version
// in a balloon, a left click shows or hides the dialog, a double click and
// the menu's "显示" show it. Minimising hides it, it has no close button,
// and Esc and Enter do nothing. It owns the update thread (UpdateThread.h),
// which moves its progress bar, sets its label, shows message boxes owned by
// it and finally closes it.
//
// Without a system tray the dialog goes on hidden without the icon.

#include "update/UpdateInfo.h"
#include "update/UpdateProcedure.h"

#include <QDialog>

#include <memory>
#include <string>

class QLabel;
class QMenu;
class QProgressBar;
class QSystemTrayIcon;
class UpdateThread;

class CMainDlg : public QDialog {
	Q_OBJECT

public:
	// The Cancel command's id: the exit code after the dialog closed itself.
	static constexpr int kCancelCommand = 2;

	// Creates the update thread for the job, not started yet; it posts to the
	// main window `notifyWindow`.
	CMainDlg(update::UpdateJob job, uint64_t notifyWindow, QWidget* parent = nullptr);
	~CMainDlg() override;

	// Centres the dialog, makes the tray icon and its balloon and starts the
	// update thread.
	bool OnInitDialog();
	// Cancels the update, hides the dialog and ends the event loop with `id`
	// as its exit code; later calls do nothing.
	void CloseDialog(int id);
	// After the event loop: waits, serving events, until the update thread
	// has finished what it still does.
	void WaitForUpdateThread();

	// "发现新的版本:<version> 正在下载安装文件...", or empty when it would need
	// more than 259 bytes.
	static QString BalloonText(const std::string& version);

	QSystemTrayIcon* trayIcon() const { return m_trayIcon; }

public slots:
	// Called by the update thread.
	void setProgress(int percent);
	void setLabel(const QString& text);
	void showMessage(const QString& text);
	void closeFromUpdate();

protected:
	void changeEvent(QEvent* event) override;
	void keyPressEvent(QKeyEvent* event) override;
	void closeEvent(QCloseEvent* event) override;

private:
	void onTrayActivated(int reason);

	update::UpdateInfo m_updateInfo;
	QProgressBar* m_progress = nullptr; // child; null once the dialog closes
	QLabel* m_label = nullptr;          // child
	QSystemTrayIcon* m_trayIcon = nullptr; // child
	std::unique_ptr<QMenu> m_trayMenu;
	std::unique_ptr<UpdateThread> m_updateThread;
	bool m_closed = false;
};

#endif
