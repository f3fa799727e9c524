#pragma once

// The colour theme of each of the 15 skins: the gradient of its background
// picture and the motif drawn over it. The colours follow the skin's style
// sheet, so buttons and picture belong together.

#include <QColor>

#include <vector>

enum class SkinMotif { Waves, Bokeh, Hills, Rays, LowPoly, Aurora, Stripes, Ripples, Hexagons };

struct SkinTheme {
	int number;      // the skin's resource name, ":/Skin/<number>"
	int height;      // picture height; every picture is kSkinWidth wide
	QColor top;      // gradient start, upper left
	QColor bottom;   // gradient end, lower right
	QColor accent;   // light of the motif
	SkinMotif motif;
	bool light;      // a light picture under black labels: the motif darkens
};

constexpr int kSkinWidth = 1024;

// The 15 themes, in skin order 0 to 14.
const std::vector<SkinTheme>& skinThemes();
