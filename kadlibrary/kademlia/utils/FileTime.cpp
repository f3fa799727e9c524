#include "utils/FileTime.h"

#include "platform/Clock.h"
#include "utils/TickCount.h"

#include <algorithm>
#include <cstdint>

namespace {

// Wall time minus Kad time, now. Both clocks fit well inside int64.
sint64 WallMinusKad()
{
	return sint64(platform::WallTimeSeconds()) - sint64(GetKadTimeSeconds());
}

} // namespace

uint32 KadTimeToFileTime(uint64 kadTime)
{
	const sint64 kad = sint64(std::min<uint64>(kadTime, uint64(INT64_MAX / 2)));
	const sint64 wall = kad + WallMinusKad();
	return uint32(std::min<sint64>(std::max<sint64>(wall, 0), sint64(0xFFFFFFFFu)));
}

uint64 FileTimeToKadTime(uint32 fileTime)
{
	const sint64 kad = sint64(fileTime) - WallMinusKad();
	return kad > 0 ? uint64(kad) : 0;
}
