/*
 * Renders a skin's background in layers: a gradient with a glow, then the theme's motif, then
 * shading at head and foot. Last, a pass over the finished pixels limits their luminance where
 * labels will lie, so nothing may be painted after it. One generator, seeded from the theme's
 * number, is handed by reference to the motif painters; adding or dropping a draw shifts all
 * values after it. Painting mixes plain sRGB colours, while the label pass works in linear light,
 * where luminance follows a mix in a straight line.
 */
#include "SkinPainter.h"

#include "SkinTheme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A small fixed generator: the pictures must not change between builds.
class Random {
public:
	// Unsigned arithmetic wraps, so any seed is valid input. A zero state would stay zero for good
	// under the shifts in uniform; the added constant keeps seed 0 from causing that.
	explicit Random(std::uint32_t seed) : state(seed * 2654435761u + 0x9e3779b9u) {}

	// Advances the state with three xor-shifts and maps it to low inclusive up to high exclusive,
	// since the state divided by 2^32 stays below 1. A cast to int therefore never yields the
	// upper bound.
	double uniform(double low, double high)
	{
		state ^= state << 13;
		state ^= state >> 17;
		state ^= state << 5;
		return low + (high - low) * (state / 4294967296.0);
	}

private:
	std::uint32_t state;
};

QColor withAlpha(QColor colour, int alpha)
{
	// The colour came in by value, so the caller's own stays as it was.
	colour.setAlpha(alpha);
	return colour;
}

QColor mix(const QColor& a, const QColor& b, double t)
{
	// Interpolates the sRGB components and drops alpha, so the result is opaque. Keep t within 0
	// to 1, the range in which the components stay valid.
	return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
	                        a.greenF() + (b.greenF() - a.greenF()) * t,
	                        a.blueF() + (b.blueF() - a.blueF()) * t);
}

// The motif's own light: brighter on a dark picture, darker on a light one.
QColor motifLight(const SkinTheme& theme, int alpha)
{
	return withAlpha(theme.light ? theme.accent : QColor(Qt::white), alpha);
}

// Colour of the base gradient at a point (the same axis as paintBase).
QColor baseColourAt(const SkinTheme& theme, const QSizeF& size, const QPointF& at)
{
	const QPointF axis(size.width() * 0.35, size.height());
	// Projects the point onto the gradient's axis: 0 at the top-left corner, 1 at the axis's end.
	// The bottom-right corner comes out above 1, hence the clamp, which matches how the gradient
	// holds its end colour. The 0.35 must stay equal to the one in paintBase.
	const double t = (at.x() * axis.x() + at.y() * axis.y()) / (axis.x() * axis.x() + axis.y() * axis.y());
	return mix(theme.top, theme.bottom, std::clamp(t, 0.0, 1.0));
}

void paintBase(QPainter& p, const SkinTheme& theme, const QSizeF& size)
{
	QLinearGradient base(0, 0, size.width() * 0.35, size.height());
	base.setColorAt(0, theme.top);
	base.setColorAt(1, theme.bottom);
	// Opaque and over the full size, so it also overwrites the new image's uninitialised pixels.
	p.fillRect(QRectF(QPointF(0, 0), size), base);

	// paintLowPoly paints over this glow and builds its own around the same point, 0.78 across and
	// 0.08 down.
	QRadialGradient glow(size.width() * 0.78, size.height() * 0.08, size.width() * 0.62);
	glow.setColorAt(0, withAlpha(theme.light ? QColor(Qt::white) : theme.accent, 80));
	glow.setColorAt(1, withAlpha(theme.accent, 0));
	p.fillRect(QRectF(QPointF(0, 0), size), glow);
}

