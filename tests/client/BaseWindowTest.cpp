// The frameless window base: the edge hit test, dragging by the mouse, the
// window's flags, the frame painting and the skinned paint.

#include "client/BaseWindow.h"
#include "client/Content.h"
#include "client/Settings.h"
#include "client/SkinnedPaint.h"
#include "shared/resources/ClientResources.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHoverEvent>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The pixels run from 0 to 399 and from 0 to 299; the points in the tests below are worked out
// from this size.
const QSize kSize(400, 300);

struct HitCase {
	QPoint pos;
	int code;
};

// The test library finds this function through the argument's namespace, so it must stay beside
// HitCase. It makes a parameter print as, for example, "X5Y150Code" and the code's number instead
// of raw bytes.
void PrintTo(const HitCase& c, std::ostream* os)
{
	*os << "X" << c.pos.x() << "Y" << c.pos.y() << "Code" << c.code;
}

class HitTestTable : public ::testing::TestWithParam<HitCase> {};

TEST_P(HitTestTable, GivesTheCodeOfThePoint)
{
	const HitCase& c = GetParam();
	EXPECT_EQ(BaseWindow::hitTest(c.pos, kSize, false), c.code) << c.pos.x() << "," << c.pos.y();
	// Whatever lies under a child belongs to the child.
	EXPECT_EQ(BaseWindow::hitTest(c.pos, kSize, true), BaseWindow::HTCLIENT);
}

// With a width of 400 the right band runs from 393 to 397, and with a height of 300 the bottom
// band runs from 293 to 297. The outermost pixels belong to no band, so {1, 150}, {0, 0} and {399,
// 299} count as caption.
INSTANTIATE_TEST_SUITE_P(BaseWindow, HitTestTable, ::testing::Values(
	HitCase{{5, 150}, BaseWindow::HTLEFT},
	HitCase{{395, 150}, BaseWindow::HTRIGHT},
	HitCase{{1, 150}, BaseWindow::HTCAPTION},
	HitCase{{5, 5}, BaseWindow::HTTOPLEFT},
	HitCase{{395, 295}, BaseWindow::HTBOTTOMRIGHT},
	HitCase{{200, 150}, BaseWindow::HTCAPTION},
	// Band limits: x 3 to 7 and w - 7 to w - 3, the same for y.
	HitCase{{2, 150}, BaseWindow::HTCAPTION},
	HitCase{{3, 150}, BaseWindow::HTLEFT},
	HitCase{{7, 150}, BaseWindow::HTLEFT},
	HitCase{{8, 150}, BaseWindow::HTCAPTION},
	HitCase{{392, 150}, BaseWindow::HTCAPTION},
	HitCase{{393, 150}, BaseWindow::HTRIGHT},
	HitCase{{397, 150}, BaseWindow::HTRIGHT},
	HitCase{{398, 150}, BaseWindow::HTCAPTION},
	HitCase{{399, 150}, BaseWindow::HTCAPTION},
	HitCase{{200, 2}, BaseWindow::HTCAPTION},
	HitCase{{200, 3}, BaseWindow::HTTOP},
	HitCase{{200, 7}, BaseWindow::HTTOP},
	HitCase{{200, 8}, BaseWindow::HTCAPTION},
	HitCase{{200, 292}, BaseWindow::HTCAPTION},
	HitCase{{200, 293}, BaseWindow::HTBOTTOM},
	HitCase{{200, 297}, BaseWindow::HTBOTTOM},
	HitCase{{200, 298}, BaseWindow::HTCAPTION},
	HitCase{{395, 5}, BaseWindow::HTTOPRIGHT},
	HitCase{{5, 295}, BaseWindow::HTBOTTOMLEFT},
	HitCase{{0, 0}, BaseWindow::HTCAPTION},
	HitCase{{399, 299}, BaseWindow::HTCAPTION},
	// A corner band wins over the side it also lies in.
	HitCase{{3, 7}, BaseWindow::HTTOPLEFT},
	HitCase{{397, 293}, BaseWindow::HTBOTTOMRIGHT}));

