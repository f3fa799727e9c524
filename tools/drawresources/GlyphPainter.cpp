/*
 * Paints a set of small pictures with QPainter, each on its own transparent image, and hands them
 * back as name and image pairs. Title-bar glyphs are callbacks that titleButton runs twice, once
 * as a shadow and once in white, so they take their colour from the pen they find. Menu icon
 * callbacks instead get a fresh painter and choose their own colours. drawImages fixes which state
 * or flag goes with which file name, while drawApplicationIcon stands apart and scales a 256-unit
 * design to the size asked for. The painters share nothing but constants, so they can run in any
 * order.
 */
#include "GlyphPainter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <functional>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Shared palette of the indicators and menu icons; they sit on white pages in
// every skin, so one neutral blue serves all skins.
const QColor kBlue("#2f9bd8");
const QColor kBlueLight("#4cb0e8");
const QColor kBlueDark("#2079b0");
// Serves as the outline of an unchecked indicator at rest; hovering or pressing swaps it for a
// blue.
const QColor kBorder("#a9b2bb");
const QColor kGlyphGrey("#7b8690");

enum class State { Normal, Hover, Pressed };

// Every painter here starts from this image, so what it leaves unpainted stays see-through.
QImage canvas(int width, int height)
{
	QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
	// QImage leaves new pixels uninitialised; without this fill the unpainted parts would show
	// random data.
	image.fill(Qt::transparent);
	return image;
}

void antialias(QPainter& p)
{
	// The hint belongs to one painter, so each new QPainter has to be given it again.
	p.setRenderHint(QPainter::Antialiasing);
}

