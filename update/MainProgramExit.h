#ifndef UPDATE_MAINPROGRAMEXIT_H
#define UPDATE_MAINPROGRAMEXIT_H

// WaitForMainProgramExit: returns once the main program has ended, before
// its files are replaced.
//
// 1. With the main program's process id, that process is watched first: its
//    end is seen within kPidPollInterval, for at most kPidWatchLimit. Without
//    one, kNameCheckInterval passes first.
// 2. Then no process of this user with the main program's name may run; while
//    one does, the user is asked to close it (askToClose returns when the
//    message is closed) and the check comes back after kNameCheckInterval.
//    There is no limit on the number of rounds.

#include "update/ProcessTable.h"

#include <chrono>
#include <functional>
#include <string>

namespace update {

constexpr std::chrono::milliseconds kPidPollInterval{200};
constexpr std::chrono::milliseconds kPidWatchLimit{60000};
constexpr std::chrono::milliseconds kNameCheckInterval{3000};

struct ExitWait {
	std::function<void(std::chrono::milliseconds)> sleep;
	std::function<void()> askToClose;
};

void WaitForMainProgramExit(const ProcessTable& processes, pid_t mainPid, const std::string& exeName, uid_t uid,
	const ExitWait& wait);

} // namespace update

#endif
