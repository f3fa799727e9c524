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
	: m_windows(new CWindow[WINDOW_BUCKETS * WINDOW_WAYS]())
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
	CWindow* bucket = &m_windows[CAddressHash::PlaceOf(uint32(hash >> 32), WINDOW_BUCKETS) * WINDOW_WAYS];
	CSharedWindow* shared = &m_shared[CAddressHash::PlaceOf(uint32(hash), SHARED_WINDOWS)];
	for (CWindow* way = bucket; way != bucket + WINDOW_WAYS; ++way) {
		if (way->bytes != 0 && way->ip == ip) {
			return CPlace{way, true, shared};
		}
	}
	if (SharedSpent(*shared, now) == 0) {
		for (CWindow* way = bucket; way != bucket + WINDOW_WAYS; ++way) {
			if (!IsWindowLive(way->start, way->bytes, now)) {
				return CPlace{way, false, shared};
			}
		}
	}
	return CPlace{nullptr, false, shared};
}

uint32 CReplyBudget::AddressSpent(uint32 ip, uint32 now) const
{
	const CPlace place = Find(ip, now);
	if (!place.window) {
		return SharedSpent(*place.shared, now);
	}
	return place.own && IsWindowLive(place.window->start, place.window->bytes, now) ? place.window->bytes : 0;
}

uint32 CReplyBudget::Room(uint32 ip, uint32 now) const
{
	if (!IsReply(ip)) {
		return std::numeric_limits<uint32>::max();
	}
	const uint32 address = ADDRESS_BYTES - std::min(ADDRESS_BYTES, AddressSpent(ip, now));
	return std::min(REQUEST_BYTES - std::min(REQUEST_BYTES, m_requestSpent), address);
}

bool CReplyBudget::Spend(uint32 ip, uint32 bytes, uint32 now)
{
	if (!IsReply(ip)) {
		return true;
	}
	if (bytes > Room(ip, now)) {
		return false;
	}
	m_requestSpent += bytes;
	const CPlace place = Find(ip, now);
	if (CWindow* window = place.window) {
		if (!place.own || !IsWindowLive(window->start, window->bytes, now)) {
			*window = CWindow{ip, now, 0};
		}
		window->bytes += bytes;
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
	return size_t(std::count_if(m_windows.get(), m_windows.get() + WINDOW_BUCKETS * WINDOW_WAYS,
		[now](const CWindow& w) { return IsWindowLive(w.start, w.bytes, now); }));
}

size_t CReplyBudget::GetSharedWindowCount(uint32 now) const
{
	return size_t(std::count_if(m_shared.get(), m_shared.get() + SHARED_WINDOWS,
		[now](const CSharedWindow& w) { return SharedSpent(w, now) != 0; }));
}

size_t CReplyBudget::GetBytes() const
{
	return HeapBlockBytes(WINDOW_BUCKETS * WINDOW_WAYS * sizeof(CWindow))
		+ HeapBlockBytes(SHARED_WINDOWS * sizeof(CSharedWindow));
}

} // namespace Kademlia