QPen roundPen(const QColor& colour, double width)
{
	// Round caps reach half the pen width past both end points: a line drawn at width 1.5 is 0.75
	// longer at each end, which matters near an image edge.
	return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Title-bar buttons are 27 x 22 white glyphs over the skin picture: hover
// lights a rounded plate, pressed darkens it and sinks the glyph one pixel.
// The close button's plate is red.
QImage titleButton(State state, bool danger, const std::function<void(QPainter&)>& glyph)
{
	QImage image = canvas(27, 22);
	QPainter p(&image);
	antialias(p);
	// Leaves a one-pixel margin on every side: 1 + 25 = 26 of 27 columns and 1 + 20 = 21 of 22
	// rows.
	const QRectF plate(1, 1, 25, 20);
	if (state == State::Hover) {
		p.setPen(Qt::NoPen);
		p.setBrush(danger ? QColor("#e8494f") : QColor(255, 255, 255, 64));
		p.drawRoundedRect(plate, 3, 3);
	} else if (state == State::Pressed) {
		p.setPen(Qt::NoPen);
		p.setBrush(danger ? QColor("#b8282e") : QColor(0, 0, 0, 72));
		p.drawRoundedRect(plate, 3, 3);
		// Comes before the save below, so it holds for both glyph passes: pressed, the shadow lies
		// two pixels down and the white glyph one.
		p.translate(0, 1);
	}
	// A soft shadow keeps the white glyph readable on the light skins.
	p.save();
	// Moves the shadow alone; the restore after it takes back this shift and any pen or brush the
	// glyph changed.
	p.translate(0, 1);
	p.setPen(roundPen(QColor(0, 0, 0, 70), 1.5));
	p.setBrush(Qt::NoBrush);
	glyph(p);
	p.restore();
	// The pen must be set again here, since restore brings back the one in force before the
	// shadow, which is no pen at all after a plate was drawn. At rest the white is slightly
	// translucent, and it turns solid on hover and press.
	p.setPen(roundPen(QColor(255, 255, 255, state == State::Normal ? 235 : 255), 1.5));
	p.setBrush(Qt::NoBrush);
	glyph(p);
	return image;
}

void minimizeGlyph(QPainter& p)
{
	// Centred on a half pixel, the 1.5-wide line covers y 13.75 to 15.25: row 14 in full and a
	// quarter of the rows above and below, which keeps it crisp.
	p.drawLine(QPointF(8.5, 14.5), QPointF(18.5, 14.5));
}

void maximizeGlyph(QPainter& p)
{
	p.drawRect(QRectF(8.5, 6.5, 10, 9));
	// One pixel under the top edge, this line merges with it into a thick strip from y 5.75 to
	// 8.25, the window's title bar.
	p.drawLine(QPointF(8.5, 7.5), QPointF(18.5, 7.5));
}

void restoreGlyph(QPainter& p)
{
	p.drawRect(QRectF(8.5, 8.5, 8, 7));
	QPolygonF back;
	// An open line that traces just the part of the rear window the front one leaves visible: it
	// starts on the front's top edge at y 8.5 and ends on its right edge at x 16.5.
	back << QPointF(11, 8.5) << QPointF(11, 5.5) << QPointF(19, 5.5) << QPointF(19, 12.5) << QPointF(16.5, 12.5);
	p.drawPolyline(back);
}

void closeGlyph(QPainter& p)
{
	// Changes the width but keeps the colour of the current pass; a fixed colour here would turn
	// the shadow white or the glyph dark.
	p.setPen(roundPen(p.pen().color(), 1.7));
	p.drawLine(QPointF(9, 6.5), QPointF(18, 15.5));
	p.drawLine(QPointF(18, 6.5), QPointF(9, 15.5));
}

void skinGlyph(QPainter& p)
{
	QPainterPath shirt;
	shirt.moveTo(10.5, 5);
	// The neckline: the curve does not touch its control point but dips halfway to it, to y 6.6 in
	// the middle.
	shirt.quadTo(13.5, 8.2, 16.5, 5);
	shirt.lineTo(20.5, 7.2);
	shirt.lineTo(19, 10.4);
	shirt.lineTo(17.3, 9.6);
	shirt.lineTo(17.3, 16.5);
	shirt.lineTo(9.7, 16.5);
	shirt.lineTo(9.7, 9.6);
	shirt.lineTo(8, 10.4);
	shirt.lineTo(6.5, 7.2);
	shirt.closeSubpath();
	p.setPen(roundPen(p.pen().color(), 1.3));
	p.drawPath(shirt);
}

void menuGlyph(QPainter& p)
{
	for (double y : {7.0, 11.0, 15.0}) {
		p.drawLine(QPointF(8.5, y), QPointF(18.5, y));
	}
}

void miniPortalGlyph(QPainter& p)
{
	p.setPen(roundPen(p.pen().color(), 1.3));
	p.drawRoundedRect(QRectF(7.5, 5.5, 12, 11), 1.5, 1.5);
	// fillRect takes its colour directly, so the block is filled although the caller has switched
	// the brush off.
	p.fillRect(QRectF(9.6, 7.6, 3.6, 3.4), p.pen().color());
	p.setPen(roundPen(p.pen().color(), 1.0));
	p.drawLine(QPointF(14.6, 8), QPointF(17.4, 8));
	p.drawLine(QPointF(14.6, 10.5), QPointF(17.4, 10.5));
	p.drawLine(QPointF(9.6, 13.5), QPointF(17.4, 13.5));
}

QPainterPath cloudPath(double scale, const QPointF& origin)
{
	// A cloud of three puffs on a flat base, in a 16 x 11 box.
	QPainterPath cloud;
	// The puffs overlap; under the default odd-even rule the overlaps would count as holes when
	// the shapes are merged.
	cloud.setFillRule(Qt::WindingFill);
	cloud.addEllipse(QPointF(8.6, 5.2), 4.6, 4.6);
	cloud.addEllipse(QPointF(4.0, 7.2), 3.4, 3.4);
	cloud.addEllipse(QPointF(12.6, 7.4), 3.2, 3.2);
	cloud.addRoundedRect(QRectF(4.0, 6.8, 8.8, 3.8), 1.5, 1.5);
	// Merges the four shapes into one outline. cloudPlayGlyph strokes the result, and the arcs
	// inside the cloud would otherwise show.
	cloud = cloud.simplified();
	QTransform place;
	// Qt applies the later call to the points first, so they are scaled and then moved, and the
	// origin is not scaled. With scale 1.05 and origin (5, 4.6), the point (8.6, 5.2) lands on
	// (14.03, 10.06).
	place.translate(origin.x(), origin.y());
	place.scale(scale, scale);
	return place.map(cloud);
}

void cloudPlayGlyph(QPainter& p)
{
	p.setPen(roundPen(p.pen().color(), 1.3));
	p.drawPath(cloudPath(1.05, QPointF(5.0, 4.6)));
	QPolygonF triangle;
	triangle << QPointF(11.9, 8.4) << QPointF(11.9, 14.4) << QPointF(16.8, 11.4);
	// Read the colour before the pen is dropped: a pen set to NoPen reports black, and the
	// triangle would lose the colour of its pass.
	p.setBrush(p.pen().color());
	p.setPen(Qt::NoPen);
	p.drawPolygon(triangle);
}

QImage statusCloud(bool online)
{
	QImage image = canvas(16, 16);
	QPainter p(&image);
	antialias(p);
	// The cloud's outline runs from x 0.6 to 15.8 in its own box; here that becomes 0.97 to 15.41,
	// so the one-pixel border still fits in 16 columns.
	const QPainterPath cloud = cloudPath(0.95, QPointF(0.4, 2.4));
	QLinearGradient fill(0, 2, 0, 13);
	fill.setColorAt(0, online ? QColor("#8ee0ff") : QColor("#d2d6da"));
	fill.setColorAt(1, online ? QColor("#1f96e6") : QColor("#8c949b"));
	p.setPen(QPen(QColor(255, 255, 255, 220), 1.0));
	p.setBrush(fill);
	p.drawPath(cloud);
	// The offline badge, a red disc with a white minus bar, is painted after the cloud so that it
	// covers the lower right of it.
	if (!online) {
		p.setPen(QPen(Qt::white, 1.0));
		p.setBrush(QColor("#e5484d"));
		p.drawEllipse(QPointF(12, 11.8), 3.4, 3.4);
		p.setPen(roundPen(Qt::white, 1.3));
		p.drawLine(QPointF(10.4, 11.8), QPointF(13.6, 11.8));
	}
	return image;
}

// Indicators: 16 x 16, white box or circle that turns blue when checked.
struct IndicatorLook {
	QColor fill;
	QColor border;
	// Colour of the tick. radioButton does not read it and draws its dot in the fill colour.
	QColor mark;
};

IndicatorLook indicatorLook(bool checked, State state)
{
	// Each of the three states returns from this switch, so a checked indicator never falls
	// through to the unchecked colours below.
	if (checked) {
		switch (state) {
		case State::Normal: return {kBlue, kBlueDark, Qt::white};
		case State::Hover: return {kBlueLight, kBlue, Qt::white};
		case State::Pressed: return {kBlueDark, QColor("#17608e"), QColor("#e4f2fb")};
		}
	}
	switch (state) {
	case State::Normal: return {Qt::white, kBorder, Qt::transparent};
	case State::Hover: return {QColor("#f1f8fd"), kBlue, Qt::transparent};
	case State::Pressed: return {QColor("#d5eaf8"), kBlueDark, Qt::transparent};
	}
	// Reached just for a value outside the enum; it gives invalid colours and satisfies the
	// compiler's demand for a return.
	return {};
}

QImage checkBox(bool checked, State state)
{
	const IndicatorLook look = indicatorLook(checked, state);
	QImage image = canvas(16, 16);
	QPainter p(&image);
	antialias(p);
	p.setPen(QPen(look.border, 1.0));
	p.setBrush(look.fill);
	// The half-pixel offset puts the one-pixel border exactly on column 1 and column 14, with no
	// blurred edge.
	p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2.5, 2.5);
	if (checked) {
		QPainterPath tick;
		tick.moveTo(4.4, 8.2);
		tick.lineTo(7.0, 10.8);
		tick.lineTo(11.8, 5.4);
		// The tick goes over the filled box with its own pen, and without a brush, which would
		// fill the angle between its two strokes.
		p.setPen(roundPen(look.mark, 1.9));
		p.setBrush(Qt::NoBrush);
		p.drawPath(tick);
	}
	return image;
}

