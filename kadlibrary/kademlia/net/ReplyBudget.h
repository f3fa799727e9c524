#ifndef KAD_NET_REPLYBUDGET_H
#define KAD_NET_REPLYBUDGET_H

// Kademlia::CReplyBudget: how much the node sends in reply to what it
// receives. A sender's address may be forged, so replies are bounded three
// times, whatever the request asks for: the replies to one received datagram
// take at most REQUEST_BYTES on the wire; one address gets at most
// ADDRESS_BYTES in replies within ADDRESS_WINDOW_MS of its first; and the
// replies take the upload's pools as the sender's trust allows (below). A
// reply that does not fit is not sent; only what the socket took is counted
// (Charge after the socket, Room before it).
//
// Trust, pools and lending. The sender of a datagram is proved when the
// datagram carried the key we gave its address, known when it comes from
// the address and port of a routing contact whose address answered our
// challenge (anyone who knows the contact can forge that), and a stranger
// otherwise. The upload (5 KiB/s by default) is cut into pools, in percent
// of the rate: the known contacts' pool 20, and one share per kind of
// strangers' request:
//   lookup 20, hello 16, search 12, publish 8, ping 8, bootstrap 8,
//   firewall check and buddy 4, anything else (answers to our requests) 4.
// At 5 KiB/s: 1,024, 1,024, 819, 614, 409, 409, 409, 204 and 204 B/s. Each
// pool fills at its rate up to SHARE_BURST_MS of it (the contacts' pool: two
// whole answers at least); what a full pool would earn beyond that goes to
// the spare room, which holds at most SHARE_BURST_MS of the whole rate. A
// stranger's request is admitted while its kind's share holds bytes, or
// else while the spare does and the socket has no backlog (what is lent
// would otherwise fill the send queue in front of the shares' answers); its
// replies (at most REQUEST_BYTES) are taken from where it was admitted, into
// a debt of at most REQUEST_BYTES, so an admitted request gets its whole
// answer. So the pools lend what they don't use: with the others idle, one
// kind may take the whole upload (its share and the spare, which then fills
// at the idle pools' rates); a flood of one kind takes its share and what
// the others leave, never their shares, and a new peer of the flooded kind
// has the odds of each datagram of the flood. A known contact's request is
// admitted while the contacts' pool holds bytes; that pool lends to
// strangers but never borrows, so forged contact addresses get at most that
// pool. A proved sender is never refused for a share; its replies come off
// the spare room (down to the same debt), so that what the upload promised
// the shares is not promised twice.
//
// The windows take at most MAX_ADDRESS_BYTES whatever the number of
// addresses, mapped once as zero pages that cost resident memory only where
// replies were counted: a table of exact windows, a few places for each hash
// of the address (hashed with a random key of the process), and behind it,
// for an address whose places all hold live windows of others, one shared
// window per hash that adds up whoever hashes there over the running minute
// and the one before it (so it never lets an address have more than its own
// window would). An address whose shared window still holds bytes keeps
// counting there. No address is refused for the number of others: a new one
// is refused only while it shares a window that others have spent. Refused
// requests count nowhere, so a flood touches only the windows of what the
// shares let through.
//
// Times are milliseconds of GetTickCountMs, at any uptime: a window keeps
// the low 32 bits of its start, and every window whose minute is over is
// cleared at least once every 2^30 ms and after any pause of two minutes,
// long before those bits come round again. Addresses host byte order.
// Engine thread only.

#include "defines/Types.h"
#include "utils/AddressHash.h"
#include "utils/ZeroPages.h"

#include <cstddef>

namespace Kademlia {

class CReplyBudget {
public:
	static constexpr uint32 REQUEST_BYTES = 8 * 1024;
	static constexpr uint32 ADDRESS_BYTES = 24 * 1024;
	static constexpr uint32 ADDRESS_WINDOW_MS = 60000;
	static constexpr size_t MAX_ADDRESS_BYTES = 512 * 1024;
	// Exact windows: places per hash, and hashes; shared windows.
	static constexpr size_t WINDOW_WAYS = 6;
	static constexpr size_t WINDOW_BUCKETS = 6144;
	static constexpr size_t SHARED_WINDOWS = 16384;
	// Bytes per second when no upload limit is set.
	static constexpr uint32 DEFAULT_UPLOAD_RATE = 5120;
	static constexpr uint32 SHARE_BURST_MS = 4000;

