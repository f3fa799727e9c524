/*
 * Defines the event type that timer threads post to their owners.
 */
#include "common/TimerEvent.h"

wxDEFINE_EVENT(KAD_EVT_TIMER, CTimerEvent);
