#ifndef CLIENT_ROWBUTTONS_H
#define CLIENT_ROWBUTTONS_H

// OperateWidget: the play and download buttons in the last column of a
// result row. It does not act itself: each button emits the row's own link
// (as a one-element list) for the result tree to play or download, so a
// button acts on its row whatever rows are selected. The result list draws
// one of them for all its rows (RowButtonDelegate.h).

#include "KadResult.h"

#include <QStringList>
#include <QWidget>

class QPushButton;

class OperateWidget : public QWidget {
	Q_OBJECT
public:
	explicit OperateWidget(QWidget* parent = nullptr);

	// Keeps a copy of the row's result; the play button shows exactly when
	// showPlay is true (the tree passes true for video rows only).
	void setResult(const KadResult& result, bool showPlay);

	const KadResult& storedResult() const { return result; }
	QPushButton* playButton() const { return playPushButton; }
	QPushButton* downloadButton() const { return downloadPushButton; }

signals:
	void playLink(QStringList links);
	void downloadLink(QStringList links);

private slots:
	void on_playPushButton_clicked();
	void on_downloadPushButton_clicked();

private:
	KadResult result;
	QPushButton* playPushButton = nullptr;
	QPushButton* downloadPushButton = nullptr;
};

#endif