	// The kinds of request whose replies share the upload.
	enum class Kind { Lookup, Hello, Search, Publish, Ping, Bootstrap, Firewall, Other, Count };
	static Kind KindOf(uint8 opcode);
	// Percent of the upload rate for strangers' replies to that kind.
	static uint32 ShareOf(Kind kind);
	// Percent of the upload rate for known contacts' replies.
	static constexpr uint32 KNOWN_POOL_PERCENT = 20;
	// Who sent the request.
	enum class Trust { Stranger, Known, Proved };

	// uploadRate: bytes per second that the socket sends.
	explicit CReplyBudget(uint32 uploadRate = DEFAULT_UPLOAD_RATE);
	~CReplyBudget();
	CReplyBudget(const CReplyBudget&) = delete;
	CReplyBudget& operator=(const CReplyBudget&) = delete;

	// A datagram of that opcode from ip is being handled until EndRequest:
	// what goes to ip meanwhile is a reply to it. lend: whether a stranger
	// may borrow the spare room (not while the socket is backlogged).
	void BeginRequest(uint32 ip, uint8 opcode, Trust trust, uint64 now, bool lend = true);
	void EndRequest();
	bool IsReply(uint32 ip) const { return m_handling && ip == m_requestIP; }
	// Whether the request being handled is from a proved or known sender.
	bool IsVerifiedReply(uint32 ip) const { return IsReply(ip) && m_requestTrust != Trust::Stranger; }

	// Bytes a reply to ip may still take now; replies are the only datagrams
	// the budget bounds (anything else: no limit).
	uint32 Room(uint32 ip, uint64 now) const;
	// Counts a datagram of that many bytes to ip that the socket took; the
	// caller checked Room first.
	void Charge(uint32 ip, uint32 bytes, uint64 now);

	// Exact windows, and shared ones, that still hold bytes; both scan the
	// table (for tests and benches).
	size_t GetAddressCount(uint64 now) const;
	size_t GetSharedWindowCount(uint64 now) const;
	// Bytes the windows take at most (their mapping).
	size_t GetBytes() const;

private:
	// The windows of one hash, each an address, the start of its window and
	// its bytes (0: never used; at most ADDRESS_BYTES), in one cache line.
	struct alignas(64) CWindowBucket {
		uint32 ip[WINDOW_WAYS];
		uint32 start[WINDOW_WAYS];
		uint16 bytes[WINDOW_WAYS];
	};
	// Bytes of the minute that began at start, and of the one before it.
	struct CSharedWindow {
		uint32 start;
		uint16 current;
		uint16 previous;
	};
	// Where ip's replies count now: its own window, a free place for one,
	// or (way -1) its shared window.
	struct CPlace {
		CWindowBucket* bucket;
		int way;
		bool own;
		CSharedWindow* shared;
	};
	// The pools: one share per kind, then the known contacts'.
	static constexpr size_t kKnownPool = size_t(Kind::Count);
	static constexpr size_t kPools = kKnownPool + 1;
	// Where a request's replies are taken from: a pool, or the spare room.
	static constexpr size_t kSpare = kPools;

	CPlace Find(uint32 ip, uint32 now) const;
	// Bytes a reply may take, counted at that place.
	uint32 RoomAt(const CPlace& place, uint32 now) const;
	// What the shared window holds of the last minute: every address's own
	// window began within it, so within this minute of the shared window or
	// the one before.
	static uint32 SharedSpent(const CSharedWindow& shared, uint32 now);
	// Brings every pool up to now, what full ones earn going to the spare.
	void Refill(uint64 now);
	// Bytes a second of a pool, and the millibytes it holds when full.
	sint64 PoolRate(size_t pool) const;
	sint64 PoolFull(size_t pool) const;
	// Clears the windows whose minute is over, when due (see above).
	void ForgetPastWindows(uint64 now);

	bool m_handling = false;
	uint32 m_requestIP = 0;
	uint32 m_requestSpent = 0;
	Trust m_requestTrust = Trust::Stranger;
	// Where the request was admitted; its replies are taken from there.
	size_t m_requestPool = kSpare;
	bool m_requestAdmitted = false;
	const uint32 m_uploadRate;
	// Millibytes (bytes per second earn that many millibytes a
	// millisecond), below zero while in debt: the pools, then the spare.
	sint64 m_milliBytes[kPools + 1];
	uint64 m_refilled = 0;
	bool m_started = false;
	// When windows were last cleared, and the last request.
	uint64 m_forgotten = 0;
	uint64 m_lastRequest = 0;
	// A window was written since they were all cleared.
	bool m_windowsWritten = false;
	// One mapping holds both tables: the exact windows, then the shared.
	CZeroPages m_mapping;
	CWindowBucket* m_windows = nullptr;
	CSharedWindow* m_shared = nullptr;
	CAddressHash m_hash;
};

} // namespace Kademlia

#endif
