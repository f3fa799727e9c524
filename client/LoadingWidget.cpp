/*
 * Animates a label from a timer: each tick runs updatePixmap(), which loads the current picture
 * and advances the counter that start() resets.
 */
#include "LoadingWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QTimer>

namespace {

QPixmap framePixmap(int frame)
{
	return QPixmap(QStringLiteral(":/Image/loading_%1.png").arg(frame));
}

} // namespace

LoadingWidget::LoadingWidget(QWidget* parent)
	: QWidget(parent)
{
	timer = new QTimer(this);
	timer->setInterval(FrameIntervalMs);
	connect(timer, &QTimer::timeout, this, &LoadingWidget::updatePixmap);

	label = new QLabel(this);
	const QPixmap first = framePixmap(1);
	// Fixed to picture 1's size, so the layout holds still when stop() empties the label.
	label->setFixedSize(first.size());
	label->setScaledContents(true);
	label->setPixmap(first);

	auto* layout = new QHBoxLayout(this);
	layout->setSpacing(0);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->addStretch();
	layout->addWidget(label);
	layout->addStretch();
}

void LoadingWidget::start()
{
	frameIndex = 1;
	// Draws nothing yet: after stop() the label stays empty until the first tick.
	timer->start();
}

void LoadingWidget::stop()
{
	timer->stop();
	label->clear();
}

bool LoadingWidget::isRunning() const
{
	return timer->isActive();
}

void LoadingWidget::updatePixmap()
{
	label->setPixmap(framePixmap(frameIndex));
	++frameIndex;
	// After picture 8 the counter is 9 and wraps to 1.
	if (frameIndex > FrameCount) {
		frameIndex = 1;
	}
}
