#ifndef CLIENT_LOADINGWIDGET_H
#define CLIENT_LOADINGWIDGET_H

// LoadingWidget: the spinner laid over a result list until its first result
// arrives. Each tick (every 100 ms while started) shows the next of the eight
// pictures ":/Image/loading_1.png" .. ":/Image/loading_8.png", wrapping round.
// It shows picture 1 from construction; stop() leaves it empty.

#include <QWidget>

class QLabel;
class QTimer;

class LoadingWidget : public QWidget {
	Q_OBJECT
public:
	static constexpr int FrameCount = 8;
	static constexpr int FrameIntervalMs = 100;

	explicit LoadingWidget(QWidget* parent = nullptr);

	// Restarts the sequence at picture 1 and starts the timer.
	void start();
	// Stops the timer and clears the picture.
	void stop();

	bool isRunning() const;
	// Number of the picture the next tick shows, 1 to 8.
	int nextFrame() const { return frameIndex; }

public slots:
	void updatePixmap();

private:
	int frameIndex = 1;
	QLabel* label = nullptr;
	QTimer* timer = nullptr;
};

#endif
