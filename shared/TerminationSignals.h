#ifndef SHARED_TERMINATIONSIGNALS_H
#define SHARED_TERMINATIONSIGNALS_H

// TerminationSignals: SIGTERM, SIGINT and SIGHUP (how a desktop session, a
// terminal or a service manager ends a program) delivered as the Qt signal
// received() on the thread that built the object, from its event loop. The
// handlers only write the signal's number into a self-pipe; nothing else runs
// inside them. One object per process; destroying it puts the previous
// handlers back.
//
//   TerminationSignals terminationSignals;
//   connect(&terminationSignals, &TerminationSignals::received, ... normal shut-down ...);

#include <QObject>

#include <csignal>
#include <memory>

class QSocketNotifier;

class TerminationSignals : public QObject {
	Q_OBJECT

public:
	explicit TerminationSignals(QObject* parent = nullptr);
	~TerminationSignals() override;
	TerminationSignals(const TerminationSignals&) = delete;
	TerminationSignals& operator=(const TerminationSignals&) = delete;

	// Whether received() has been emitted.
	bool anyReceived() const { return m_anyReceived; }

signals:
	// SIGTERM, SIGINT or SIGHUP arrived.
	void received(int signalNumber);

private:
	void readPipe();

	static constexpr int kCount = 3;
	int m_readFd = -1;
	int m_writeFd = -1;
	std::unique_ptr<QSocketNotifier> m_notifier;
	struct sigaction m_previous[kCount];
	bool m_anyReceived = false;
};

#endif
