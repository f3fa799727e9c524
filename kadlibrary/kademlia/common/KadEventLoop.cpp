/*
 * Runs the event queue on the calling thread without a GUI. RunUntil drains the queue, asks
 * done(), and sleeps until WakeLoop, Quit or the deadline ends the wait; the flags they share are
 * guarded by g_mutex.
 */
#include "common/KadEventLoop.h"

#include "common/KadEventQueue.h"

#include <wx/debug.h>

#include <condition_variable>
#include <mutex>

namespace {

std::mutex g_mutex;
std::condition_variable g_wake;
bool g_woken = false;
bool g_quit = false;
bool g_exists = false;

void WakeLoop()
{
	std::lock_guard<std::mutex> lock(g_mutex);
	g_woken = true;
	g_wake.notify_all();
}

} // namespace

CKadEventLoop::CKadEventLoop()
{
	std::lock_guard<std::mutex> lock(g_mutex);
	wxASSERT_MSG(!g_exists, wxT("Only one headless event loop may exist."));
	g_exists = true;
	g_quit = false;
	g_woken = true; // drain whatever is already queued
	CKadEventQueue::SetWakeHook(&WakeLoop);
}

CKadEventLoop::~CKadEventLoop()
{
	CKadEventQueue::SetWakeHook(nullptr);
	std::lock_guard<std::mutex> lock(g_mutex);
	g_exists = false;
}

bool CKadEventLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	{
		std::lock_guard<std::mutex> lock(g_mutex);
		// A Quit called before this point is forgotten; it ends only a run in progress.
		g_quit = false;
	}
	for (;;) {
		CKadEventQueue::Drain();
		if (done()) {
			return true;
		}
		std::unique_lock<std::mutex> lock(g_mutex);
		// A wake that came after the drain has left g_woken set, so the wait returns at once and
		// no event is missed.
		const bool woken = g_wake.wait_until(lock, deadline, [] { return g_woken || g_quit; });
		if (!woken || g_quit) {
			// Released first because done() may call Quit, which takes the same mutex. The last
			// check lets a run succeed even at its deadline.
			lock.unlock();
			CKadEventQueue::Drain();
			return done();
		}
		g_woken = false;
	}
}

void CKadEventLoop::RunFor(std::chrono::milliseconds duration)
{
	RunUntil([] { return false; }, duration);
}

void CKadEventLoop::Quit()
{
	std::lock_guard<std::mutex> lock(g_mutex);
	g_quit = true;
	g_wake.notify_all();
}
