/*
 * Turns termination signals into a Qt signal by way of a pipe. The handler writes the signal
 * number as one byte, the notifier wakes the event loop, and the reading side emits once per byte.
 * Set-up goes from pipe to notifier to handlers and tear-down starts with the handlers, so an
 * installed handler has an open pipe to write to.
 */
#include "shared/TerminationSignals.h"

#include <QSocketNotifier>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's writing end, for the handler; -1 while no object exists.
std::atomic<int> pipeWriteEnd{-1};

void onSignal(int signalNumber)
{
	// write may change errno, which the interrupted code may be about to read.
	const int savedErrno = errno;
	const unsigned char number = static_cast<unsigned char>(signalNumber);
	// Non-blocking: a full pipe already holds a wake-up for the loop.
	const ssize_t written = write(pipeWriteEnd.load(), &number, 1);
	(void)written;
	errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
	: QObject(parent)
{
	static_assert(sizeof kSignals / sizeof kSignals[0] == kCount, "one saved action per signal");
	Q_ASSERT(pipeWriteEnd.load() == -1);
	int ends[2];
	if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
		// The signals keep their default action: they end the program at once.
		qWarning("No self-pipe for the termination signals: %s", std::strerror(errno));
		return;
	}
	m_readFd = ends[0];
	m_writeFd = ends[1];
	pipeWriteEnd.store(m_writeFd);
	m_notifier = std::make_unique<QSocketNotifier>(m_readFd, QSocketNotifier::Read);
	connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::readPipe);

	struct sigaction action {};
	action.sa_handler = onSignal;
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_RESTART;
	for (int i = 0; i < kCount; ++i) {
		sigaction(kSignals[i], &action, &m_previous[i]);
	}
}

TerminationSignals::~TerminationSignals()
{
	if (m_readFd < 0) {
		return;
	}
	for (int i = 0; i < kCount; ++i) {
		sigaction(kSignals[i], &m_previous[i], nullptr);
	}
	pipeWriteEnd.store(-1);
	// The notifier still watches the reading end, so it goes before that descriptor is closed.
	m_notifier.reset();
	close(m_writeFd);
	close(m_readFd);
}

void TerminationSignals::readPipe()
{
	unsigned char numbers[16];
	ssize_t count;
	// The pipe does not block, so read returns -1 once it is empty and the event loop is not held
	// up.
	while ((count = read(m_readFd, numbers, sizeof numbers)) > 0) {
		for (ssize_t i = 0; i < count; ++i) {
			m_anyReceived = true;
			emit received(numbers[i]);
		}
	}
}
