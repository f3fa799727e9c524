#ifndef TESTS_CLIENT_SCREENCONTRAST_H
#define TESTS_CLIENT_SCREENCONTRAST_H

// How well a text reads where the X server shows it: the root window's
// pixels under the text are grabbed, the most common colour there is taken
// as the background, and the pixels that stand out from it by the WCAG
// contrast ratio are counted as the text. Under xvfb-run only.

#include <QColor>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace screencontrast {

// The ratio a text must reach over its background.
constexpr double kReadable = 4.5;

inline double relativeLuminance(const QColor& colour)
{
	const auto linear = [](int channel) {
		const double c = channel / 255.0;
		return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
	};
	return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) + 0.0722 * linear(colour.blue());
}

inline double contrastRatio(const QColor& a, const QColor& b)
{
	const double la = relativeLuminance(a);
	const double lb = relativeLuminance(b);
	return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct TextOnScreen {
	QColor background;
	// The pixel that stands out most, and how far.
	QColor strongest;
	double ratio = 1.0;
	// Pixels at least kReadable from the background: the text's stems.
	int readablePixels = 0;
};

inline TextOnScreen measure(const QImage& image)
{
	TextOnScreen result;
	QHash<QRgb, int> counts;
	for (int y = 0; y < image.height(); ++y) {
		for (int x = 0; x < image.width(); ++x) {
			++counts[image.pixel(x, y) | 0xff000000u];
		}
	}
	int most = 0;
	for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
		if (it.value() > most) {
			most = it.value();
			result.background = QColor::fromRgb(it.key());
		}
	}
	for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
		const double ratio = contrastRatio(QColor::fromRgb(it.key()), result.background);
		if (ratio > result.ratio) {
			result.ratio = ratio;
			result.strongest = QColor::fromRgb(it.key());
		}
		if (ratio >= kReadable) {
			result.readablePixels += it.value();
		}
	}
	return result;
}

// The X server's pixels where the label draws its text (the text's box,
// placed by the label's alignment, two pixels more on each side).
inline QImage labelTextOnScreen(const QLabel& label)
{
	const QRect box = QStyle::alignedRect(label.layoutDirection(), label.alignment(),
		label.fontMetrics().size(Qt::TextSingleLine, label.text()), label.contentsRect())
						  .adjusted(-2, -2, 2, 2)
						  .intersected(label.rect());
	const QPoint origin = label.mapToGlobal(box.topLeft());
	return QGuiApplication::primaryScreen()
		->grabWindow(0, origin.x(), origin.y(), box.width(), box.height())
		.toImage()
		.convertToFormat(QImage::Format_RGB32);
}

// A failure's message: what was measured.
inline std::string describe(const TextOnScreen& text)
{
	return "background " + text.background.name().toStdString() + ", strongest " + text.strongest.name().toStdString()
		+ " at " + std::to_string(text.ratio) + ":1, " + std::to_string(text.readablePixels) + " readable pixels";
}

} // namespace screencontrast

#endif
