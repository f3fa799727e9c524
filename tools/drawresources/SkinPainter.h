#pragma once

// Paints a skin's background picture: the theme's diagonal gradient, a soft
// glow, the theme's motif, and a darker foot under the status bar's labels.
// The same theme always gives the same picture (fixed random seed).

#include <QImage>

struct SkinTheme;

QImage paintSkin(const SkinTheme& theme);
