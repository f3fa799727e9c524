#include "net/PacketTracking.h"

#include "net/FloodLimits.h"
#include "net/FloodRecordLine.h"
#include "net/FloodSketch.h"
#include "net/Opcodes.h"
#include "utils/NetworkFunctions.h"
#include "utils/TickCount.h"

#include <algorithm>

namespace Kademlia {

namespace {

// How long a request waits for its answer, and a challenge for its proof.
constexpr uint32 kRequestLifetime = 180000;
// Requests kept at most: spoofed hellos make us send tracked requests to
// any address, so the oldest go first beyond this.
constexpr size_t kRequestCap = 8192;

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

// Every datagram looks its opcode's limit up: made once.
struct CCountedIndex {
	sint8 of[256];

	constexpr CCountedIndex()
		: of()
	{
		for (size_t opcode = 0; opcode < 256; ++opcode) {
			of[opcode] = sint8(FloodLimitOf(uint8(opcode)));
		}
	}
};
constexpr CCountedIndex kCountedIndex;

int CountedAs(uint8 opcode)
{
	return kCountedIndex.of[opcode];
}

// The mapping: the records, then the sketch of every kind but callbacks,
// then the callbacks' sketch, each page aligned so that each can be given
// back on its own.
constexpr size_t kPageBytes = 4096;
constexpr uint64 kRecordQuantumMs = 128;
constexpr size_t kRecordLines = 8192;
constexpr size_t kRecordBytes = kRecordLines * sizeof(CFloodRecordLine);
constexpr size_t kCallbackBlocks = 1024;
constexpr size_t kCallbackBytes = kCallbackBlocks * CFloodSketch::BLOCK_BYTES;
constexpr size_t kSketchBytes = CPacketTracking::MAX_INCOMING_BYTES - kRecordBytes - kCallbackBytes;
constexpr size_t kSketchBlocks = kSketchBytes / CFloodSketch::BLOCK_BYTES;
constexpr size_t kSketchOffset = kRecordBytes;
constexpr size_t kCallbackOffset = kSketchOffset + kSketchBytes;
static_assert(sizeof(CFloodRecordLine) == 64, "a record line is a cache line");
static_assert(kRecordBytes % kPageBytes == 0 && kSketchBytes % kPageBytes == 0 && kCallbackBytes % kPageBytes == 0,
	"every part starts on a page");
static_assert(kSketchBlocks % CFloodSketch::ROWS == 0 && kCallbackBlocks % CFloodSketch::ROWS == 0, "whole rows");
constexpr size_t kMappedBytes = kCallbackOffset + kCallbackBytes;
// A record stays its peer's for 30 s after its count has run out (a peer
// within its limit sends again by then).
constexpr uint64 kRecordGraceMs = 30000;

// A time (ms) rounded up to whole record quanta.
constexpr uint64 RecordCeil(uint64 ms)
{
	return (ms + kRecordQuantumMs - 1) / kRecordQuantumMs * kRecordQuantumMs;
}

// A kind's rule, in ms of decay, made once: what one datagram holds (its
// interval and a quantum, in whole quanta, so that decays rounded up to
// whole quanta never make a burst count more than it sent), what the count
// stops at, and what a count within the limit leaves beyond now, less a
// quantum.
struct CRecordRule {
	uint64 holdMs;
	uint64 capMs;
	uint64 limitMs;
};

struct CRecordRules {
	CRecordRule of[FLOOD_LIMIT_COUNT];

