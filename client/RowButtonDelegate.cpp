/*
 * Paints a cell's play and download buttons from pictures of one hidden widget and turns mouse
 * events on the list's viewport into hover, press and click. Painting asks m_rowOf for the row,
 * builds a Look from the button area and the mouse state, and takes the matching picture from
 * m_pictures, rendering it first when it is missing. Mouse events enter through eventFilter, which
 * finds the button under the mouse and keeps the hovered and pressed state that paint reads back.
 * Painting, hit testing and clicking share the widget, so layOut or click puts the wanted row into
 * it first.
 */
#include "RowButtonDelegate.h"

#include "RowButtons.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <utility>

namespace {

// Looks kept before the store is emptied: one per state of one cell size is
// the usual need; a resized column brings new sizes.
const int kMaxPictures = 64;

// A push button draws its hover look only after a mouse move over it.
void setUnderMouse(QPushButton* button, bool under)
{
	button->setAttribute(Qt::WA_UnderMouse, under);
	QMouseEvent move(QEvent::MouseMove, QPointF(button->rect().center()), Qt::NoButton, Qt::NoButton,
		Qt::NoModifier);
	QCoreApplication::sendEvent(button, &move);
}

} // namespace

bool RowButtonDelegate::Look::operator==(const Look& other) const
{
	return size == other.size && showPlay == other.showPlay && hovered == other.hovered && down == other.down;
}

uint qHash(const RowButtonDelegate::Look& look, uint seed)
{
	// The shift keeps equal width and height from cancelling out in the XOR. The state uses
	// separate bits: showPlay bit 0, hovered bits 1 and 2, down bits 3 and 4, so a play button
	// shown with DownloadButton (2) hovered and down gives 1 ^ 4 ^ 16 = 21.
	return qHash(look.size.width(), seed) ^ qHash(look.size.height() << 8, seed)
		^ uint(look.showPlay) ^ (uint(look.hovered) << 1) ^ (uint(look.down) << 3);
}

RowButtonDelegate::RowButtonDelegate(QAbstractItemView* view, RowOf rowOf)
	: NoFocusDelegate(view), m_view(view), m_viewport(view->viewport()), m_rowOf(std::move(rowOf))
{
	// Where a row's own widget would stand, so it inherits the same style.
	m_operate = new OperateWidget(view->viewport());
	m_operate->hide();
	// The moves that give the stand-in its hover look stay inside it.
	m_operate->playButton()->setAttribute(Qt::WA_NoMousePropagation);
	m_operate->downloadButton()->setAttribute(Qt::WA_NoMousePropagation);
	for (QObject* watched : {static_cast<QObject*>(m_operate), static_cast<QObject*>(m_operate->playButton()),
		     static_cast<QObject*>(m_operate->downloadButton())}) {
		watched->installEventFilter(this);
	}
	// Without tracking, moves arrive only while a mouse button is held, and hover would not follow
	// the mouse.
	m_viewport->setMouseTracking(true);
	m_viewport->installEventFilter(this);
}

RowButtonDelegate::~RowButtonDelegate() = default;

QRect RowButtonDelegate::buttonArea(const QModelIndex& cell) const
{
	// Where the view would place a widget of the cell.
	QStyleOptionViewItem option;
	option.initFrom(m_view);
	option.widget = m_view;
	option.font = m_view->font();
	option.rect = m_view->visualRect(cell);
	updateEditorGeometry(m_operate, option, cell);
	return m_operate->geometry();
}

void RowButtonDelegate::layOut(const Row& row, const QSize& area) const
{
	m_operate->setResult(*row.result, row.showPlay);
	m_operate->resize(area);
	// Hidden widgets get their resize event only when shown: lay out now.
	QLayout* layout = m_operate->layout();
	layout->invalidate();
	layout->setGeometry(m_operate->rect());
}

QPushButton* RowButtonDelegate::widgetButton(Button button) const
{
	return button == PlayButton ? m_operate->playButton() : m_operate->downloadButton();
}

QRect RowButtonDelegate::buttonRect(const QModelIndex& cell, Button button) const
{
	// The mouse can be over a column that another delegate draws; such a cell has no buttons here.
	if (button == NoButton || !cell.isValid() || m_view->itemDelegate(cell) != this) {
		return QRect();
	}
	const Row row = m_rowOf(cell);
	if (!row.result || (button == PlayButton && !row.showPlay)) {
		return QRect();
	}
	const QRect area = buttonArea(cell);
	layOut(row, area.size());
	return widgetButton(button)->geometry().translated(area.topLeft()) & area;
}

RowButtonDelegate::Button RowButtonDelegate::buttonAt(const QModelIndex& cell, const QPoint& pos) const
{
	for (Button button : {PlayButton, DownloadButton}) {
		if (buttonRect(cell, button).contains(pos)) {
			return button;
		}
	}
	return NoButton;
}

