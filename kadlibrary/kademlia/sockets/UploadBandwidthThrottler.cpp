/*
 * Serves queued sockets from one thread at the pace CThrottleBudget allows. QueueControlSocket
 * adds to a pending queue under the queue lock, and each sending cycle moves those entries to the
 * control queue, which belongs to the send lock. Sockets can thus queue themselves while the
 * thread is sending.
 */
#include "sockets/UploadBandwidthThrottler.h"

#include "sockets/KadNodeSettings.h"
#include "sockets/ThrottleBudget.h"
#include "sockets/ThrottledControlSocket.h"
#include "utils/TickCount.h"

#include <algorithm>

namespace {

uint32 Now()
{
	return uint32(GetTickCountMs());
}

} // namespace

UploadBandwidthThrottler::UploadBandwidthThrottler(const CKadNodeSettings& settings)
	: wxThread(wxTHREAD_JOINABLE)
	, m_settings(settings)
	, m_wake(m_queueLocker)
{
	if (Create() != wxTHREAD_NO_ERROR || Run() != wxTHREAD_NO_ERROR) {
		m_running = false;
	}
}

UploadBandwidthThrottler::~UploadBandwidthThrottler()
{
	if (m_running) {
		{
			wxMutexLocker lock(m_sendLocker);
			m_running = false;
		}
		{
			// Pause and RestUntilQueued test m_running under this lock, so the broadcast cannot
			// fall between their test and their wait and get lost.
			wxMutexLocker lock(m_queueLocker);
			m_wake.Broadcast();
		}
		Wait();
	}
}

void UploadBandwidthThrottler::QueueControlSocket(ThrottledControlSocket* socket)
{
	wxMutexLocker lock(m_queueLocker);
	if (m_running) {
		m_pendingQueue.push_back(socket);
		m_wake.Signal();
	}
}

void UploadBandwidthThrottler::RemoveSocket(ThrottledControlSocket* socket)
{
	if (!m_running) {
		return;
	}
	m_controlQueue.erase(std::remove(m_controlQueue.begin(), m_controlQueue.end(), socket), m_controlQueue.end());
	wxMutexLocker lock(m_queueLocker);
	m_pendingQueue.erase(std::remove(m_pendingQueue.begin(), m_pendingQueue.end(), socket), m_pendingQueue.end());
}

void UploadBandwidthThrottler::Pause(uint32 since, uint32 ms, bool untilQueued)
{
	wxMutexLocker lock(m_queueLocker);
	for (;;) {
		// Unsigned subtraction keeps the elapsed time right when the tick count wraps. The loop
		// also absorbs early wake-ups.
		const uint32 elapsed = Now() - since;
		if (!m_running || elapsed >= ms || (untilQueued && !m_pendingQueue.empty())) {
			return;
		}
		m_wake.WaitTimeout(ms - elapsed);
	}
}

uint32 UploadBandwidthThrottler::RestUntilQueued(uint32 since, uint32 period)
{
	{
		wxMutexLocker lock(m_queueLocker);
		while (m_running && m_pendingQueue.empty()) {
			m_wake.Wait();
		}
	}
	const uint32 elapsed = Now() - since;
	// Moves the start on by whole periods, as if the idle cycles had run: with a period of 1000, a
	// start of 5000 and 3400 ms elapsed, it returns 8000.
	return since + elapsed / period * period;
}

void UploadBandwidthThrottler::MovePendingToControlQueue()
{
	wxMutexLocker lock(m_queueLocker);
	m_controlQueue.insert(m_controlQueue.end(), m_pendingQueue.begin(), m_pendingQueue.end());
	m_pendingQueue.clear();
}

wxThread::ExitCode UploadBandwidthThrottler::Entry()
{
	CThrottleBudget budget;
	uint32 last = Now();

	while (m_running && !TestDestroy()) {
		// Rest is reached only after a cycle that sent nothing and so emptied the control queue;
		// watching the pending queue is therefore enough.
		if (budget.IsAtRest()) {
			last = RestUntilQueued(last, CThrottleBudget::kLongestPause);
		}
		// Read after a rest, so a socket is served at the rate of now.
		const uint32 rate = CThrottleBudget::RateFor(m_settings.GetMaxUpload());
		const uint32 minFragment = CThrottleBudget::MinFragmentFor(rate);
		const uint32 sleepTime = budget.SleepTime(rate);
		Pause(last, budget.DebtTime(rate), false);
		// Both pauses count from last, so they overlap: a debt of 300 ms and a sleep time of 300
		// ms take 300 ms together.
		Pause(last, sleepTime, true);
		if (!m_running || TestDestroy()) {
			break;
		}

		const uint32 now = Now();
		const uint32 cycle = now - last;
		last = now;
		budget.Earn(rate, sleepTime, cycle);
		if (!budget.CanSend()) {
			continue;
		}

		wxMutexLocker sendLock(m_sendLocker);
		MovePendingToControlQueue();
		uint32 spent = 0;
		while (sint64(spent) < budget.Budget() && !m_controlQueue.empty()) {
			ThrottledControlSocket* socket = m_controlQueue.front();
			// Removed before the call, so a socket that queues itself again from SendQueued waits
			// for the next cycle. Sockets left when the budget runs out keep their place.
			m_controlQueue.pop_front();
			const SentBytes sent = socket->SendQueued(uint32(budget.Budget() - sint64(spent)), minFragment);
			spent += sent.standardBytes + sent.controlBytes;
		}
		budget.Spend(spent);
	}

	{
		wxMutexLocker lock(m_queueLocker);
		m_pendingQueue.clear();
	}
	// Taken only after the queue lock is released, because RemoveSocket takes the two in the
	// opposite order and could deadlock.
	wxMutexLocker sendLock(m_sendLocker);
	m_controlQueue.clear();
	return nullptr;
}