// The two codes that are no border give an empty edge set; a corner gives both of its sides.
TEST(BaseWindow, ResizeEdgesFollowTheHitCode)
{
	const struct {
		int code;
		Qt::Edges edges;
	} cases[] = {
		{BaseWindow::HTCLIENT, {}},
		{BaseWindow::HTCAPTION, {}},
		{BaseWindow::HTLEFT, Qt::LeftEdge},
		{BaseWindow::HTRIGHT, Qt::RightEdge},
		{BaseWindow::HTTOP, Qt::TopEdge},
		{BaseWindow::HTBOTTOM, Qt::BottomEdge},
		{BaseWindow::HTTOPLEFT, Qt::TopEdge | Qt::LeftEdge},
		{BaseWindow::HTTOPRIGHT, Qt::TopEdge | Qt::RightEdge},
		{BaseWindow::HTBOTTOMLEFT, Qt::BottomEdge | Qt::LeftEdge},
		{BaseWindow::HTBOTTOMRIGHT, Qt::BottomEdge | Qt::RightEdge},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(BaseWindow::resizeEdges(c.code), c.edges) << c.code;
	}
}

TEST(BaseWindow, APointOverAChildIsNeitherResizeNorCaption)
{
	BaseWindow window;
	window.resize(kSize);
	auto* edgeChild = new QLabel(&window);
	// The label covers x 0 to 19 over the full height, and so the left band, both left corners and
	// the strip outside the band.
	edgeChild->setGeometry(0, 0, 20, 300);

	EXPECT_EQ(window.hitTestAt({5, 150}), BaseWindow::HTCLIENT);
	EXPECT_EQ(window.hitTestAt({5, 5}), BaseWindow::HTCLIENT);
	EXPECT_EQ(window.hitTestAt({1, 150}), BaseWindow::HTCLIENT);
	// The other edges have no child.
	EXPECT_EQ(window.hitTestAt({395, 150}), BaseWindow::HTRIGHT);
	EXPECT_EQ(window.hitTestAt({200, 150}), BaseWindow::HTCAPTION);
}

TEST(BaseWindow, IsAFramelessTranslucentDialogEvenWithAParent)
{
	QWidget owner;
	// The window is declared after its owner so that it is destroyed first. In the other order the
	// owner would delete a child that lives on the stack.
	BaseWindow window(&owner);
	EXPECT_EQ(window.windowFlags(), Qt::Dialog | Qt::FramelessWindowHint);
	EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
	// A widget with a parent is normally embedded in it; the dialog flag keeps this one a window
	// of its own while the parent stays its owner.
	EXPECT_TRUE(window.isWindow());
	EXPECT_EQ(window.parentWidget(), &owner);
	EXPECT_EQ(window.metaObject()->className(), QByteArray("BaseWindow"));
}

TEST(Content, IsAnEmptyFrameNamedContent)
{
	QWidget owner;
	Content content(&owner);
	EXPECT_EQ(content.objectName(), QStringLiteral("content"));
	EXPECT_EQ(content.parentWidget(), &owner);
	EXPECT_FALSE(content.isWindow());
	EXPECT_EQ(content.frameShape(), QFrame::NoFrame);
	EXPECT_TRUE(content.children().isEmpty());
}

// Moves reach the window as the application would deliver them: global
// position given, no child accepted them.
void moveMouse(QWidget& window, const QPoint& global, Qt::MouseButtons buttons)
{
	// The local position is worked out from where the window stands now, so it stays right after
	// earlier moves. The event is delivered before sendEvent returns, and the caller can check the
	// position at once.
	QMouseEvent move(QEvent::MouseMove, window.mapFromGlobal(global), global, Qt::NoButton, buttons, Qt::NoModifier);
	QApplication::sendEvent(&window, &move);
}