QPainterPath wavePath(const QSizeF& size, double baseY, double a1, double f1, double p1, double a2, double f2, double p2)
{
	QPainterPath path;
	// Begins at the bottom-left corner and closes along the bottom, so the path is the area below
	// the curve, ready to fill.
	path.moveTo(0, size.height());
	// Runs up to 8 pixels past the right edge, so the last sample is never short of it: at width
	// 100 the samples go on to 104.
	for (double x = 0; x <= size.width() + 8; x += 8) {
		const double y = baseY + a1 * std::sin(x * f1 + p1) + a2 * std::sin(x * f2 + p2);
		path.lineTo(x, y);
	}
	path.lineTo(size.width() + 8, size.height());
	path.closeSubpath();
	return path;
}

void paintWaves(QPainter& p, const SkinTheme& theme, const QSizeF& size, Random& rnd)
{
	for (int i = 0; i < 6; ++i) {
		// Base lines from 0.38 to 0.83 of the height; the fills are translucent, so the layers add
		// up towards the bottom.
		const double baseY = size.height() * (0.38 + 0.09 * i);
		QPainterPath wave = wavePath(size, baseY, rnd.uniform(18, 42), rnd.uniform(0.004, 0.008), rnd.uniform(0, 2 * kPi),
		                             rnd.uniform(6, 16), rnd.uniform(0.012, 0.02), rnd.uniform(0, 2 * kPi));
		QLinearGradient fill(0, baseY - 40, 0, size.height());
		fill.setColorAt(0, motifLight(theme, theme.light ? 34 : 30));
		fill.setColorAt(1, motifLight(theme, 4));
		p.fillPath(wave, fill);
	}
	// The thin lines are open paths, and with a brush set drawPath would fill them.
	p.setBrush(Qt::NoBrush);
	for (int i = 0; i < 9; ++i) {
		const double baseY = size.height() * rnd.uniform(0.2, 0.75);
		const double amp = rnd.uniform(20, 60);
		const double freq = rnd.uniform(0.003, 0.007);
		const double phase = rnd.uniform(0, 2 * kPi);
		QPainterPath line;
		for (double x = 0; x <= size.width() + 8; x += 6) {
			const QPointF point(x, baseY + amp * std::sin(x * freq + phase));
			// x starts at exactly 0, so the comparison holds for the first sample alone.
			x == 0 ? line.moveTo(point) : line.lineTo(point);
		}
		p.setPen(QPen(motifLight(theme, theme.light ? 70 : 60), rnd.uniform(0.8, 1.6)));
		p.drawPath(line);
	}
}

void paintBokeh(QPainter& p, const SkinTheme& theme, const QSizeF& size, Random& rnd)
{
	p.setPen(Qt::NoPen);
	for (int i = 0; i < 90; ++i) {
		// Sixty small discs first, then thirty large ones over them.
		const double r = i < 60 ? rnd.uniform(6, 28) : rnd.uniform(40, 110);
		// Centres may lie up to 40 pixels outside the picture, so that some discs are cut by its
		// edges.
		const QPointF c(rnd.uniform(-40, size.width() + 40), rnd.uniform(-40, size.height() + 40));
		const int alpha = static_cast<int>(rnd.uniform(14, theme.light ? 70 : 56));
		QRadialGradient disc(c, r);
		const QColor light = rnd.uniform(0, 1) < 0.6 ? motifLight(theme, alpha) : withAlpha(theme.accent, alpha);
		// The disc is faint in the middle and brightest near its rim, as an out-of-focus light is:
		// with alpha 40 the stops are 20, 40 at 0.82, 30 at 0.9 and 0 at the edge.
		disc.setColorAt(0, withAlpha(light, alpha / 2));
		disc.setColorAt(0.82, light);
		disc.setColorAt(0.9, withAlpha(light, alpha * 3 / 4));
		disc.setColorAt(1, withAlpha(light, 0));
		p.setBrush(disc);
		p.drawEllipse(c, r, r);
	}
}

