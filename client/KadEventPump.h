#ifndef CLIENT_KADEVENTPUMP_H
#define CLIENT_KADEVENTPUMP_H

// KadEventPump: delivers the Kad library's pending events on the GUI thread.
// While it exists it is the Kad event queue's wake hook: a post from any
// thread into the empty queue posts a Qt event to the pump, and the pump
// drains the whole queue when Qt delivers it. It drains once when built, for
// events queued before anyone could be woken. Build it on the GUI thread
// before the Kad engine starts and destroy it after the engine closed; only
// one may exist at a time.

#include <QObject>

#include <cstddef>

class QEvent;

class KadEventPump : public QObject {
	Q_OBJECT

public:
	explicit KadEventPump(QObject* parent = nullptr);
	~KadEventPump() override;
	KadEventPump(const KadEventPump&) = delete;
	KadEventPump& operator=(const KadEventPump&) = delete;

	// Kad events delivered by this pump so far.
	size_t delivered() const { return m_delivered; }

protected:
	bool event(QEvent* event) override;

private:
	void drain();

	bool m_draining = false;
	size_t m_delivered = 0;
};

#endif
