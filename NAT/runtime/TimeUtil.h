#ifndef NAT_RUNTIME_TIMEUTIL_H
#define NAT_RUNTIME_TIMEUTIL_H

// The runtime library's microsecond wall clock and its split into local date
// and time. The clock is anchored to the system time at its first reading and
// then runs on the monotonic counter, so later steps of the system clock do
// not move it. Nothing here logs.

#include <cstdint>

struct TimeOfDay {
	int64_t seconds;       // since 1970-01-01 00:00:00 UTC
	uint32_t microseconds; // 0 to 999999
};

struct DateTimeParts {
	uint16_t year;        // full year
	uint8_t month;        // 1 to 12
	uint8_t day;          // 1 to 31
	uint8_t hour;         // 0 to 23
	uint8_t minute;       // 0 to 59
	uint8_t second;       // 0 to 59 (60 on a leap second)
	uint16_t millisecond; // 0 to 999
	uint16_t microsecond; // 0 to 999, within the millisecond
};

// 0 with `now` filled; -1 for null.
int TIME_GetTimeOfDay(TimeOfDay* now);
// Local time of `time`; leaves `parts` alone for a null argument or a time
// the system cannot convert.
void TIME_Split(const TimeOfDay* time, DateTimeParts* parts);
// TIME_GetTimeOfDay then TIME_Split; returns `parts`.
DateTimeParts* TIME_Now(DateTimeParts* parts);

// While set, TIME_GetTimeOfDay reads this source instead of the clock (tests
// drive the log files' dates and periods with it). Null restores the clock.
typedef void (*TimeSource)(TimeOfDay* now);
void TIME_SetSource(TimeSource source);

#endif
