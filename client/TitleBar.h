#ifndef CLIENT_TITLEBAR_H
#define CLIENT_TITLEBAR_H

// TitleBar: the title bar of every frameless window (BaseWindow.h). The
// window it sits in is "the window" below; each window hides the buttons it
// does not offer right after building its title bar. Only the main window
// connects the signals. GUI thread only.
//
// Maximising never uses the system's maximised state: the window gets the
// default screen's available area grown by its 5-pixel transparent margin,
// and restoring gives back the geometry saved before.

#include <QFrame>
#include <QRect>
#include <QString>

class QLabel;
class QMenu;
class QMouseEvent;
class QToolButton;

class TitleBar : public QFrame {
	Q_OBJECT

public:
	// Object name "titleBar"; the label and buttons (object names equal to
	// the member names, pointing-hand cursor), the menu "titleMenu".
	explicit TitleBar(QWidget* parent = nullptr);
	~TitleBar() override;

	QMenu* menu;
	QLabel* titleLabel;
	QToolButton* skinButton;
	QToolButton* miniPortalButton; // hidden
	QToolButton* cloudPlayButton;
	QToolButton* menuButton;
	QToolButton* minButton;
	QToolButton* maxButton; // dynamic property "MaxState" follows isMaximised()
	QToolButton* closeButton; // hides the window

	bool isMaximised() const { return m_maximised; }
	bool isTopmost() const { return m_topmost; }

signals:
	void showSkinWindow();
	void showFeedbackWindow(int type, QString text);
	void showMiniPortalWindow();
	void showSettingWindow();
	void showCloudWindow();
	void showUpdate();
	void showHelp();
	void showAbout();

public slots:
	// Toggles Qt::WindowStaysOnTopHint on the window, keeping its geometry
	// and visibility. Nothing is connected to it.
	void showTop();
	void showSkin();
	// showFeedbackWindow(FeedbackBug, "").
	void showFeedback();
	void showMiniPortal();
	void showCloud();
	// Runs the menu modally 25 pixels left of and below the menu button's
	// top-left corner; returns when it closes.
	void showMenu();
	void showMin();
	void showMaxRestore();

protected:
	// A left-button double-click runs showMaxRestore().
	void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
	QRect m_normalGeometry;
	bool m_maximised = false;
	bool m_topmost = false;
};

#endif
