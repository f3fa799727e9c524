#include "net/PacketTracking.h"

#include "net/FloodLimits.h"
#include "net/FloodRecordLine.h"
#include "net/Opcodes.h"
#include "utils/NetworkFunctions.h"
#include "utils/TickCount.h"


#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>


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

// Every datagram looks its opcode's limit up, and its interval: both made
// once.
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

struct CIntervals {
	uint32 ms[FLOOD_LIMIT_COUNT];

	constexpr CIntervals()
		: ms()
	{
		for (size_t i = 0; i < FLOOD_LIMIT_COUNT; ++i) {
			ms[i] = FloodIntervalMsOf(i);
		}
	}
};
constexpr CIntervals kIntervals;

uint32 IntervalOf(size_t counted)
{
	return kIntervals.ms[counted];
}

uint32 CountCapOf(size_t counted)
{
	return FloodCountCapOf(counted);
}

// The mapping: first-sight generations, the records, then the callbacks'
// sketch. Every part is page aligned, so that each can be given back on its
// own.
constexpr size_t kBlockBytes = 64;
constexpr size_t kPageBytes = 4096;

// First sight: kGenerations blocked Bloom filters of kGenerationMs each, k
// bits in one block of the same index in every generation.
constexpr size_t kGenerationBytes = 448 * 1024;
constexpr size_t kGenerationBlocks = kGenerationBytes / kBlockBytes;
constexpr uint64 kGenerationMs = 10800;
constexpr size_t kBloomBits = 6;
// Longest hold of a kind seen first (a ping's interval and up to two record
// quanta; callbacks are not seen first): an entry is needed that long past
// its generation's end, and a slot is reused GENERATIONS - 1 generations
// after its end.
constexpr uint64 kLongestSightMs = 30000 + 2 * 128;
static_assert(CPacketTracking::GENERATIONS >= 2
		&& (CPacketTracking::GENERATIONS - 1) * kGenerationMs >= kLongestSightMs,
	"a generation outlives every interval it answers for");
constexpr size_t kSightBytes = CPacketTracking::GENERATIONS * kGenerationBytes;
static_assert(CPacketTracking::GENERATION_PAGES * kPageBytes == kGenerationBytes, "a bit for each page");
constexpr size_t kGenerationPages = CPacketTracking::GENERATION_PAGES;

// Records: lines of CFloodRecordLine, their decays in quanta of
// kRecordQuantumMs (the longest count, eleven of 30 s, is 2,596 quanta).
constexpr uint32 kRecordQuantumMs = 128;
constexpr size_t kRecordLines = 11264;
constexpr size_t kRecordsOffset = kSightBytes;
static_assert(sizeof(CFloodRecordLine) == kBlockBytes, "a record line is a cache line");
static_assert(11 * (30000 / kRecordQuantumMs + 2) <= CFloodRecordLine::DECAY_MAX, "the longest count fits");

// Callbacks: a count-min sketch of decay times (conservative update), kRows
// one-byte places of 2 s quanta ahead of their block's stamp.
constexpr size_t kRows = 3;
constexpr size_t kCallbackBlocks = 1024;
constexpr size_t kCallbackOffset = kRecordsOffset + kRecordLines * kBlockBytes;
constexpr uint32 kCallbackQuantumMs = 2000;
constexpr size_t kPlacesPerBlock = kBlockBytes - sizeof(uint32);
constexpr size_t kRowPlaces = kCallbackBlocks / kRows * kPlacesPerBlock;

constexpr size_t kMappedBytes = kCallbackOffset + kCallbackBlocks * kBlockBytes;
static_assert(kMappedBytes == CPacketTracking::MAX_INCOMING_BYTES, "the parts fill the mapping");
static_assert(kGenerationBytes % kPageBytes == 0 && kRecordLines * kBlockBytes % kPageBytes == 0,
	"every part starts on a page");

// Callbacks (a limit of one) are never seen first: a second sight would
// refuse, so they count on their own sketch alone and their floods cost the
// other kinds nothing.
bool IsSeenFirst(size_t counted)
{
	return FLOOD_LIMITS[counted].perMinute >= 2;
}