void paintHills(QPainter& p, const SkinTheme& theme, const QSizeF& size, Random& rnd)
{
	const QPointF sun(size.width() * 0.7, size.height() * 0.42);
	QRadialGradient sunGlow(sun, size.height() * 0.6);
	sunGlow.setColorAt(0, withAlpha(theme.accent, 230));
	// The steep fall between 0.08 and 0.12 of the radius draws the sun's rim; beyond it lies a
	// soft halo. At a height of 500 the radius is 300, so the bright core is 24 pixels and the rim
	// ends at 36.
	sunGlow.setColorAt(0.08, withAlpha(theme.accent, 200));
	sunGlow.setColorAt(0.12, withAlpha(theme.accent, 90));
	sunGlow.setColorAt(1, withAlpha(theme.accent, 0));
	p.fillRect(QRectF(QPointF(0, 0), size), sunGlow);

	const int layers = 5;
	for (int i = 0; i < layers; ++i) {
		// 0 for the farthest hill and 1 for the nearest. The division needs at least two layers.
		const double t = double(i) / (layers - 1);
		QPainterPath hill = wavePath(size, size.height() * (0.5 + 0.1 * i), rnd.uniform(24, 50) * (1.2 - 0.5 * t),
		                             rnd.uniform(0.003, 0.006), rnd.uniform(0, 2 * kPi), rnd.uniform(8, 18),
		                             rnd.uniform(0.01, 0.02), rnd.uniform(0, 2 * kPi));
		const QColor near = theme.bottom.darker(140);
		const QColor far = mix(theme.top, theme.bottom, 0.45);
		// Distant hills take a colour near the sky's, near ones a dark foot colour. The fills are
		// opaque, so the layers must go from far to near.
		QColor colour = mix(far, near, t);
		QLinearGradient fill(0, size.height() * (0.45 + 0.1 * i), 0, size.height());
		fill.setColorAt(0, colour);
		fill.setColorAt(1, colour.darker(125));
		p.fillPath(hill, fill);
	}
}

void paintStars(QPainter& p, const QSizeF& size, Random& rnd, double maxY)
{
	p.setPen(Qt::NoPen);
	for (int i = 0; i < 220; ++i) {
		// maxY is the part of the height that may hold stars, such as 0.8 to keep the lowest fifth
		// free.
		const QPointF c(rnd.uniform(0, size.width()), rnd.uniform(0, size.height() * maxY));
		const double r = rnd.uniform(0.4, 1.5);
		p.setBrush(QColor(255, 255, 255, static_cast<int>(rnd.uniform(60, 220))));
		p.drawEllipse(c, r, r);
	}
	for (int i = 0; i < 9; ++i) {
		const QPointF c(rnd.uniform(0, size.width()), rnd.uniform(0, size.height() * maxY));
		QRadialGradient twinkle(c, 9);
		twinkle.setColorAt(0, QColor(255, 255, 255, 200));
		twinkle.setColorAt(1, QColor(255, 255, 255, 0));
		p.setBrush(twinkle);
		p.drawEllipse(c, 9.0, 9.0);
		p.setPen(QPen(QColor(255, 255, 255, 120), 0.8));
		p.drawLine(c - QPointF(12, 0), c + QPointF(12, 0));
		p.drawLine(c - QPointF(0, 12), c + QPointF(0, 12));
		// Drops the cross's pen again, or the next star's glow would be outlined.
		p.setPen(Qt::NoPen);
	}
}

