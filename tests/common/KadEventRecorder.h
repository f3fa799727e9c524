#ifndef TESTS_COMMON_KADEVENTRECORDER_H
#define TESTS_COMMON_KADEVENTRECORDER_H

// KadEventRecorder: a handler in the Kad library's event queue, for tests of
// the code that drains the queue. Post queues a numbered event from any
// thread; each delivery is recorded with the thread that ran it, then
// onEvent runs. Its queued events die with it. Free of wx, so tests of the
// Qt client include it as it stands.

#include <functional>
#include <memory>
#include <thread>
#include <vector>

class KadEventRecorder {
public:
	struct Delivery {
		int id;
		std::thread::id thread;
	};

	KadEventRecorder();
	~KadEventRecorder();
	KadEventRecorder(const KadEventRecorder&) = delete;
	KadEventRecorder& operator=(const KadEventRecorder&) = delete;

	// Any thread.
	void Post(int id);

	std::vector<Delivery> log;
	std::function<void(int id)> onEvent;

private:
	class Handler;
	std::unique_ptr<Handler> m_handler;
};

#endif
