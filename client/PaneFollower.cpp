/*
 * Filters the events of a window and repeats its moves, resizes, shows and hides on a separate
 * pane, without consuming any of them.
 */
#include "PaneFollower.h"

#include <QEvent>
#include <QPoint>
#include <QWidget>

namespace {

// The layout margin around title bar and content.
constexpr int kMargin = 5;

} // namespace

PaneFollower::PaneFollower(QWidget* window, const QWidget* titleBar, QWidget* pane)
	: QObject(window)
	, m_window(window)
	, m_titleBar(titleBar)
	, m_pane(pane)
{
	window->installEventFilter(this);
}

bool PaneFollower::eventFilter(QObject* watched, QEvent* event)
{
	if (watched != m_window || !m_pane) {
		return QObject::eventFilter(watched, event);
	}
	switch (event->type()) {
	case QEvent::Move:
		movePane();
		break;
	case QEvent::Resize:
		resizePane();
		break;
	case QEvent::Show:
		// The title bar has its height only once the layout ran.
		movePane();
		resizePane();
		m_pane->show();
		break;
	case QEvent::Hide:
		m_pane->hide();
		break;
	default:
		break;
	}
	return QObject::eventFilter(watched, event);
}

void PaneFollower::movePane()
{
	// Both positions are in screen coordinates: a window at (100, 100) with a title bar 30 high
	// puts the pane at (105, 135).
	m_pane->move(m_window->pos() + QPoint(kMargin, m_titleBar->height() + kMargin));
}

void PaneFollower::resizePane()
{
	// A 704 x 450 window with a title bar 30 high gives a pane of 694 x 410.
	m_pane->resize(m_window->width() - 2 * kMargin, m_window->height() - m_titleBar->height() - 2 * kMargin);
}