void paintRays(QPainter& p, const SkinTheme& theme, const QSizeF& size, Random& rnd)
{
	// Above the picture's top edge, so the point where the rays meet is out of sight.
	const QPointF origin(size.width() * 0.12, -size.height() * 0.15);
	// The far corner is at most 1.15 diagonals from the origin, so at 1.2 the rays run past every
	// edge.
	const double length = std::hypot(size.width(), size.height()) * 1.2;
	p.setPen(Qt::NoPen);
	double angle = 8;
	// Degrees, clockwise from pointing right. Each turn adds at least 2 + 3, so the loop ends
	// after 18 rays at most.
	while (angle < 95) {
		const double width = rnd.uniform(2, 7);
		const double a0 = angle * kPi / 180;
		const double a1 = (angle + width) * kPi / 180;
		QPainterPath ray;
		ray.moveTo(origin);
		ray.lineTo(origin + QPointF(std::cos(a0), std::sin(a0)) * length);
		ray.lineTo(origin + QPointF(std::cos(a1), std::sin(a1)) * length);
		ray.closeSubpath();
		// Clear at 0.8 of the length, so the rays fade out well before their cut ends.
		QRadialGradient fade(origin, length * 0.8);
		fade.setColorAt(0, withAlpha(theme.accent, static_cast<int>(rnd.uniform(30, 60))));
		fade.setColorAt(1, withAlpha(theme.accent, 0));
		p.fillPath(ray, fade);
		angle += width + rnd.uniform(3, 9);
	}
	paintStars(p, size, rnd, 1.0);
}

void paintLowPoly(QPainter& p, const SkinTheme& theme, const QSizeF& size, Random& rnd)
{
	const int columns = 14;
	const double cell = size.width() / columns;
	// With a width of 1400 and a height of 650 the cells are 100 wide and there are 8 rows, so the
	// grid reaches past the bottom.
	const int rows = static_cast<int>(std::ceil(size.height() / cell)) + 1;
	// One more point than cells in each direction; point (r, c) is at r * (columns + 1) + c, and
	// the facet loop uses the same formula.
	std::vector<QPointF> points((columns + 1) * (rows + 1));
	for (int r = 0; r <= rows; ++r) {
		for (int c = 0; c <= columns; ++c) {
			// Border points do not move off their border, or the facets would leave gaps there;
			// they may still slide along it. Elsewhere a shift of up to 0.35 cell keeps neighbours
			// at least 0.3 cell apart along their shared axis.
			const bool edgeX = c == 0 || c == columns;
			const bool edgeY = r == 0 || r == rows;
			points[r * (columns + 1) + c] = QPointF(c * cell + (edgeX ? 0 : rnd.uniform(-0.35, 0.35) * cell),
			                                        r * cell + (edgeY ? 0 : rnd.uniform(-0.35, 0.35) * cell));
		}
	}
	const QPointF glowCentre(size.width() * 0.78, size.height() * 0.08);
	auto facet = [&](const QPointF& a, const QPointF& b, const QPointF& c) {
		// A facet has one flat colour, taken from the base gradient at its middle, so the mosaic
		// keeps the gradient's course.
		const QPointF centroid = (a + b + c) / 3;
		QColor colour = baseColourAt(theme, size, centroid);
		const double glow = std::max(0.0, 1 - std::hypot(centroid.x() - glowCentre.x(), centroid.y() - glowCentre.y()) / (size.width() * 0.65));
		colour = mix(colour, theme.accent, 0.28 * glow);
		// Up to 7 percent towards white or black, so that neighbouring facets stand out from each
		// other.
		const double shade = rnd.uniform(-0.07, 0.07);
		colour = shade > 0 ? mix(colour, Qt::white, shade) : mix(colour, Qt::black, -shade);
		QPolygonF triangle;
		triangle << a << b << c;
		p.setBrush(colour);
		// Outlined in its own colour, the facet covers the hairline gaps that antialiasing leaves
		// between adjoining edges.
		p.setPen(QPen(colour, 0.8));
		p.drawPolygon(triangle);
	};
	for (int r = 0; r < rows; ++r) {
		for (int c = 0; c < columns; ++c) {
			const QPointF& tl = points[r * (columns + 1) + c];
			const QPointF& tr = points[r * (columns + 1) + c + 1];
			const QPointF& bl = points[(r + 1) * (columns + 1) + c];
			const QPointF& br = points[(r + 1) * (columns + 1) + c + 1];
			// The diagonal changes direction from cell to cell like a chessboard, so the triangles
			// form no parallel stripes.
			if ((r + c) % 2 == 0) {
				facet(tl, tr, br);
				facet(tl, br, bl);
			} else {
				facet(tl, tr, bl);
				facet(tr, br, bl);
			}
		}
	}
}

