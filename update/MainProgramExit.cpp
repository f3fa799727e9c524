/*
 * Polls the process table with sleeps taken from the caller, first for the one process id when it
 * is given, then for the program's name until none is left.
 */
#include "update/MainProgramExit.h"

namespace update {

void WaitForMainProgramExit(const ProcessTable& processes, pid_t mainPid, const std::string& exeName, uid_t uid,
	const ExitWait& wait)
{
	if (mainPid > 0) {
		// Only the sleeps asked for are added up, so the watch ends after at most 60000 / 200 =
		// 300 of them.
		for (std::chrono::milliseconds waited{0}; processes.IsRunning(mainPid, exeName, uid) && waited < kPidWatchLimit;
			 waited += kPidPollInterval) {
			wait.sleep(kPidPollInterval);
		}
	} else {
		wait.sleep(kNameCheckInterval);
	}
	while (processes.CountNamed(exeName, uid) > 0) {
		wait.askToClose();
		wait.sleep(kNameCheckInterval);
	}
}

} // namespace update