QImage radioButton(bool checked, State state)
{
	IndicatorLook look = indicatorLook(checked, state);
	QImage image = canvas(16, 16);
	QPainter p(&image);
	antialias(p);
	if (checked) {
		// A checked radio button keeps a light face with a blue ring and dot.
		const QColor ring = look.fill;
		p.setPen(QPen(ring, 1.2));
		p.setBrush(state == State::Pressed ? QColor("#d5eaf8") : QColor(Qt::white));
		// Radius 6.4 plus half of the 1.2 pen reaches 7.0, as 6.5 plus half of 1.0 does for the
		// unchecked circle, so the button keeps its size when toggled.
		p.drawEllipse(QPointF(8, 8), 6.4, 6.4);
		p.setPen(Qt::NoPen);
		p.setBrush(ring);
		p.drawEllipse(QPointF(8, 8), 3.4, 3.4);
	} else {
		p.setPen(QPen(look.border, 1.0));
		p.setBrush(look.fill);
		p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
	}
	return image;
}

QImage chevron(bool up)
{
	QImage image = canvas(12, 12);
	QPainter p(&image);
	antialias(p);
	p.setPen(roundPen(QColor("#5f6a74"), 1.6));
	// Both directions span y 4.5 to 7.5, so swapping one picture for the other does not make the
	// arrow jump.
	QPolygonF line;
	if (up) {
		line << QPointF(3, 7.5) << QPointF(6, 4.5) << QPointF(9, 7.5);
	} else {
		line << QPointF(3, 4.5) << QPointF(6, 7.5) << QPointF(9, 4.5);
	}
	p.drawPolyline(line);
	return image;
}