uint32 Load32(const byte* at)
{
	uint32 value;
	std::memcpy(&value, at, sizeof(value));
	return value;
}

// Quanta after the stamp of a line or block, or 0 if it is ahead of now.
uint32 PassedSince(const byte* line, uint32 now)
{
	const uint32 passed = now - Load32(line);
	return sint32(passed) > 0 ? passed : 0;
}

// The callbacks' places: the block of each row's place.
void FindPlaces(byte* sketch, uint64 hash, byte* blocks[kRows], size_t indexes[kRows])
{
	for (size_t row = 0; row < kRows; ++row) {
		const uint32 bits = uint32(hash >> (row * 21)) & 0x1FFFFF;
		const size_t place = row * kRowPlaces + size_t((uint64(bits) * kRowPlaces) >> 21);
		blocks[row] = sketch + place / kPlacesPerBlock * kBlockBytes;
		indexes[row] = place % kPlacesPerBlock;
	}
}

// A place aged to now without writing (a block never touched reads as zero
// pages and stays one).
uint32 ReadPlace(const byte* block, size_t index, uint32 now)
{
	const uint32 place = block[sizeof(uint32) + index];
	const uint32 passed = PassedSince(block, now);
	return place > passed ? place - passed : 0;
}

// Ages the places of a block by the quanta passed since its stamp.
byte* AgedBlock(byte* block, uint32 now)
{
	byte* places = block + sizeof(uint32);
	const uint32 passed = PassedSince(block, now);
	if (passed != 0) {
		const uint32 step = std::min<uint32>(passed, 0xFF);
		for (size_t i = 0; i < kPlacesPerBlock; ++i) {
			places[i] = places[i] > step ? byte(places[i] - step) : byte(0);
		}
		std::memcpy(block, &now, sizeof(now));
	}
	return places;
}

// Counts a callback on its three places (conservative update): it goes on
// top of the lowest place, up to the cap, and the places below are raised to
// it; each datagram holds its interval and a quantum, so that the places
// never decay before the IP's own count. The count after it, and when the
// places decay (ms).
uint32 CountOnSketch(byte* const blocks[kRows], const size_t indexes[kRows], size_t counted, uint64 nowMs,
	uint64& decayMs)
{
	const uint32 now = uint32(nowMs / kCallbackQuantumMs);
	const uint32 into = uint32(nowMs % kCallbackQuantumMs);
	uint32 lowest = std::numeric_limits<uint32>::max();
	for (size_t row = 0; row < kRows; ++row) {
		lowest = std::min(lowest, ReadPlace(blocks[row], indexes[row], now));
	}
	// Quanta ahead of now's quantum; a started quantum is one more.
	const uint32 hold = IntervalOf(counted) / kCallbackQuantumMs + 1;
	const uint32 started = into != 0 ? 1 : 0;
	const uint32 cap = CountCapOf(counted) * hold + started;
	const uint32 ahead = std::min(lowest != 0 ? lowest + hold : hold + started, cap);
	for (size_t row = 0; row < kRows; ++row) {
		byte& place = AgedBlock(blocks[row], now)[indexes[row]];
		place = std::max(place, byte(ahead));
	}
	decayMs = (uint64(now) + ahead) * kCallbackQuantumMs;
	// The count: what is left beyond now, less a quantum, in holds, rounded
	// up.
	const uint64 holdMs = uint64(hold) * kCallbackQuantumMs;
	const uint64 left = uint64(ahead) * kCallbackQuantumMs - into - kCallbackQuantumMs + 1;
	return uint32((left + holdMs - 1) / holdMs);
}

// The k bits of a first sight in its block.
struct CSightMask {
	uint16 bits[kBloomBits];

	explicit CSightMask(uint64 hash)
	{
		for (size_t i = 0; i < kBloomBits; ++i) {
			bits[i] = uint16(hash >> (i * 9)) & 0x1FF;
		}
	}

	bool In(const byte* block) const
	{
		for (const uint16 bit : bits) {
			if ((block[bit >> 3] & (1u << (bit & 7))) == 0) {
				return false;
			}
		}
		return true;
	}

	void Into(byte* block) const
	{
		for (const uint16 bit : bits) {
			block[bit >> 3] = byte(block[bit >> 3] | (1u << (bit & 7)));
		}
	}
};

