#include "net/PacketTracking.h"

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

// A counted opcode and its limit per minute from one IP.
struct CCountedOpcode {
	uint8 opcode;
	uint32 perMinute;
};

const CCountedOpcode kCounted[] = {
	{KADEMLIA2_HELLO_REQUEST, 3},
	{KADEMLIA2_KEYWORD_SEARCH_REQUEST, 3},
	{KADEMLIA2_SOURCE_SEARCH_REQUEST, 3},
	{KADEMLIA2_NOTES_SEARCH_REQUEST, 3},
	{KADEMLIA2_KEYWORD_PUBLISH_REQUEST, 3},
	{KADEMLIA2_LOOKUP_REQUEST, 10},
	{KADEMLIA_CALLBACK_REQUEST, 1},
	{KADEMLIA2_BOOTSTRAP_REQUEST, 2},
	{KADEMLIA2_SOURCE_PUBLISH_REQUEST, 2},
	{KADEMLIA2_NOTES_PUBLISH_REQUEST, 2},
	{KADEMLIA_FIREWALLED_REQUEST, 2},
	{KADEMLIA_FIND_BUDDY_REQUEST, 2},
	{KADEMLIA2_PING, 2},
};
constexpr size_t kCountedCount = sizeof(kCounted) / sizeof(kCounted[0]);

// The counter an opcode counts in (an index of kCounted), or -1 for opcodes
// without a limit. 0x53 counts as 0x50.
int CountedAs(uint8 opcode)
{
	if (opcode == KADEMLIA_FIREWALLED2_REQUEST) {
		opcode = KADEMLIA_FIREWALLED_REQUEST;
	}
	for (size_t i = 0; i < kCountedCount; ++i) {
		if (kCounted[i].opcode == opcode) {
			return int(i);
		}
	}
	return -1;
}

// The interval after which a count drops by one: 60 s / limit, in whole
// seconds.
uint32 IntervalOf(size_t counted)
{
	return 60 / kCounted[counted].perMinute * 1000;
}

// Refused datagrams count up to this, one above the hard refusal: a flood
// stays refused while it lasts and is forgotten within this many intervals.
uint32 CountCapOf(size_t counted)
{
	return 5 * kCounted[counted].perMinute + 1;
}

// The mapping: first-sight generations, then the three decay-time sketches.
// Every part is page aligned, so that each can be given back on its own.
constexpr size_t kBlockBytes = 64;
constexpr size_t kRows = 3;
constexpr size_t kPageBytes = 4096;

// First sight: kGenerations blocked Bloom filters of kGenerationMs each, k
// bits in one block of the same index in every generation.
constexpr size_t kGenerationBytes = 256 * 1024;
constexpr size_t kGenerationBlocks = kGenerationBytes / kBlockBytes;
constexpr uint64 kGenerationMs = 10800;
constexpr size_t kBloomBits = 6;
// Longest hold of a kind seen first (30 s and a quantum of 2 s; callbacks
// are not seen first): an entry is needed that long past its generation's
// end, and a slot is reused GENERATIONS - 1 generations after its end.
constexpr uint64 kLongestSightMs = 32000;
static_assert(CPacketTracking::GENERATIONS >= 2
		&& (CPacketTracking::GENERATIONS - 1) * kGenerationMs >= kLongestSightMs,
	"a generation outlives every interval it answers for");
constexpr size_t kSightBytes = CPacketTracking::GENERATIONS * kGenerationBytes;

// One sketch: where it starts in the mapping, its blocks, and its quantum.
struct CSketch {
	size_t offset;
	size_t blocks;
	uint32 quantum;
	bool wide; // two-byte places
};