// Branch triangles of the trees: "expand" points right (collapsed group),
// "fold" points down (expanded group).
QImage branchTriangle(bool down)
{
	QImage image = canvas(16, 16);
	QPainter p(&image);
	antialias(p);
	// A pen in the fill's colour with round joins softens the three corners and grows the triangle
	// by half a pixel.
	p.setPen(roundPen(kGlyphGrey, 1.0));
	p.setBrush(kGlyphGrey);
	QPolygonF triangle;
	if (down) {
		triangle << QPointF(4.5, 6) << QPointF(11.5, 6) << QPointF(8, 10.5);
	} else {
		triangle << QPointF(6, 4.5) << QPointF(10.5, 8) << QPointF(6, 11.5);
	}
	p.drawPolygon(triangle);
	return image;
}

QImage magnifier(bool hover)
{
	QImage image = canvas(16, 16);
	QPainter p(&image);
	antialias(p);
	const QColor colour = hover ? kBlue : kGlyphGrey;
	p.setPen(roundPen(colour, 1.6));
	p.setBrush(Qt::NoBrush);
	p.drawEllipse(QPointF(6.8, 6.8), 4.3, 4.3);
	p.setPen(roundPen(colour, 2.2));
	// The thicker handle starts at (10.2, 10.2), where its round cap overlaps the lens ring, so no
	// gap shows between them.
	p.drawLine(QPointF(10.2, 10.2), QPointF(13.6, 13.6));
	return image;
}

// The play-list handle floats at the result tabs' left edge: a dark tab with
// an arrow that points where the panel will move.
QImage playListHandle(bool panelShown, bool hover)
{
	QImage image = canvas(14, 64);
	QPainter p(&image);
	antialias(p);
	QPainterPath tab;
	tab.moveTo(0, 0);
	tab.lineTo(9, 0);
	// Rounds just the right-hand corners; the left side stays straight, flush with the edge the
	// tab sits on.
	tab.quadTo(14, 0, 14, 5);
	tab.lineTo(14, 59);
	tab.quadTo(14, 64, 9, 64);
	tab.lineTo(0, 64);
	tab.closeSubpath();
	QLinearGradient fill(0, 0, 14, 0);
	// At rest the tab is translucent and lets what lies behind it shine through; under the mouse
	// it is solid blue.
	fill.setColorAt(0, hover ? kBlueDark : QColor(58, 66, 74, 170));
	fill.setColorAt(1, hover ? kBlue : QColor(84, 94, 104, 170));
	p.fillPath(tab, fill);
	p.setPen(roundPen(Qt::white, 1.6));
	QPolygonF arrow;
	// With the panel shown the tip is at x 5 and points left; with it hidden the tip is at x 9 and
	// points right.
	if (panelShown) {
		arrow << QPointF(8.5, 28) << QPointF(5, 32) << QPointF(8.5, 36);
	} else {
		arrow << QPointF(5.5, 28) << QPointF(9, 32) << QPointF(5.5, 36);
	}
	p.drawPolyline(arrow);
	return image;
}

