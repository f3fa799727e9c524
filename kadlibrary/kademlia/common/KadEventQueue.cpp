/*
 * Events pass through two lists under one mutex: Post appends to the first, and Drain moves that
 * whole list to the second and delivers from there one at a time. The mutex is released around
 * each delivery and around the wake hook, so both may call back into the queue. Forget searches
 * both lists, which lets a handler cancel events that the current drain has yet to deliver.
 */
#include "common/KadEventQueue.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

namespace {

struct PendingEvent {
	wxEvtHandler* target;
	const void* subject;
	std::unique_ptr<wxEvent> event;
};

struct QueueState {
	std::mutex mutex;
	// Posted since the last drain began.
	std::deque<PendingEvent> queued;
	// Taken by the drain in progress; kept here so that Forget reaches it.
	std::deque<PendingEvent> draining;
	bool inDrain = false;
};

QueueState& State()
{
	static QueueState* state = new QueueState; // outlives every static user
	return *state;
}

std::atomic<CKadEventQueue::WakeHook> g_wakeHook{nullptr};

template <typename Queue>
void DropFrom(Queue& queue, const void* object)
{
	for (auto it = queue.begin(); it != queue.end();) {
		if (it->target == object || (it->subject != nullptr && it->subject == object)) {
			it = queue.erase(it);
		} else {
			++it;
		}
	}
}

} // namespace

CKadEventQueue::WakeHook CKadEventQueue::SetWakeHook(WakeHook hook)
{
	return g_wakeHook.exchange(hook);
}

void CKadEventQueue::Post(wxEvtHandler* target, const wxEvent& event, const void* subject)
{
	wxCHECK_RET(target, wxT("need an object to post event to"));
	std::unique_ptr<wxEvent> copy(event.Clone());
	bool wasEmpty;
	{
		QueueState& s = State();
		std::lock_guard<std::mutex> lock(s.mutex);
		wasEmpty = s.queued.empty();
		s.queued.push_back(PendingEvent{target, subject, std::move(copy)});
	}
	// Three posts before a drain give one wake, from the first. Events still in draining do not
	// count, so a post from inside a handler can wake the owner for the next drain.
	if (wasEmpty) {
		if (WakeHook hook = g_wakeHook.load()) {
			hook();
		}
	}
}

size_t CKadEventQueue::Drain()
{
	QueueState& s = State();
	{
		std::lock_guard<std::mutex> lock(s.mutex);
		if (s.inDrain) {
			return 0;
		}
		s.inDrain = true;
		for (PendingEvent& e : s.queued) {
			// Appended behind anything an exception left in draining, so older events keep their
			// place.
			s.draining.push_back(std::move(e));
		}
		s.queued.clear();
	}
	// Clears the flag on every way out, an exception from ProcessEvent included; left set, it
	// would make every later Drain return 0.
	struct DrainFlag {
		QueueState& s;
		~DrainFlag()
		{
			std::lock_guard<std::mutex> lock(s.mutex);
			s.inDrain = false;
		}
	} flag{s};

	size_t delivered = 0;
	for (;;) {
		PendingEvent next;
		{
			std::lock_guard<std::mutex> lock(s.mutex);
			if (s.draining.empty()) {
				break;
			}
			// Taken off the list before delivery, so a Forget inside the handler cannot free the
			// event being processed.
			next = std::move(s.draining.front());
			s.draining.pop_front();
		}
		next.target->ProcessEvent(*next.event);
		++delivered;
	}
	return delivered;
}

void CKadEventQueue::Forget(const void* object)
{
	if (object == nullptr) {
		return;
	}
	QueueState& s = State();
	std::lock_guard<std::mutex> lock(s.mutex);
	DropFrom(s.queued, object);
	DropFrom(s.draining, object);
}

bool CKadEventQueue::IsEmpty()
{
	QueueState& s = State();
	std::lock_guard<std::mutex> lock(s.mutex);
	return s.queued.empty() && s.draining.empty();
}
