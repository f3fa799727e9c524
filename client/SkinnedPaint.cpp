#include "SkinnedPaint.h"

#include "BaseWindow.h"
#include "Settings.h"

#include <QPainter>
#include <QPixmap>

QPixmap skinPicture()
{
	// QPixmap tries the known picture suffixes on a path without one.
	return QPixmap(SkinName);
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
