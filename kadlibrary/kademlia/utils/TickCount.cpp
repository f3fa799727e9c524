/*
 * Forwards both Kad clocks to the platform's boot-time functions.
 */
#include "utils/TickCount.h"

#include "platform/Clock.h"

uint64 GetTickCountMs()
{
	return platform::BootTimeMs();
}

uint64 GetKadTimeSeconds()
{
	return platform::BootTimeSeconds();
}
