#include "net/PacketTracking.h"

#include "net/Opcodes.h"
#include "utils/MemoryCost.h"
#include "utils/NetworkFunctions.h"
#include "utils/TickCount.h"

#include <algorithm>
#include <cstdint>

namespace Kademlia {

namespace {

// How long a request waits for its answer, and a challenge for its proof.
constexpr uint32 kRequestLifetime = 180000;
// Regular purge of the incoming records.
constexpr uint32 kPurgePeriod = 720000;
// Above this many records the purge runs as often as once a second, so that
// spoofed sources cannot grow the map faster than their records expire.
constexpr size_t kIncomingPurgeCap = 8192;
// Requests kept at most: spoofed hellos make us send tracked requests to
// any address, so the oldest go first beyond this.
constexpr size_t kRequestCap = 8192;
constexpr uint32 kCapPurgePeriod = 1000;

uint32 Now()
{
	return static_cast<uint32>(GetTickCountMs());
}

bool IsTrackedRequest(uint8 opcode)
{
	switch (opcode) {
	case KADEMLIA2_BOOTSTRAP_REQUEST:
	case KADEMLIA2_HELLO_REQUEST:
	case KADEMLIA2_HELLO_ANSWER:
	case KADEMLIA2_LOOKUP_REQUEST:
	case KADEMLIA_NOTES_SEARCH_REQUEST:
	case KADEMLIA2_NOTES_SEARCH_REQUEST:
	case KADEMLIA_PUBLISH_REQUEST:
	case KADEMLIA2_KEYWORD_PUBLISH_REQUEST:
	case KADEMLIA2_SOURCE_PUBLISH_REQUEST:
	case KADEMLIA2_NOTES_PUBLISH_REQUEST:
	case KADEMLIA_FIND_BUDDY_REQUEST:
	case KADEMLIA_CALLBACK_REQUEST:
	case KADEMLIA2_PING:
		return true;
	default:
		return false;
	}
}

// Datagrams per minute from one IP; 0 for opcodes without a limit. Opcodes
// that share a counter come back as the counter's opcode.
uint32 FloodLimit(uint8& opcode)
{
	switch (opcode) {
	case KADEMLIA2_HELLO_REQUEST:
	case KADEMLIA2_KEYWORD_SEARCH_REQUEST:
	case KADEMLIA2_SOURCE_SEARCH_REQUEST:
	case KADEMLIA2_NOTES_SEARCH_REQUEST:
	case KADEMLIA2_KEYWORD_PUBLISH_REQUEST:
		return 3;
	case KADEMLIA2_LOOKUP_REQUEST:
		return 10;
	case KADEMLIA_CALLBACK_REQUEST:
		return 1;
	case KADEMLIA_FIREWALLED2_REQUEST:
		opcode = KADEMLIA_FIREWALLED_REQUEST;
		return 2;
	case KADEMLIA2_BOOTSTRAP_REQUEST:
	case KADEMLIA2_SOURCE_PUBLISH_REQUEST:
	case KADEMLIA2_NOTES_PUBLISH_REQUEST:
	case KADEMLIA_FIREWALLED_REQUEST:
	case KADEMLIA_FIND_BUDDY_REQUEST:
	case KADEMLIA2_PING:
		return 2;
	default:
		return 0;
	}
}

// Later in the wrapping clock: within half its range ahead.
bool IsLater(uint32 time, uint32 than)
{
	return static_cast<sint32>(time - than) > 0;
}

// When a counter's count has decayed to nothing: period start + count x
// interval, taken in 64 bits and kept within the half range of the 32-bit
// clock, so that a huge count still reads as a future time.
uint32 CounterExpiry(uint32 now, uint32 periodStart, uint32 count, uint32 interval)
{
	const uint64 lead = uint64(count) * interval;
	const uint64 elapsed = now - periodStart;
	const uint64 ahead = lead > elapsed ? lead - elapsed : 0;
	return now + static_cast<uint32>(std::min<uint64>(ahead, INT32_MAX));
}

} // namespace

void CPacketTracking::TrackOutgoingRequest(uint32 ip, uint8 opcode)
{
	if (!IsTrackedRequest(opcode)) {
		return;
	}
	const uint32 now = Now();
	m_requests.push_back({ip, now, opcode});
	while (!m_requests.empty()
		&& (now - m_requests.front().sent > kRequestLifetime || m_requests.size() > kRequestCap)) {
		m_requests.pop_front();
	}
}

bool CPacketTracking::TakeTrackedRequest(uint32 ip, uint8 opcode)
{
	const uint32 now = Now();
	for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
		if (it->ip == ip && it->opcode == opcode && now - it->sent < kRequestLifetime) {
			m_requests.erase(it);
			return true;
		}
	}
	return false;
}

