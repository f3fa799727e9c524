#ifndef KAD_COMMON_KADEVENTLOOP_H
#define KAD_COMMON_KADEVENTLOOP_H

// CKadEventLoop: a headless owning-thread loop for the Kad library's
// pending-event queue, for tests and command-line tools. While it exists it
// is the queue's wake hook; Run* sleep until events arrive and drain them on
// the calling thread. Only one may exist at a time.

#include <chrono>
#include <functional>

class CKadEventLoop {
public:
	CKadEventLoop();
	~CKadEventLoop();
	CKadEventLoop(const CKadEventLoop&) = delete;
	CKadEventLoop& operator=(const CKadEventLoop&) = delete;

	// Drains as events arrive until done() holds (checked after every drain
	// and at the start), Quit is called, or the timeout passes. Returns done().
	bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

	// Drains as events arrive for the whole duration (or until Quit).
	void RunFor(std::chrono::milliseconds duration);

	// Any thread: makes the running Run* return after its current drain.
	void Quit();
};

#endif
