/*
 * Bounds the bytes sent in answer to a datagram, with refilling pools for the upload and spending
 * windows for the addresses. BeginRequest clears old windows, refills the pools and fixes which
 * pool pays and whether the request is admitted; Room and Charge work from that decision until
 * EndRequest. Room changes nothing, Charge books what was sent, and both use Find and RoomAt, so
 * they agree on where an address counts. For an address that is not being answered, Room sets no
 * limit and Charge does nothing.
 */
#include "net/ReplyBudget.h"

#include "net/Opcodes.h"

#include <algorithm>
#include <limits>

namespace Kademlia {

namespace {

// The unsigned difference survives the wrap of the 32-bit clock: a start of 0xFFFFFF00 read at
// 0x100 gives an age of 512 ms.
bool IsWindowLive(uint32 start, uint32 bytes, uint32 now)
{
	return bytes != 0 && now - start < CReplyBudget::ADDRESS_WINDOW_MS;
}

// 6,144 buckets of 64 bytes and 16,384 shared windows of 8 make 393,216 + 131,072 = 524,288 bytes,
// exactly MAX_ADDRESS_BYTES, so neither table can grow unless the other shrinks or the bound
// rises.
const size_t kWindowTableBytes = CReplyBudget::WINDOW_BUCKETS * 64;
const size_t kMappingBytes = kWindowTableBytes + CReplyBudget::SHARED_WINDOWS * 8;

// The deepest debt a pool runs into: one request's replies.
const sint64 kDeepestDebt = -sint64(CReplyBudget::REQUEST_BYTES) * 1000;
const uint64 kLongestRefillMs = 10 * 60 * 1000;
// Windows whose minute is over are cleared this often, and after a pause
// this long, so that their 32-bit starts never come round.
const uint64 kForgetEveryMs = uint64(1) << 30;
const uint64 kForgetAfterPauseMs = 2 * CReplyBudget::ADDRESS_WINDOW_MS;

} // namespace

// The result also indexes m_milliBytes, so each kind before Count has its own pool there.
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

// These shares add up to 80 and the known contacts' pool takes the other 20; raising one means
// lowering another, or the pools promise more than the upload.
uint32 CReplyBudget::ShareOf(Kind kind)
{
	switch (kind) {
	case Kind::Lookup:
		return 20;
	case Kind::Hello:
		return 16;
	case Kind::Search:
		return 12;
	case Kind::Publish:
	case Kind::Ping:
	case Kind::Bootstrap:
		return 8;
	default:
		return 4;
	}
}



CReplyBudget::CReplyBudget(uint32 uploadRate)
	: m_uploadRate(std::max<uint32>(uploadRate, 1))
	, m_mapping(kMappingBytes)
{
	static_assert(sizeof(CWindowBucket) == 64 && sizeof(CSharedWindow) == 8, "the mapping's layout");
	static_assert(kMappingBytes <= MAX_ADDRESS_BYTES, "the windows' bound");
	// The zeroed mapping already reads as empty windows, since zero bytes mark a place as unused.
	m_windows = reinterpret_cast<CWindowBucket*>(m_mapping.Data());
	m_shared = reinterpret_cast<CSharedWindow*>(m_mapping.Data() + kWindowTableBytes);
	// An idle node's pools are full and have filled the spare.
	for (size_t pool = 0; pool < kPools; ++pool) {
		m_milliBytes[pool] = PoolFull(pool);
	}
	m_milliBytes[kSpare] = sint64(m_uploadRate) * SHARE_BURST_MS;
}

CReplyBudget::~CReplyBudget() = default;

sint64 CReplyBudget::PoolRate(size_t pool) const
{
	// Bytes per second, which is millibytes per millisecond.
	const uint32 percent = pool == kKnownPool ? KNOWN_POOL_PERCENT : ShareOf(Kind(pool));
	return sint64(m_uploadRate) * percent / 100;
}

sint64 CReplyBudget::PoolFull(size_t pool) const
{
	const sint64 full = PoolRate(pool) * SHARE_BURST_MS;
	// The contacts' pool holds two whole answers at least, so that one's
	// search does not leave the next contacts' requests refused.
	return pool == kKnownPool ? std::max(full, 2 * sint64(REQUEST_BYTES) * 1000) : full;
}

// Adds each pool's earnings and moves what exceeds its full level to the spare, which pays off the
// spare's debt first. At the default rate a full lookup share passes on 1,024 millibytes per
// millisecond.
void CReplyBudget::Refill(uint64 now)
{
	// The first call, or a clock that went back, earns nothing: the elapsed time becomes 0 instead
	// of a huge unsigned difference.
	if (!m_started || now < m_refilled) {
		m_refilled = now;
		m_started = true;
	}
	// Long pauses are capped so that the products stay small; every pool is
	// full again far sooner.
	const sint64 elapsed = sint64(std::min(now - m_refilled, kLongestRefillMs));
	m_refilled = now;
	sint64& spare = m_milliBytes[kSpare];
	for (size_t pool = 0; pool < kPools; ++pool) {
		const sint64 full = PoolFull(pool);
		sint64& level = m_milliBytes[pool];
		level += PoolRate(pool) * elapsed;
		if (level > full) {
			spare += level - full;
			level = full;
		}
	}
	spare = std::min(spare, sint64(m_uploadRate) * SHARE_BURST_MS);
}

void CReplyBudget::ForgetPastWindows(uint64 now)
{
	const bool pause = now - m_lastRequest >= kForgetAfterPauseMs;
	m_lastRequest = now;
	// The scan walks both tables, so it is skipped while nothing was written or none is due.
	if (!m_windowsWritten || (!pause && now - m_forgotten < kForgetEveryMs)) {
		return;
	}
	m_forgotten = now;
	// After a pause every window's minute is over, whatever its low bits say.
	const uint32 at = uint32(now);
	bool left = false;
	for (size_t b = 0; b < WINDOW_BUCKETS; ++b) {
		for (size_t way = 0; way < WINDOW_WAYS; ++way) {
			uint16& bytes = m_windows[b].bytes[way];
			// Only places that hold bytes are written, so untouched pages stay untouched.
			if (bytes != 0 && (pause || !IsWindowLive(m_windows[b].start[way], bytes, at))) {
				bytes = 0;
			}
			left = left || bytes != 0;
		}
	}
	for (size_t w = 0; w < SHARED_WINDOWS; ++w) {
		CSharedWindow& shared = m_shared[w];
		if ((shared.current != 0 || shared.previous != 0) && (pause || SharedSpent(shared, at) == 0)) {
			shared = CSharedWindow{0, 0, 0};
		}
		left = left || shared.current != 0 || shared.previous != 0;
	}
	m_windowsWritten = left;
}

void CReplyBudget::BeginRequest(uint32 ip, uint8 opcode, Trust trust, uint64 now, bool lend)
{
	ForgetPastWindows(now);
	Refill(now);
	m_handling = true;
	m_requestIP = ip;
	m_requestSpent = 0;
	m_requestTrust = trust;
	switch (trust) {
	case Trust::Proved:
		m_requestPool = kSpare;
		break;
	case Trust::Known:
		m_requestPool = kKnownPool;
		break;
	case Trust::Stranger:
		// The payer is chosen once: a share with one millibyte left pays for the whole request and
		// goes into debt, rather than splitting the cost with the spare.
		m_requestPool = m_milliBytes[size_t(KindOf(opcode))] > 0 ? size_t(KindOf(opcode)) : kSpare;
		break;
	}
	const bool borrows = trust == Trust::Stranger && m_requestPool == kSpare;
	// Relies on the Refill above for current levels. A stranger whose share is empty needs both a
	// positive spare and lend; a known contact ignores lend.
	m_requestAdmitted = trust == Trust::Proved || (m_milliBytes[m_requestPool] > 0 && (lend || !borrows));
}

void CReplyBudget::EndRequest()
{
	m_handling = false;
}

// With current 5,000 and previous 3,000, this gives 8,000 up to an age of 59,999 ms, 5,000 from
// 60,000 ms and 0 from 120,000 ms, without writing the window.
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
		// An expired window still matches its address, and Charge restarts it in place. The test
		// on bytes keeps address 0 from matching an unused place.
		if (bucket->ip[way] == ip && bucket->bytes[way] != 0) {
			return CPlace{bucket, way, true, shared};
		}
	}
	// A free exact place is offered only once the shared window is spent out; otherwise an address
	// that had counted there would get a second allowance.
	if (SharedSpent(*shared, now) == 0) {
		for (int way = 0; way < int(WINDOW_WAYS); ++way) {
			if (!IsWindowLive(bucket->start[way], bucket->bytes[way], now)) {
				return CPlace{bucket, way, false, shared};
			}
		}
	}
	return CPlace{bucket, -1, false, shared};
}

