#ifndef KAD_COMMON_KADEVENTQUEUE_H
#define KAD_COMMON_KADEVENTQUEUE_H

// CKadEventQueue: the Kad library's process-wide pending-event queue.
//
// Timer threads, the socket notifier and background tasks never call into the
// engine: they post events here. The owning thread (the GUI thread of the
// client, the headless loop of tests and tools) drains the queue: each drain
// takes every event queued so far, oldest first, and hands it to its target's
// event table (wxEvtHandler::ProcessEvent).
//
// Waking the owning thread is the embedding program's business: it installs
// a plain function as the wake hook, which is called on the posting thread
// whenever an event lands in an empty queue.
//
// An event names its target handler and, optionally, a subject (the object
// the event is about, such as the socket in a socket event's client data).
// Forget drops every queued event whose target or subject is the given
// object; destructors call it so that no event reaches a destroyed object.

#include <wx/event.h>

#include <cstddef>

class CKadEventQueue {
public:
	typedef void (*WakeHook)();

	CKadEventQueue() = delete;

	// Installs the wake hook (null removes it). Returns the previous one.
	static WakeHook SetWakeHook(WakeHook hook);

	// Any thread. Queues a copy of the event (wxEvent::Clone) for the target.
	// A null target is refused with a consistency check.
	static void Post(wxEvtHandler* target, const wxEvent& event, const void* subject = nullptr);

	// Owning thread. Delivers the events queued before the call, in order;
	// events posted meanwhile wait for the next drain. Returns the number
	// delivered. An exception from a handler leaves the undelivered rest
	// first in line for the next drain. A drain from inside a handler does
	// nothing.
	static size_t Drain();

	// Drops every queued event whose target or subject is the object.
	static void Forget(const void* object);

	static bool IsEmpty();
};

#endif
