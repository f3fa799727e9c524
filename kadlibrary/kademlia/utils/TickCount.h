#ifndef KAD_UTILS_TICKCOUNT_H
#define KAD_UTILS_TICKCOUNT_H

// The Kad code's two clocks, both on the boot-time base so that they advance
// through a suspend and ignore wall-clock steps. Callers that keep only the
// low 32 bits of the millisecond clock see it wrap after about 49.7 days.

#include "defines/Types.h"

// Milliseconds: all short timing (packet tracking, throttling, timers).
uint64 GetTickCountMs();

// Seconds: the node's deadlines and its last-contact time.
uint64 GetKadTimeSeconds();

#endif
