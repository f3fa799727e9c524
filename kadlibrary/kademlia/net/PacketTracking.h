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
//   count that has decayed to nothing keeps its phase.
// - Legacy challenges in flight (lookup targets that prove that an old
//   contact owns its address).
// The incoming counts live in MAX_INCOMING_BYTES fixed at start and mapped
// as zero pages, so that only what traffic wrote costs resident memory; what
// holds nothing any more is given back (madvise) at the next datagram.
// First sights: GENERATIONS blocked Bloom filters of 10.8 s, 448 KiB each,
// six bits of one 64-byte block (the same block index in each). A datagram
// of an IP and kind that no record, shadow or generation that can still
// count holds is a first sight: a count of one, admitted and put in the
// current generation only, so fresh single-shot sources make no record. A
// hit says the IP sent at the latest at min(end, now): a count of one held
// until then + a hold.
// Records, for every other datagram: a 16-bit fingerprint (never 0) and the
// time its count has decayed (a datagram holds its interval and a quantum,
// rounded up to 128 ms quanta, on top of what it finds), 16 to a cache
// line, in the IP's first line or, while that is full, its second, which
// the first line's spill then says to read. A full pair evicts the record
// that decays first into its line's shadow, which every IP of the line then
// counts on; an IP that the shadows alone refuse counts on its first line's
// shadow instead of taking a record. An IP counts on the latest of its
// matching records (another's with the same fingerprint included), its
// lines' shadows, and, when those leave less than a hold, its first sight:
// never below its own counter, so no IP is admitted beyond its limit;
// sharing only makes it stricter. While its first line holds a record with
// its fingerprint, live or not, a first sight goes on that record instead
// of a generation, so the generations need no reading once that record has
// been decayed for a hold less the shortest hold (a peer whose counts run
// out between its datagrams reads one line). The count is what is left
// beyond now, less a quantum, in holds: a count decayed to nothing starts
// again from now.
// Callbacks (a limit of one: a second sight would refuse) are never seen
// first; they count on a count-min sketch of decay times of their own (64
// KiB, one-byte places of 2 s, conservative update), so their floods touch
// nothing else, and a flood of them refuses new callback senders.
// Fresh sources at R/s, one datagram each: a generation holds 10.8 R, 17 |
// 8.5 bits each at R 20,000 | 40,000, about 0.1 | 1.5 % false hits each;
// a ping checks up to four (measured 0.3 | 4.5 % of a ping flood's
// datagrams make a record). At 40,000 pings/s that is 1,800 records/s, each
// held one to two holds: about 110,000 of the 180,224 records live (61 %),
// 0.6 % of new records spill to their second line and both lines are full
// for about one in 20,000. A false fingerprint match takes 1 in 7,000 lookups
// at that load.
// Bytes: generations 1,792 KiB, records 704 KiB, callbacks 64 KiB; with the
// reply windows 3 MiB.
// Requests and challenges keep the low 32 bits of GetTickCountMs; their ages
// are taken in 32-bit arithmetic, so the counter's wrap does not disturb
// them. Owning thread only. IPs are in host order.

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

	static constexpr size_t MAX_INCOMING_BYTES = 7680 * 1024;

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