// A second, independent mix of the address hash, for the first sight.
uint64 Remix(uint64 x)
{
	x = (x ^ 0x9E3779B97F4A7C15ULL) * 0xD6E8FEB86659FD93ULL;
	x ^= x >> 32;
	x *= 0xD6E8FEB86659FD93ULL;
	return x ^ (x >> 29);
}

// A record's fingerprint: 16 bits of the address hash, never 0, so that a
// line never written holds no IP.
uint32 FingerprintOf(uint64 hash)
{
	const uint32 fingerprint = uint32(hash) & 0xFFFF;
	return fingerprint != 0 ? fingerprint : 1;
}

// A time (ms) rounded up to whole record quanta.
constexpr uint64 RecordCeil(uint64 ms)
{
	return (ms + kRecordQuantumMs - 1) / kRecordQuantumMs * kRecordQuantumMs;
}

// A kind's rule on the records, in ms of decay, made once: what one
// datagram holds (its interval and a quantum, in whole quanta, so that
// decays rounded up to whole quanta never make a burst count more than it
// sent), what the count stops at, and what a count within the limit
// leaves beyond now, less a quantum.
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

uint64 RecordHoldOf(size_t counted)
{
	return kRecordRules.of[counted].holdMs;
}

// The shortest hold of a kind seen first.
constexpr uint64 ShortestHold()
{
	uint64 shortest = ~uint64(0);
	for (size_t i = 0; i < FLOOD_LIMIT_COUNT; ++i) {
		if (FLOOD_LIMITS[i].perMinute >= 2) {
			shortest = std::min(shortest, kRecordRules.of[i].holdMs);
		}
	}
	return shortest;
}
constexpr uint64 kShortestHoldMs = ShortestHold();

