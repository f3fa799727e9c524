#include "net/PacketTracking.h"

#include "net/Opcodes.h"
#include "utils/NetworkFunctions.h"
#include "utils/TickCount.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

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

// A block of places: a cache line with its stamp, in quanta.
constexpr size_t kBlockBytes = 64;
constexpr size_t kRows = 3;

// One sketch: where it starts in the mapping, its blocks, and its quantum.
struct CSketch {
	size_t offset;
	size_t blocks;
	uint32 quantum;
	bool wide; // two-byte places
};

const CSketch kSketches[] = {
	{0, 24576, 2000, false},
	{24576 * kBlockBytes, 6144, 500, true},
	{(24576 + 6144) * kBlockBytes, 2048, 2000, false},
};
constexpr size_t kMappedBytes = (24576 + 6144 + 2048) * kBlockBytes;
static_assert(kMappedBytes == CPacketTracking::MAX_INCOMING_BYTES, "the sketches fill the mapping");

// The sketch of a counted opcode (an index of kCounted).
const CSketch& SketchOf(size_t counted)
{
	switch (kCounted[counted].perMinute) {
	case 10:
		return kSketches[1];
	case 1:
		return kSketches[2];
	default:
		return kSketches[0];
	}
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

// Ages the places of the block holding the place by the quanta passed since
// the block's stamp (a block never touched reads as zero pages); the place.
template <typename Place>
Place& AgedPlace(byte* sketch, size_t place, uint32 now)
{
	constexpr size_t perBlock = PlacesPerBlock<Place>();
	byte* block = sketch + place / perBlock * kBlockBytes;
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
	return places[place % perBlock];
}

// Counts a datagram on the three places (conservative update): the lowest
// says when all that was counted there has decayed; the datagram goes on top
// of it, up to the cap, and the places below are raised to it. The count
// after it.
template <typename Place>
uint32 CountOnSketch(byte* sketch, size_t rowPlaces, uint64 hash, size_t counted, uint64 nowMs)
{
	const uint32 quantum = SketchOf(counted).quantum;
	const uint32 now = uint32(nowMs / quantum);
	const uint32 into = uint32(nowMs % quantum);
	Place* places[kRows];
	uint32 lowest = std::numeric_limits<uint32>::max();
	for (size_t row = 0; row < kRows; ++row) {
		const uint32 bits = uint32(hash >> (row * 21)) & 0x1FFFFF;
		const size_t place = row * rowPlaces + size_t((uint64(bits) * rowPlaces) >> 21);
		places[row] = &AgedPlace<Place>(sketch, place, now);
		lowest = std::min<uint32>(lowest, *places[row]);
	}
	// Quanta ahead of now's quantum; a started quantum is one more.
	const uint32 hold = HoldOf(counted);
	const uint32 started = into != 0 ? 1 : 0;
	const uint32 cap = CountCapOf(counted) * hold + started;
	const uint32 ahead = std::min(lowest != 0 ? lowest + hold : hold + started, cap);
	for (Place* place : places) {
		if (*place < ahead) {
			*place = Place(ahead);
		}
	}
	// The count: what is left beyond now, less a quantum, in holds, rounded
	// up.
	const uint64 holdMs = uint64(hold) * quantum;
	const uint64 left = uint64(ahead) * quantum - into - quantum + 1;
	return uint32((left + holdMs - 1) / holdMs);
}

template <typename Place>
size_t RowPlacesOf(const CSketch& sketch)
{
	return sketch.blocks / kRows * PlacesPerBlock<Place>();
}

// Live places of one sketch, read without ageing them.
template <typename Place>
size_t LivePlacesOf(const byte* mapping, const CSketch& sketch, uint64 nowMs)
{
	const uint32 now = uint32(nowMs / sketch.quantum);
	size_t live = 0;
	for (size_t b = 0; b < sketch.blocks; ++b) {
		const byte* block = mapping + sketch.offset + b * kBlockBytes;
		uint32 stamp;
		std::memcpy(&stamp, block, sizeof(stamp));
		const uint32 passed = now - stamp;
		for (size_t i = 0; i < PlacesPerBlock<Place>(); ++i) {
			Place place;
			std::memcpy(&place, block + sizeof(uint32) + i * sizeof(Place), sizeof(place));
			live += place > passed ? 1 : 0;
		}
	}
	return live;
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

void CPacketTracking::CMapping::operator()(void* block) const
{
	munmap(block, kMappedBytes);
}

namespace {

// Zero pages, so that only the places traffic touches become resident.
byte* MapCounters()
{
	void* block = mmap(nullptr, kMappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (block == MAP_FAILED) {
		throw std::bad_alloc();
	}
	return static_cast<byte*>(block);
}

} // namespace

CPacketTracking::CPacketTracking()
	: m_counters(MapCounters())
{}

CPacketTracking::~CPacketTracking() = default;

bool CPacketTracking::AdmitIncoming(uint32 ip, uint8 opcode)
{
	const int countedAs = CountedAs(opcode);
	if (countedAs < 0) {
		return true;
	}
	const size_t counted = size_t(countedAs);
	const CSketch& sketch = SketchOf(counted);
	byte* places = m_counters.get() + sketch.offset;
	const uint64 hash = m_hash(ip, uint32(counted));
	const uint64 now = GetTickCountMs();
	const uint32 count = sketch.wide
		? CountOnSketch<uint16>(places, RowPlacesOf<uint16>(sketch), hash, counted, now)
		: CountOnSketch<uint8>(places, RowPlacesOf<uint8>(sketch), hash, counted, now);

	if (IsLanMode() && IsPrivateIP(SwapIP(ip))) {
		return true;
	}
	return count <= kCounted[counted].perMinute;
}

size_t CPacketTracking::GetLiveCounterCount() const
{
	const uint64 now = GetTickCountMs();
	size_t live = 0;
	for (const CSketch& sketch : kSketches) {
		live += sketch.wide ? LivePlacesOf<uint16>(m_counters.get(), sketch, now)
							: LivePlacesOf<uint8>(m_counters.get(), sketch, now);
	}
	return live;
}

size_t CPacketTracking::GetIncomingBytes() const
{
	return kMappedBytes;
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
