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
// The incoming counts are count-min sketches with conservative update, in
// MAX_INCOMING_BYTES fixed at start and mapped as zero pages, so that only
// the places traffic touched cost resident memory. A place holds the time at
// which what was counted on it has decayed to nothing, in quanta of q ms
// ahead of its block's stamp; each datagram puts 60 s / limit + q on top of
// the lowest of its three places (hashes of the IP and opcode under a random
// key of the process) and raises those below to it. The lowest place is
// never below the IP's own counter (each datagram holds q longer than its
// interval), so no IP is ever admitted beyond its limit; sharing a place
// only makes it stricter. A new peer is refused only when all three places
// are held by others at its limit.
// Three sketches, so that a flood of one kind costs little to the others:
//   A  1.5 MiB, 1,474,560 one-byte places, q 2 s: the limits of 2 and 3
//      (a datagram holds 32 s and 22 s);
//   B  384 KiB, 184,320 two-byte places, q 0.5 s: lookups (6.5 s);
//   C  128 KiB, 122,880 one-byte places, q 2 s: callbacks (62 s).
// Fresh sources, one datagram each, hold R x hold places in each row
// (R/s: 20,000 | 40,000):
//   pings  640,000 | 1,280,000 on 491,520 a row: new peers refused about
//          2 % | 93 % (counts of 2 come from sources whose three places
//          were all held; the sketch is too small at 40,000);
//   hellos, searches  440,000 | 880,000: 0 % | 1 % (11 % for the kinds of limit 2 beside them);
//   lookups  130,000 | 260,000 on 61,440 a row: 0 % | 100 %;
//   callbacks  1,240,000 | 2,480,000 on 40,920 a row: every new callback
//          sender refused (a limit of 1 needs a free place), other kinds
//          untouched.
// Each block (a cache line) keeps a stamp in quanta of 64-bit milliseconds
// and moves its places to it when it is touched.
// Requests and challenges keep the low 32 bits of GetTickCountMs; their ages
// are taken in 32-bit arithmetic, so the counter's wrap does not disturb
// them. Owning thread only. IPs are in host order.

#include "defines/Types.h"
#include "utils/AddressHash.h"
#include "utils/UInt128.h"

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

	static constexpr size_t MAX_INCOMING_BYTES = 2 * 1024 * 1024;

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

	struct CMapping {
		void operator()(void* block) const;
	};
	std::deque<CTrackedRequest> m_requests;
	std::unique_ptr<byte, CMapping> m_counters;
	CAddressHash m_hash;
	std::deque<CLegacyChallenge> m_challenges;
};

} // namespace Kademlia

#endif
