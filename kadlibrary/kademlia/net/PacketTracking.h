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
//   count that has decayed to nothing starts again, as a purged one would.
// - Legacy challenges in flight (lookup targets that prove that an old
//   contact owns its address).
// The incoming counts take MAX_INCOMING_BYTES of heap whatever the number of
// sources, allocated once: a table of exact counters, a few places for each
// hash of the IP and opcode (hashed with a random key of the process), and
// behind it, for an IP whose places all hold live counters of others, one
// shared counter per hash and opcode. A shared counter adds up whoever hashes
// there and decays a millisecond slower per interval, so it never admits
// what the IP's own counter would refuse; sharing only makes the limit
// stricter for an IP that shares with a flooder. An IP whose shared counter
// is still running keeps counting there, so moving to an exact counter never
// forgets its datagrams. Nothing live is ever evicted, and no IP goes
// uncounted.
// Times are the low 32 bits of GetTickCountMs; ages are taken in 32-bit
// arithmetic, so the counter's wrap does not disturb them (a counter left
// untouched for 49 days may read as live for a few minutes: stricter, never
// looser). Owning thread only. IPs are in host order.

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
	// Exact counters, and shared ones, that have not run out; both scan the
	// table (for tests and benches).
	size_t GetIncomingRecordCount() const;
	size_t GetSharedCounterCount() const;
	// Heap bytes the incoming counts take, as MAX_INCOMING_BYTES counts them.
	size_t GetIncomingBytes() const;

	static constexpr size_t MAX_INCOMING_BYTES = 2 * 1024 * 1024;
	// Exact counters: places per hash, and hashes.
	static constexpr size_t RECORD_WAYS = 16;
	static constexpr size_t RECORD_BUCKETS = 8192;
	// Shared counters of each counted opcode.
	static constexpr size_t SHARED_PER_OPCODE = 12600;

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
	// The counters of one hash, each an IP's count of one counted opcode
	// (count 0: never used); the IPs side by side for the search.
	struct CFloodBucket {
		uint32 ip[RECORD_WAYS];
		uint32 periodStart[RECORD_WAYS];
		uint16 count[RECORD_WAYS];
		uint8 counted[RECORD_WAYS];
	};
	struct CLegacyChallenge {
		uint32 ip;
		uint32 sent;
		uint8 opcode;
		CUInt128 contactID;
		CUInt128 challenge;
	};

	// The IP's counter in its bucket (own set), or else a place whose counter
	// has run out, or -1.
	static int FindRecord(const CFloodBucket& bucket, uint32 ip, uint8 counted, uint32 now, bool& own);

	std::deque<CTrackedRequest> m_requests;
	std::unique_ptr<CFloodBucket[]> m_records;
	// When each shared counter has decayed to nothing (ms).
	std::unique_ptr<uint32[]> m_shared;
	CAddressHash m_hash;
	std::deque<CLegacyChallenge> m_challenges;
};

} // namespace Kademlia

#endif
