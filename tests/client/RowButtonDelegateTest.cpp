// The painted row buttons: laid out as the row widget lays out its buttons,
// drawn in the look the style sheet gives the widget (plain, hover, held
// down, and afresh after a style change), with the pointing hand over a
// button only, and clicks that act on the clicked row's own link without
// touching the list's selection.

#include "client/ClientFunctions.h"
#include "client/RowButtonDelegate.h"
#include "client/RowButtons.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Button = RowButtonDelegate::Button;

// Each state has its own text colour, and background and border add none, so counting pixels of
// one colour tells which look was drawn. A held button under the mouse matches both :hover and
// :pressed; with equal weight the later rule wins, so :pressed has to stay last for green to show.
const char kStyle[] = "#blueButton { color: #ff0000; background: transparent; border: none; }"
                      "#blueButton:hover { color: #0000ff; }"
                      "#blueButton:pressed { color: #00c000; }";

// The category follows from the file name, and the fixture shows play for videos only. The name is
// also part of the link, so "a.avi" gives a link no other row has and a click on the wrong row
// shows up.
KadResult result(const QString& name)
{
	KadResult made;
	made.name = name;
	made.category = fileCategory(name);
	made.link = QStringLiteral("ed2k://|file|%1|1|0123456789ABCDEF0123456789ABCDEF|/").arg(name);
	return made;
}

// Pixels of one pure colour (text strokes reach it; anti-aliased edges do not).
int pixelsOf(const QImage& image, const QRect& area, QColor colour)
{
	// QRect's right() and bottom() are inclusive, hence <= in both loops; an empty rectangle runs
	// neither and counts 0.
	int count = 0;
	for (int y = area.top(); y <= area.bottom(); ++y) {
		for (int x = area.left(); x <= area.right(); ++x) {
			const QColor pixel = image.pixelColor(x, y);
			// All three channels must be within 39 of the colour: for pure red, that is red from
			// 216 and green and blue up to 39. Half-blended edge pixels fall outside.
			if (qAbs(pixel.red() - colour.red()) < 40 && qAbs(pixel.green() - colour.green()) < 40
				&& qAbs(pixel.blue() - colour.blue()) < 40) {
				++count;
			}
		}
	}
	return count;
}

