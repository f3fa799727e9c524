#ifndef CLIENT_SYSTEMTRAY_H
#define CLIENT_SYSTEMTRAY_H

// SystemTray: the program's notification-area icon and its context menu:
// a header row "Quillmoor", "打开"/"隐藏", "关闭播放窗口", "退出" (quits the
// application), and a footer row. The header and footer rows show the top
// and bottom strips of the current skin picture. The main window creates
// one (its parent), connects it and makes it visible. GUI thread only.

#include <QSystemTrayIcon>

#include <memory>

class QAction;
class QEvent;
class QLabel;
class QMenu;
class QPushButton;
class QWidget;
class QWidgetAction;

class SystemTray : public QSystemTrayIcon {
	Q_OBJECT

public:
	explicit SystemTray(QObject* parent = nullptr);
	~SystemTray() override;

	QMenu* trayMenu() const { return m_trayMenu.get(); }
	QAction* showAction() const { return m_showAction; }
	QAction* closePlayAction() const { return m_closePlayAction; }
	QAction* quitAction() const { return m_quitAction; }

	// Paints the skin strip under the header and footer rows; never eats
	// the event.
	bool eventFilter(QObject* watched, QEvent* event) override;

signals:
	// "关闭播放窗口" and "打开"/"隐藏". showCloudWindow, showUpdate, showHelp
	// and showAbout are declared for the main window and never emitted here.
	void closePlayWindow();
	void showCloudWindow();
	void showWidget();
	void showUpdate();
	void showHelp();
	void showAbout();

public slots:
	// On every activation: "打开" while the parent window is hidden,
	// "隐藏" while it is shown.
	void on_trayMenu_activated(QSystemTrayIcon::ActivationReason reason);

private:
	// "打开" while the parent window is hidden, "隐藏" while it is shown;
	// also each time the menu is about to show.
	void nameShowAction();

	std::unique_ptr<QMenu> m_trayMenu;
	QAction* m_showAction = nullptr;
	QAction* m_closePlayAction = nullptr;
	QAction* m_quitAction = nullptr;
	QWidget* m_headerWidget = nullptr;
	QWidgetAction* m_headerAction = nullptr;
	QLabel* m_headerLabel = nullptr;
	QPushButton* m_compactButton = nullptr;
	QPushButton* m_fullButton = nullptr;
	QWidget* m_footerWidget = nullptr;
	QWidgetAction* m_footerAction = nullptr;
};

#endif