	constexpr CRecordRules()
		: of()
	{
		for (size_t i = 0; i < FLOOD_LIMIT_COUNT; ++i) {
			const uint64 hold = RecordCeil(FloodIntervalMsOf(i) + kRecordQuantumMs);
			of[i] = {hold, FloodCountCapOf(i) * hold, FLOOD_LIMITS[i].perMinute * hold};
		}
	}
};
constexpr CRecordRules kRecordRules;

constexpr uint64 LongestCap()
{
	uint64 longest = 0;
	for (const CRecordRule& rule : kRecordRules.of) {
		longest = std::max(longest, rule.capMs);
	}
	return longest;
}
static_assert(LongestCap() + kRecordQuantumMs <= CFloodRecordLine::DECAY_MAX * kRecordQuantumMs,
	"the longest count fits a record");
static_assert(LongestCap() + CFloodSketch::QUANTUM_MS <= CFloodSketch::SPAN_MS, "and a sketch's place");
static_assert(FLOOD_LIMIT_COUNT < CFloodRecordLine::TAG_MAX, "a tag for each kind");

// Whether a decay time (ms) stands for a count within the limit at now.
bool WithinLimit(uint64 decaysMs, uint64 nowMs, const CRecordRule& rule)
{
	return decaysMs - nowMs - kRecordQuantumMs + 1 <= rule.limitMs;
}

// Callbacks (a limit of one: any trace refuses) have a sketch of their own,
// so that floods of other kinds leave new callback senders alone.
bool IsCallback(size_t counted)
{
	return FLOOD_LIMITS[counted].opcode == KADEMLIA_CALLBACK_REQUEST;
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

CPacketTracking::CPacketTracking()
	: m_counters(kMappedBytes)
	, m_sketch(std::make_unique<CFloodSketch>(m_counters.Data() + kSketchOffset, kSketchBlocks))
	, m_callbacks(std::make_unique<CFloodSketch>(m_counters.Data() + kCallbackOffset, kCallbackBlocks))
{}

CPacketTracking::~CPacketTracking() = default;

void CPacketTracking::GiveBackDecayed(uint64 now)
{
	const struct {
		uint64& held;
		size_t offset;
		size_t bytes;
	} parts[] = {
		{m_recordsHeld, 0, kRecordBytes},
		{m_sketchHeld, kSketchOffset, kSketchBytes},
		{m_callbacksHeld, kCallbackOffset, kCallbackBytes},
	};
	m_nextGiveBack = ~uint64(0);
	for (const auto& part : parts) {
		if (part.held != 0 && part.held <= now) {
			m_counters.GiveBack(part.offset, part.bytes);
			part.held = 0;
		}
		if (part.held != 0) {
			m_nextGiveBack = std::min(m_nextGiveBack, part.held);
		}
	}
}

bool CPacketTracking::AdmitIncoming(uint32 ip, uint8 opcode)
{
	const int countedAs = CountedAs(opcode);
	if (countedAs < 0) {
		return true;
	}
	const size_t counted = size_t(countedAs);
	// The counters' clock never goes back.
	m_now = std::max(m_now, GetTickCountMs());
	const uint64 now = m_now;
	if (m_nextGiveBack <= now) {
		GiveBackDecayed(now);
	}
	const uint64 hash = m_hash(ip, uint32(counted));
	const bool within = Count(ip, hash, counted, now);
	return within || (IsLanMode() && IsPrivateIP(SwapIP(ip)));
}

bool CPacketTracking::Count(uint32 ip, uint64 hash, size_t counted, uint64 now)
{
	CFloodRecordLine& line = reinterpret_cast<CFloodRecordLine*>(
		m_counters.Data())[CAddressHash::PlaceOf(CAddressHash::First(hash), kRecordLines)];
	const bool callback = IsCallback(counted);
	CFloodSketch& sketch = callback ? *m_callbacks : *m_sketch;
	uint64& sketchHeld = callback ? m_callbacksHeld : m_sketchHeld;
	const CRecordRule& rule = kRecordRules.of[counted];
	const uint32 tag = uint32(counted) + 1;
	const uint64 nowQuanta = now / kRecordQuantumMs;

	// An IP with a record counts on it alone; any other on its places of
	// the sketch (none to read while the sketch holds nothing).
	const bool sketchHolds = sketchHeld > now;
	CFloodSketch::CPlaces places;
	if (sketchHolds) {
		places = sketch.PlacesOf(hash);
	}
	size_t place = line.Find(ip, tag);
	uint64 from = 0;
	if (place != CFloodRecordLine::NONE) {
		from = line.DecayOf(place) * kRecordQuantumMs;
	} else if (sketchHolds) {
		from = RecordCeil(sketch.Estimate(places, now));
	}
	const uint64 start = RecordCeil(now);
	const uint64 decay = std::min(std::max(from, start) + rule.holdMs, start + rule.capMs);
	if (place == CFloodRecordLine::NONE) {
		place = line.FreePlace(nowQuanta, kRecordGraceMs / kRecordQuantumMs);
	}
	if (place != CFloodRecordLine::NONE) {
		line.Store(place, ip, tag, decay / kRecordQuantumMs, nowQuanta);
		m_recordsHeld = std::max(m_recordsHeld, decay + kRecordGraceMs);
		m_nextGiveBack = std::min(m_nextGiveBack, m_recordsHeld);
	} else {
		if (!sketchHolds) {
			places = sketch.PlacesOf(hash);
		}
		sketch.Raise(places, decay, now);
		sketchHeld = std::max(sketchHeld, decay + CFloodSketch::QUANTUM_MS);
		m_nextGiveBack = std::min(m_nextGiveBack, sketchHeld);
	}
	return WithinLimit(decay, now, rule);
}

size_t CPacketTracking::GetLiveCounterCount() const
{
	const uint64 now = std::max(m_now, GetTickCountMs());
	const CFloodRecordLine* records = reinterpret_cast<const CFloodRecordLine*>(m_counters.Data());
	size_t live = m_sketch->LiveCount(now) + m_callbacks->LiveCount(now);
	for (size_t l = 0; l < kRecordLines; ++l) {
		live += records[l].LiveCount(now / kRecordQuantumMs);
	}
	return live;
}

size_t CPacketTracking::GetIncomingBytes() const
{
	return kMappedBytes;
}

size_t CPacketTracking::GetResidentIncomingBytes() const
{
	return m_counters.ResidentBytes();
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