// A shown three-row tree with names in column 0 and painted buttons in column 1. The helpers send
// mouse events straight to the viewport and count coloured pixels in a picture of it, so the tests
// see both the delegate's state and what it paints.
class RowButtonDelegateTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		view.setColumnCount(2);
		view.setRootIsDecorated(false);
		view.setUniformRowHeights(true);
		view.setSelectionMode(QAbstractItemView::ExtendedSelection);
		view.setSelectionBehavior(QAbstractItemView::SelectRows);
		for (const KadResult& row : rows) {
			new QTreeWidgetItem(&view, QStringList{row.name});
		}
		// Tree items are added in the order of rows and are not sorted, so the cell's row number
		// is also the index into rows. The flag beside the pointer decides whether the row gets a
		// play button.
		delegate = new RowButtonDelegate(&view, [this](const QModelIndex& cell) {
			const KadResult& row = rows.at(size_t(cell.row()));
			return RowButtonDelegate::Row{&row, row.category == CategoryVideo};
		});
		view.setItemDelegateForColumn(1, delegate);
		view.setColumnWidth(0, 150);
		// 120 is just enough for two margins of 10 and two buttons of 50. The last column of a
		// QTreeView stretches to the edge by default, which leaves the gap between the buttons
		// that the hover test points into.
		view.setColumnWidth(1, 120);
		view.setStyleSheet(QString::fromLatin1(kStyle));
		view.resize(320, 200);
		view.show();
		// Lets the show and layout events run, so that the rectangles the tests ask for are those
		// of the laid-out view.
		QApplication::processEvents();
	}

	QWidget* viewport() { return view.viewport(); }
	QModelIndex cell(int row) { return view.model()->index(row, 1); }
	QRect rect(int row, Button button) { return delegate->buttonRect(cell(row), button); }
	QPoint centre(int row, Button button) { return rect(row, button).center(); }

	void mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
	{
		// The held buttons are those after the event, so a release has none. Moves carry none
		// either, even between a press and its release, so the drag tests rest on what the
		// delegate remembered from the press.
		const Qt::MouseButtons held = type == QEvent::MouseButtonRelease || type == QEvent::MouseMove
			? Qt::MouseButtons() : Qt::MouseButtons(button);
		QMouseEvent event(type, pos, viewport()->mapToGlobal(pos), button, held, Qt::NoModifier);
		// sendEvent returns only after the event was handled, so a test can check the delegate on
		// its next line.
		QApplication::sendEvent(viewport(), &event);
	}
	void click(QPoint pos, Qt::MouseButton button = Qt::LeftButton)
	{
		mouse(QEvent::MouseButtonPress, pos, button);
		mouse(QEvent::MouseButtonRelease, pos, button);
	}

	// How many pure pixels of the colour the button's place shows now; the
	// place in a row without the button is where row 0 has it.
	int shown(int row, Button button, QColor colour)
	{
		QApplication::processEvents();
		const QImage image = viewport()->grab().toImage();
		QRect place = rect(row, button);
		// An empty rectangle would count 0 whatever was painted. Moving row 0's place down by the
		// distance between the rows makes the check look at real pixels.
		if (place.isEmpty()) {
			place = rect(0, button).translated(0, view.visualRect(cell(row)).top() - view.visualRect(cell(0)).top());
		}
		return pixelsOf(image, place, colour);
	}

	// Declared before view and so destroyed after it: the delegate's callback reads rows for as
	// long as the view may ask. Rows 0 and 2 are videos, row 1 is not.
	std::vector<KadResult> rows{result("a.avi"), result("b.mp3"), result("c.mkv")};
	QTreeWidget view;
	RowButtonDelegate* delegate = nullptr;
};

// The same values as in kStyle, where c0 is 192; change them together.
const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kGreen(0, 192, 0);

TEST_F(RowButtonDelegateTest, LaysOutAsTheRowWidgetDoes)
{
	const QRect cellRect = view.visualRect(cell(0));
	for (Button button : {Button::PlayButton, Button::DownloadButton}) {
		EXPECT_EQ(rect(0, button).width(), 50);
		EXPECT_TRUE(cellRect.contains(rect(0, button))) << button;
	}
	// Margins of 10 on both sides, play at the left, download at the right.
	EXPECT_EQ(rect(0, Button::PlayButton).left() - cellRect.left(), cellRect.right() - rect(0, Button::DownloadButton).right());
	EXPECT_LT(rect(0, Button::PlayButton).right(), rect(0, Button::DownloadButton).left());

	// Not a video: no play button, download keeps its place.
	EXPECT_TRUE(rect(1, Button::PlayButton).isEmpty());
	EXPECT_EQ(rect(1, Button::DownloadButton).left(), rect(0, Button::DownloadButton).left());
	// Compared as offsets from each row's own top, since the rows lie at different heights.
	EXPECT_EQ(rect(1, Button::DownloadButton).top() - view.visualRect(cell(1)).top(),
		rect(0, Button::DownloadButton).top() - cellRect.top());
	EXPECT_TRUE(rect(0, Button::NoButton).isEmpty());
	EXPECT_TRUE(delegate->buttonRect(view.model()->index(0, 0), Button::DownloadButton).isEmpty())
		<< "cells of other columns have no buttons";
}

TEST_F(RowButtonDelegateTest, DrawsTheStyledButtonsOfEachRow)
{
	EXPECT_GT(shown(0, Button::PlayButton, kRed), 0);
	EXPECT_GT(shown(0, Button::DownloadButton, kRed), 0);
	EXPECT_GT(shown(1, Button::DownloadButton, kRed), 0);
	EXPECT_EQ(shown(1, Button::PlayButton, kRed), 0) << "no play button on a row that is not a video";
	EXPECT_EQ(shown(0, Button::DownloadButton, kBlue), 0);
}

