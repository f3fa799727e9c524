#pragma once

// Paints a skin's background picture: the theme's diagonal gradient, a soft
// glow, the theme's motif, a darker foot, and calm bands where the main
// window's labels sit, over which the skin's label colour reads at 6:1 or
// more.
// The same theme always gives the same picture (fixed random seed).

#include <QImage>

struct SkinTheme;

QImage paintSkin(const SkinTheme& theme);
