#ifndef CLIENT_ROWBUTTONDELEGATE_H
#define CLIENT_ROWBUTTONDELEGATE_H

// RowButtonDelegate: the play and download buttons of every row of a result
// list, painted into the row's operate cell instead of a widget per row.
// One hidden OperateWidget stands in for all rows: it is laid out at the
// cell's size and drawn (each look once, then reused) in the state the
// user's mouse gives it, so the buttons look exactly as the widget does
// under the current style sheet. The delegate follows the mouse over the
// list's viewport: hover and the pointing-hand cursor over a button, a press
// that only a release on the same button turns into a click, and the click
// itself goes through the stand-in's own button for that row's result, so
// its playLink and downloadLink signals carry the row's own link. Presses on
// a button never reach the list (the selection stays as it is); elsewhere in
// the cell they do. GUI thread only.

#include "ResultTree.h"

#include <QHash>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QPointer>

#include <functional>

class OperateWidget;
class QAbstractItemView;
class QMouseEvent;
class QPushButton;

class RowButtonDelegate : public NoFocusDelegate {
	Q_OBJECT
public:
	enum Button { NoButton, PlayButton, DownloadButton };

	// What a cell's row offers: its result (null for none) and whether it
	// has a play button.
	struct Row {
		const KadResult* result = nullptr;
		bool showPlay = false;
	};
	using RowOf = std::function<Row(const QModelIndex& cell)>;

	// Draws the buttons of the cells of `view` it is set for and follows
	// the mouse over its viewport; `view` is its parent.
	RowButtonDelegate(QAbstractItemView* view, RowOf rowOf);
	~RowButtonDelegate() override;

	// The stand-in whose signals carry each click's link.
	OperateWidget* operateWidget() const { return m_operate; }

	// Where a button of a cell is drawn, in viewport coordinates; empty
	// when the cell does not show it.
	QRect buttonRect(const QModelIndex& cell, Button button) const;
	// The button under the mouse and the one held down, with their cells.
	Button hoveredButton() const { return m_hovered; }
	QModelIndex hoveredCell() const { return m_hoveredCell; }
	Button pressedButton() const { return m_pressed; }

	void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
	bool eventFilter(QObject* watched, QEvent* event) override;

private:
	struct Look {
		QSize size;
		bool showPlay;
		Button hovered;
		Button down;
		bool operator==(const Look& other) const;
	};
	friend uint qHash(const Look& look, uint seed);

	// The cell's button area: where a row widget would stand.
	QRect buttonArea(const QModelIndex& cell) const;
	// Lays the stand-in out for a row at the size of its button area.
	void layOut(const Row& row, const QSize& area) const;
	QPushButton* widgetButton(Button button) const;
	Button buttonAt(const QModelIndex& cell, const QPoint& pos) const;
	QPixmap picture(const Row& row, const Look& look) const;
	void setHover(const QModelIndex& cell, Button button);
	bool mousePressed(QMouseEvent* event);
	bool mouseReleased(QMouseEvent* event);
	void click(const QModelIndex& cell, Button button);
	void updateCell(const QModelIndex& cell);

	QAbstractItemView* m_view;
	QPointer<QWidget> m_viewport;
	RowOf m_rowOf;
	OperateWidget* m_operate; // hidden child of the view's viewport
	mutable QHash<Look, QPixmap> m_pictures;
	QPersistentModelIndex m_hoveredCell;
	Button m_hovered = NoButton;
	QPersistentModelIndex m_pressedCell;
	Button m_pressed = NoButton;
};

#endif
