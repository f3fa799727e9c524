#ifndef KAD_NET_REPLYBUDGET_H
#define KAD_NET_REPLYBUDGET_H

// Kademlia::CReplyBudget: how much the node sends in reply to what it
// receives. A sender's address may be forged, so replies are bounded three
// times, whatever the request asks for: the replies to one received datagram
// take at most REQUEST_BYTES on the wire; one address gets at most
// ADDRESS_BYTES in replies within ADDRESS_WINDOW_MS of its first; and the
// replies to strangers take each kind of request's share of the upload rate.
// A reply that does not fit is not sent; only what the socket took is
// counted (Charge after the socket, Room before it).
//
// Kinds and shares. No stranger can be told from a spoofed source by its
// first datagram, and the upload (5 KiB/s by default) answers a small part
// of what a flood sends, so a stranger's request is answered while the
// upload share of its kind holds bytes, in percent of the rate:
//   lookup 25, hello 20, search 15, publish 10, ping 10, bootstrap 10,
//   firewall check and buddy 5, anything else (answers to our requests) 5.
// A share fills at its rate up to SHARE_BURST_MS of it; a request is
// admitted while its share is above zero, and its replies (at most
// REQUEST_BYTES) may then run it into debt, so an admitted request gets its
// whole answer and a flood gets no more than the share over time. So a flood
// of one kind leaves the other kinds' strangers their shares, and a new peer
// whose request is of the flooded kind has the same chance as each datagram
// of the flood. A verified sender (its datagram carried the key we gave it,
// or the routing table holds it with a verified address) is never refused
// for a share; its replies count in the share (down to a debt of
// REQUEST_BYTES), so that the upload is not promised twice.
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
// Times are milliseconds (GetTickCountMs, low 32 bits); addresses host byte
// order. Engine thread only.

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

	// uploadRate: bytes per second that the socket sends.
	explicit CReplyBudget(uint32 uploadRate = DEFAULT_UPLOAD_RATE);
	~CReplyBudget();
	CReplyBudget(const CReplyBudget&) = delete;
	CReplyBudget& operator=(const CReplyBudget&) = delete;

	// A datagram of that opcode from ip is being handled until EndRequest:
	// what goes to ip meanwhile is a reply to it. verified: the sender is
	// known not to be forged.
	void BeginRequest(uint32 ip, uint8 opcode, bool verified, uint32 now);
	void EndRequest();
	bool IsReply(uint32 ip) const { return m_handling && ip == m_requestIP; }
	// Whether the request being handled is from a verified sender.
	bool IsVerifiedReply(uint32 ip) const { return IsReply(ip) && m_requestVerified; }

	// Bytes a reply to ip may still take now; replies are the only datagrams
	// the budget bounds (anything else: no limit).
	uint32 Room(uint32 ip, uint32 now) const;
	// Counts a datagram of that many bytes to ip that the socket took; the
	// caller checked Room first.
	void Charge(uint32 ip, uint32 bytes, uint32 now);

	// Exact windows, and shared ones, that still hold bytes; both scan the
	// table (for tests and benches).
	size_t GetAddressCount(uint32 now) const;
	size_t GetSharedWindowCount(uint32 now) const;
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
	// One kind's upload share: millibytes (bytes per second earn that many
	// millibytes a millisecond), below zero while in debt.
	struct CShare {
		sint64 milliBytes;
		uint32 updated;
	};

	CPlace Find(uint32 ip, uint32 now) const;
	// Bytes a reply may take, counted at that place.
	uint32 RoomAt(const CPlace& place, uint32 now) const;
	// What the shared window holds of the last minute: every address's own
	// window began within it, so within this minute of the shared window or
	// the one before.
	static uint32 SharedSpent(const CSharedWindow& shared, uint32 now);
	// The share of a kind brought up to now.
	CShare& ShareAt(Kind kind, uint32 now);
	sint64 ShareRate(Kind kind) const;

	bool m_handling = false;
	uint32 m_requestIP = 0;
	uint32 m_requestSpent = 0;
	Kind m_requestKind = Kind::Other;
	bool m_requestVerified = false;
	// The share let the request in.
	bool m_requestAdmitted = false;
	const uint32 m_uploadRate;
	CShare m_shares[size_t(Kind::Count)];
	bool m_sharesStarted = false;
	// One mapping holds both tables: the exact windows, then the shared.
	CZeroPages m_mapping;
	CWindowBucket* m_windows = nullptr;
	CSharedWindow* m_shared = nullptr;
	CAddressHash m_hash;
};

} // namespace Kademlia

#endif
