/*
 * Starts the parts that the flag bits ask for and stops those that run, keeping one bit per
 * running part in g_running. A bit is set only after its part started, so a repeated start skips
 * what runs already and tries a failed part again. The stop goes by these bits alone.
 */
#include "CommonLib.h"

#include "MsgThread.h"
#include "SockTool.h"
#include "TimingWheel.h"

#include <atomic>

namespace {

std::atomic<uint32_t> g_running{0};

bool IsRunning(uint32_t part) { return (g_running.load() & part) != 0; }

} // namespace

bool CommonLib_Init(CommonLibConfig* config)
{
	if (!config) return false;
	// Timer expiries travel as messages to message threads.
	if (config->flags & COMMONLIB_TIMER) config->flags |= COMMONLIB_MSGTHREAD;

	if ((config->flags & COMMONLIB_TIMER) && !IsRunning(COMMONLIB_TIMER)) {
		// Defaults need both sizes to be 0; a pair such as 0 and 512 goes to TIMER_Init unchanged.
		if (config->timerCount == 0 && config->wheelSize == 0) {
			config->timerCount = TIMER_DEFAULT_SIZE;
			config->wheelSize = TIMER_DEFAULT_SIZE;
		}
		if (!TIMER_Init(config->timerCount, config->wheelSize)) return false;
		g_running |= COMMONLIB_TIMER;
	}
	if ((config->flags & COMMONLIB_MSGTHREAD) && !IsRunning(COMMONLIB_MSGTHREAD)) {
		if (config->msgThreadLimit == 0) config->msgThreadLimit = MSGTHREAD_MAX_THREADS;
		if (!MSGTHREAD_Init(config->msgThreadLimit)) return false;
		g_running |= COMMONLIB_MSGTHREAD;
	}
	if ((config->flags & COMMONLIB_SOCKTOOL) && !IsRunning(COMMONLIB_SOCKTOOL)) {
		if (!SOCKTOOL_Init()) return false;
		g_running |= COMMONLIB_SOCKTOOL;
	}
	return true;
}

bool CommonLib_Uninit()
{
	bool result = false;
	// Timers stop first, since their expiries are sent to message threads.
	if (IsRunning(COMMONLIB_TIMER)) {
		TIMER_Uninit();
		g_running &= ~COMMONLIB_TIMER;
		result = true;
	}
	if (IsRunning(COMMONLIB_MSGTHREAD)) {
		MSGTHREAD_Uninit();
		g_running &= ~COMMONLIB_MSGTHREAD;
		result = true;
	}
	if (IsRunning(COMMONLIB_SOCKTOOL)) {
		result = SOCKTOOL_Clean();
		g_running &= ~COMMONLIB_SOCKTOOL;
	}
	return result;
}