void paintAurora(QPainter& p, const SkinTheme& theme, const QSizeF& size, Random& rnd)
{
	// Stars come first, so the translucent curtains shine over them.
	paintStars(p, size, rnd, 0.8);
	for (int band = 0; band < 3; ++band) {
		const double baseY = size.height() * (0.32 + 0.1 * band);
		const double amp = rnd.uniform(40, 80);
		const double freq = rnd.uniform(0.004, 0.007);
		const double phase = rnd.uniform(0, 2 * kPi);
		const QColor colour = band == 1 ? mix(theme.accent, QColor("#6ad8ff"), 0.45) : theme.accent;
		// The curtain is made of strips 2 pixels wide, each with its own vertical gradient,
		// because height and strength vary along x.
		for (double x = 0; x < size.width(); x += 2) {
			const double y = baseY + amp * std::sin(x * freq + phase) + 12 * std::sin(x * freq * 3.1 + phase);
			// Between 90 and 160 pixels tall, as the bracket stays within 0 to 1.
			const double curtain = 90 + 70 * (0.5 + 0.5 * std::sin(x * freq * 2.3 + phase * 1.7));
			// Between 0.1 and 1.0, so the alpha below is never negative.
			const double strength = 0.55 + 0.45 * std::sin(x * freq * 1.3 + phase + band);
			// The gradient spans exactly the strip filled below. Its peak at 0.85 gives a long
			// fade upwards and a short one at the lower edge.
			QLinearGradient light(x, y - curtain, x, y + 6);
			light.setColorAt(0, withAlpha(colour, 0));
			light.setColorAt(0.85, withAlpha(colour, static_cast<int>(70 * strength)));
			light.setColorAt(1, withAlpha(colour, 0));
			p.fillRect(QRectF(x, y - curtain, 2, curtain + 6), light);
		}
	}
	// A dark ridge along the foot anchors the sky.
	QPainterPath ridge = wavePath(size, size.height() * 0.86, 14, 0.006, 1.0, 6, 0.02, 2.0);
	p.fillPath(ridge, theme.bottom.darker(160));
}

void paintStripes(QPainter& p, const SkinTheme& theme, const QSizeF& size, Random& rnd)
{
	p.save();
	p.translate(size.width() / 2, size.height() / 2);
	p.rotate(-28);
	// No corner is farther from the centre than half the diagonal, so a square of this side covers
	// the picture at any rotation.
	const double span = std::hypot(size.width(), size.height());
	p.setPen(Qt::NoPen);
	double x = -span / 2;
	// Each turn moves on by at least 16 + 20 pixels, so the loop ends.
	while (x < span / 2) {
		const double width = rnd.uniform(16, 150);
		QLinearGradient fill(0, -span / 2, 0, span / 2);
		const int alpha = static_cast<int>(rnd.uniform(8, 30));
		fill.setColorAt(0, motifLight(theme, alpha));
		// Along its length a stripe is brightest at both ends and a third as strong in the middle.
		fill.setColorAt(0.5, motifLight(theme, alpha / 3));
		fill.setColorAt(1, motifLight(theme, alpha));
		p.fillRect(QRectF(x, -span / 2, width, span), fill);
		x += width + rnd.uniform(20, 120);
	}
	// Undoes the shift and the rotation; paintHeadAndFoot uses the same painter and needs plain
	// picture coordinates.
	p.restore();
}

