#pragma once

// Draws the client's 64 images (title-bar buttons in their normal, hover and
// pressed forms, check-box and radio-button indicators, arrows, play-list
// handles, menu icons, the status pictures and the spinner frames) and the
// application icon, all as antialiased vector glyphs.

#include <QImage>
#include <QString>

#include <vector>

struct NamedImage {
	QString name;   // file name inside ":/Image/", with ".png"
	QImage image;
};

std::vector<NamedImage> drawImages();

// The application icon at one square size in pixels.
QImage drawApplicationIcon(int size);