class BaseWindowDrag : public ::testing::Test {
protected:
	void SetUp() override
	{
		window.setGeometry(100, 100, 400, 300);
		window.show();
		// The expected positions in these tests count from (100, 100), so a platform that places
		// the window elsewhere stops the test here.
		ASSERT_EQ(window.pos(), QPoint(100, 100));
	}

	BaseWindow window;
};

TEST_F(BaseWindowDrag, RightPressThenMoveLeavesTheWindow)
{
	QTest::mousePress(&window, Qt::RightButton, Qt::NoModifier, {50, 50});
	// The right button is reported as held during the move, yet the window must stay.
	moveMouse(window, {300, 300}, Qt::RightButton);
	EXPECT_EQ(window.pos(), QPoint(100, 100));
}

TEST_F(BaseWindowDrag, LeftPressDragsFromItsOwnOffsetUntilRelease)
{
	// The right press takes an offset too; the left press replaces it.
	QTest::mousePress(&window, Qt::RightButton, Qt::NoModifier, {50, 50});
	QTest::mouseRelease(&window, Qt::RightButton, Qt::NoModifier, {50, 50});
	QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, {20, 30});

	// The offset is the left press at (20, 30): 300 - 20 = 280 and 300 - 30 = 270, then 310 - 20 =
	// 290 and 305 - 30 = 275. The right press's offset would have given (250, 250) first.
	moveMouse(window, {300, 300}, Qt::LeftButton);
	EXPECT_EQ(window.pos(), QPoint(280, 270));
	moveMouse(window, {310, 305}, Qt::LeftButton);
	EXPECT_EQ(window.pos(), QPoint(290, 275));

	QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, window.mapFromGlobal({310, 305}));
	// The move still reports the left button as held, so it is the release seen before, not the
	// button state of the move, that must have ended the drag.
	moveMouse(window, {400, 400}, Qt::LeftButton);
	EXPECT_EQ(window.pos(), QPoint(290, 275));
}

TEST_F(BaseWindowDrag, AnyReleaseEndsTheDrag)
{
	QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, {20, 30});
	// Releasing the right button ends a drag that the left one began, even though the next move
	// reports the left one as held.
	QTest::mouseRelease(&window, Qt::RightButton, Qt::NoModifier, {20, 30});
	moveMouse(window, {300, 300}, Qt::LeftButton);
	EXPECT_EQ(window.pos(), QPoint(100, 100));
}

TEST_F(BaseWindowDrag, PressOnAChildThatLetsItThroughDrags)
{
	auto* label = new QLabel(QStringLiteral("title"), &window);
	label->setGeometry(50, 10, 100, 20);
	// A child added to a window that is already visible stays hidden until it is shown.
	label->show();
	// A plain label ignores the press, so it passes on to the window, where (10, 5) in the label
	// is (50 + 10, 10 + 5) = (60, 15). The move then goes 40 right and 20 down from there, which
	// takes the window from (100, 100) to (140, 120).
	QTest::mousePress(label, Qt::LeftButton, Qt::NoModifier, {10, 5});
	moveMouse(window, window.mapToGlobal({60, 15}) + QPoint(40, 20), Qt::LeftButton);
	EXPECT_EQ(window.pos(), QPoint(140, 120));
}

TEST_F(BaseWindowDrag, ResizeBandDragsWhereThePlatformCannotResize)
{
	if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
		GTEST_SKIP() << "only the offscreen platform is known to refuse a system resize";
	}
	// The point lies in the left band. Where the system resize is refused, the press must fall
	// back to a drag: the window moves from x 100 to 110 and keeps its size.
	QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, {5, 150});
	moveMouse(window, window.mapToGlobal({5, 150}) + QPoint(10, 0), Qt::LeftButton);
	EXPECT_EQ(window.pos(), QPoint(110, 100));
	EXPECT_EQ(window.size(), QSize(400, 300));
}

