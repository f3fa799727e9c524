/*
 * Drives a state machine by one event and one state's work per Clock. The event is taken under the
 * queue mutex, the next state and the counters are settled under the state mutex, and RunState
 * follows once Clock has released both.
 */
#include "sockets/StateMachine.h"

CStateMachine::CStateMachine(const wxString& name, unsigned numberOfStates)
	: m_name(name)
	, m_numberOfStates(numberOfStates)
	, m_queueMutex(wxMUTEX_RECURSIVE)
	, m_stateMutex(wxMUTEX_RECURSIVE)
{
}

CStateMachine::~CStateMachine() = default;

void CStateMachine::PushEvent(int event)
{
	wxMutexLocker lock(m_queueMutex);
	m_events.push_back(event);
}

int CStateMachine::PopEvent()
{
	wxMutexLocker lock(m_queueMutex);
	if (m_events.empty()) {
		return NO_EVENT;
	}
	const int event = m_events.front();
	m_events.pop_front();
	return event;
}

void CStateMachine::Clock()
{
	const int event = PopEvent();
	int state;
	bool entry;
	{
		wxMutexLocker lock(m_stateMutex);
		const int previous = m_state;
		const int next = ComputeNextState(event);
		const bool first = m_clockCounter == 0;
		++m_clockCounter;
		m_state = next;
		// The first clock counts as an entry even if the machine stays in state 0, so that state's
		// entry work is not missed.
		entry = next != previous || first;
		if (entry) {
			m_clocksInCurrentState = 0;
		}
		++m_clocksInCurrentState;
		state = m_state;
	}
	if (state >= 0 && unsigned(state) < m_numberOfStates) {
		RunState(state, entry);
	}
}
