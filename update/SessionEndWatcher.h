#ifndef UPDATE_SESSIONENDWATCHER_H
#define UPDATE_SESSIONENDWATCHER_H

// SessionEndWatcher: turns SIGTERM, SIGINT and SIGHUP (the session ends, or
// somebody stops the update) into the signal ended() on the GUI thread,
// through a pipe that the signal handler writes to. One object per process.

#include <QObject>

class QSocketNotifier;

class SessionEndWatcher : public QObject {
	Q_OBJECT

public:
	explicit SessionEndWatcher(QObject* parent = nullptr);
	~SessionEndWatcher() override;

signals:
	void ended();

private:
	static void onSignal(int number);
	void drain();

	QSocketNotifier* m_notifier = nullptr; // child
};

#endif
