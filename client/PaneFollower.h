#ifndef CLIENT_PANEFOLLOWER_H
#define CLIENT_PANEFOLLOWER_H

// PaneFollower: keeps a window's browser pane, a frameless tool window of
// its own, over the window's content area: inside the window's 5-pixel
// layout margins and below its title bar. The pane moves and resizes with
// the window, shows when the window shows and hides when it hides. The
// follower watches the window's events, so it sees them before the
// window's own handlers do. GUI thread only.

#include <QObject>
#include <QPointer>

class QEvent;
class QWidget;

class PaneFollower : public QObject {
	Q_OBJECT

public:
	// Follows window (also the follower's parent) with pane, placed below
	// titleBar; both are the window's children.
	PaneFollower(QWidget* window, const QWidget* titleBar, QWidget* pane);

protected:
	bool eventFilter(QObject* watched, QEvent* event) override;

private:
	void movePane();
	void resizePane();

	QWidget* m_window;         // parent
	const QWidget* m_titleBar; // the window's child
	QPointer<QWidget> m_pane;  // the window's child; may go first
};

#endif