TEST_F(RowButtonDelegateTest, HoverShowsOnTheButtonUnderTheMouseWithThePointingHand)
{
	mouse(QEvent::MouseMove, centre(2, Button::DownloadButton));
	EXPECT_EQ(delegate->hoveredButton(), Button::DownloadButton);
	EXPECT_EQ(delegate->hoveredCell(), cell(2));
	EXPECT_EQ(viewport()->cursor().shape(), Qt::PointingHandCursor);
	EXPECT_GT(shown(2, Button::DownloadButton, kBlue), 0);
	EXPECT_EQ(shown(2, Button::PlayButton, kBlue), 0);
	EXPECT_EQ(shown(0, Button::DownloadButton, kBlue), 0) << "other rows keep the plain look";

	// Between the two buttons: the row, not a button.
	const QRect between(rect(2, Button::PlayButton).topRight(), rect(2, Button::DownloadButton).bottomLeft());
	// The rectangle runs from play's right edge to download's left edge. With play ending at x 209
	// and download starting at 258, its centre is 233, on neither button.
	mouse(QEvent::MouseMove, between.center());
	EXPECT_EQ(delegate->hoveredButton(), Button::NoButton);
	EXPECT_EQ(viewport()->cursor().shape(), Qt::ArrowCursor);
	EXPECT_EQ(shown(2, Button::DownloadButton, kBlue), 0);

	mouse(QEvent::MouseMove, centre(2, Button::PlayButton));
	// The button must be hovered first, or the checks after the leave event would hold without it
	// doing anything.
	ASSERT_EQ(delegate->hoveredButton(), Button::PlayButton);
	QEvent leave(QEvent::Leave);
	QApplication::sendEvent(viewport(), &leave);
	EXPECT_EQ(delegate->hoveredButton(), Button::NoButton);
	EXPECT_EQ(viewport()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(RowButtonDelegateTest, ClickEmitsTheClickedRowsOwnLink)
{
	QSignalSpy plays(delegate->operateWidget(), &OperateWidget::playLink);
	QSignalSpy downloads(delegate->operateWidget(), &OperateWidget::downloadLink);
	// Row 0 is selected beforehand so that a press reaching the list would show, as it would move
	// the selection to the clicked row.
	view.topLevelItem(0)->setSelected(true);

	click(centre(2, Button::PlayButton));
	click(centre(1, Button::DownloadButton));
	ASSERT_EQ(plays.count(), 1);
	EXPECT_EQ(plays.at(0).at(0).toStringList(), QStringList{rows[2].link});
	ASSERT_EQ(downloads.count(), 1);
	EXPECT_EQ(downloads.at(0).at(0).toStringList(), QStringList{rows[1].link});
	// One OperateWidget serves all rows and keeps the result of the last click, here row 1 after
	// row 2.
	EXPECT_EQ(delegate->operateWidget()->storedResult().name, rows[1].name);

	// The buttons keep the press from the list: the selection stays.
	EXPECT_TRUE(view.topLevelItem(0)->isSelected());
	EXPECT_FALSE(view.topLevelItem(1)->isSelected());
	EXPECT_FALSE(view.topLevelItem(2)->isSelected());
}

TEST_F(RowButtonDelegateTest, OnlyAReleaseOnThePressedButtonClicks)
{
	QSignalSpy plays(delegate->operateWidget(), &OperateWidget::playLink);
	QSignalSpy downloads(delegate->operateWidget(), &OperateWidget::downloadLink);
	// Each case presses on a button, moves and releases elsewhere. The press must be forgotten
	// each time, or it would carry over into the next case.
	const struct {
		const char* what;
		QPoint press;
		QPoint release;
	} cases[] = {
		{"released on the other button", centre(0, Button::PlayButton), centre(0, Button::DownloadButton)},
		{"released on another row's button", centre(0, Button::DownloadButton), centre(2, Button::DownloadButton)},
		{"released on the name", centre(0, Button::PlayButton), view.visualRect(view.model()->index(0, 0)).center()},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		mouse(QEvent::MouseButtonPress, c.press);
		mouse(QEvent::MouseMove, c.release);
		mouse(QEvent::MouseButtonRelease, c.release);
		EXPECT_EQ(delegate->pressedButton(), Button::NoButton);
	}
	EXPECT_EQ(plays.count(), 0);
	EXPECT_EQ(downloads.count(), 0);
	EXPECT_TRUE(view.selectedItems().isEmpty()) << "a held button keeps the mouse from the list";
}

TEST_F(RowButtonDelegateTest, HeldButtonLooksDownWhileTheMouseIsOnIt)
{
	mouse(QEvent::MouseMove, centre(0, Button::PlayButton));
	mouse(QEvent::MouseButtonPress, centre(0, Button::PlayButton));
	EXPECT_EQ(delegate->pressedButton(), Button::PlayButton);
	EXPECT_GT(shown(0, Button::PlayButton, kGreen), 0);

	// The button is still held but no longer under the mouse, so it loses the pressed look and
	// regains it when the mouse comes back.
	mouse(QEvent::MouseMove, centre(0, Button::DownloadButton));
	EXPECT_EQ(shown(0, Button::PlayButton, kGreen), 0);
	mouse(QEvent::MouseMove, centre(0, Button::PlayButton));
	EXPECT_GT(shown(0, Button::PlayButton, kGreen), 0);

	mouse(QEvent::MouseButtonRelease, centre(0, Button::PlayButton));
	EXPECT_EQ(shown(0, Button::PlayButton, kGreen), 0);
	EXPECT_GT(shown(0, Button::PlayButton, kBlue), 0) << "still under the mouse";
}

TEST_F(RowButtonDelegateTest, ClicksBesideTheButtonsAndOtherButtonsReachTheList)
{
	QSignalSpy downloads(delegate->operateWidget(), &OperateWidget::downloadLink);
	QSignalSpy doubleClicks(&view, &QTreeWidget::itemDoubleClicked);

	// Row 1 is no video: where play would be is the row's.
	const QRect cellRect = view.visualRect(cell(1));
	// 15 pixels from the left is inside the 10 to 59 that play covers in a video row.
	click(QPoint(cellRect.left() + 15, cellRect.center().y()));
	EXPECT_TRUE(view.topLevelItem(1)->isSelected()) << "a click beside the buttons selects the row";

	click(centre(2, Button::DownloadButton), Qt::RightButton);
	EXPECT_TRUE(view.topLevelItem(2)->isSelected()) << "the right button is the list's";
	EXPECT_EQ(downloads.count(), 0);

	// A double click on a button is two clicks of the button, none of the list.
	const QPoint button = centre(0, Button::DownloadButton);
	click(button);
	// Qt reports the second press of a double click as MouseButtonDblClick, not as a press. It has
	// to count as one, so that two clicks give two downloads.
	mouse(QEvent::MouseButtonDblClick, button);
	mouse(QEvent::MouseButtonRelease, button);
	EXPECT_EQ(downloads.count(), 2);
	EXPECT_EQ(doubleClicks.count(), 0);
}

TEST_F(RowButtonDelegateTest, StyleChangeRedrawsTheButtons)
{
	ASSERT_GT(shown(0, Button::DownloadButton, kRed), 0);
	// Blue is now the plain colour and there is no hover rule, so red left anywhere on the button
	// would be a picture from the old style.
	view.setStyleSheet(QStringLiteral("#blueButton { color: #0000ff; background: transparent; border: none; }"));
	EXPECT_EQ(shown(0, Button::DownloadButton, kRed), 0);
	EXPECT_GT(shown(0, Button::DownloadButton, kBlue), 0);
}

} // namespace
