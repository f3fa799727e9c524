#ifndef CLIENT_BASEWINDOW_H
#define CLIENT_BASEWINDOW_H

// BaseWindow: the frame every top-level window of the client draws itself.
// No system title bar or border: a white body with a soft dark edge inside a
// 5-pixel transparent margin, dragged by the mouse and resized at its edges.
// Transparency needs a compositing manager: where none runs when the window
// is built (a plain X server), the window is opaque, its body fills it and
// the edge is one grey line on its border, with no shadow.
//
// The edge hit test is the pure function hitTest(): the code a point gets,
// from its position in the window, the window's size and whether a child
// widget lies there. X11 and Wayland ask no such question, so the window acts
// on the answer itself when the left button goes down on it:
//   HTCLIENT (over a child that let the press through) and HTCAPTION: the
//     mouse handlers drag the window;
//   a resize code: QWindow::startSystemResize() with the matching edges;
//     where the platform cannot resize that way, the press drags instead.
// While no button is held the cursor shows the resize shape over the bands.
// Windows that cannot be resized turn this off (setEdgeResizeEnabled(false))
// and are only dragged. There is no nativeEvent override: no native message
// asks for the hit test, so a subclass's nativeEvent ends in QWidget's.
//
// The concrete windows paint with paintSkinned() (SkinnedPaint.h) instead of
// the plain frame. GUI thread only.

#include <QFrame>
#include <QPoint>
#include <QRect>

class QEvent;
class QMouseEvent;
class QPaintEvent;

class BaseWindow : public QFrame {
	Q_OBJECT

public:
	// The system's hit-test codes, kept with their numbers.
	enum HitCode : int {
		HTCLIENT = 1,
		HTCAPTION = 2,
		HTLEFT = 10,
		HTRIGHT = 11,
		HTTOP = 12,
		HTTOPLEFT = 13,
		HTTOPRIGHT = 14,
		HTBOTTOM = 15,
		HTBOTTOMLEFT = 16,
		HTBOTTOMRIGHT = 17,
	};

	// A dialog-type frameless top-level window with a translucent background,
	// even when it has a parent.
	explicit BaseWindow(QWidget* parent = nullptr);

	// The code of `pos` (window coordinates) on a window of `size`: HTCLIENT
	// over a child, else a resize code on the five-pixel bands that straddle
	// the body's edge, else HTCAPTION (the outermost margin pixels included).
	static int hitTest(const QPoint& pos, const QSize& size, bool overChild);
	// The edges a resize code moves; none for HTCLIENT and HTCAPTION.
	static Qt::Edges resizeEdges(int hitCode);
	// hitTest() for this window, asking it for the child at `pos`.
	int hitTestAt(const QPoint& pos) const;

	// Whether windows can be translucent now: a compositing manager runs
	// (always so on platforms other than X11).
	static bool compositorRuns();
	// Whether this window was built translucent, with the shadowed edge.
	bool isTranslucent() const { return m_translucent; }
	// Where the body lies: inside the margin, or (opaque) inside the border
	// line. The skin picture covers it.
	QRect bodyRect() const;

	// The frame painting: white body, fading edge, then QFrame's own
	// painting. Only from within a paint event of this window.
	void paintFrame(QPaintEvent* event);

	// Resizing at the edges: on by default; off leaves only the dragging.
	void setEdgeResizeEnabled(bool enabled);

protected:
	void mousePressEvent(QMouseEvent* event) override;
	void mouseReleaseEvent(QMouseEvent* event) override;
	void mouseMoveEvent(QMouseEvent* event) override;
	void paintEvent(QPaintEvent* event) override;
	// Hover moves and leaves, for the resize cursor.
	bool event(QEvent* event) override;

private:
	void updateResizeCursor(const QPoint& pos);

	QPoint m_dragOffset;
	bool m_dragging = false;
	bool m_edgeResize = true;
	bool m_translucent;
};

#endif