// Whether a record's decay time (ms) stands for a count within the limit at
// now.
bool WithinLimit(uint64 decaysMs, uint64 nowMs, const CRecordRule& rule)
{
	return decaysMs - nowMs - kRecordQuantumMs + 1 <= rule.limitMs;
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
{}

CPacketTracking::~CPacketTracking() = default;

void CPacketTracking::Rotate(uint64 now)
{
	const uint64 generation = now / kGenerationMs;
	if (generation == m_generation) {
		return;
	}
	m_generation = generation;
	// A generation that follows one with traffic is cleared where it was
	// written, so that a busy node does not fault its pages in again; after
	// a quiet one its pages go back.
	const size_t previous = size_t((generation + GENERATIONS - 1) % GENERATIONS);
	const bool busy = m_held[previous] == generation - 1;
	for (size_t slot = 0; slot < GENERATIONS; ++slot) {
		uint64& held = m_held[slot];
		if (held == kNoGeneration || held + GENERATIONS > generation) {
			continue;
		}
		if (busy && held + GENERATIONS == generation) {
			ClearWritten(slot);
		} else {
			m_counters.GiveBack(slot * kGenerationBytes, kGenerationBytes);
			m_written[slot].reset();
		}
		held = kNoGeneration;
	}
	if (m_recordsDecay != 0 && m_recordsDecay < now) {
		m_counters.GiveBack(kRecordsOffset, kRecordLines * kBlockBytes);
		m_recordsDecay = 0;
	}
	if (m_callbacksDecay != 0 && m_callbacksDecay < now) {
		m_counters.GiveBack(kCallbackOffset, kCallbackBlocks * kBlockBytes);
		m_callbacksDecay = 0;
	}
}

void CPacketTracking::ClearWritten(size_t slot)
{
	byte* generation = m_counters.Data() + slot * kGenerationBytes;
	for (size_t page = 0; page < kGenerationPages; ++page) {
		if (m_written[slot].test(page)) {
			std::memset(generation + page * kPageBytes, 0, kPageBytes);
		}
	}
	m_written[slot].reset();
}

bool CPacketTracking::AdmitIncoming(uint32 ip, uint8 opcode)
{
	const int countedAs = CountedAs(opcode);
	if (countedAs < 0) {
		return true;
	}
	const size_t counted = size_t(countedAs);
	const uint64 now = GetTickCountMs();
	Rotate(now);
	const uint64 hash = m_hash(ip, uint32(counted));
	const bool within = IsSeenFirst(counted) ? CountSeenFirst(hash, counted, now) : CountCallback(hash, counted, now);
	return within || (IsLanMode() && IsPrivateIP(SwapIP(ip)));
}

bool CPacketTracking::CountCallback(uint64 hash, size_t counted, uint64 now)
{
	byte* blocks[kRows];
	size_t indexes[kRows];
	FindPlaces(m_counters.Data() + kCallbackOffset, hash, blocks, indexes);
	uint64 decays = 0;
	const uint32 count = CountOnSketch(blocks, indexes, counted, now, decays);
	m_callbacksDecay = std::max(m_callbacksDecay, decays);
	return count <= FLOOD_LIMITS[counted].perMinute;
}

namespace {

// Where a first sight's block lies in each generation: bits of the address
// hash that its record lines and fingerprint hardly depend on, so that IPs
// that share a line seldom share a block too.
size_t SightBlockOf(uint64 hash)
{
	return CAddressHash::PlaceOf(uint32(hash >> 32) << 16, kGenerationBlocks) * kBlockBytes;
}

} // namespace

void CPacketTracking::PrefetchFirstSight(uint64 hash, uint64 hold, uint64 now) const
{
	const size_t blockIndex = SightBlockOf(hash);
	for (size_t back = 0; back < GENERATIONS && back <= m_generation; ++back) {
		const uint64 generation = m_generation - back;
		if ((generation + 1) * kGenerationMs + hold <= now) {
			break;
		}
		const size_t slot = size_t(generation % GENERATIONS);
		if (m_held[slot] == generation) {
			__builtin_prefetch(m_counters.Data() + slot * kGenerationBytes + blockIndex);
		}
	}
}

uint64 CPacketTracking::FirstSightBound(uint64 hash, uint64 bits, size_t counted, uint64 now, uint64 below) const
{
	const byte* mapping = m_counters.Data();
	const size_t blockIndex = SightBlockOf(hash);
	const CSightMask mask(bits);
	const uint64 hold = RecordHoldOf(counted);
	// Newer generations bound later: the first that holds it counts, and
	// none older than one that would not raise below.
	for (size_t back = 0; back < GENERATIONS && back <= m_generation; ++back) {
		const uint64 generation = m_generation - back;
		const uint64 end = (generation + 1) * kGenerationMs;
		const uint64 bound = RecordCeil(std::min(end, now) + hold);
		if (end + hold <= now || bound <= below) {
			break;
		}
		const size_t slot = size_t(generation % GENERATIONS);
		if (m_held[slot] == generation && mask.In(mapping + slot * kGenerationBytes + blockIndex)) {
			return bound;
		}
	}
	return below;
}

void CPacketTracking::PutFirstSight(uint64 hash, uint64 bits)
{
	const size_t slot = size_t(m_generation % GENERATIONS);
	m_held[slot] = m_generation;
	const size_t blockIndex = SightBlockOf(hash);
	m_written[slot].set(blockIndex / kPageBytes);
	CSightMask(bits).Into(m_counters.Data() + slot * kGenerationBytes + blockIndex);
}

bool CPacketTracking::CountSeenFirst(uint64 hash, size_t counted, uint64 now)
{
	CFloodRecordLine* records = reinterpret_cast<CFloodRecordLine*>(m_counters.Data() + kRecordsOffset);
	CFloodRecordLine& first = records[CAddressHash::PlaceOf(CAddressHash::First(hash), kRecordLines)];
	CFloodRecordLine& second = records[CAddressHash::PlaceOf(CAddressHash::Second(hash), kRecordLines)];
	const uint32 fingerprint = FingerprintOf(hash);
	const CRecordRule& rule = kRecordRules.of[counted];
	const uint64 hold = rule.holdMs;
	__builtin_prefetch(&first);
	const uint32 nowQuanta = uint32(now / kRecordQuantumMs);

	// The latest of what may hold this IP's count: a live record with its
	// fingerprint (its own, or another's: both count), what was evicted
	// from its lines, and, when those end within a hold, its first sight.
	CFloodRecordLine* matchLine = &first;
	size_t matchIndex = 0;
	uint64 match = first.LatestMatch(fingerprint, nowQuanta, matchIndex);
	uint64 shadow = first.ShadowDecay(nowQuanta);
	if (first.Spills(nowQuanta)) {
		size_t index = 0;
		const uint64 spilled = second.LatestMatch(fingerprint, nowQuanta, index);
		if (spilled > match) {
			match = spilled;
			matchLine = &second;
			matchIndex = index;
		}
		shadow = std::max(shadow, second.ShadowDecay(nowQuanta));
	}
	match *= kRecordQuantumMs;
	uint64 below = std::max(match, shadow * kRecordQuantumMs);
	// While the first line holds the fingerprint, every first sight of its
	// IPs goes on the record there, so those in a generation came before
	// it was written and decay at the latest a hold of theirs after it: a
	// hold less the shortest after its decay. Once that has passed, no
	// generation can raise the count.
	size_t heldIndex = 0;
	bool held = false;
	if (below < now + hold) {
		held = first.Holds(fingerprint, heldIndex);
		if (!held || first.DecayOf(heldIndex) * kRecordQuantumMs + hold - kShortestHoldMs > now) {
			PrefetchFirstSight(hash, hold, now);
			const uint64 bits = Remix(hash);
			below = FirstSightBound(hash, bits, counted, now, below);
			if (below <= now && !held) {
				// A first sight: a count of one, kept in the current
				// generation only.
				PutFirstSight(hash, bits);
				return true;
			}
		}
		below = std::max(below, RecordCeil(now));
	}
	const uint64 decaysMs = std::min(below + hold, RecordCeil(now) + rule.capMs);
	const uint32 decays = uint32(decaysMs / kRecordQuantumMs);
	const bool within = WithinLimit(decaysMs, now, rule);
	if (below == match) {
		matchLine->Store(matchIndex, fingerprint, decays, nowQuanta);
		if (matchLine != &first) {
			first.RaiseSpill(decays, nowQuanta);
		}
	} else if (held) {
		first.Store(heldIndex, fingerprint, decays, nowQuanta);
	} else if (!within && below == shadow * kRecordQuantumMs) {
		// Refused by its lines' shadows alone: it counts on the first
		// line's shadow, which refuses every IP of the line already, and
		// evicts nobody's record.
		first.RaiseShadow(decays, nowQuanta);
	} else {
		CFloodRecordLine::Insert(first, second, fingerprint, decays, nowQuanta);
	}
	m_recordsDecay = std::max(m_recordsDecay, decaysMs);
	return within;
}

size_t CPacketTracking::GetLiveCounterCount() const
{
	const uint64 now = GetTickCountMs();
	const byte* mapping = m_counters.Data();
	size_t live = 0;
	const uint32 callbackNow = uint32(now / kCallbackQuantumMs);
	for (size_t b = 0; b < kCallbackBlocks; ++b) {
		const byte* block = mapping + kCallbackOffset + b * kBlockBytes;
		for (size_t i = 0; i < kPlacesPerBlock; ++i) {
			live += ReadPlace(block, i, callbackNow) != 0 ? 1 : 0;
		}
	}
	const uint32 recordNow = uint32(now / kRecordQuantumMs);
	const CFloodRecordLine* records = reinterpret_cast<const CFloodRecordLine*>(mapping + kRecordsOffset);
	for (size_t l = 0; l < kRecordLines; ++l) {
		live += records[l].LiveCount(recordNow) + (records[l].ShadowDecay(recordNow) != 0 ? 1 : 0);
	}
	// Bits of the generations that still answer for a datagram.
	const uint64 generation = now / kGenerationMs;
	for (size_t slot = 0; slot < GENERATIONS; ++slot) {
		const uint64 held = m_held[slot];
		if (held == kNoGeneration || held > generation || (held + 1) * kGenerationMs + kLongestSightMs <= now) {
			continue;
		}
		const byte* part = mapping + slot * kGenerationBytes;
		for (size_t w = 0; w < kGenerationBytes / sizeof(uint64); ++w) {
			uint64 word;
			std::memcpy(&word, part + w * sizeof(word), sizeof(word));
			live += size_t(__builtin_popcountll(word));
		}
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
