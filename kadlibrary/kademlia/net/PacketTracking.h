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
// Level 1, first sight: GENERATIONS blocked Bloom filters of 10.8 s, 256 KiB
// each, six bits of one 64-byte block (the same block index in each). A
// datagram of an IP and kind found in no generation that can still count
// (its end + the kind's hold after now), while its sketch places hold
// nothing, is a first sight: a count of one, admitted and put in the current
// generation only, so that fresh single-shot sources never load the sketch.
// A hit says the IP sent at the latest at min(end, now): it held at most
// until then + hold, a count of one before this datagram.
// Level 2, decay-time sketches (count-min, conservative update) for all
// other datagrams: a place holds when what was counted on it has decayed, in
// quanta of q ahead of its block's stamp; a datagram goes on top of the
// later of its lowest place and the level-1 bound, up to the cap, and raises
// the places below to it. Both levels are never below the IP's own counter
// (each datagram holds its interval and a quantum), so no IP is admitted
// beyond its limit; sharing only makes it stricter.
//   A  640 KiB, one-byte places, q 2 s: limits 2 and 3 (32 s and 22 s);
//   B  320 KiB, two-byte places, q 0.5 s: lookups (6.5 s);
//   C   64 KiB, one-byte places, q 2 s: callbacks (62 s), never seen first
//       (a second sight would refuse a limit of one): their floods touch
//       nothing else, and a flood of them refuses new callback senders.
// Fresh sources at R/s: a generation holds 10.8 R; 2 Mbit of it gives
// 9.7 | 4.9 bits each at R 20,000 | 40,000, about 1 % | 10 % false hits a
// generation, 3 | 30 % for the four a ping checks. Level 2 takes the false
// hits (a hold of 1-2 intervals each): 600/s x 45 s = 27,000 live in rows of
// 218,000 places at 20,000/s, cold, no new peer refused (measured 0-0.1 %);
// at 40,000/s 12,000/s x 45 s overloads them, and a new peer whose three
// places are live counts on them: the mins stack, and new peers' pings,
// hellos, searches and lookups are refused 55-70 % (known ones 65-85 %).
// No split of 2 MiB reaches 5 % there: level 1 needs ~2.5 MiB alone to
// bring the false hits to 3 %.
// Each block (a cache line) keeps a stamp in quanta of 64-bit milliseconds
// and moves its places to it when it is touched.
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

	static constexpr size_t MAX_INCOMING_BYTES = 2 * 1024 * 1024;
	// First-sight generations kept.
	static constexpr size_t GENERATIONS = 4;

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

	static constexpr uint64 kNoGeneration = ~uint64(0);

	// Starts the generation of now, and gives back the generations and
	// sketches that hold nothing any more.
	void Rotate(uint64 now);
	// The count of the IP and counted opcode after this datagram.
	template <typename Place>
	uint32 Count(uint32 ip, size_t counted, uint64 now);

	std::deque<CTrackedRequest> m_requests;
	CZeroPages m_counters;
	CAddressHash m_hash;
	// The current generation, the one each slot holds, and when all that
	// each sketch holds has decayed (ms; 0 once given back).
	uint64 m_generation = kNoGeneration;
	uint64 m_held[GENERATIONS] = {kNoGeneration, kNoGeneration, kNoGeneration, kNoGeneration};
	uint64 m_decays[3] = {};
	std::deque<CLegacyChallenge> m_challenges;
};

} // namespace Kademlia

#endif