// The smaller of what the request and the address have left: with 6,000 bytes spent by the request
// and 20,000 by the address, min(2,192, 4,576) = 2,192. A free or expired place counts as nothing
// spent.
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

uint32 CReplyBudget::Room(uint32 ip, uint64 now) const
{
	if (!IsReply(ip)) {
		return std::numeric_limits<uint32>::max();
	}
	// The pool's level is not looked at again, so an admitted request is not cut short when its
	// own replies put the pool in debt.
	return m_requestAdmitted ? RoomAt(Find(ip, uint32(now)), uint32(now)) : 0;
}

void CReplyBudget::Charge(uint32 ip, uint32 bytes, uint64 now64)
{
	if (!IsReply(ip)) {
		return;
	}
	// Settles earnings at the old level first, so that a full pool's overflow reaches the spare
	// before this datagram makes room in the pool.
	Refill(now64);
	sint64& pool = m_milliBytes[m_requestPool];
	// A lookup share at 1 millibyte that pays 8,192 bytes falls to -8,191,999 and is above zero
	// again after 8 s at 1,024 millibytes per millisecond.
	pool = std::max(kDeepestDebt, pool - sint64(bytes) * 1000);
	const uint32 now = uint32(now64);
	const CPlace place = Find(ip, now);
	// The caller checked the room; the windows never count beyond it.
	const uint32 counted = std::min(bytes, RoomAt(place, now));
	m_requestSpent += counted;
	m_windowsWritten = true;
	if (place.way >= 0) {
		CWindowBucket& bucket = *place.bucket;
		const int way = place.way;
		// Takes over a free place or restarts the address's own expired window; a live one keeps
		// its start, so later replies do not prolong the minute.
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
		// The start moves by exactly one minute, not to now, so the old bytes expire on time: a
		// window begun at 0 and charged at 70,000 starts at 60,000, and its previous bytes stop
		// counting at 120,000.
		shared = CSharedWindow{shared.start + ADDRESS_WINDOW_MS, 0, shared.current};
	}
	shared.current = uint16(shared.current + counted);
}

// Tests each window against the given time, so expired ones that are not cleared yet are left out.
size_t CReplyBudget::GetAddressCount(uint64 now64) const
{
	const uint32 now = uint32(now64);
	size_t live = 0;
	for (size_t b = 0; b < WINDOW_BUCKETS; ++b) {
		for (size_t way = 0; way < WINDOW_WAYS; ++way) {
			live += IsWindowLive(m_windows[b].start[way], m_windows[b].bytes[way], now) ? 1 : 0;
		}
	}
	return live;
}

size_t CReplyBudget::GetSharedWindowCount(uint64 now64) const
{
	const uint32 now = uint32(now64);
	return size_t(std::count_if(m_shared, m_shared + SHARED_WINDOWS,
		[now](const CSharedWindow& w) { return SharedSpent(w, now) != 0; }));
}

size_t CReplyBudget::GetBytes() const
{
	return m_mapping.Size();
}

} // namespace Kademlia
