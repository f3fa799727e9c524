#ifndef NAT_RUNTIME_COMMONLIB_H
#define NAT_RUNTIME_COMMONLIB_H

// Start and stop of the runtime library's parts: the timing wheels, the
// message threads and the socket tool, chosen by flag bits. Threads, locks
// and logging need no start. Called once each from the NAT client's start and
// stop, from one thread.

#include <cstdint>

constexpr uint32_t COMMONLIB_TIMER = 0x1;      // also starts the message threads
constexpr uint32_t COMMONLIB_MSGTHREAD = 0x2;
constexpr uint32_t COMMONLIB_SOCKTOOL = 0x4;

struct CommonLibConfig {
	uint32_t flags;
	uint32_t timerCount;     // 0: default
	uint32_t wheelSize;      // 0: default
	uint32_t msgThreadLimit; // 0: default
};

// Starts every part asked for that does not run yet. Writes back into the
// record: the message-thread bit when the timer bit is set, 1,000,000 for
// both timer sizes when both are 0, and 1000 for a thread limit of 0. A
// failing part leaves those started before it running. True when every part
// asked for runs.
bool CommonLib_Init(CommonLibConfig* config);
// Stops the running parts (timing wheels, message threads, socket tool, in
// that order). The result of the last part stopped; false when none ran.
bool CommonLib_Uninit();

#endif
