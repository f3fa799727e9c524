/*
 * Keeps one decoded picture together with the SkinName it was read for, and stretches it over a
 * window's body once the frame is painted.
 */
#include "SkinnedPaint.h"

#include "BaseWindow.h"
#include "PictureFile.h"
#include "Settings.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace {

struct LoadedSkin {
	// Set even when reading gave no picture, so a missing file is not tried again at every
	// repaint.
	bool loaded = false;
	QString name;
	QPixmap picture;
};

LoadedSkin& loadedSkin()
{
	static LoadedSkin skin;
	return skin;
}

// Pixmaps belong to the GUI: the kept one goes with the application.
void forgetSkin()
{
	loadedSkin() = LoadedSkin();
}

} // namespace

QPixmap skinPicture()
{
	LoadedSkin& skin = loadedSkin();
	if (!skin.loaded || skin.name != SkinName) {
		// Only the first load registers the clean-up; later skin changes reuse it.
		if (!skin.loaded) {
			qAddPostRoutine(forgetSkin);
		}
		skin.loaded = true;
		skin.name = SkinName;
		skin.picture = QPixmap::fromImage(readPictureFile(SkinName));
	}
	return skin.picture;
}

void paintSkinned(BaseWindow& window, QPaintEvent* event)
{
	window.paintFrame(event);

	const QPixmap picture = skinPicture();
	if (picture.isNull()) {
		return;
	}
	QPainter painter(&window);
	painter.setPen(Qt::NoPen);
	painter.setBrush(Qt::white);
	painter.drawPixmap(window.bodyRect(), picture);
}
