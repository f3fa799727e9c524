#ifndef KAD_NET_REPLYBUDGET_H
#define KAD_NET_REPLYBUDGET_H

// Kademlia::CReplyBudget: how much the node sends in reply to what it
// receives. A sender's address may be forged, so replies are bounded twice,
// whatever the request asks for: the replies to one received datagram take
// at most REQUEST_BYTES on the wire, and one address gets at most
// ADDRESS_BYTES in replies within ADDRESS_WINDOW_MS of its first. A reply
// that does not fit is not sent.
//
// The windows take MAX_ADDRESS_BYTES of heap whatever the number of
// addresses, allocated once: a table of exact windows, a few places for each
// hash of the address (hashed with a random key of the process), and behind
// it, for an address whose places all hold live windows of others, one
// shared window per hash that adds up whoever hashes there over the running
// minute and the one before it (so it never lets an address have more than
// its own window would). An address whose shared window still holds bytes
// keeps counting there. No address is refused for the number of others: a
// new one is refused only while it shares a window that others have spent.
// Times are milliseconds (GetTickCountMs, low 32 bits); addresses host byte
// order. Engine thread only.

#include "defines/Types.h"
#include "utils/AddressHash.h"

#include <cstddef>
#include <memory>

namespace Kademlia {

class CReplyBudget {
public:
	static constexpr uint32 REQUEST_BYTES = 8 * 1024;
	static constexpr uint32 ADDRESS_BYTES = 24 * 1024;
	static constexpr uint32 ADDRESS_WINDOW_MS = 60000;
	static constexpr size_t MAX_ADDRESS_BYTES = 1024 * 1024;
	// Exact windows: places per hash, and hashes; shared windows.
	static constexpr size_t WINDOW_WAYS = 6;
	static constexpr size_t WINDOW_BUCKETS = 12288;
	static constexpr size_t SHARED_WINDOWS = 32760;

	CReplyBudget();
	~CReplyBudget();
	CReplyBudget(const CReplyBudget&) = delete;
	CReplyBudget& operator=(const CReplyBudget&) = delete;

	// A datagram from ip is being handled until EndRequest: what goes to ip
	// meanwhile is a reply to it.
	void BeginRequest(uint32 ip, uint32 now);
	void EndRequest();
	bool IsReply(uint32 ip) const { return m_handling && ip == m_requestIP; }

	// Bytes a reply to ip may still take now; replies are the only datagrams
	// the budget bounds (anything else: no limit).
	uint32 Room(uint32 ip, uint32 now) const;
	// Counts a datagram of that many bytes to ip; false, and nothing counted,
	// when it is a reply that does not fit.
	bool Spend(uint32 ip, uint32 bytes, uint32 now);

	// Exact windows, and shared ones, that still hold bytes; both scan the
	// table (for tests and benches).
	size_t GetAddressCount(uint32 now) const;
	size_t GetSharedWindowCount(uint32 now) const;
	// Heap bytes the windows take, as MAX_ADDRESS_BYTES counts them.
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

	CPlace Find(uint32 ip, uint32 now) const;
	// Bytes a reply may take, counted at that place.
	uint32 RoomAt(const CPlace& place, uint32 now) const;
	// What the shared window holds of the last minute: every address's own
	// window began within it, so within this minute of the shared window or
	// the one before.
	static uint32 SharedSpent(const CSharedWindow& shared, uint32 now);

	bool m_handling = false;
	uint32 m_requestIP = 0;
	uint32 m_requestSpent = 0;
	std::unique_ptr<CWindowBucket[]> m_windows;
	std::unique_ptr<CSharedWindow[]> m_shared;
	CAddressHash m_hash;
};

} // namespace Kademlia

#endif