// A window that cannot be resized, as the message windows are.
class FixedWindow : public BaseWindow {
public:
	FixedWindow() { setEdgeResizeEnabled(false); }
};

void hover(QWidget& window, const QPoint& pos)
{
	// The event goes straight to the window, so neither a real pointer nor a visible window is
	// needed. The previous position is one pixel to the left.
	QHoverEvent event(QEvent::HoverMove, pos, pos - QPoint(1, 0));
	QApplication::sendEvent(&window, &event);
}

TEST(BaseWindow, CursorShowsTheResizeShapeOverTheBands)
{
	BaseWindow window;
	window.resize(kSize);
	const struct {
		QPoint pos;
		Qt::CursorShape shape;
	} cases[] = {
		{{5, 150}, Qt::SizeHorCursor},
		{{395, 150}, Qt::SizeHorCursor},
		{{200, 5}, Qt::SizeVerCursor},
		{{200, 295}, Qt::SizeVerCursor},
		{{5, 5}, Qt::SizeFDiagCursor},
		{{395, 295}, Qt::SizeFDiagCursor},
		{{395, 5}, Qt::SizeBDiagCursor},
		{{5, 295}, Qt::SizeBDiagCursor},
		{{200, 150}, Qt::ArrowCursor},
		{{1, 150}, Qt::ArrowCursor},
	};
	// One window serves all the points, so the last two also show that the arrow comes back after
	// a resize shape.
	for (const auto& c : cases) {
		hover(window, c.pos);
		EXPECT_EQ(window.cursor().shape(), c.shape) << c.pos.x() << "," << c.pos.y();
	}

	// The table ended on the arrow; a band is entered again so that the leave event has a resize
	// shape to undo.
	hover(window, {5, 150});
	QEvent leave(QEvent::HoverLeave);
	QApplication::sendEvent(&window, &leave);
	EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
}

TEST(BaseWindow, FixedWindowKeepsThePlainCursorAndOnlyDrags)
{
	FixedWindow window;
	window.setGeometry(100, 100, 400, 300);
	window.show();
	hover(window, {5, 150});
	EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);

	// The same band point now starts a plain drag, so this test needs no check of the platform.
	QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, {5, 150});
	moveMouse(window, window.mapToGlobal({5, 150}) + QPoint(10, 0), Qt::LeftButton);
	EXPECT_EQ(window.pos(), QPoint(110, 100));
}

QImage renderWindow(QWidget& window)
{
	QImage image(window.size(), QImage::Format_ARGB32);
	image.fill(Qt::transparent);
	// Without the background flag only what the paint event and the children draw reaches the
	// image. The transparent fill then lets the tests read the exact alpha of the margin.
	window.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
	return image;
}

TEST(BaseWindow, PaintsAWhiteBodyWithAFadingEdge)
{
	BaseWindow window;
	window.resize(kSize);
	const QImage image = renderWindow(window);

	// The body spans x 5 to 394 and y 5 to 294; its corners are among these points.
	for (const QPoint p : {QPoint(5, 5), QPoint(200, 150), QPoint(394, 294), QPoint(5, 150), QPoint(394, 150)}) {
		EXPECT_EQ(image.pixel(p), qRgba(255, 255, 255, 255)) << p.x() << "," << p.y();
	}
	// One black ring per pixel outside the body, alpha 100 - 50 * sqrt(i).
	const int alphas[] = {100, 50, 29, 13, 0};
	// Ring 0 touches the body and ring 4 is the outermost pixel. For i = 2 the formula gives 100 -
	// 70.7 = 29.3, stored as 29; for i = 4 it gives 100 - 100 = 0.
	for (int i = 0; i < 5; ++i) {
		const struct {
			QPoint pos;
			const char* side;
		} rings[] = {
			{{4 - i, 150}, "left"},
			{{395 + i, 150}, "right"},
			{{200, 4 - i}, "top"},
			{{200, 295 + i}, "bottom"},
		};
		for (const auto& ring : rings) {
			const QColor colour = image.pixelColor(ring.pos);
			EXPECT_EQ(colour.alpha(), alphas[i]) << ring.side << " ring " << i;
			// A fully transparent pixel has no meaningful colour, so the last ring is checked for
			// alpha alone.
			if (alphas[i] > 0) {
				EXPECT_EQ(colour.rgb() & 0xFFFFFF, 0u) << ring.side << " ring " << i;
			}
		}
	}
}

