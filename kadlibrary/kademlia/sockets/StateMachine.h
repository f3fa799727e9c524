#ifndef KAD_SOCKETS_STATEMACHINE_H
#define KAD_SOCKETS_STATEMACHINE_H

// CStateMachine: a small clocked state machine. Events are pushed into a
// queue; each Clock takes the oldest one, lets ComputeNextState pick the next
// state from it, and runs that state's work (RunState) with a flag telling
// whether the state was just entered. States 0 to the number of states minus
// one have work; the machine starts in state 0.
//
// Both mutexes are recursive, so a state's work may push events or clock
// again from inside a clock.

#include <wx/string.h>
#include <wx/thread.h>

#include <deque>

class CStateMachine {
public:
	// Taken by Clock when no event is queued; it is none of the socket kinds.
	static const int NO_EVENT = -1;

	CStateMachine(const wxString& name, unsigned numberOfStates);
	virtual ~CStateMachine();
	CStateMachine(const CStateMachine&) = delete;
	CStateMachine& operator=(const CStateMachine&) = delete;

	void Clock();
	void PushEvent(int event);

	const wxString& GetName() const { return m_name; }
	int GetState() const { return m_state; }
	// Clocks run in the current state, the entering one included.
	unsigned GetClocksInCurrentState() const { return m_clocksInCurrentState; }
	unsigned GetClockCounter() const { return m_clockCounter; }

protected:
	virtual int ComputeNextState(int event) = 0;
	virtual void RunState(int state, bool entry) = 0;

private:
	int PopEvent();

	wxString m_name;
	int m_state = 0;
	const unsigned m_numberOfStates;
	std::deque<int> m_events;
	wxMutex m_queueMutex;
	wxMutex m_stateMutex;
	unsigned m_clockCounter = 0;
	unsigned m_clocksInCurrentState = 0;
};

#endif