void paintRipples(QPainter& p, const SkinTheme& theme, const QSizeF& size, Random& rnd)
{
	p.setBrush(Qt::NoBrush);
	// The second centre lies below the picture, so just its arcs come into view.
	const QPointF centres[] = {QPointF(size.width() * 0.82, size.height() * 0.12), QPointF(size.width() * 0.08, size.height() * 1.1)};
	for (const QPointF& centre : centres) {
		double r = 30;
		while (r < size.width() * 1.2) {
			// Rings fade as they grow: alpha 67 at radius 30, down to a floor of 6 from radius 896
			// on.
			const int alpha = static_cast<int>(std::max(6.0, 70 - r / 14));
			p.setPen(QPen(motifLight(theme, alpha), rnd.uniform(1.0, 2.6)));
			p.drawEllipse(centre, r, r * 0.92);
			r += rnd.uniform(18, 44);
		}
	}
	paintBokeh(p, theme, size, rnd);
}

void paintHexagons(QPainter& p, const SkinTheme& theme, const QSizeF& size, Random& rnd)
{
	const double radius = 34;
	// Hexagons with a corner at the top are radius times the root of 3 wide, and their rows lie
	// 1.5 radii apart because they interlock.
	const double dx = radius * std::sqrt(3.0);
	const double dy = radius * 1.5;
	// Rows and columns start at -1, so that cut hexagons fill the picture's edges.
	for (int row = -1; row * dy < size.height() + radius; ++row) {
		for (int col = -1; col * dx < size.width() + dx; ++col) {
			// Odd rows shift by half a width. For row -1 the remainder is -1, which also counts as
			// true, so that row is shifted as it should be.
			const QPointF centre(col * dx + (row % 2 ? dx / 2 : 0), row * dy);
			QPolygonF hexagon;
			for (int k = 0; k < 6; ++k) {
				const double a = (60 * k - 30) * kPi / 180;
				// Two units short of the full radius leaves a gap of about 3.5 pixels between
				// neighbours.
				hexagon << centre + QPointF(std::cos(a), std::sin(a)) * (radius - 2);
			}
			// Brightest at the top right, never below 0.15. In the picture's middle it is 0.6,
			// which makes the outline's alpha 22.
			const double fade = std::clamp(centre.x() / size.width() - centre.y() / size.height() + 0.6, 0.15, 1.0);
			const bool lit = rnd.uniform(0, 1) < 0.1;
			p.setPen(QPen(motifLight(theme, static_cast<int>(38 * fade)), 1.2));
			// About one hexagon in ten is filled; just those draw a second random value.
			p.setBrush(lit ? motifLight(theme, static_cast<int>(rnd.uniform(14, 48) * fade)) : QBrush(Qt::NoBrush));
			p.drawPolygon(hexagon);
		}
	}
}

// Darker foot (lighter on a light picture) so the status bar's labels read
// well, and a head under the title bar.
void paintHeadAndFoot(QPainter& p, const SkinTheme& theme, const QSizeF& size)
{
	QLinearGradient foot(0, size.height() * 0.8, 0, size.height());
	const QColor shade = theme.light ? QColor(255, 255, 255) : QColor(0, 0, 0);
	foot.setColorAt(0, withAlpha(shade, 0));
	foot.setColorAt(1, withAlpha(shade, theme.light ? 90 : 70));
	p.fillRect(QRectF(QPointF(0, 0), size), foot);
	// The title bar's white glyphs need a coloured head even on a light picture.
	const double headHeight = theme.light ? size.height() * 0.11 : 44;
	QLinearGradient head(0, 0, 0, headHeight);
	head.setColorAt(0, theme.light ? withAlpha(theme.accent, 215) : withAlpha(shade, 40));
	// On a dark picture this is already the clear end stop, which the next line sets to the same
	// value; on a light one it is a middle stop that holds the accent longer.
	head.setColorAt(theme.light ? 0.45 : 1, theme.light ? withAlpha(theme.accent, 120) : withAlpha(shade, 0));
	head.setColorAt(1, withAlpha(theme.light ? theme.accent : shade, 0));
	p.fillRect(QRectF(0, 0, size.width(), headHeight), head);
}

