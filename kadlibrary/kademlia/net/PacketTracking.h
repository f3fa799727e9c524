#ifndef KAD_NET_PACKETTRACKING_H
#define KAD_NET_PACKETTRACKING_H

// Kademlia::CPacketTracking: the UDP listener's short memory of its traffic,
// its base class.
// - Requests sent in the last 180 s: an answer opcode is accepted only from
//   an IP that was sent the matching request, once per request.
// - Per IP and opcode, a count of incoming requests that decays by one every
//   60 s / limit: datagrams above the opcode's per-minute limit are refused.
// - Legacy challenges in flight (lookup targets that prove that an old
//   contact owns its address).
// The incoming records take at most MAX_INCOMING_BYTES of heap: spoofed
// sources cost memory only within that. While it is full (after purging what
// has expired, at most once a second), a datagram from an IP without a record
// is admitted untracked, as its first one would be: live records are never
// evicted, and a real sender is not refused for a flood of others.
// Times are the low 32 bits of GetTickCountMs; ages are taken in 32-bit
// arithmetic, so the counter's wrap does not disturb them. Owning thread
// only. IPs are in host order.

#include "defines/Types.h"
#include "utils/UInt128.h"

#include <cstddef>
#include <deque>
#include <map>
#include <vector>

namespace Kademlia {

class CPacketTracking {
public:
	CPacketTracking() = default;
	virtual ~CPacketTracking() = default;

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
	// IPs with incoming records (expired ones go on the next purge).
	size_t GetIncomingRecordCount() const { return m_incoming.size(); }
	// Heap bytes the incoming records take, as MAX_INCOMING_BYTES counts them.
	size_t GetIncomingBytes() const { return m_incomingBytes; }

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
	struct COpcodeCounter {
		uint32 count;
		uint32 periodStart;
		uint8 opcode;
	};
	struct CIncomingRecord {
		// After this the counters hold nothing that matters.
		uint32 expiry;
		std::vector<COpcodeCounter> counters;
	};
	struct CLegacyChallenge {
		uint32 ip;
		uint32 sent;
		uint8 opcode;
		CUInt128 contactID;
		CUInt128 challenge;
	};

	// What a record with that many counter places costs on the heap.
	static size_t IncomingRecordBytes(size_t counterCapacity);
	// True when extra bytes fit the budget, purging first if it is full.
	bool MakeIncomingRoom(size_t extra, uint32 now);
	void PurgeIncoming(uint32 now);

	std::deque<CTrackedRequest> m_requests;
	std::map<uint32, CIncomingRecord> m_incoming;
	size_t m_incomingBytes = 0;
	std::deque<CLegacyChallenge> m_challenges;
	uint32 m_lastIncomingPurge = 0;
};

} // namespace Kademlia

#endif
