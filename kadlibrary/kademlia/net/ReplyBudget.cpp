#include "net/ReplyBudget.h"

#include "net/Opcodes.h"

#include <algorithm>
#include <limits>

namespace Kademlia {

namespace {

bool IsWindowLive(uint32 start, uint32 bytes, uint32 now)
{
	return bytes != 0 && now - start < CReplyBudget::ADDRESS_WINDOW_MS;
}

const size_t kWindowTableBytes = CReplyBudget::WINDOW_BUCKETS * 64;
const size_t kMappingBytes = kWindowTableBytes + CReplyBudget::SHARED_WINDOWS * 8;

// The deepest debt a share runs into: one request's replies.
const sint64 kDeepestDebt = -sint64(CReplyBudget::REQUEST_BYTES) * 1000;
const uint32 kLongestRefillMs = 10 * 60 * 1000;

} // namespace

CReplyBudget::Kind CReplyBudget::KindOf(uint8 opcode)
{
	switch (opcode) {
	case KADEMLIA2_LOOKUP_REQUEST:
		return Kind::Lookup;
	case KADEMLIA2_HELLO_REQUEST:
		return Kind::Hello;
	case KADEMLIA2_KEYWORD_SEARCH_REQUEST:
	case KADEMLIA2_SOURCE_SEARCH_REQUEST:
	case KADEMLIA2_NOTES_SEARCH_REQUEST:
		return Kind::Search;
	case KADEMLIA2_KEYWORD_PUBLISH_REQUEST:
	case KADEMLIA2_SOURCE_PUBLISH_REQUEST:
	case KADEMLIA2_NOTES_PUBLISH_REQUEST:
		return Kind::Publish;
	case KADEMLIA2_PING:
		return Kind::Ping;
	case KADEMLIA2_BOOTSTRAP_REQUEST:
		return Kind::Bootstrap;
	case KADEMLIA_FIREWALLED_REQUEST:
	case KADEMLIA_FIREWALLED2_REQUEST:
	case KADEMLIA_FIND_BUDDY_REQUEST:
		return Kind::Firewall;
	default:
		return Kind::Other;
	}
}

uint32 CReplyBudget::ShareOf(Kind kind)
{
	switch (kind) {
	case Kind::Lookup:
		return 25;
	case Kind::Hello:
		return 20;
	case Kind::Search:
		return 15;
	case Kind::Publish:
	case Kind::Ping:
	case Kind::Bootstrap:
		return 10;
	default:
		return 5;
	}
}

CReplyBudget::CReplyBudget(uint32 uploadRate)
	: m_uploadRate(std::max<uint32>(uploadRate, 1))
	, m_mapping(kMappingBytes)
{
	static_assert(sizeof(CWindowBucket) == 64 && sizeof(CSharedWindow) == 8, "the mapping's layout");
	static_assert(kMappingBytes <= MAX_ADDRESS_BYTES, "the windows' bound");
	m_windows = reinterpret_cast<CWindowBucket*>(m_mapping.Data());
	m_shared = reinterpret_cast<CSharedWindow*>(m_mapping.Data() + kWindowTableBytes);
	for (size_t k = 0; k < size_t(Kind::Count); ++k) {
		m_shares[k] = CShare{ShareRate(Kind(k)) * SHARE_BURST_MS, 0};
	}
}

CReplyBudget::~CReplyBudget() = default;

sint64 CReplyBudget::ShareRate(Kind kind) const
{
	// Bytes per second, which is millibytes per millisecond.
	return sint64(m_uploadRate) * ShareOf(kind) / 100;
}

CReplyBudget::CShare& CReplyBudget::ShareAt(Kind kind, uint32 now)
{
	if (!m_sharesStarted) {
		for (CShare& share : m_shares) {
			share.updated = now;
		}
		m_sharesStarted = true;
	}
	CShare& share = m_shares[size_t(kind)];
	const sint64 rate = ShareRate(kind);
	const sint64 full = rate * SHARE_BURST_MS;
	// Long pauses are capped so that the product stays small; a share is
	// full again far sooner.
	const sint64 elapsed = std::min<uint32>(now - share.updated, kLongestRefillMs);
	share.milliBytes = std::min(full, share.milliBytes + rate * elapsed);
	share.updated = now;
	return share;
}

void CReplyBudget::BeginRequest(uint32 ip, uint8 opcode, bool verified, uint32 now)
{
	m_handling = true;
	m_requestIP = ip;
	m_requestSpent = 0;
	m_requestKind = KindOf(opcode);
	m_requestVerified = verified;
	m_requestAdmitted = verified || ShareAt(m_requestKind, now).milliBytes > 0;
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
	if (!IsReply(ip)) {
		return std::numeric_limits<uint32>::max();
	}
	return m_requestAdmitted ? RoomAt(Find(ip, now), now) : 0;
}

void CReplyBudget::Charge(uint32 ip, uint32 bytes, uint32 now)
{
	if (!IsReply(ip)) {
		return;
	}
	CShare& share = ShareAt(m_requestKind, now);
	share.milliBytes = std::max(kDeepestDebt, share.milliBytes - sint64(bytes) * 1000);
	const CPlace place = Find(ip, now);
	// The caller checked the room; the windows never count beyond it.
	const uint32 counted = std::min(bytes, RoomAt(place, now));
	m_requestSpent += counted;
	if (place.way >= 0) {
		CWindowBucket& bucket = *place.bucket;
		const int way = place.way;
		if (!place.own || !IsWindowLive(bucket.start[way], bucket.bytes[way], now)) {
			bucket.ip[way] = ip;
			bucket.start[way] = now;
			bucket.bytes[way] = 0;
		}
		bucket.bytes[way] = uint16(bucket.bytes[way] + counted);
		return;
	}
	CSharedWindow& shared = *place.shared;
	const uint32 age = now - shared.start;
	if (age >= 2 * ADDRESS_WINDOW_MS) {
		shared = CSharedWindow{now, 0, 0};
	} else if (age >= ADDRESS_WINDOW_MS) {
		shared = CSharedWindow{shared.start + ADDRESS_WINDOW_MS, 0, shared.current};
	}
	shared.current = uint16(shared.current + counted);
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
	return size_t(std::count_if(m_shared, m_shared + SHARED_WINDOWS,
		[now](const CSharedWindow& w) { return SharedSpent(w, now) != 0; }));
}

size_t CReplyBudget::GetBytes() const
{
	return m_mapping.Size();
}

} // namespace Kademlia
