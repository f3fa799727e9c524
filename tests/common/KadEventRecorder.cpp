/*
 * Carries posted ids through CKadEventQueue to a private wx handler, which writes each delivery
 * into its owner's log.
 */
#include "KadEventRecorder.h"

#include "common/KadEventQueue.h"
#include "common/TimerEvent.h"

#include <wx/event.h>

class KadEventRecorder::Handler : public wxEvtHandler {
public:
	explicit Handler(KadEventRecorder& owner) : m_owner(owner)
	{
		Bind(KAD_EVT_TIMER, &Handler::OnTimer, this);
	}
	~Handler() override { CKadEventQueue::Forget(this); }

private:
	void OnTimer(CTimerEvent& event)
	{
		// Logged before the callback, so onEvent already finds its own delivery.
		m_owner.log.push_back(Delivery{event.GetId(), std::this_thread::get_id()});
		if (m_owner.onEvent) {
			m_owner.onEvent(event.GetId());
		}
	}

	KadEventRecorder& m_owner;
};

KadEventRecorder::KadEventRecorder() : m_handler(new Handler(*this)) {}

// Defined here because unique_ptr needs the complete Handler to delete it.
KadEventRecorder::~KadEventRecorder() = default;

void KadEventRecorder::Post(int id)
{
	CKadEventQueue::Post(m_handler.get(), CTimerEvent(id));
}