// Where the main window's own texts lie on its picture, which is stretched
// over the window, as parts of its height: the title bar with the search and
// type rows, and the status bar. Each band fades out over kBandFade.
struct Band {
	double from;
	double to;
};
constexpr Band kLabelBands[] = {{0.0, 0.19}, {0.92, 1.0}};
constexpr double kBandFade = 0.08;
// The label colour's contrast with every pixel of a band: room over the
// 4.5:1 a text needs, for the thin strokes of small glyphs, which mix with
// what lies behind them.
constexpr double kBandContrast = 6.0;
// Pixels on the labels' side of the knee (this part of the limit under white
// labels, the limit over it under black) keep their light; the others are
// eased towards the limit, never past it.
constexpr double kBandKnee = 0.6;

double linearChannel(double srgb)
{
	// The standard sRGB decoding for a channel from 0 to 1, with a straight piece near black.
	return srgb <= 0.04045 ? srgb / 12.92 : std::pow((srgb + 0.055) / 1.055, 2.4);
}

int srgbChannel(double linear)
{
	const double c = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
	// Rounds to the nearest of the 256 steps; the clamp catches results that fall just outside
	// through rounding.
	return std::clamp(static_cast<int>(std::lround(c * 255)), 0, 255);
}

struct Linear {
	double r, g, b;
	// The weights add up to 1, so white gives 1. The sum is linear, and so a mix of two colours
	// has the same mix of their luminances; calmLabelBands relies on this.
	double luminance() const { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }
};

Linear toLinear(QRgb pixel)
{
	// Built once, on the first call, so the power function is not run three times for each pixel.
	static const std::vector<double> table = [] {
		std::vector<double> values(256);
		for (int i = 0; i < 256; ++i) {
			values[i] = linearChannel(i / 255.0);
		}
		return values;
	}();
	return {table[qRed(pixel)], table[qGreen(pixel)], table[qBlue(pixel)]};
}

QRgb toSrgb(const Linear& colour)
{
	// qRgb sets alpha to full.
	return qRgb(srgbChannel(colour.r), srgbChannel(colour.g), srgbChannel(colour.b));
}

