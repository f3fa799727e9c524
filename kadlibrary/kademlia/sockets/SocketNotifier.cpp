/*
 * Waits in poll on its own thread for a socket and an eventfd, and posts the socket's readiness as
 * queued events for the handler. Callers change the watch flags under m_mutex and then write to
 * the eventfd, so a poll already under way starts over with the new flags. The thread clears a
 * flag before it posts the matching event.
 */
#include "sockets/SocketNotifier.h"

#include "common/KadEventQueue.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

CSocketNotifier::CSocketNotifier(int fd, wxEvtHandler* handler, int id, void* clientData, const void* subject)
	: m_fd(fd)
	, m_handler(handler)
	, m_id(id)
	, m_clientData(clientData)
	, m_subject(subject)
	, m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
	m_thread = std::thread(&CSocketNotifier::Run, this);
}

CSocketNotifier::~CSocketNotifier()
{
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_stop = true;
	}
	Wake();
	// Joined before the close and before Forget, or the thread could still poll the closed
	// descriptor or post an event after the purge.
	m_thread.join();
	if (m_wakeFd >= 0) {
		close(m_wakeFd);
	}
	CKadEventQueue::Forget(m_subject);
}

void CSocketNotifier::WatchInput(bool on)
{
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_watchInput = on;
	}
	Wake();
}

void CSocketNotifier::WatchOutput(bool on)
{
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_watchOutput = on;
	}
	Wake();
}

void CSocketNotifier::Wake()
{
	if (m_wakeFd >= 0) {
		const uint64_t one = 1;
		ssize_t ignored = write(m_wakeFd, &one, sizeof(one));
		(void)ignored;
	}
}

void CSocketNotifier::PostEvent(wxSocketNotify kind)
{
	wxSocketEvent event(m_id);
	event.m_event = kind;
	event.m_clientData = m_clientData;
	CKadEventQueue::Post(m_handler, event, m_subject);
}

void CSocketNotifier::Run()
{
	for (;;) {
		pollfd fds[2] = {};
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			if (m_stop) {
				return;
			}
			const bool watching = !m_lost && (m_watchInput || m_watchOutput);
			// poll skips a negative descriptor, so a hung-up socket that nobody watches, or that
			// was already reported lost, cannot make the loop spin.
			fds[0].fd = watching ? m_fd : -1;
			fds[0].events = short((m_watchInput ? POLLIN : 0) | (m_watchOutput ? POLLOUT : 0));
		}
		fds[1].fd = m_wakeFd;
		fds[1].events = POLLIN;
		// Without a wake descriptor, stop requests are noticed by polling.
		if (poll(fds, 2, m_wakeFd >= 0 ? -1 : 100) < 0) {
			if (errno == EINTR) {
				continue;
			}
			return;
		}
		if (fds[1].revents & POLLIN) {
			// Reading resets the eventfd counter, so several wakes collapse into one pass; left
			// unread, it would make each later poll return at once.
			uint64_t count;
			ssize_t ignored = read(m_wakeFd, &count, sizeof(count));
			(void)ignored;
		}

		const short ready = fds[0].fd >= 0 ? fds[0].revents : 0;
		bool input = false;
		bool output = false;
		bool lost = false;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			if (m_stop) {
				return;
			}
			if (ready & (POLLERR | POLLHUP | POLLNVAL)) {
				lost = !m_lost;
				m_lost = true;
			} else {
				// The watch may have been switched off while poll ran, so the flag is tested
				// again.
				input = (ready & POLLIN) && m_watchInput;
				output = (ready & POLLOUT) && m_watchOutput;
				if (input) {
					m_watchInput = false;
				}
				if (output) {
					m_watchOutput = false;
				}
			}
		}
		if (lost) {
			PostEvent(wxSOCKET_LOST);
		}
		if (input) {
			PostEvent(wxSOCKET_INPUT);
		}
		if (output) {
			PostEvent(wxSOCKET_OUTPUT);
		}
	}
}
