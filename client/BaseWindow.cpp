#include "BaseWindow.h"

#include <QEvent>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>
#include <QX11Info>

#include <cmath>

namespace {

// The body sits inside this transparent margin on every side.
constexpr int kMargin = 5;
// Outlines fading from the body's edge into the margin.
constexpr int kEdgeLines = 5;
// The innermost outline (black at alpha 100) over white.
const QColor kOpaqueEdge(155, 155, 155);

Qt::CursorShape cursorFor(Qt::Edges edges)
{
	if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge)) {
		return Qt::SizeFDiagCursor;
	}
	if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge)) {
		return Qt::SizeBDiagCursor;
	}
	if (edges & (Qt::LeftEdge | Qt::RightEdge)) {
		return Qt::SizeHorCursor;
	}
	return Qt::SizeVerCursor;
}

} // namespace

BaseWindow::BaseWindow(QWidget* parent)
	: QFrame(parent)
	, m_translucent(compositorRuns())
{
	// A dialog is a top-level window even with a parent; the system draws
	// no frame around it.
	setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
	// Without a compositor the X server shows a translucent window's clear
	// pixels black, and some servers show nothing of it at all.
	setAttribute(Qt::WA_TranslucentBackground, m_translucent);
	// Hover moves reach the window over its children too, so the resize
	// cursor follows the bands.
	setAttribute(Qt::WA_Hover);
}

int BaseWindow::hitTest(const QPoint& pos, const QSize& size, bool overChild)
{
	if (overChild) {
		return HTCLIENT;
	}
	const int x = pos.x();
	const int y = pos.y();
	const int right = size.width() - 1;
	const int bottom = size.height() - 1;
	const bool inLeft = x >= 3 && x <= 7;
	const bool inRight = x > right - 7 && x < right - 1;
	const bool inTop = y >= 3 && y <= 7;
	const bool inBottom = y > bottom - 7 && y < bottom - 1;

	// Later rules replace earlier ones, so the corners win over the sides.
	int code = HTCAPTION;
	if (inLeft) {
		code = HTLEFT;
	}
	if (inRight) {
		code = HTRIGHT;
	}
	if (inTop) {
		code = HTTOP;
	}
	if (inBottom) {
		code = HTBOTTOM;
	}
	if (inLeft && inTop) {
		code = HTTOPLEFT;
	}
	if (inRight && inTop) {
		code = HTTOPRIGHT;
	}
	if (inLeft && inBottom) {
		code = HTBOTTOMLEFT;
	}
	if (inRight && inBottom) {
		code = HTBOTTOMRIGHT;
	}
	return code;
}

Qt::Edges BaseWindow::resizeEdges(int hitCode)
{
	switch (hitCode) {
	case HTLEFT:
		return Qt::LeftEdge;
	case HTRIGHT:
		return Qt::RightEdge;
	case HTTOP:
		return Qt::TopEdge;
	case HTBOTTOM:
		return Qt::BottomEdge;
	case HTTOPLEFT:
		return Qt::TopEdge | Qt::LeftEdge;
	case HTTOPRIGHT:
		return Qt::TopEdge | Qt::RightEdge;
	case HTBOTTOMLEFT:
		return Qt::BottomEdge | Qt::LeftEdge;
	case HTBOTTOMRIGHT:
		return Qt::BottomEdge | Qt::RightEdge;
	default:
		return {};
	}
}

int BaseWindow::hitTestAt(const QPoint& pos) const
{
	return hitTest(pos, size(), childAt(pos) != nullptr);
}

bool BaseWindow::compositorRuns()
{
	return !QX11Info::isPlatformX11() || QX11Info::isCompositingManagerRunning();
}

QRect BaseWindow::bodyRect() const
{
	const int inset = m_translucent ? kMargin : 1;
	return rect().adjusted(inset, inset, -inset, -inset);
}

void BaseWindow::setEdgeResizeEnabled(bool enabled)
{
	m_edgeResize = enabled;
	if (!enabled) {
		unsetCursor();
	}
}

void BaseWindow::mousePressEvent(QMouseEvent* event)
{
	if (event->button() == Qt::LeftButton && m_edgeResize) {
		const Qt::Edges edges = resizeEdges(hitTestAt(event->pos()));
		QWindow* handle = windowHandle();
		if (edges && handle && handle->startSystemResize(edges)) {
			return;
		}
	}
	if (event->button() == Qt::LeftButton) {
		m_dragging = true;
	}
	m_dragOffset = event->globalPos() - pos();
}

void BaseWindow::mouseReleaseEvent(QMouseEvent*)
{
	m_dragging = false;
}

void BaseWindow::mouseMoveEvent(QMouseEvent* event)
{
	if (m_dragging) {
		move(event->globalPos() - m_dragOffset);
	}
}

bool BaseWindow::event(QEvent* event)
{
	if (m_edgeResize && !m_dragging) {
		if (event->type() == QEvent::HoverMove) {
			updateResizeCursor(static_cast<QHoverEvent*>(event)->pos());
		} else if (event->type() == QEvent::HoverLeave) {
			unsetCursor();
		}
	}
	return QFrame::event(event);
}

void BaseWindow::updateResizeCursor(const QPoint& pos)
{
	const Qt::Edges edges = resizeEdges(hitTestAt(pos));
	if (edges) {
		setCursor(cursorFor(edges));
	} else {
		unsetCursor();
	}
}

void BaseWindow::paintFrame(QPaintEvent* event)
{
	{
		QPainter painter(this);
		painter.setRenderHint(QPainter::Antialiasing, true);
		const int w = width();
		const int h = height();
		const QRect body = bodyRect();

		QPainterPath bodyPath;
		bodyPath.setFillRule(Qt::WindingFill);
		bodyPath.addRect(body);
		painter.fillPath(bodyPath, QBrush(Qt::white));

		// Outline i is the pixel ring i pixels outside the body. The rings
		// run through pixel centres: on whole coordinates an antialiased line
		// would smear over two pixels and grey the body's own edge.
		QColor edge(Qt::black);
		const int lines = m_translucent ? kEdgeLines : 1;
		for (int i = 0; i < lines; ++i) {
			const double inset = body.left() - i - 0.5;
			edge.setAlpha(static_cast<int>(100 - std::sqrt(static_cast<double>(i)) * 50));
			// Opaque: the innermost outline as it shows over white.
			painter.setPen(m_translucent ? edge : kOpaqueEdge);
			painter.drawRect(QRectF(inset, inset, w - 2 * inset, h - 2 * inset));
		}
	}
	QFrame::paintEvent(event);
}

void BaseWindow::paintEvent(QPaintEvent* event)
{
	paintFrame(event);
}
