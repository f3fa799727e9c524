#include "KadEventPump.h"

#include "KadLibrary.h"

#include <QCoreApplication>
#include <QEvent>
#include <QtGlobal>

#include <exception>
#include <mutex>

namespace {

const QEvent::Type DrainEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The hook is a plain function, called on any thread; the pump it wakes is
// looked up under the lock so that it cannot go away mid-post.
std::mutex pumpMutex;
KadEventPump* activePump = nullptr;

void wakePump()
{
	std::lock_guard<std::mutex> lock(pumpMutex);
	if (activePump) {
		QCoreApplication::postEvent(activePump, new QEvent(DrainEvent));
	}
}

} // namespace

KadEventPump::KadEventPump(QObject* parent) : QObject(parent)
{
	{
		std::lock_guard<std::mutex> lock(pumpMutex);
		Q_ASSERT(!activePump);
		activePump = this;
	}
	KadLibrary::SetWakeHook(&wakePump);
	// Whatever was queued before the hook existed woke nobody.
	drain();
}

KadEventPump::~KadEventPump()
{
	KadLibrary::SetWakeHook(nullptr);
	std::lock_guard<std::mutex> lock(pumpMutex);
	activePump = nullptr;
}

bool KadEventPump::event(QEvent* event)
{
	if (event->type() != DrainEvent) {
		return QObject::event(event);
	}
	drain();
	return true;
}

void KadEventPump::drain()
{
	// A Kad handler that runs a nested Qt loop brings us back here while its
	// drain is still running; that drain looks at the queue when it ends.
	if (m_draining) {
		return;
	}
	m_draining = true;
	// An exception must not cross Qt's event loop; the rest of the queue
	// stays first in line and is drained at the next wake below.
	try {
		m_delivered += KadLibrary::DrainEvents();
	} catch (const std::exception& error) {
		qWarning("Kad event handler failed: %s", error.what());
	} catch (...) {
		qWarning("Kad event handler failed with an exception that is no std::exception");
	}
	m_draining = false;
	if (KadLibrary::HasPendingEvents()) {
		wakePump();
	}
}
