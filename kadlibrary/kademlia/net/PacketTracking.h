#ifndef KAD_NET_PACKETTRACKING_H
#define KAD_NET_PACKETTRACKING_H

// Kademlia::CPacketTracking: the UDP listener's short memory of its traffic,
// its base class.
// - Requests sent in the last 180 s: an answer opcode is accepted only from
//   an IP that was sent the matching request, once per request.
// - Per IP and opcode, a count of incoming requests that decays by one every
//   60 s / limit: datagrams above the opcode's per-minute limit are refused.
//   Refused ones count too, up to one above five times the limit, so a flood
//   stays refused while it lasts and is forgotten minutes after it ends. A
//   count is kept as the time it has decayed to nothing: each datagram adds
//   its interval and a 128-ms quantum to the later of that and now, so it
//   is never below the IP's own count, whatever the phase.
// - Legacy challenges in flight (lookup targets that prove that an old
//   contact owns its address).
// Where the counts live, in MAX_INCOMING_BYTES mapped at start as zero
// pages, so that only what traffic wrote costs resident memory; a part that
// holds nothing any more is given back (madvise) at the next datagram:
// - Records (512 KiB, 65,536): an IP's and kind's own count, exact, in the
//   line its address hash picks, 8 to a line. A datagram of an IP without
//   a record takes a place that holds none, or one whose count ran out 30 s
//   ago or more; no record is ever taken from a count that still holds, so a
//   peer that sends again within 30 s of its count running out (one at 6/7
//   of its limit does) keeps its record through any flood.
// - Every IP without a record counts on a count-min sketch of decay times
//   (CFloodSketch: 4 rows of one-byte places of 2 s under keyed hashes,
//   conservative update): its estimate is the earliest of its four places,
//   and a place is raised only to the count of an IP that hashes to it, so
//   an estimate rises above the IP's own count only where all four of its
//   places are shared with IPs further ahead. Nothing is shared between
//   records, nor handed from a record or a place to another IP. 5.99 MiB,
//   1,374,464 places a row. Callbacks (a limit of one: any trace refuses)
//   have a sketch of their own (64 KiB), so floods of other kinds leave new
//   callback senders alone.
// Floods, at R datagrams/s of fresh sources sending k datagrams each, d apart
// (1 ms or half an interval): R / k sources/s, each counted until its last
// datagram's count runs out, so R x hold x about k (1 ms) sources are live:
// 2 pings 1 ms apart at 40,000/s leave 1.2 million (60 s each), 10 leave 1.2
// million too (302 s, capped at eleven), lookups 0.25 million, hellos and
// searches 0.8 million. A new peer or one that lost its record is refused
// where all four of its places are held more than its limit less one
// interval ahead (a ping: 30 s; a hello: 40 s). For pings at 40,000/s, in
// the steady state of a flood lasting minutes, 0.6 | 0.8 | 1.0 | 1.1 million
// sources are that far ahead for 2 | 3 | 5 | 10 per source 1 ms apart, a
// load of 0.44 to 0.79 a row: (1 - e^(-load))^4 = 1.6 | 3.9 | 6.5 | 8.8 % of
// new pings refused (half an interval apart: 0.2 | 1.6 | 4.5 | 7.6 %); at
// 20,000/s 0.02 to 1.1 %; hellos and searches at 40,000/s at most 2.4 %,
// lookups 0. Kinds with a longer limit fare better (a hello needs its
// places 40 s ahead, a lookup 54 s). In two
// minutes of flood the longer counts have not yet piled up: measured, new
// peers of random kinds lose at most 2 % at 40,000/s and known peers
// nothing. Bytes: 6.55 MiB; with the listener's exact counters of trusted
// senders (968 KiB) and the reply windows (512 KiB) 8 MiB.
// Requests and challenges keep the low 32 bits of GetTickCountMs; their ages
// are taken in 32-bit arithmetic, so the counter's wrap does not disturb
// them. The counts keep 64-bit stamps; their clock never goes back. Owning
// thread only. IPs are in host order.

#include "defines/Types.h"
#include "utils/AddressHash.h"
#include "utils/UInt128.h"
#include "utils/ZeroPages.h"

#include <cstddef>
#include <deque>
#include <memory>

namespace Kademlia {

class CFloodSketch;

class CPacketTracking {
public:
	CPacketTracking();
	virtual ~CPacketTracking();

	CPacketTracking(const CPacketTracking&) = delete;
	CPacketTracking& operator=(const CPacketTracking&) = delete;

	// Records a sent request; opcodes that expect no answer are ignored.
	void TrackOutgoingRequest(uint32 ip, uint8 opcode);
	// True consumes the oldest live request of that IP and opcode.
	bool TakeTrackedRequest(uint32 ip, uint8 opcode);
	// Live and expired requests held (at most 8192).
	size_t GetTrackedRequestCount() const { return m_requests.size(); }

	// Flood limit of every received datagram; false means drop it.
	bool AdmitIncoming(uint32 ip, uint8 opcode);
	// Places of the flood counters that still hold something; scans them
	// all (for tests and benches).
	size_t GetLiveCounterCount() const;
	// Bytes the incoming counts take, mapped at start.
	size_t GetIncomingBytes() const;
	// Bytes of them mapped in (for tests).
	size_t GetResidentIncomingBytes() const;

	static constexpr size_t MAX_INCOMING_BYTES = 6712 * 1024;

	// The challenge is the lookup target sent to the contact.
	void RememberLegacyChallenge(const CUInt128& challenge, const CUInt128& contactID, uint32 ip);
	// True consumes a live challenge of that IP and opcode that matches and
	// gives its contact ID.
	bool IsLegacyChallenge(const CUInt128& challenge, uint32 ip, uint8 opcode, CUInt128& contactID);
	bool IsChallengePending(uint32 ip) const;

protected:
	// LAN senders are never refused in LAN mode.
	virtual bool IsLanMode() const = 0;

private:
	struct CTrackedRequest {
		uint32 ip;
		uint32 sent;
		uint8 opcode;
	};
	struct CLegacyChallenge {
		uint32 ip;
		uint32 sent;
		uint8 opcode;
		CUInt128 contactID;
		CUInt128 challenge;
	};

	// Gives back the parts that hold nothing any more.
	void GiveBackDecayed(uint64 now);
	// Counts this datagram of a counted opcode, and says whether the count
	// is within the limit.
	bool Count(uint32 ip, uint64 hash, size_t counted, uint64 now);

	std::deque<CTrackedRequest> m_requests;
	CZeroPages m_counters;
	CAddressHash m_hash;
	std::unique_ptr<CFloodSketch> m_sketch;
	std::unique_ptr<CFloodSketch> m_callbacks;
	// The latest time the counters were read at (ms).
	uint64 m_now = 0;
	// When all that each part holds has decayed (ms; 0 once given back).
	uint64 m_recordsHeld = 0;
	uint64 m_sketchHeld = 0;
	uint64 m_callbacksHeld = 0;
	// Not after the earliest of those that is not 0.
	uint64 m_nextGiveBack = ~uint64(0);
	std::deque<CLegacyChallenge> m_challenges;
};

} // namespace Kademlia

#endif