// A concrete window: the skinned paint instead of the plain frame.
class SkinnedWindow : public BaseWindow {
protected:
	// Does not call the base class, so the frame around the skin has to come from paintSkinned()
	// too.
	void paintEvent(QPaintEvent* event) override { paintSkinned(*this, event); }
};

class SkinnedPaint : public ::testing::Test {
protected:
	void SetUp() override
	{
		initClientResources();
		// SkinName is shared by the whole program. It is saved before the check that may end
		// SetUp, because TearDown writes it back even then.
		savedSkin = SkinName;
		ASSERT_TRUE(folder.isValid());
	}
	void TearDown() override { SkinName = savedSkin; }

	// A picture of one colour, named by a path without extension.
	QString writePicture(const QString& name, const QColor& colour, const char* format)
	{
		// The picture is much smaller than the 400 by 300 window, so finding its colour at both
		// ends of the body shows that it fills all of it.
		QImage image(60, 40, QImage::Format_ARGB32);
		image.fill(colour);
		const QString base = folder.filePath(name);
		// The extension goes on the file only. The returned path lacks it, which is the form
		// SkinName takes: "red" for the file "red.png".
		EXPECT_TRUE(image.save(base + '.' + QLatin1String(format), format));
		return base;
	}

	QTemporaryDir folder;
	QString savedSkin;
};

TEST_F(SkinnedPaint, DrawsTheSkinPictureOverTheBodyAndFollowsAChange)
{
	SkinnedWindow window;
	window.resize(kSize);

	SkinName = writePicture(QStringLiteral("red"), Qt::red, "png");
	QImage image = renderWindow(window);
	EXPECT_EQ(image.pixel(200, 150), qRgb(255, 0, 0));
	EXPECT_EQ(image.pixel(5, 5), qRgb(255, 0, 0));
	EXPECT_EQ(image.pixel(394, 294), qRgb(255, 0, 0));
	// The margin keeps the frame's edge.
	EXPECT_EQ(image.pixelColor(4, 150).alpha(), 100);
	EXPECT_EQ(image.pixelColor(0, 150).alpha(), 0);

	// The same window is painted again after only SkinName changed, so a picture kept from the
	// first paint would fail here. The other format shows that the extension is searched for as
	// well.
	SkinName = writePicture(QStringLiteral("blue"), Qt::blue, "bmp");
	image = renderWindow(window);
	EXPECT_EQ(image.pixel(200, 150), qRgb(0, 0, 255));
}

TEST_F(SkinnedPaint, MissingPictureLeavesThePlainFrame)
{
	SkinnedWindow window;
	window.resize(kSize);
	// No file was written under this name with any extension, so the white body must show.
	SkinName = folder.filePath(QStringLiteral("none"));
	const QImage image = renderWindow(window);
	EXPECT_EQ(image.pixel(200, 150), qRgb(255, 255, 255));
	EXPECT_EQ(image.pixelColor(4, 150).alpha(), 100);
}

TEST_F(SkinnedPaint, FindsTheBundledSkinsByTheirExtensionlessNames)
{
	for (const char* name : {":/Skin/0", ":/Skin/14"}) {
		SkinName = QLatin1String(name);
		EXPECT_FALSE(skinPicture().isNull()) << name;
	}
	// The first number past the bundled skins gives a null picture.
	SkinName = QStringLiteral(":/Skin/15");
	EXPECT_TRUE(skinPicture().isNull());
}

} // namespace