QImage attention()
{
	QImage image = canvas(44, 45);
	QPainter p(&image);
	antialias(p);
	const QPointF centre(22, 22.5);
	QLinearGradient fill(0, 2, 0, 43);
	fill.setColorAt(0, QColor("#ffc552"));
	fill.setColorAt(1, QColor("#f08a00"));
	p.setPen(QPen(QColor("#de7a00"), 1.0));
	p.setBrush(fill);
	// Radius 20.5 plus half the pen gives 21, so the disc spans x 1 to 43 of 44 and y 1.5 to 43.5
	// of 45.
	p.drawEllipse(centre, 20.5, 20.5);
	// The gloss has faded almost to nothing at y 21.5, where its ellipse ends, so its lower edge
	// does not show.
	QLinearGradient gloss(0, 3, 0, 22);
	gloss.setColorAt(0, QColor(255, 255, 255, 110));
	gloss.setColorAt(1, QColor(255, 255, 255, 0));
	p.setPen(Qt::NoPen);
	p.setBrush(gloss);
	p.drawEllipse(QRectF(8, 3.5, 28, 18));
	p.setBrush(Qt::white);
	// Bar and dot form the exclamation mark, both centred on x 22; the pen is still off from the
	// gloss.
	p.drawRoundedRect(QRectF(19.6, 10, 4.8, 17.5), 2.4, 2.4);
	p.drawEllipse(QPointF(22, 33), 2.8, 2.8);
	return image;
}

// Menu icons: 16 x 16, coloured, on the white menu.
QImage menuIcon(const std::function<void(QPainter&)>& glyph)
{
	QImage image = canvas(16, 16);
	QPainter p(&image);
	antialias(p);
	// The glyph gets a default painter, a black pen and no brush, and so has to set both as it
	// needs them.
	glyph(p);
	return image;
}

void settingIcon(QPainter& p)
{
	const QPointF centre(8, 8);
	QPainterPath gear;
	const int teeth = 8;
	// Sixteen steps of 22.5 degrees, alternating tooth and gap, where step i is centred on i times
	// 22.5 degrees. Step 0 runs from -11.25 to 11.25 at radius 7.2, step 1 from 11.25 to 33.75 at
	// 5.4; the shared angle makes the line between them a straight flank.
	for (int i = 0; i < teeth * 2; ++i) {
		const bool outer = i % 2 == 0;
		const double a0 = (i - 0.5) * kPi / teeth;
		const double a1 = (i + 0.5) * kPi / teeth;
		const double r = outer ? 7.2 : 5.4;
		const QPointF from = centre + QPointF(std::cos(a0), std::sin(a0)) * r;
		const QPointF to = centre + QPointF(std::cos(a1), std::sin(a1)) * r;
		// The first point must open the path, or the outline would start at the origin in the
		// image's corner.
		i == 0 ? gear.moveTo(from) : gear.lineTo(from);
		gear.lineTo(to);
	}
	gear.closeSubpath();
	gear.addEllipse(centre, 2.4, 2.4);
	// Makes the inner circle a hole in the gear; the winding rule could fill it.
	gear.setFillRule(Qt::OddEvenFill);
	p.setPen(Qt::NoPen);
	p.setBrush(QColor("#5d6d7c"));
	p.drawPath(gear);
}

// Arrow head at the end of an arc that ran counter-clockwise to the angle.
QPolygonF arcArrowHead(const QPointF& centre, double radius, double degrees)
{
	const double a = degrees * kPi / 180;
	// Angles follow Qt's arcs, counter-clockwise from three o'clock, and y grows downwards, hence
	// the minus before the sine.
	const QPointF at = centre + QPointF(std::cos(a), -std::sin(a)) * radius;
	// The unit direction of counter-clockwise travel at that angle. At 90 degrees, the top of the
	// ring, it is (-1, 0), so the head points left.
	const QPointF along(-std::sin(a), -std::cos(a));
	const QPointF out(std::cos(a), -std::sin(a));
	QPolygonF head;
	// The tip lies 2.8 ahead of the arc's end and the base 0.6 behind it, 2.5 to either side: a
	// head 3.4 long and 5 wide.
	head << at + along * 2.8 << at - along * 0.6 + out * 2.5 << at - along * 0.6 - out * 2.5;
	return head;
}

