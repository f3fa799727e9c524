#include "net/ReplyBudget.h"

#include "utils/MemoryCost.h"

#include <algorithm>
#include <limits>

namespace Kademlia {

namespace {

bool IsWindowLive(uint32 start, uint32 bytes, uint32 now)
{
	return bytes != 0 && now - start < CReplyBudget::ADDRESS_WINDOW_MS;
}

} // namespace

CReplyBudget::CReplyBudget()
	: m_windows(new CWindowBucket[WINDOW_BUCKETS]())
	, m_shared(new CSharedWindow[SHARED_WINDOWS]())
{}

CReplyBudget::~CReplyBudget() = default;

void CReplyBudget::BeginRequest(uint32 ip, uint32 /*now*/)
{
	m_handling = true;
	m_requestIP = ip;
	m_requestSpent = 0;
}

void CReplyBudget::EndRequest()
{
	m_handling = false;
}

uint32 CReplyBudget::SharedSpent(const CReplyBudget::CSharedWindow& shared, uint32 now)
{
	const uint32 age = now - shared.start;
	if (age < CReplyBudget::ADDRESS_WINDOW_MS) {
		return uint32(shared.current) + shared.previous;
	}
	return age < 2 * CReplyBudget::ADDRESS_WINDOW_MS ? shared.current : 0;
}

CReplyBudget::CPlace CReplyBudget::Find(uint32 ip, uint32 now) const
{
	const uint64 hash = m_hash(ip, 0);
	CWindowBucket* bucket = &m_windows[CAddressHash::PlaceOf(CAddressHash::First(hash), WINDOW_BUCKETS)];
	CSharedWindow* shared = &m_shared[CAddressHash::PlaceOf(CAddressHash::Second(hash), SHARED_WINDOWS)];
	for (int way = 0; way < int(WINDOW_WAYS); ++way) {
		if (bucket->ip[way] == ip && bucket->bytes[way] != 0) {
			return CPlace{bucket, way, true, shared};
		}
	}
	if (SharedSpent(*shared, now) == 0) {
		for (int way = 0; way < int(WINDOW_WAYS); ++way) {
			if (!IsWindowLive(bucket->start[way], bucket->bytes[way], now)) {
				return CPlace{bucket, way, false, shared};
			}
		}
	}
	return CPlace{bucket, -1, false, shared};
}

uint32 CReplyBudget::RoomAt(const CPlace& place, uint32 now) const
{
	uint32 spent;
	if (place.way < 0) {
		spent = SharedSpent(*place.shared, now);
	} else {
		const uint32 bytes = place.bucket->bytes[place.way];
		spent = place.own && IsWindowLive(place.bucket->start[place.way], bytes, now) ? bytes : 0;
	}
	const uint32 address = ADDRESS_BYTES - std::min(ADDRESS_BYTES, spent);
	return std::min(REQUEST_BYTES - std::min(REQUEST_BYTES, m_requestSpent), address);
}

uint32 CReplyBudget::Room(uint32 ip, uint32 now) const
{
	return IsReply(ip) ? RoomAt(Find(ip, now), now) : std::numeric_limits<uint32>::max();
}

bool CReplyBudget::Spend(uint32 ip, uint32 bytes, uint32 now)
{
	if (!IsReply(ip)) {
		return true;
	}
	const CPlace place = Find(ip, now);
	if (bytes > RoomAt(place, now)) {
		return false;
	}
	m_requestSpent += bytes;
	if (place.way >= 0) {
		CWindowBucket& bucket = *place.bucket;
		const int way = place.way;
		if (!place.own || !IsWindowLive(bucket.start[way], bucket.bytes[way], now)) {
			bucket.ip[way] = ip;
			bucket.start[way] = now;
			bucket.bytes[way] = 0;
		}
		bucket.bytes[way] = uint16(bucket.bytes[way] + bytes);
		return true;
	}
	CSharedWindow& shared = *place.shared;
	const uint32 age = now - shared.start;
	if (age >= 2 * ADDRESS_WINDOW_MS) {
		shared = CSharedWindow{now, 0, 0};
	} else if (age >= ADDRESS_WINDOW_MS) {
		shared = CSharedWindow{shared.start + ADDRESS_WINDOW_MS, 0, shared.current};
	}
	shared.current = uint16(shared.current + bytes);
	return true;
}

size_t CReplyBudget::GetAddressCount(uint32 now) const
{
	size_t live = 0;
	for (size_t b = 0; b < WINDOW_BUCKETS; ++b) {
		for (size_t way = 0; way < WINDOW_WAYS; ++way) {
			live += IsWindowLive(m_windows[b].start[way], m_windows[b].bytes[way], now) ? 1 : 0;
		}
	}
	return live;
}

size_t CReplyBudget::GetSharedWindowCount(uint32 now) const
{
	return size_t(std::count_if(m_shared.get(), m_shared.get() + SHARED_WINDOWS,
		[now](const CSharedWindow& w) { return SharedSpent(w, now) != 0; }));
}

size_t CReplyBudget::GetBytes() const
{
	return HeapBlockBytes(WINDOW_BUCKETS * sizeof(CWindowBucket))
		+ HeapBlockBytes(SHARED_WINDOWS * sizeof(CSharedWindow));
}

} // namespace Kademlia