constexpr size_t kBlocksA = 10240;
constexpr size_t kBlocksB = 5120;
constexpr size_t kBlocksC = 1024;
const CSketch kSketches[] = {
	{kSightBytes, kBlocksA, 2000, false},
	{kSightBytes + kBlocksA * kBlockBytes, kBlocksB, 500, true},
	{kSightBytes + (kBlocksA + kBlocksB) * kBlockBytes, kBlocksC, 2000, false},
};
constexpr size_t kSketchCount = sizeof(kSketches) / sizeof(kSketches[0]);
constexpr size_t kMappedBytes = kSightBytes + (kBlocksA + kBlocksB + kBlocksC) * kBlockBytes;
static_assert(kMappedBytes == CPacketTracking::MAX_INCOMING_BYTES, "the parts fill the mapping");
static_assert(kGenerationBytes % kPageBytes == 0 && kBlocksA * kBlockBytes % kPageBytes == 0
		&& kBlocksB * kBlockBytes % kPageBytes == 0,
	"every part starts on a page");

// The sketch of a counted opcode (an index of kCounted).
size_t SketchIndexOf(size_t counted)
{
	switch (kCounted[counted].perMinute) {
	case 10:
		return 1;
	case 1:
		return 2;
	default:
		return 0;
	}
}

const CSketch& SketchOf(size_t counted)
{
	return kSketches[SketchIndexOf(counted)];
}

// Callbacks (a limit of one) are never seen first: a second sight would
// refuse, so they count on their own sketch alone and their floods cost the
// other kinds nothing.
bool IsSeenFirst(size_t counted)
{
	return kCounted[counted].perMinute >= 2;
}

// What one datagram puts on a place, in quanta: its interval and one
// quantum more, so that the place never decays before the IP's own count.
uint32 HoldOf(size_t counted)
{
	return IntervalOf(counted) / SketchOf(counted).quantum + 1;
}

template <typename Place>
constexpr size_t PlacesPerBlock()
{
	return (kBlockBytes - sizeof(uint32)) / sizeof(Place);
}

template <typename Place>
size_t RowPlacesOf(const CSketch& sketch)
{
	return sketch.blocks / kRows * PlacesPerBlock<Place>();
}

// The block of each row's place.
template <typename Place>
void FindPlaces(byte* sketch, size_t rowPlaces, uint64 hash, byte* blocks[kRows], size_t indexes[kRows])
{
	constexpr size_t perBlock = PlacesPerBlock<Place>();
	for (size_t row = 0; row < kRows; ++row) {
		const uint32 bits = uint32(hash >> (row * 21)) & 0x1FFFFF;
		const size_t place = row * rowPlaces + size_t((uint64(bits) * rowPlaces) >> 21);
		blocks[row] = sketch + place / perBlock * kBlockBytes;
		indexes[row] = place % perBlock;
	}
}

// A place aged to now without writing (a block never touched reads as zero
// pages and stays one).
template <typename Place>
uint32 ReadPlace(const byte* block, size_t index, uint32 now)
{
	uint32 stamp;
	std::memcpy(&stamp, block, sizeof(stamp));
	Place place;
	std::memcpy(&place, block + sizeof(uint32) + index * sizeof(Place), sizeof(place));
	const uint32 passed = now - stamp;
	if (sint32(passed) <= 0) {
		return place;
	}
	return place > passed ? place - passed : 0;
}

// Ages the places of a block by the quanta passed since its stamp.
template <typename Place>
Place* AgedBlock(byte* block, uint32 now)
{
	constexpr size_t perBlock = PlacesPerBlock<Place>();
	uint32 stamp;
	std::memcpy(&stamp, block, sizeof(stamp));
	Place* places = reinterpret_cast<Place*>(block + sizeof(uint32));
	const uint32 passed = now - stamp;
	if (passed != 0 && sint32(passed) > 0) {
		const Place step = Place(std::min<uint32>(passed, std::numeric_limits<Place>::max()));
		for (size_t i = 0; i < perBlock; ++i) {
			places[i] = places[i] > step ? Place(places[i] - step) : Place(0);
		}
		std::memcpy(block, &now, sizeof(now));
	}
	return places;
}

// The lowest of the three places, in quanta ahead of now's quantum.
template <typename Place>
uint32 LowestOf(byte* const blocks[kRows], const size_t indexes[kRows], uint32 now)
{
	uint32 lowest = std::numeric_limits<uint32>::max();
	for (size_t row = 0; row < kRows; ++row) {
		lowest = std::min(lowest, ReadPlace<Place>(blocks[row], indexes[row], now));
	}
	return lowest;
}