void updateIcon(QPainter& p)
{
	const QColor green("#2fa856");
	const QPointF centre(8, 8);
	const double radius = 5.2;
	p.setPen(roundPen(green, 1.8));
	p.setBrush(Qt::NoBrush);
	const QRectF ring(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
	// drawArc counts in sixteenths of a degree. The arcs run from 20 to 160 and from 200 to 340
	// degrees, and the two 40-degree gaps leave room for the heads at 160 and 340.
	p.drawArc(ring, 20 * 16, 140 * 16);
	p.drawArc(ring, 200 * 16, 140 * 16);
	p.setPen(Qt::NoPen);
	p.setBrush(green);
	p.drawPolygon(arcArrowHead(centre, radius, 160));
	p.drawPolygon(arcArrowHead(centre, radius, 340));
}

void helpIcon(QPainter& p)
{
	p.setPen(Qt::NoPen);
	p.setBrush(kBlue);
	p.drawEllipse(QPointF(8, 8), 7.2, 7.2);
	QPainterPath mark;
	mark.moveTo(5.6, 6.1);
	mark.cubicTo(5.6, 2.9, 10.6, 2.9, 10.6, 6.0);
	// The hook ends at y 10 and its cap at 10.85; the dot starts at 11.4, so the two stay apart.
	mark.cubicTo(10.6, 7.9, 8.1, 8.0, 8.1, 10.0);
	p.setPen(roundPen(Qt::white, 1.7));
	p.setBrush(Qt::NoBrush);
	p.drawPath(mark);
	p.setPen(Qt::NoPen);
	p.setBrush(Qt::white);
	p.drawEllipse(QPointF(8.1, 12.5), 1.1, 1.1);
}

void feedbackIcon(QPainter& p)
{
	QPainterPath bubble;
	bubble.setFillRule(Qt::WindingFill);
	bubble.addRoundedRect(QRectF(1.5, 2, 13, 9.5), 2.5, 2.5);
	QPolygonF tail;
	// The tail's upper corners lie at y 10.5, inside the bubble that ends at 11.5, so the merged
	// shape has no seam.
	tail << QPointF(4, 10.5) << QPointF(3.6, 14.6) << QPointF(8, 10.5);
	bubble.addPolygon(tail);
	bubble = bubble.simplified();
	p.setPen(Qt::NoPen);
	p.setBrush(QColor("#f39a1e"));
	p.drawPath(bubble);
	p.setPen(roundPen(Qt::white, 1.2));
	p.drawLine(QPointF(4.5, 5.4), QPointF(11.5, 5.4));
	p.drawLine(QPointF(4.5, 8.2), QPointF(9.5, 8.2));
}

void aboutIcon(QPainter& p)
{
	p.setPen(Qt::NoPen);
	p.setBrush(QColor("#22a99a"));
	p.drawEllipse(QPointF(8, 8), 7.2, 7.2);
	p.setBrush(Qt::white);
	p.drawEllipse(QPointF(8, 4.7), 1.2, 1.2);
	// The stem is 1.9 wide from x 7.05, which centres it under the dot at x 8.
	p.drawRoundedRect(QRectF(7.05, 6.9, 1.9, 5.8), 0.9, 0.9);
}

void playIcon(QPainter& p)
{
	p.setPen(Qt::NoPen);
	p.setBrush(QColor("#2fae5a"));
	p.drawEllipse(QPointF(8, 8), 7.2, 7.2);
	QPolygonF triangle;
	// Centred by weight, not by its box: the corners' mean x is about 8.07, close to the disc's
	// centre.
	triangle << QPointF(6.3, 4.6) << QPointF(6.3, 11.4) << QPointF(11.6, 8);
	p.setBrush(Qt::white);
	p.drawPolygon(triangle);
}

void favoriteIcon(QPainter& p)
{
	QPolygonF star;
	for (int i = 0; i < 10; ++i) {
		const double r = i % 2 == 0 ? 7.4 : 3.1;
		// Starts at the top and steps 36 degrees, with tips at even i and notches at odd.
		const double a = -kPi / 2 + i * kPi / 5;
		// The centre sits at y 8.6 because the lower tips reach just 6 below it while the top one
		// reaches 7.4 above: the star spans y 1.2 to 14.6.
		star << QPointF(8 + r * std::cos(a), 8.6 + r * std::sin(a));
	}
	p.setPen(roundPen(QColor("#e39a00"), 0.9));
	p.setBrush(QColor("#fbbd16"));
	p.drawPolygon(star);
}

// Spinner: eight dots on a ring; the head dot is frame - 1, the ones behind
// it fade and shrink.
QImage loadingFrame(int frame)
{
	QImage image = canvas(32, 32);
	QPainter p(&image);
	antialias(p);
	p.setPen(Qt::NoPen);
	const int head = frame - 1;
	for (int k = 0; k < 8; ++k) {
		// Steps behind the head; adding 8 keeps the remainder from going negative. In frame 1 the
		// head is dot 0, so dot 7 has age 1 and dot 1 has age 7, with opacity 0.23 and radius 1.9.
		const int age = (head - k + 8) % 8;
		// The -90 puts dot 0 at the top, and since y grows downwards the dots follow clockwise.
		const double a = (-90 + 45 * k) * kPi / 180;
		const QPointF centre(16 + 11 * std::cos(a), 16 + 11 * std::sin(a));
		QColor colour = kBlue;
		colour.setAlphaF(1.0 - age * 0.11);
		p.setBrush(colour);
		const double r = 3.3 - age * 0.2;
		p.drawEllipse(centre, r, r);
	}
	return image;
}

void addTitleButtonSet(std::vector<NamedImage>& images, const QString& base, bool danger,
                       const std::function<void(QPainter&)>& glyph)
{
	// The suffixes tell the states apart: none for normal, _h for hover, _p for pressed. The
	// danger flag changes the two plates alone, so the normal picture is the same with or without
	// it.
	images.push_back({base + ".png", titleButton(State::Normal, danger, glyph)});
	images.push_back({base + "_h.png", titleButton(State::Hover, danger, glyph)});
	images.push_back({base + "_p.png", titleButton(State::Pressed, danger, glyph)});
}

} // namespace

