#include "BaselineFloodCounter.h"

#include "net/FloodLimits.h"
#include "net/Opcodes.h"
#include "utils/NetworkFunctions.h"
#include "utils/TickCount.h"

#include <algorithm>
#include <cstdint>

namespace benchflood {

using namespace Kademlia;

namespace {

uint32 Now()
{
	return static_cast<uint32>(GetTickCountMs());
}

int CountedAs(uint8 opcode)
{
	return FloodLimitOf(opcode);
}

uint32 IntervalOf(size_t counted)
{
	return FloodIntervalMsOf(counted);
}

uint32 CountCapOf(size_t counted)
{
	return FloodCountCapOf(counted);
}

// True when the counter has decayed to nothing by now.
bool HasRunOut(uint32 periodStart, uint32 count, uint32 interval, uint32 now)
{
	return uint64(now - periodStart) > uint64(count) * interval;
}

// Counts a datagram on an IP's own counter: the count decays by the whole
// intervals passed since its period start, then takes this one; a counter
// that has decayed to nothing starts again from now. The count after it.
uint32 CountOn(uint32& count, uint32& periodStart, uint32 interval, uint32 cap, uint32 now)
{
	const uint32 age = now - periodStart;
	if (HasRunOut(periodStart, count, interval, now)) {
		count = 0;
		periodStart = now;
	} else if (age > interval) {
		const uint32 intervals = age / interval;
		count -= intervals;
		periodStart += intervals * interval;
	}
	count = std::min(count + 1, cap);
	return count;
}

// How long a shared counter may hold a count at most.
uint32 SharedSpanOf(size_t counted)
{
	return CountCapOf(counted) * (IntervalOf(counted) + 1);
}

// A shared counter that still holds something; 0 is a counter never used.
bool IsSharedLive(uint32 due, size_t counted, uint32 now)
{
	const uint32 ahead = due - now;
	return due != 0 && ahead != 0 && ahead <= SharedSpanOf(counted);
}

// Counts a datagram on a shared counter: each datagram adds an interval and
// a millisecond, up to the cap. The count after it.
uint32 CountShared(uint32& due, size_t counted, uint32 now)
{
	const uint32 step = IntervalOf(counted) + 1;
	const uint32 span = SharedSpanOf(counted);
	const uint32 ahead = IsSharedLive(due, counted, now) ? due - now : 0;
	const uint32 charged = std::min(ahead + step, span);
	// A due time of 0 would read as never used: a millisecond later instead.
	due = now + charged == 0 ? 1 : now + charged;
	return (charged + step - 1) / step;
}

} // namespace

BaselineFloodCounter::BaselineFloodCounter()
	: m_records(new CFloodBucket[RECORD_BUCKETS]())
	, m_shared(new uint32[FLOOD_LIMIT_COUNT * SHARED_PER_OPCODE]())
{}

BaselineFloodCounter::~BaselineFloodCounter() = default;

bool BaselineFloodCounter::AdmitIncoming(uint32 ip, uint8 opcode)
{
	const int countedAs = CountedAs(opcode);
	if (countedAs < 0) {
		return true;
	}
	const uint8 counted = uint8(countedAs);
	const uint32 interval = IntervalOf(counted);
	const uint32 cap = CountCapOf(counted);
	const uint32 now = Now();

	const uint64 hash = m_hash(ip, counted);
	CFloodBucket& bucket = m_records[CAddressHash::PlaceOf(CAddressHash::First(hash), RECORD_BUCKETS)];
	uint32& shared = m_shared[counted * SHARED_PER_OPCODE + CAddressHash::PlaceOf(CAddressHash::Second(hash), SHARED_PER_OPCODE)];
	bool own = false;
	const int way = FindRecord(bucket, ip, counted, now, own);
	uint32 count;
	if (own) {
		uint32 ownCount = bucket.count[way];
		count = CountOn(ownCount, bucket.periodStart[way], interval, cap, now);
		bucket.count[way] = uint16(ownCount);
	} else if (way >= 0 && !IsSharedLive(shared, counted, now)) {
		bucket.ip[way] = ip;
		bucket.periodStart[way] = now;
		bucket.count[way] = 1;
		bucket.counted[way] = counted;
		count = 1;
	} else {
		count = CountShared(shared, counted, now);
	}

	if (IsLanMode() && IsPrivateIP(SwapIP(ip))) {
		return true;
	}
	return count <= FLOOD_LIMITS[counted].perMinute;
}

int BaselineFloodCounter::FindRecord(const CFloodBucket& bucket, uint32 ip, uint8 counted, uint32 now, bool& own)
{
	for (int way = 0; way < int(RECORD_WAYS); ++way) {
		if (bucket.ip[way] == ip && bucket.counted[way] == counted && bucket.count[way] != 0) {
			own = true;
			return way;
		}
	}
	own = false;
	for (int way = 0; way < int(RECORD_WAYS); ++way) {
		const uint32 count = bucket.count[way];
		if (count == 0 || HasRunOut(bucket.periodStart[way], count, IntervalOf(bucket.counted[way]), now)) {
			return way;
		}
	}
	return -1;
}

size_t BaselineFloodCounter::GetLiveCounterCount() const
{
	const uint32 now = Now();
	size_t live = 0;
	for (size_t b = 0; b < RECORD_BUCKETS; ++b) {
		const CFloodBucket& bucket = m_records[b];
		for (size_t way = 0; way < RECORD_WAYS; ++way) {
			const uint32 count = bucket.count[way];
			live += count != 0 && !HasRunOut(bucket.periodStart[way], count, IntervalOf(bucket.counted[way]), now);
		}
	}
	for (size_t counted = 0; counted < FLOOD_LIMIT_COUNT; ++counted) {
		const uint32* shared = &m_shared[counted * SHARED_PER_OPCODE];
		live += size_t(std::count_if(shared, shared + SHARED_PER_OPCODE,
			[counted, now](uint32 due) { return IsSharedLive(due, counted, now); }));
	}
	return live;
}

} // namespace benchflood
