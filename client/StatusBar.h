#ifndef CLIENT_STATUSBAR_H
#define CLIENT_STATUSBAR_H

// StatusBar: the strip at the bottom of a frameless window (object name
// "statusBar"). Once a second it asks the Kad facade whether the node is
// connected and shows the answer as a text and as the picture the style sheet
// selects by the "Online" property of "serverImageLabel"; the first "yes"
// sets kadConnected for good. Its left label shows a notice line until hot
// search words arrive, then one hot word every five seconds, in order.
// Every window builds one; all but the main window hide it. GUI thread only.

#include <QFrame>
#include <QStringList>

class QLabel;
class QTimer;

// False until the first poll that found the Kad node connected, then true
// for the rest of the run; searches may start once it is set.
extern bool kadConnected;

class StatusBar : public QFrame {
	Q_OBJECT

public:
	explicit StatusBar(QWidget* parent = nullptr);
	~StatusBar() override;

	// The words to cycle through from now on, in place of the earlier
	// ones; the ticker goes on from where it stands.
	void setHotWords(const QStringList& words);

public slots:
	// The connection poll (statusTimer, every 1000 ms).
	void on_getStatus_timeout();
	// The hot-word ticker (wordTimer, every 5000 ms): the next word, or
	// nothing new at the tick after the last one.
	void on_getWord_timeout();

private:
	void setOnline(bool online);

	QStringList hotWords;
	QLabel* copyrightLabel;
	QLabel* serverImageLabel;
	QLabel* serverStatusLabel;
	QTimer* statusTimer;
	QTimer* wordTimer;
	// Position of the next hot word. Kept per bar: the hidden bars of the
	// other windows have no words and would otherwise rewind the main one.
	int wordIndex = 0;
};

#endif
