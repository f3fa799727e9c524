/*
 * Scales the primary screen's logical size to device pixels and adds its depth.
 */
#include "CaptureScreen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThread>

webservice::ScreenInfo captureScreen()
{
	const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
	if (!app || QThread::currentThread() != app->thread()) {
		return {};
	}
	const QScreen* screen = QGuiApplication::primaryScreen();
	if (!screen) {
		return {};
	}
	const qreal ratio = screen->devicePixelRatio();
	// A 1280 x 720 screen at ratio 1.5 gives 1920 x 1080.
	return {qRound(screen->size().width() * ratio), qRound(screen->size().height() * ratio), screen->depth()};
}
