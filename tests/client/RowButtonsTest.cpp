// The row buttons emit their own row's link, show play only when asked, and
// keep download at the right edge; the spinner steps through its eight
// pictures in order, wraps round, and restarts at the first after stop.

#include "client/RowButtons.h"
#include "client/LoadingWidget.h"
#include "shared/resources/ClientResources.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <iterator>
#include <memory>

namespace {

// Only link and category vary. The name stays "film.mkv" even for a document or audio category, as
// these tests pass the wish to show play to setResult separately.
KadResult resultWithLink(const QString& link, const QString& category)
{
	KadResult result;
	result.number = 3;
	result.size = 1234;
	result.name = "film.mkv";
	result.category = category;
	result.popularity = 7;
	result.link = link;
	return result;
}

const QString kLinkA = "ed2k://|file|a.mkv|1|0123456789ABCDEF0123456789ABCDEF|/";
const QString kLinkB = "ed2k://|file|b.mp3|2|FEDCBA9876543210FEDCBA9876543210|/";

// Expects exactly one emission and returns its first argument. The EXPECT does not stop the test,
// so an empty spy is caught before first() is called on it.
QStringList onlyLinks(const QSignalSpy& spy)
{
	EXPECT_EQ(spy.count(), 1);
	return spy.isEmpty() ? QStringList() : spy.first().first().toStringList();
}

TEST(OperateWidgetTest, BuildsTwoBlueButtonsPlayFirst)
{
	OperateWidget widget;
	for (QPushButton* button : {widget.playButton(), widget.downloadButton()}) {
		EXPECT_EQ(button->objectName(), "blueButton");
		// Equal minimum and maximum widths fix the button at 50 whatever the layout has to spare.
		EXPECT_EQ(button->minimumWidth(), 50);
		EXPECT_EQ(button->maximumWidth(), 50);
		EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
	}
	EXPECT_EQ(widget.playButton()->text(), "播放");
	EXPECT_EQ(widget.downloadButton()->text(), "下载");

	auto* layout = qobject_cast<QHBoxLayout*>(widget.layout());
	ASSERT_NE(layout, nullptr);
	EXPECT_EQ(layout->spacing(), 0);
	EXPECT_EQ(layout->contentsMargins(), QMargins(10, 0, 10, 0));
	// Fatal, because itemAt() returns null past the end and the lines below dereference it.
	ASSERT_EQ(layout->count(), 3);
	EXPECT_EQ(layout->itemAt(0)->widget(), widget.playButton());
	// The stretch between the buttons takes all spare width, which keeps download at the right
	// edge.
	EXPECT_NE(layout->itemAt(1)->spacerItem(), nullptr);
	EXPECT_EQ(layout->itemAt(2)->widget(), widget.downloadButton());
}

TEST(OperateWidgetTest, ButtonsEmitTheStoredLinkAlone)
{
	OperateWidget widget;
	widget.setResult(resultWithLink(kLinkA, "视频"), true);
	EXPECT_EQ(widget.storedResult().link, kLinkA);
	EXPECT_EQ(widget.storedResult().popularity, 7u);

	QSignalSpy plays(&widget, &OperateWidget::playLink);
	QSignalSpy downloads(&widget, &OperateWidget::downloadLink);
	widget.playButton()->click();
	EXPECT_EQ(onlyLinks(plays), QStringList{kLinkA});
	EXPECT_TRUE(downloads.isEmpty());
	// Emptied so that the last check speaks of the download click alone.
	plays.clear();

	widget.downloadButton()->click();
	EXPECT_EQ(onlyLinks(downloads), QStringList{kLinkA});
	EXPECT_TRUE(plays.isEmpty());
}

TEST(OperateWidgetTest, EachRowActsOnItsOwnLink)
{
	OperateWidget first;
	OperateWidget second;
	first.setResult(resultWithLink(kLinkA, "视频"), true);
	second.setResult(resultWithLink(kLinkB, "音频"), false);
	QSignalSpy firstDownloads(&first, &OperateWidget::downloadLink);
	QSignalSpy secondDownloads(&second, &OperateWidget::downloadLink);

	// Only the second row is clicked; a link or signal shared between widgets would show as kLinkA
	// or as an emission from the first.
	second.downloadButton()->click();
	EXPECT_EQ(onlyLinks(secondDownloads), QStringList{kLinkB});
	EXPECT_TRUE(firstDownloads.isEmpty());
}

TEST(OperateWidgetTest, PlayShowsOnlyWhenAskedAndDownloadStaysRight)
{
	struct Case {
		bool showPlay;
	};
	for (const Case& c : {Case{true}, Case{false}, Case{true}}) {
		SCOPED_TRACE(c.showPlay);
		OperateWidget widget;
		widget.setResult(resultWithLink(kLinkA, c.showPlay ? "视频" : "文档"), c.showPlay);
		widget.resize(200, 30);
		widget.show();
		// Lays the buttons out at once instead of waiting for the event loop, so that the geometry
		// below is current.
		widget.layout()->activate();

		EXPECT_EQ(widget.playButton()->isVisible(), c.showPlay);
		EXPECT_TRUE(widget.downloadButton()->isVisible());
		// QRect::right() is left + width - 1. In a width of 200 with a margin of 10, the button
		// covers 140 to 189.
		EXPECT_EQ(widget.downloadButton()->geometry().right(), 200 - 10 - 1);
		if (c.showPlay) {
			EXPECT_EQ(widget.playButton()->geometry().left(), 10);
		}
	}
}

TEST(OperateWidgetTest, ShowingPlayAgainAfterHidingIt)
{
	OperateWidget widget;
	// isVisible() is true only if the parent is shown too, so without this the last visibility
	// check would fail whatever setResult does.
	widget.show();
	widget.setResult(resultWithLink(kLinkA, "文档"), false);
	EXPECT_FALSE(widget.playButton()->isVisible());
	widget.setResult(resultWithLink(kLinkB, "视频"), true);
	EXPECT_TRUE(widget.playButton()->isVisible());
	EXPECT_EQ(widget.storedResult().link, kLinkB);
}

// Loads the spinner's pictures itself and compares them with what the label shows. The label and
// timer are looked up as children of the spinner and belong to it.
class LoadingWidgetTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The pictures live in a resource bundle, so it must be registered before the first
		// ":/Image" path is read.
		initClientResources();
		// File numbers start at 1 and list indexes at 0, so picture n is frames[n - 1].
		for (int frame = 1; frame <= LoadingWidget::FrameCount; ++frame) {
			frames.append(QPixmap(QString(":/Image/loading_%1.png").arg(frame)).toImage());
			// A missing picture gives a null image. The fatal check ends the set-up, and the test
			// body is then not run.
			ASSERT_FALSE(frames.last().isNull()) << frame;
		}
		spinnerOwner = std::make_unique<LoadingWidget>();
		label = spinner().findChild<QLabel*>();
		timer = spinner().findChild<QTimer*>();
		ASSERT_NE(label, nullptr);
		ASSERT_NE(timer, nullptr);
	}

	// Number of the picture on show, 0 for none or one that is not a frame.
	int shownFrame() const
	{
		const QPixmap shown = label->pixmap(Qt::ReturnByValue);
		if (shown.isNull()) {
			return 0;
		}
		const QImage image = shown.toImage();
		// The first equal picture wins, so the number is right only while no two pictures are
		// equal; FramesCanBeToldApart checks that.
		for (int i = 0; i < frames.size(); ++i) {
			if (image == frames[i]) {
				return i + 1;
			}
		}
		return 0;
	}

	LoadingWidget& spinner() { return *spinnerOwner; }

	QList<QImage> frames;
	std::unique_ptr<LoadingWidget> spinnerOwner; // after the bundle is registered
	QLabel* label = nullptr;
	QTimer* timer = nullptr;
};

