/*
 * Turns termination signals into a Qt signal by way of a pipe. The handler only writes a byte; the
 * notifier then wakes the event loop, where drain() empties the pipe and emits. The pipe is global
 * because a signal handler gets no object.
 */
#include "update/SessionEndWatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

} // namespace

SessionEndWatcher::SessionEndWatcher(QObject* parent) : QObject(parent)
{
	// Non-blocking at both ends: the handler cannot hang on a full pipe, and the loop in drain()
	// ends once the pipe is empty.
	if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
		return;
	}
	m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
	connect(m_notifier, &QSocketNotifier::activated, this, &SessionEndWatcher::drain);
	struct sigaction action {};
	action.sa_handler = &SessionEndWatcher::onSignal;
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_RESTART;
	for (int number : kSignals) {
		sigaction(number, &action, nullptr);
	}
}

SessionEndWatcher::~SessionEndWatcher()
{
	if (m_notifier == nullptr) {
		return;
	}
	struct sigaction action {};
	action.sa_handler = SIG_DFL;
	sigemptyset(&action.sa_mask);
	// The default actions come back before the pipe closes, so no handler writes to a closed
	// descriptor.
	for (int number : kSignals) {
		sigaction(number, &action, nullptr);
	}
	close(g_pipe[0]);
	close(g_pipe[1]);
	g_pipe[0] = g_pipe[1] = -1;
}

void SessionEndWatcher::onSignal(int)
{
	// Only async-signal-safe calls here; a full pipe already tells.
	const int savedErrno = errno;
	const char byte = 1;
	const ssize_t ignored = write(g_pipe[1], &byte, 1);
	(void)ignored;
	errno = savedErrno;
}

void SessionEndWatcher::drain()
{
	char bytes[64];
	while (read(g_pipe[0], bytes, sizeof bytes) > 0) {
	}
	// Signals that arrived before the read give one ended() together.
	emit ended();
}
