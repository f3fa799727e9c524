#ifndef BENCH_BASELINEFLOODCOUNTER_H
#define BENCH_BASELINEFLOODCOUNTER_H

// The flood counter the node used before its current one, kept only so that
// the bench can give the cost of the current one as a ratio against it in
// the same run. Its tables, hashing and allocation are those it had: per IP
// and counted opcode, a count that decays by one every 60 s / limit;
// datagrams above the opcode's per-minute limit are refused, and refused
// ones count up to one above five times the limit. An exact counter takes
// one of RECORD_WAYS places of its hash's bucket (a place whose counter has
// run out is reused); an IP whose places all hold live counters of others
// counts on one shared counter per hash and opcode, kept as the time when it
// has decayed to nothing. Just under 2 MiB, allocated once. Owning thread
// only. IPs are in host order.

#include "defines/Types.h"
#include "utils/AddressHash.h"

#include <cstddef>
#include <memory>

namespace benchflood {

class BaselineFloodCounter {
public:
	BaselineFloodCounter();
	virtual ~BaselineFloodCounter();

	BaselineFloodCounter(const BaselineFloodCounter&) = delete;
	BaselineFloodCounter& operator=(const BaselineFloodCounter&) = delete;

	// Flood limit of every received datagram; false means drop it.
	bool AdmitIncoming(uint32 ip, uint8 opcode);
	// Exact and shared counters that have not run out; scans them all.
	size_t GetLiveCounterCount() const;

	// Exact counters: places per hash, and hashes.
	static constexpr size_t RECORD_WAYS = 16;
	static constexpr size_t RECORD_BUCKETS = 8192;
	// Shared counters of each counted opcode.
	static constexpr size_t SHARED_PER_OPCODE = 12600;

protected:
	// LAN senders are never refused in LAN mode.
	virtual bool IsLanMode() const = 0;

private:
	// The counters of one hash, each an IP's count of one counted opcode
	// (count 0: never used); the IPs side by side for the search.
	struct CFloodBucket {
		uint32 ip[RECORD_WAYS];
		uint32 periodStart[RECORD_WAYS];
		uint16 count[RECORD_WAYS];
		uint8 counted[RECORD_WAYS];
	};

	// The IP's counter in its bucket (own set), or else a place whose counter
	// has run out, or -1.
	static int FindRecord(const CFloodBucket& bucket, uint32 ip, uint8 counted, uint32 now, bool& own);

	std::unique_ptr<CFloodBucket[]> m_records;
	// When each shared counter has decayed to nothing (ms).
	std::unique_ptr<uint32[]> m_shared;
	Kademlia::CAddressHash m_hash;
};

} // namespace benchflood

#endif