bool CPacketTracking::AdmitIncoming(uint32 ip, uint8 opcode)
{
	uint8 counterOpcode = opcode;
	const uint32 limit = FloodLimit(counterOpcode);
	if (limit == 0) {
		return true;
	}
	const uint32 interval = 60 / limit * 1000;
	const uint32 now = Now();

	const uint32 sincePurge = now - m_lastIncomingPurge;
	if (sincePurge > kPurgePeriod || (m_incoming.size() > kIncomingPurgeCap && sincePurge >= kCapPurgePeriod)) {
		PurgeIncoming(now);
	}

	auto found = m_incoming.find(ip);
	if (found == m_incoming.end()) {
		const size_t cost = IncomingRecordBytes(1);
		if (!MakeIncomingRoom(cost, now)) {
			return true;
		}
		// A new record expires at once unless a counter raises it.
		found = m_incoming.emplace(ip, CIncomingRecord{now, {}}).first;
		found->second.counters.reserve(1);
		m_incomingBytes += cost;
	}
	CIncomingRecord& record = found->second;
	auto counter = std::find_if(record.counters.begin(), record.counters.end(),
		[counterOpcode](const COpcodeCounter& c) { return c.opcode == counterOpcode; });
	if (counter == record.counters.end()) {
		const size_t capacity = record.counters.capacity();
		if (record.counters.size() == capacity) {
			// No purge here: it could free this very record.
			const size_t grown = IncomingRecordBytes(capacity * 2) - IncomingRecordBytes(capacity);
			if (m_incomingBytes + grown > MAX_INCOMING_BYTES) {
				return true;
			}
			record.counters.reserve(capacity * 2);
			m_incomingBytes += grown;
		}
		record.counters.push_back({1, now, counterOpcode});
		const uint32 expiry = now + interval;
		if (IsLater(expiry, record.expiry)) {
			record.expiry = expiry;
		}
		return true;
	}

	const uint32 age = now - counter->periodStart;
	if (counter->count != 0 && age > interval) {
		const uint32 intervals = age / interval;
		if (intervals > counter->count) {
			counter->count = 0;
			counter->periodStart = now;
		} else {
			counter->count -= intervals;
			counter->periodStart += intervals * interval;
		}
	}
	if (counter->count < UINT32_MAX) {
		++counter->count;
	}
	const uint32 expiry = CounterExpiry(now, counter->periodStart, counter->count, interval);
	if (IsLater(expiry, record.expiry)) {
		record.expiry = expiry;
	}

	if (IsLanMode() && IsPrivateIP(SwapIP(ip))) {
		return true;
	}
	// Refused ones count too, so a flood (even far above five times the
	// limit) stays refused until its count has decayed.
	return counter->count <= limit;
}

size_t CPacketTracking::IncomingRecordBytes(size_t counterCapacity)
{
	// A map node: colour and three links, then the key and the record.
	const size_t node = 4 * sizeof(void*) + sizeof(std::map<uint32, CIncomingRecord>::value_type);
	return HeapBlockBytes(node) + HeapBlockBytes(counterCapacity * sizeof(COpcodeCounter));
}

bool CPacketTracking::MakeIncomingRoom(size_t extra, uint32 now)
{
	if (m_incomingBytes + extra > MAX_INCOMING_BYTES && now - m_lastIncomingPurge >= kCapPurgePeriod) {
		PurgeIncoming(now);
	}
	return m_incomingBytes + extra <= MAX_INCOMING_BYTES;
}

void CPacketTracking::PurgeIncoming(uint32 now)
{
	m_lastIncomingPurge = now;
	for (auto it = m_incoming.begin(); it != m_incoming.end();) {
		if (static_cast<sint32>(it->second.expiry - now) < 0) {
			m_incomingBytes -= IncomingRecordBytes(it->second.counters.capacity());
			it = m_incoming.erase(it);
		} else {
			++it;
		}
	}
}

void CPacketTracking::RememberLegacyChallenge(const CUInt128& challenge, const CUInt128& contactID, uint32 ip)
{
	const uint32 now = Now();
	m_challenges.push_back({ip, now, KADEMLIA2_LOOKUP_REQUEST, contactID, challenge});
	while (!m_challenges.empty() && now - m_challenges.front().sent > kRequestLifetime) {
		m_challenges.pop_front();
	}
}

bool CPacketTracking::IsLegacyChallenge(const CUInt128& challenge, uint32 ip, uint8 opcode, CUInt128& contactID)
{
	const uint32 now = Now();
	for (auto it = m_challenges.begin(); it != m_challenges.end(); ++it) {
		if (it->ip != ip || it->opcode != opcode
			|| static_cast<sint32>(now - it->sent) >= static_cast<sint32>(kRequestLifetime)) {
			continue;
		}
		// A zero challenge stands for "any" and is allowed only for pings.
		const bool matches = it->challenge.IsZero() ? it->opcode == KADEMLIA2_PING : it->challenge == challenge;
		if (matches) {
			contactID = it->contactID;
			m_challenges.erase(it);
			return true;
		}
	}
	return false;
}

bool CPacketTracking::IsChallengePending(uint32 ip) const
{
	const uint32 now = Now();
	return std::any_of(m_challenges.begin(), m_challenges.end(),
		[ip, now](const CLegacyChallenge& c) { return c.ip == ip && now - c.sent <= kRequestLifetime; });
}

} // namespace Kademlia