// Counts a datagram on the three places (conservative update): it goes on
// top of the later of the lowest place and what the first sight says (floor,
// in quanta), up to the cap, and the places below are raised to it. The
// count after it, and when the places decay (ms).
template <typename Place>
uint32 CountOnSketch(byte* const blocks[kRows], const size_t indexes[kRows], uint32 lowest, uint32 floor,
	size_t counted, uint64 nowMs, uint64& decayMs)
{
	const uint32 quantum = SketchOf(counted).quantum;
	const uint32 now = uint32(nowMs / quantum);
	const uint32 into = uint32(nowMs % quantum);
	const uint32 below = std::max(lowest, floor);
	// Quanta ahead of now's quantum; a started quantum is one more.
	const uint32 hold = HoldOf(counted);
	const uint32 started = into != 0 ? 1 : 0;
	const uint32 cap = CountCapOf(counted) * hold + started;
	const uint32 ahead = std::min(below != 0 ? below + hold : hold + started, cap);
	for (size_t row = 0; row < kRows; ++row) {
		Place& place = AgedBlock<Place>(blocks[row], now)[indexes[row]];
		if (place < ahead) {
			place = Place(ahead);
		}
	}
	decayMs = (uint64(now) + ahead) * quantum;
	// The count: what is left beyond now, less a quantum, in holds, rounded
	// up.
	const uint64 holdMs = uint64(hold) * quantum;
	const uint64 left = uint64(ahead) * quantum - into - quantum + 1;
	return uint32((left + holdMs - 1) / holdMs);
}

// Live places of one sketch, read without ageing them.
template <typename Place>
size_t LivePlacesOf(const byte* mapping, const CSketch& sketch, uint64 nowMs)
{
	const uint32 now = uint32(nowMs / sketch.quantum);
	size_t live = 0;
	for (size_t b = 0; b < sketch.blocks; ++b) {
		const byte* block = mapping + sketch.offset + b * kBlockBytes;
		for (size_t i = 0; i < PlacesPerBlock<Place>(); ++i) {
			live += ReadPlace<Place>(block, i, now) != 0 ? 1 : 0;
		}
	}
	return live;
}

// The k bits of a first sight in its block, as eight words of masks.
struct CSightMask {
	uint64 words[kBlockBytes / sizeof(uint64)] = {};

	explicit CSightMask(uint64 hash)
	{
		for (size_t i = 0; i < kBloomBits; ++i) {
			const uint32 bit = uint32(hash >> (i * 9)) & 0x1FF;
			words[bit >> 6] |= uint64(1) << (bit & 63);
		}
	}

	bool In(const byte* block) const
	{
		for (size_t w = 0; w < sizeof(words) / sizeof(words[0]); ++w) {
			uint64 word;
			std::memcpy(&word, block + w * sizeof(word), sizeof(word));
			if ((word & words[w]) != words[w]) {
				return false;
			}
		}
		return true;
	}

