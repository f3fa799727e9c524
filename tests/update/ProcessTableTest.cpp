// Telling whether the main program still runs, and waiting for its end.

#include "update/MainProgramExit.h"
#include "update/ProcessTable.h"

#include "FakeProc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using update::ExitWait;
using update::ProcessTable;
using update::WaitForMainProgramExit;
using updatetest::FakeProc;

TEST(UpdateProcessTable, CountsOnlyThisUsersLiveProcessesOfThatName)
{
	FakeProc proc;
	proc.Add(10, "Quillmoor", 1000);
	proc.Add(11, "Quillmoor", 1000);
	proc.Add(12, "Quillmoor", 1001);      // another user's
	proc.Add(13, "Quillmoor", 1000, 'Z'); // ended, not yet reaped
	proc.Add(14, "quillmoor", 1000);      // names match exactly
	proc.Add(15, "update", 1000);
	const ProcessTable table = proc.Table();
	EXPECT_EQ(table.CountNamed("Quillmoor", 1000), 2);
	EXPECT_EQ(table.CountNamed("Quillmoor", 1001), 1);
	EXPECT_EQ(table.CountNamed("Quillmoor", 1002), 0);
	EXPECT_TRUE(table.IsRunning(10, "Quillmoor", 1000));
	EXPECT_FALSE(table.IsRunning(12, "Quillmoor", 1000));
	EXPECT_FALSE(table.IsRunning(13, "Quillmoor", 1000));
	EXPECT_FALSE(table.IsRunning(15, "Quillmoor", 1000)); // the id went to another program
	EXPECT_FALSE(table.IsRunning(99, "Quillmoor", 1000));
	EXPECT_FALSE(table.IsRunning(0, "Quillmoor", 1000));
	// The kernel keeps 15 bytes of a name.
	proc.Add(20, "AVeryLongProgramName", 1000);
	EXPECT_EQ(table.CountNamed("AVeryLongProgramName", 1000), 1);
	EXPECT_EQ(ProcessTable("/nonexistent").CountNamed("Quillmoor", 1000), 0);
}

TEST(UpdateProcessTable, SeesRealProcessesAndTheirEnd)
{
	const ProcessTable table;
	const pid_t child = fork();
	if (child == 0) {
		pause();
		_exit(0);
	}
	std::string name;
	std::getline(std::ifstream("/proc/self/comm"), name);
	EXPECT_TRUE(table.IsRunning(child, name, getuid()));
	EXPECT_GE(table.CountNamed(name, getuid()), 2); // this one and the child
	EXPECT_FALSE(table.IsRunning(child, name, getuid() + 1));
	kill(child, SIGKILL);
	// A zombie until it is reaped, and already ended for the table.
	for (int i = 0; i < 500 && table.IsRunning(child, name, getuid()); ++i) {
		usleep(10000);
	}
	EXPECT_FALSE(table.IsRunning(child, name, getuid()));
	waitpid(child, nullptr, 0);
}

TEST(UpdateMainProgramExit, WatchesThePidThenTheName)
{
	using std::chrono::milliseconds;
	struct Case {
		const char* name;
		pid_t pid;
		int pidPolls;    // rounds the given process still runs
		int othersRounds; // name checks that still find another copy
		std::vector<milliseconds> sleeps;
		int boxes;
	};
	const milliseconds poll = update::kPidPollInterval;
	const milliseconds check = update::kNameCheckInterval;
	const Case cases[] = {
		{"already gone", 10, 0, 0, {}, 0},
		{"ends after two polls", 10, 2, 0, {poll, poll}, 0},
		{"another copy runs", 10, 1, 2, {poll, check, check}, 2},
		{"no pid: one pause first", 0, 0, 0, {check}, 0},
		{"no pid, a copy runs", 0, 0, 1, {check, check}, 1},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		FakeProc proc;
		const uid_t uid = 1000;
		if (c.pidPolls > 0) {
			proc.Add(10, "Quillmoor", uid);
		}
		if (c.othersRounds > 0) {
			proc.Add(30, "Quillmoor", uid);
		}
		proc.Add(40, "Quillmoor", uid + 1); // another user's copy never holds the update
		std::vector<milliseconds> sleeps;
		int boxes = 0;
		int pidPolls = c.pidPolls;
		int othersRounds = c.othersRounds;
		ExitWait wait;
		wait.sleep = [&](milliseconds time) {
			sleeps.push_back(time);
			if (time == poll && --pidPolls == 0) {
				proc.Remove(10);
			}
		};
		wait.askToClose = [&] {
			++boxes;
			if (--othersRounds == 0) {
				proc.Remove(30);
			}
		};
		WaitForMainProgramExit(proc.Table(), c.pid, "Quillmoor", uid, wait);
		EXPECT_EQ(sleeps, c.sleeps);
		EXPECT_EQ(boxes, c.boxes);
	}
}

TEST(UpdateMainProgramExit, APidThatNeverEndsIsWatchedForALimitedTime)
{
	FakeProc proc;
	proc.Add(10, "Quillmoor", 1000);
	std::chrono::milliseconds slept{0};
	int boxes = 0;
	ExitWait wait;
	wait.sleep = [&](std::chrono::milliseconds time) { slept += time; };
	wait.askToClose = [&] {
		// The user closes it by hand.
		++boxes;
		proc.Remove(10);
	};
	WaitForMainProgramExit(proc.Table(), 10, "Quillmoor", 1000, wait);
	EXPECT_EQ(boxes, 1);
	EXPECT_EQ(slept, update::kPidWatchLimit + update::kNameCheckInterval);
}
