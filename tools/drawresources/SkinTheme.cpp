#include "SkinTheme.h"

const std::vector<SkinTheme>& skinThemes()
{
	static const std::vector<SkinTheme> themes = {
		{0, 600, QColor("#36bccd"), QColor("#0e6574"), QColor("#a8f0f8"), SkinMotif::Waves, false},
		{1, 560, QColor("#a8489a"), QColor("#3e0834"), QColor("#f6b8ea"), SkinMotif::Bokeh, false},
		{2, 640, QColor("#ffc24d"), QColor("#d25a05"), QColor("#fff1b8"), SkinMotif::Hills, false},
		{3, 700, QColor("#7a2a86"), QColor("#22062a"), QColor("#f0c8ff"), SkinMotif::Rays, false},
		{4, 520, QColor("#f3fbe9"), QColor("#bfe39a"), QColor("#6eb51b"), SkinMotif::Bokeh, true},
		{5, 580, QColor("#f7a531"), QColor("#b44f00"), QColor("#ffe2a6"), SkinMotif::LowPoly, false},
		{6, 768, QColor("#9fd45a"), QColor("#1f5a12"), QColor("#f4ffd0"), SkinMotif::Hills, false},
		{7, 819, QColor("#123d2a"), QColor("#06150e"), QColor("#9dff6a"), SkinMotif::Aurora, false},
		{8, 490, QColor("#78bf2a"), QColor("#255a0e"), QColor("#e6ffb0"), SkinMotif::Bokeh, false},
		{9, 660, QColor("#3db0c4"), QColor("#0f4a5e"), QColor("#c4f4ff"), SkinMotif::Ripples, false},
		{10, 720, QColor("#86c93a"), QColor("#2f7a16"), QColor("#f0ffd8"), SkinMotif::Stripes, false},
		{11, 540, QColor("#4fae58"), QColor("#1a4f22"), QColor("#d2ffd8"), SkinMotif::Hexagons, false},
		{12, 600, QColor("#45484b"), QColor("#111213"), QColor("#9aa3ab"), SkinMotif::LowPoly, false},
		{13, 620, QColor("#f4fbee"), QColor("#cdeab0"), QColor("#439f21"), SkinMotif::Waves, true},
		{14, 760, QColor("#0d2b3a"), QColor("#0a1f17"), QColor("#7dffb2"), SkinMotif::Aurora, false},
	};
	return themes;
}
