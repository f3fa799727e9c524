/*
 * Computes the time as a wall-clock anchor plus the monotonic time elapsed since it was taken. The
 * first reading without an installed source sets the anchor, and later readings share it through
 * atomics without a lock. TIME_Now passes such a reading to TIME_Split for the local date and
 * time.
 */
#include "TimeUtil.h"

#include <atomic>
#include <ctime>

namespace {

// Taken at the first reading: wall-clock microseconds and the monotonic
// counter in nanoseconds at that moment. Full nanosecond precision is kept.
struct Anchor {
	std::atomic<bool> set{false};
	std::atomic<int64_t> wallMicros{0};
	std::atomic<int64_t> counterNanos{0};
};

Anchor g_anchor;
std::atomic<TimeSource> g_source{nullptr};

int64_t Nanos(clockid_t clock)
{
	timespec ts{};
	clock_gettime(clock, &ts);
	return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SetAnchor()
{
	// Two first readings at once set it twice with the same outcome.
	g_anchor.counterNanos.store(Nanos(CLOCK_MONOTONIC));
	g_anchor.wallMicros.store(Nanos(CLOCK_REALTIME) / 1000);
	// Stored last with release, so a reader that sees `set` also sees both anchor values.
	g_anchor.set.store(true, std::memory_order_release);
}

} // namespace

int TIME_GetTimeOfDay(TimeOfDay* now)
{
	if (!now) {
		return -1;
	}
	// An installed source bypasses the anchor, which stays as it was for when the clock is
	// restored.
	if (TimeSource source = g_source.load()) {
		source(now);
		return 0;
	}
	if (!g_anchor.set.load(std::memory_order_acquire)) {
		SetAnchor();
	}
	// Subtracting in nanoseconds and dividing once rounds only once: 1999 ns elapsed count as 1
	// microsecond.
	const int64_t elapsedMicros = (Nanos(CLOCK_MONOTONIC) - g_anchor.counterNanos.load()) / 1000;
	const int64_t micros = g_anchor.wallMicros.load() + elapsedMicros;
	now->seconds = micros / 1000000;
	now->microseconds = static_cast<uint32_t>(micros % 1000000);
	return 0;
}

void TIME_Split(const TimeOfDay* time, DateTimeParts* parts)
{
	if (!time || !parts) {
		return;
	}
	const time_t seconds = static_cast<time_t>(time->seconds);
	tm local{};
	if (!localtime_r(&seconds, &local)) {
		return;
	}
	parts->year = static_cast<uint16_t>(local.tm_year + 1900);
	parts->month = static_cast<uint8_t>(local.tm_mon + 1);
	parts->day = static_cast<uint8_t>(local.tm_mday);
	parts->hour = static_cast<uint8_t>(local.tm_hour);
	parts->minute = static_cast<uint8_t>(local.tm_min);
	parts->second = static_cast<uint8_t>(local.tm_sec);
	// 250123 microseconds split into 250 milliseconds and 123 microseconds.
	parts->millisecond = static_cast<uint16_t>(time->microseconds / 1000);
	parts->microsecond = static_cast<uint16_t>(time->microseconds % 1000);
}

DateTimeParts* TIME_Now(DateTimeParts* parts)
{
	TimeOfDay now{};
	TIME_GetTimeOfDay(&now);
	TIME_Split(&now, parts);
	return parts;
}

void TIME_SetSource(TimeSource source)
{
	g_source.store(source);
}