	void Into(byte* block) const
	{
		for (size_t w = 0; w < sizeof(words) / sizeof(words[0]); ++w) {
			uint64 word;
			std::memcpy(&word, block + w * sizeof(word), sizeof(word));
			word |= words[w];
			std::memcpy(block + w * sizeof(word), &word, sizeof(word));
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
	for (size_t slot = 0; slot < GENERATIONS; ++slot) {
		uint64& held = m_held[slot];
		if (held != kNoGeneration && held + GENERATIONS <= generation) {
			m_counters.GiveBack(slot * kGenerationBytes, kGenerationBytes);
			held = kNoGeneration;
		}
	}
	for (size_t s = 0; s < kSketchCount; ++s) {
		if (m_decays[s] != 0 && m_decays[s] < now) {
			m_counters.GiveBack(kSketches[s].offset, kSketches[s].blocks * kBlockBytes);
			m_decays[s] = 0;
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
	const uint64 now = GetTickCountMs();
	Rotate(now);
	const size_t sketchIndex = SketchIndexOf(counted);
	const uint32 count = sketchIndex == 1 ? Count<uint16>(ip, counted, now) : Count<uint8>(ip, counted, now);

	if (IsLanMode() && IsPrivateIP(SwapIP(ip))) {
		return true;
	}
	return count <= kCounted[counted].perMinute;
}

template <typename Place>
uint32 CPacketTracking::Count(uint32 ip, size_t counted, uint64 now)
{
	const size_t sketchIndex = SketchIndexOf(counted);
	const CSketch& sketch = kSketches[sketchIndex];
	const uint64 hash = m_hash(ip, uint32(counted));
	byte* mapping = m_counters.Data();
	byte* blocks[kRows];
	size_t indexes[kRows];
	FindPlaces<Place>(mapping + sketch.offset, RowPlacesOf<Place>(sketch), hash, blocks, indexes);
	for (byte* block : blocks) {
		__builtin_prefetch(block);
	}
	const uint32 quantum = sketch.quantum;
	const uint32 nowQuanta = uint32(now / quantum);

	// The newest generation that may hold a datagram of this IP still
	// counted: it holds what a datagram holds on the sketch from the
	// generation's end (or now), in quanta ahead of now's.
	uint32 floor = 0;
	const bool seenFirst = IsSeenFirst(counted);
	const uint64 sight = Remix(hash);
	const size_t blockIndex = CAddressHash::PlaceOf(uint32(sight >> 32), kGenerationBlocks) * kBlockBytes;
	const CSightMask mask(Remix(sight));
	if (seenFirst) {
		for (size_t slot = 0; slot < GENERATIONS; ++slot) {
			__builtin_prefetch(mapping + slot * kGenerationBytes + blockIndex);
		}
		const uint32 hold = HoldOf(counted);
		const uint64 holdMs = uint64(hold) * quantum;
		for (size_t back = 0; back < GENERATIONS && back <= m_generation; ++back) {
			const uint64 generation = m_generation - back;
			const uint64 end = (generation + 1) * kGenerationMs;
			if (end + holdMs <= now) {
				break;
			}
			const size_t slot = size_t(generation % GENERATIONS);
			if (m_held[slot] != generation || !mask.In(mapping + slot * kGenerationBytes + blockIndex)) {
				continue;
			}
			const uint64 decays = std::min(end, now) + holdMs - uint64(nowQuanta) * quantum;
			floor = uint32((decays + quantum - 1) / quantum);
			break;
		}
	}
	const uint32 lowest = LowestOf<Place>(blocks, indexes, nowQuanta);
	if (seenFirst && floor == 0 && lowest == 0) {
		// A first sight: a count of one, kept in the current generation
		// only.
		const size_t slot = size_t(m_generation % GENERATIONS);
		m_held[slot] = m_generation;
		mask.Into(mapping + slot * kGenerationBytes + blockIndex);
		return 1;
	}
	uint64 decays = 0;
	const uint32 count = CountOnSketch<Place>(blocks, indexes, lowest, floor, counted, now, decays);
	m_decays[sketchIndex] = std::max(m_decays[sketchIndex], decays);
	return count;
}

size_t CPacketTracking::GetLiveCounterCount() const
{
	const uint64 now = GetTickCountMs();
	size_t live = 0;
	for (const CSketch& sketch : kSketches) {
		live += sketch.wide ? LivePlacesOf<uint16>(m_counters.Data(), sketch, now)
							: LivePlacesOf<uint8>(m_counters.Data(), sketch, now);
	}
	// Bits of the generations that still answer for a datagram.
	const uint64 generation = now / kGenerationMs;
	for (size_t slot = 0; slot < GENERATIONS; ++slot) {
		const uint64 held = m_held[slot];
		if (held == kNoGeneration || held > generation || (held + 1) * kGenerationMs + kLongestSightMs <= now) {
			continue;
		}
		const byte* part = m_counters.Data() + slot * kGenerationBytes;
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