std::vector<NamedImage> drawImages()
{
	// No name occurs twice. A new picture needs its own line here, and the file name is the sole
	// link to its user.
	std::vector<NamedImage> images;
	images.push_back({"arrow_down.png", chevron(false)});
	images.push_back({"arrow_up.png", chevron(true)});
	images.push_back({"attention.png", attention()});
	images.push_back({"checkbox_checked.png", checkBox(true, State::Normal)});
	images.push_back({"checkbox_checked_hover.png", checkBox(true, State::Hover)});
	images.push_back({"checkbox_checked_pressed.png", checkBox(true, State::Pressed)});
	images.push_back({"checkbox_unchecked.png", checkBox(false, State::Normal)});
	images.push_back({"checkbox_unchecked_hover.png", checkBox(false, State::Hover)});
	images.push_back({"checkbox_unchecked_pressed.png", checkBox(false, State::Pressed)});
	addTitleButtonSet(images, "close", true, closeGlyph);
	images.push_back({"cloud.png", statusCloud(true)});
	images.push_back({"cloud_offline.png", statusCloud(false)});
	images.push_back({"expand.png", branchTriangle(false)});
	images.push_back({"findlist.png", magnifier(false)});
	images.push_back({"findlist_h.png", magnifier(true)});
	images.push_back({"fold.png", branchTriangle(true)});
	// Frames count from 1, in the file names as in loadingFrame, which subtracts 1 to find the
	// head dot.
	for (int frame = 1; frame <= 8; ++frame) {
		images.push_back({QString("loading_%1.png").arg(frame), loadingFrame(frame)});
	}
	addTitleButtonSet(images, "maximize", false, maximizeGlyph);
	images.push_back({"menu.png", titleButton(State::Normal, false, menuGlyph)});
	images.push_back({"menu_about.png", menuIcon(aboutIcon)});
	images.push_back({"menu_favorite.png", menuIcon(favoriteIcon)});
	images.push_back({"menu_feedback.png", menuIcon(feedbackIcon)});
	images.push_back({"menu_h.png", titleButton(State::Hover, false, menuGlyph)});
	images.push_back({"menu_help.png", menuIcon(helpIcon)});
	images.push_back({"menu_p.png", titleButton(State::Pressed, false, menuGlyph)});
	images.push_back({"menu_play.png", menuIcon(playIcon)});
	images.push_back({"menu_setting.png", menuIcon(settingIcon)});
	images.push_back({"menu_update.png", menuIcon(updateIcon)});
	addTitleButtonSet(images, "minimize", false, minimizeGlyph);
	addTitleButtonSet(images, "miniportal", false, miniPortalGlyph);
	addTitleButtonSet(images, "play", false, cloudPlayGlyph);
	images.push_back({"playlist.png", playListHandle(false, false)});
	images.push_back({"playlist_h.png", playListHandle(false, true)});
	// The "hide" pictures belong to the visible panel, so they pass true for panelShown.
	images.push_back({"playlisthide.png", playListHandle(true, false)});
	images.push_back({"playlisthide_h.png", playListHandle(true, true)});
	images.push_back({"radiobutton_checked.png", radioButton(true, State::Normal)});
	images.push_back({"radiobutton_checked_hover.png", radioButton(true, State::Hover)});
	images.push_back({"radiobutton_checked_pressed.png", radioButton(true, State::Pressed)});
	images.push_back({"radiobutton_unchecked.png", radioButton(false, State::Normal)});
	images.push_back({"radiobutton_unchecked_hover.png", radioButton(false, State::Hover)});
	images.push_back({"radiobutton_unchecked_pressed.png", radioButton(false, State::Pressed)});
	addTitleButtonSet(images, "restore", false, restoreGlyph);
	addTitleButtonSet(images, "skin", false, skinGlyph);
	return images;
}