Linear mixLinear(const Linear& a, const Linear& b, double t)
{
	return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// How much of the calming a row of the picture gets: all of it inside a
// band, easing to none over the fade.
double bandWeight(double at)
{
	double weight = 0;
	for (const Band& band : kLabelBands) {
		// Distance outside the band in units of the fade, 0 within it. At 0.23, with the first
		// band ending at 0.19, it is 0.04 / 0.08 = 0.5.
		const double outside = std::max({band.from - at, at - band.to, 0.0}) / kBandFade;
		const double t = std::clamp(1 - outside, 0.0, 1.0);
		// Smooth at both ends, so the fade has no visible start: 0.5 stays 0.5, and 0.75 becomes
		// 0.84. The stronger band counts where two would reach.
		weight = std::max(weight, t * t * (3 - 2 * t));
	}
	return weight;
}

// The skin's own colour for a band, as light as the labels allow with room
// to spare: a deep shade of the gradient's dark end under white labels, a
// pale one of its light end under black.
Linear bandColour(const SkinTheme& theme, double limit)
{
	// The limits from calmLabelBands are 0.125 under white labels and 0.25 under black, which
	// makes the targets 0.0625 and 0.5.
	const double target = theme.light ? std::min(1.0, limit * 2) : limit / 2;
	const QColor base = theme.light ? theme.top : theme.bottom;
	Linear colour = toLinear(base.rgb());
	const Linear pole = theme.light ? Linear{1, 1, 1} : Linear{0, 0, 0};
	double low = 0;
	double high = 1;
	// Halves the interval 30 times. The mix at high always meets the target, at first as pure
	// white or black, while low has not met it once moved; so high is the end to use.
	for (int i = 0; i < 30; ++i) {
		const double t = (low + high) / 2;
		const double luminance = mixLinear(colour, pole, t).luminance();
		(theme.light ? luminance < target : luminance > target) ? low = t : high = t;
	}
	// A theme colour that already meets the target is taken unchanged.
	const bool within = theme.light ? colour.luminance() >= target : colour.luminance() <= target;
	return within ? colour : mixLinear(colour, pole, high);
}

// Calms the picture where the main window's labels sit, so the skin's label
// colour (white, or black on a light picture) reads over every pixel there:
// a pixel past the knee is drawn towards the skin's band colour, just enough
// to stay inside the limit.
void calmLabelBands(QImage& image, const SkinTheme& theme)
{
	// White labels: no pixel lighter than the limit; black: none darker.
	const double limit = theme.light ? 0.05 * kBandContrast - 0.05 : 1.05 / kBandContrast - 0.05;
	// 0.075 under white labels, 0.4167 under black.
	const double knee = theme.light ? limit / kBandKnee : limit * kBandKnee;
	const Linear band = bandColour(theme, limit);
	const double bandLuminance = band.luminance();
	for (int y = 0; y < image.height(); ++y) {
		// Measured at the row's middle, as a part of the height.
		const double weight = bandWeight((y + 0.5) / image.height());
		if (weight == 0) {
			continue;
		}
		// Needs an image with 32 bits per pixel, which paintSkin creates.
		auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
		for (int x = 0; x < image.width(); ++x) {
			const Linear pixel = toLinear(row[x]);
			const double luminance = pixel.luminance();
			// How far the pixel is past the knee on the side that hurts the labels; zero or less
			// means it stays untouched.
			const double beyond = theme.light ? knee - luminance : luminance - knee;
			if (beyond <= 0) {
				continue;
			}
			const double room = std::abs(limit - knee);
			// Starts with slope 1 at the knee, so no edge appears, and nears the limit without
			// crossing it. Under white labels a luminance of 0.175 is 0.1 past the knee with room
			// 0.05, and becomes 0.075 + 0.05 * 0.865, about 0.118.
			const double eased = knee + (theme.light ? -1 : 1) * room * (1 - std::exp(-beyond / room));
			const double wanted = luminance + (eased - luminance) * weight;
			// The share of band colour that gives the wanted luminance. The divisor cannot be
			// zero: the band colour lies on the other side of the knee from any pixel that gets
			// here. In the example, with full weight and a band at 0.0625, it is about 0.5.
			const double t = (luminance - wanted) / (luminance - bandLuminance);
			row[x] = toSrgb(mixLinear(pixel, band, std::clamp(t, 0.0, 1.0)));
		}
	}
}

} // namespace

QImage paintSkin(const SkinTheme& theme)
{
	const QSizeF size(kSkinWidth, theme.height);
	QImage image(kSkinWidth, theme.height, QImage::Format_RGB32);
	QPainter p(&image);
	p.setRenderHint(QPainter::Antialiasing);
	// The theme's number picks the sequence, so themes that share a motif still differ.
	Random rnd(static_cast<std::uint32_t>(theme.number) + 1);

	paintBase(p, theme, size);
	// A motif without a case here would leave just the base gradient.
	switch (theme.motif) {
	case SkinMotif::Waves: paintWaves(p, theme, size, rnd); break;
	case SkinMotif::Bokeh: paintBokeh(p, theme, size, rnd); break;
	case SkinMotif::Hills: paintHills(p, theme, size, rnd); break;
	case SkinMotif::Rays: paintRays(p, theme, size, rnd); break;
	case SkinMotif::LowPoly: paintLowPoly(p, theme, size, rnd); break;
	case SkinMotif::Aurora: paintAurora(p, theme, size, rnd); break;
	case SkinMotif::Stripes: paintStripes(p, theme, size, rnd); break;
	case SkinMotif::Ripples: paintRipples(p, theme, size, rnd); break;
	case SkinMotif::Hexagons: paintHexagons(p, theme, size, rnd); break;
	}
	paintHeadAndFoot(p, theme, size);
	// Closes the painter before the pixels are written directly.
	p.end();
	calmLabelBands(image, theme);
	return image;
}
