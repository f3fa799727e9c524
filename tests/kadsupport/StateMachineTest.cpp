#include "sockets/StateMachine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Moves to the state named by each event (NO_EVENT keeps the state) and
// records every run.
class ScriptedMachine : public CStateMachine {
public:
	explicit ScriptedMachine(unsigned states)
		: CStateMachine(wxT("Scripted"), states)
	{
	}

	struct Run {
		int state;
		bool entry;
		unsigned clocksInState;
		bool operator==(const Run& o) const
		{
			return state == o.state && entry == o.entry && clocksInState == o.clocksInState;
		}
	};
	std::vector<Run> runs;
	std::vector<int> seen;

protected:
	int ComputeNextState(int event) override
	{
		seen.push_back(event);
		return event == NO_EVENT ? GetState() : event;
	}
	void RunState(int state, bool entry) override
	{
		runs.push_back(Run{state, entry, GetClocksInCurrentState()});
	}
};

} // namespace

TEST(StateMachine, ClocksTakeEventsInOrderAndFlagEntries)
{
	ScriptedMachine m(3);
	for (int e : {0, 0, 2, 2, 1}) {
		m.PushEvent(e);
	}
	for (int i = 0; i < 6; ++i) {
		m.Clock();
	}
	EXPECT_EQ(m.seen, (std::vector<int>{0, 0, 2, 2, 1, CStateMachine::NO_EVENT}));
	// The first clock counts as an entry even without a change of state.
	const std::vector<ScriptedMachine::Run> expected = {
		{0, true, 1}, {0, false, 2}, {2, true, 1}, {2, false, 2}, {1, true, 1}, {1, false, 2}};
	EXPECT_EQ(m.runs, expected);
	EXPECT_EQ(m.GetClockCounter(), 6u);
}

TEST(StateMachine, StatesWithoutWorkAreNotRun)
{
	ScriptedMachine m(2);
	m.PushEvent(5);
	m.Clock();
	EXPECT_EQ(m.GetState(), 5);
	EXPECT_TRUE(m.runs.empty());
}