QImage drawApplicationIcon(int size)
{
	QImage image = canvas(size, size);
	QPainter p(&image);
	antialias(p);
	// All that follows is in units of a 256 grid, pen widths included: at size 32 the factor is
	// 0.125 and the 22-wide ring becomes 2.75 pixels. The size must be above zero, since an empty
	// QImage cannot be painted on.
	p.scale(size / 256.0, size / 256.0);

	QLinearGradient face(0, 8, 0, 248);
	face.setColorAt(0, QColor("#3fc7d8"));
	face.setColorAt(1, QColor("#0f6c7e"));
	p.setPen(Qt::NoPen);
	p.setBrush(face);
	p.drawRoundedRect(QRectF(8, 8, 240, 240), 54, 54);
	// Fades out at y 128, exactly where the gloss rectangle ends, so its lower corners stay
	// invisible.
	QLinearGradient gloss(0, 8, 0, 128);
	gloss.setColorAt(0, QColor(255, 255, 255, 70));
	gloss.setColorAt(1, QColor(255, 255, 255, 0));
	p.setBrush(gloss);
	p.drawRoundedRect(QRectF(8, 8, 240, 120), 54, 54);

	// A lens over a play sign: find, then play.
	p.setPen(QPen(Qt::white, 22, Qt::SolidLine, Qt::RoundCap));
	p.setBrush(Qt::NoBrush);
	p.drawEllipse(QPointF(112, 112), 58, 58);
	p.setPen(QPen(Qt::white, 30, Qt::SolidLine, Qt::RoundCap));
	p.drawLine(QPointF(158, 158), QPointF(204, 204));
	QPolygonF triangle;
	triangle << QPointF(96, 84) << QPointF(96, 140) << QPointF(141, 112);
	// The white outline rounds the triangle's corners and adds 4 units on each side.
	p.setPen(QPen(Qt::white, 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
	p.setBrush(Qt::white);
	p.drawPolygon(triangle);
	return image;
}
