#ifndef NAT_RUNTIME_TIMINGWHEEL_H
#define NAT_RUNTIME_TIMINGWHEEL_H

// Timing wheels: a fixed pool of timers on three hashed wheels of 100 ms,
// 1 s and 1 min units, advanced by one timer thread every 100 ms tick (a
// tick comes 100 ms after the last one ended; processing time is never
// caught up). The thread sleeps through ticks that would find no timer in
// the slots they reach and wakes for the first one that does, or earlier
// when a timer is armed for a sooner tick: every expiry comes in the same
// tick as if the thread woke for each one. Every expiry becomes
// a copied message {source = timer id, target = owner, id MSG_ID_TIMER} to the
// owner's message thread, followed by the timer's 16 data bytes when it has
// them. At most 30,001 timers fire per tick; the rest wait for the next one.
//
// A timer fires at the time-out-th advance of its wheel after it was armed,
// so one on the 1 s or 1 min wheel may fire up to one unit early. A timer
// stopped after its expiry was posted can still deliver that message.
//
// The timer lock is taken before the receiving thread's queue lock; handlers
// never run under it. All operations may be called from any thread.

#include "MsgThread.h"

#include <cstdint>

typedef uint32_t TimerId; // 1 to the pool size; 0 = none

enum TimerWheelType {
	TIMER_WHEEL_100MS = 0,
	TIMER_WHEEL_SECOND = 1,
	TIMER_WHEEL_MINUTE = 2,
};

constexpr uint32_t TIMER_DATA_SIZE = 16;
constexpr uint32_t TIMER_DEFAULT_SIZE = 1000000; // pool size and slot count
constexpr uint32_t TIMER_MAX_FIRED_PER_TICK = 30001;

// Starts the library; pool size and slot count of 0 or above 1,000,000 become
// 1,000,000. 1 when started (also when it already ran).
int TIMER_Init(uint32_t poolSize, uint32_t slotCount);
void TIMER_Uninit();

// A new idle timer for `owner` carrying a copy of 16 bytes (or none).
// Destroyed timers are handed out again first, in the order they went, and
// never-used ones only when none is left.
TimerId TIMER_Create(MsgThreadId owner, const void* data);
// Replaces the 16 data bytes of a timer made with data; expiries already
// posted keep the old ones. 1 when replaced.
int TIMER_SetData(TimerId id, const void* data);
// Arms the timer (re-arms a running one from now); 1 when armed.
int TIMER_Start(TimerId id, uint32_t timeout, int wheel, uint8_t periodic);
// 1 when the timer was running; it stays idle with its owner and data.
int TIMER_Stop(TimerId id);
// Gives the timer back to the pool, at the end of the destroyed ones.
void TIMER_Destroy(TimerId id);

// Waits for the timer thread's next tick: true when a tick is due, false to
// let the thread look at its stop flag and wait again. With one installed
// the thread runs every tick it is given, empty or not. Tests install their
// own to drive ticks; null restores the clock. Takes effect at once.
typedef bool (*TimerTickWait)();
void TIMER_SetTickWait(TimerTickWait wait);

#endif