TEST_F(LoadingWidgetTest, FramesCanBeToldApart)
{
	for (int i = 0; i < frames.size(); ++i) {
		// Starting at i + 1 compares each pair once and no picture with itself.
		for (int j = i + 1; j < frames.size(); ++j) {
			EXPECT_NE(frames[i], frames[j]) << i + 1 << " " << j + 1;
		}
	}
}

TEST_F(LoadingWidgetTest, ShowsTheFirstFrameUntilStarted)
{
	EXPECT_EQ(shownFrame(), 1);
	EXPECT_EQ(label->size(), frames[0].size());
	EXPECT_TRUE(label->hasScaledContents());
	EXPECT_FALSE(spinner().isRunning());
	EXPECT_EQ(timer->interval(), 100);
	EXPECT_FALSE(timer->isSingleShot());
}

TEST_F(LoadingWidgetTest, TicksStepThroughEightFramesAndWrap)
{
	spinner().start();
	EXPECT_TRUE(spinner().isRunning());
	// The first tick repeats picture 1, then 2 to 8, then 1 again.
	const int expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 1};
	for (int tick = 0; tick < int(std::size(expected)); ++tick) {
		// The slot is called directly and no event loop runs between the calls, so the running
		// timer cannot add a tick of its own.
		spinner().updatePixmap();
		EXPECT_EQ(shownFrame(), expected[tick]) << "tick " << tick;
		// The next picture after n is n % 8 + 1: 3 gives 4, and 8 gives 1.
		EXPECT_EQ(spinner().nextFrame(), expected[tick] % 8 + 1) << "tick " << tick;
	}
}

TEST_F(LoadingWidgetTest, TimerTimeoutDrivesTheSlot)
{
	spinner().start();
	spinner().updatePixmap(); // shows 1
	// Fires the timer's signal by name, without waiting the 100 ms. The direct call runs the
	// connected slot before it returns, so picture 2 is on show at once.
	ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection));
	EXPECT_EQ(shownFrame(), 2);
}

TEST_F(LoadingWidgetTest, StopClearsAndStartRestartsAtTheFirstFrame)
{
	spinner().start();
	// Five ticks leave picture 5 on show, well away from the first, so a restart cannot be
	// mistaken for simply going on with picture 6.
	for (int tick = 0; tick < 5; ++tick) {
		spinner().updatePixmap();
	}
	ASSERT_EQ(shownFrame(), 5);

	spinner().stop();
	EXPECT_FALSE(spinner().isRunning());
	EXPECT_EQ(shownFrame(), 0);
	EXPECT_TRUE(label->pixmap(Qt::ReturnByValue).isNull());

	spinner().start();
	// start() resets the counter but the picture appears only with the next tick, hence the
	// updatePixmap() before looking at the label.
	EXPECT_EQ(spinner().nextFrame(), 1);
	spinner().updatePixmap();
	EXPECT_EQ(shownFrame(), 1);
}

TEST_F(LoadingWidgetTest, PictureStaysCentred)
{
	auto* layout = qobject_cast<QHBoxLayout*>(spinner().layout());
	ASSERT_NE(layout, nullptr);
	EXPECT_EQ(layout->contentsMargins(), QMargins(0, 0, 0, 0));
	ASSERT_EQ(layout->count(), 3);
	// A stretch on each side shares the spare width and keeps the label in the middle.
	EXPECT_NE(layout->itemAt(0)->spacerItem(), nullptr);
	EXPECT_EQ(layout->itemAt(1)->widget(), label);
	EXPECT_NE(layout->itemAt(2)->spacerItem(), nullptr);
}

} // namespace