QPixmap RowButtonDelegate::picture(const Row& row, const Look& look) const
{
	// The key holds no row: rows with equal size, play flag and mouse state share one picture,
	// whatever their results are.
	const auto found = m_pictures.constFind(look);
	if (found != m_pictures.constEnd()) {
		return found.value();
	}
	layOut(row, look.size);
	QPushButton* hovered = look.hovered == NoButton ? nullptr : widgetButton(look.hovered);
	QPushButton* down = look.down == NoButton ? nullptr : widgetButton(look.down);
	if (hovered) {
		setUnderMouse(hovered, true);
	}
	if (down) {
		down->setDown(true);
	}
	const qreal ratio = m_view->devicePixelRatioF();
	// The pixmap is sized in device pixels: a 120 x 30 area at ratio 1.5 needs 180 x 45, and
	// setting the ratio lets it still be drawn as 120 x 30.
	QPixmap picture(look.size * ratio);
	picture.setDevicePixelRatio(ratio);
	picture.fill(Qt::transparent);
	// The buttons alone: the row's own background shows through, as it
	// did through the widget.
	m_operate->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
	// The hover and down states are taken back, or they would show up in the next picture rendered
	// from the same buttons.
	if (hovered) {
		setUnderMouse(hovered, false);
	}
	if (down) {
		down->setDown(false);
	}
	if (m_pictures.size() >= kMaxPictures) {
		m_pictures.clear();
	}
	m_pictures.insert(look, picture);
	return picture;
}

void RowButtonDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
	NoFocusDelegate::paint(painter, option, index);
	const Row row = m_rowOf(index);
	if (!row.result) {
		return;
	}
	const QRect area = buttonArea(index);
	if (area.isEmpty()) {
		return;
	}
	const bool hoveredCell = index == m_hoveredCell;
	Look look{area.size(), row.showPlay, hoveredCell ? m_hovered : NoButton, NoButton};
	// A held button looks down while the mouse is over it.
	if (hoveredCell && index == m_pressedCell && m_hovered == m_pressed) {
		look.down = m_pressed;
	}
	painter->drawPixmap(area.topLeft(), picture(row, look));
}

void RowButtonDelegate::updateCell(const QModelIndex& cell)
{
	if (cell.isValid()) {
		m_viewport->update(m_view->visualRect(cell));
	}
}

void RowButtonDelegate::setHover(const QModelIndex& cell, Button button)
{
	// Off the buttons the cell is dropped too, so moves across plain cells compare equal and cause
	// no repaint.
	const QModelIndex hovered = button == NoButton ? QModelIndex() : cell;
	if (hovered == m_hoveredCell && button == m_hovered) {
		return;
	}
	// Both the cell left and the cell entered need a repaint, hence one update before the change
	// and one after it.
	updateCell(m_hoveredCell);
	m_hoveredCell = hovered;
	m_hovered = button;
	updateCell(m_hoveredCell);
	if (button == NoButton) {
		m_viewport->unsetCursor();
	} else {
		m_viewport->setCursor(Qt::PointingHandCursor);
	}
}

bool RowButtonDelegate::mousePressed(QMouseEvent* event)
{
	if (m_pressed != NoButton) {
		return true; // the held button keeps the mouse
	}
	if (event->button() != Qt::LeftButton) {
		return false;
	}
	const QModelIndex cell = m_view->indexAt(event->pos());
	const Button button = buttonAt(cell, event->pos());
	if (button == NoButton) {
		return false;
	}
	m_pressedCell = cell;
	m_pressed = button;
	// The press may come without a move before it, for instance after the list scrolled under a
	// resting mouse, so hover is set here too. It returns early when nothing changed, which is why
	// the cell is updated separately for the down look.
	setHover(cell, button);
	updateCell(cell);
	return true;
}

bool RowButtonDelegate::mouseReleased(QMouseEvent* event)
{
	if (m_pressed == NoButton) {
		return false;
	}
	if (event->button() != Qt::LeftButton) {
		return true;
	}
	const QModelIndex cell = m_view->indexAt(event->pos());
	// Sliding off and releasing elsewhere cancels the click; sliding back before the release still
	// counts.
	const bool clicked = cell == m_pressedCell && buttonAt(cell, event->pos()) == m_pressed;
	const Button button = m_pressed;
	// The press is forgotten before click() runs, so slots called from it find no button held.
	m_pressed = NoButton;
	updateCell(m_pressedCell);
	m_pressedCell = QPersistentModelIndex();
	if (clicked) {
		click(cell, button);
	}
	return true;
}

void RowButtonDelegate::click(const QModelIndex& cell, Button button)
{
	const Row row = m_rowOf(cell);
	if (!row.result) {
		return;
	}
	// The stand-in's own button, holding this row's result, emits its link.
	m_operate->setResult(*row.result, row.showPlay);
	widgetButton(button)->click();
}

bool RowButtonDelegate::eventFilter(QObject* watched, QEvent* event)
{
	if (watched != m_viewport.data()) {
		switch (event->type()) {
		case QEvent::StyleChange:
		case QEvent::FontChange:
		case QEvent::PaletteChange:
			// A new skin or font: the buttons are drawn afresh.
			m_pictures.clear();
			if (m_viewport) {
				m_viewport->update();
			}
			break;
		default:
			break;
		}
		return false;
	}
	switch (event->type()) {
	case QEvent::MouseMove: {
		auto* mouse = static_cast<QMouseEvent*>(event);
		const QModelIndex cell = m_view->indexAt(mouse->pos());
		setHover(cell, buttonAt(cell, mouse->pos()));
		// While a button is held the view must not see the moves, or it could take them for a drag
		// or a selection.
		return m_pressed != NoButton;
	}
	case QEvent::Leave:
		setHover(QModelIndex(), NoButton);
		return false;
	case QEvent::MouseButtonPress:
	// The second press of a quick pair arrives as a double click; handled as a press, it makes a
	// second button click and does not reach the list as a double click.
	case QEvent::MouseButtonDblClick:
		return mousePressed(static_cast<QMouseEvent*>(event));
	case QEvent::MouseButtonRelease:
		return mouseReleased(static_cast<QMouseEvent*>(event));
	default:
		return false;
	}
}
