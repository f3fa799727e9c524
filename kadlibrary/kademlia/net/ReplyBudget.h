#ifndef KAD_NET_REPLYBUDGET_H
#define KAD_NET_REPLYBUDGET_H

// Kademlia::CReplyBudget: how much the node sends in reply to what it
// receives. A sender's address may be forged, so replies are bounded twice,
// whatever the request asks for: the replies to one received datagram take
// at most REQUEST_BYTES on the wire, and one address gets at most
// ADDRESS_BYTES in replies within ADDRESS_WINDOW_MS. A reply that does not
// fit is not sent.
//
// The budget remembers at most MAX_ADDRESSES addresses, what fits in
// MAX_ADDRESS_BYTES of heap; while that many had replies within the window,
// replies to further addresses are refused (the windows that ran out are
// forgotten at most once a second while it is full, and once a window in
// any case, so that a past flood does not keep its memory).
// Times are milliseconds (GetTickCountMs, low 32 bits); addresses host byte
// order. Engine thread only.

#include "defines/Types.h"

#include <cstddef>
#include <unordered_map>

namespace Kademlia {

class CReplyBudget {
public:
	static constexpr uint32 REQUEST_BYTES = 8 * 1024;
	static constexpr uint32 ADDRESS_BYTES = 24 * 1024;
	static constexpr uint32 ADDRESS_WINDOW_MS = 60000;
	static constexpr size_t MAX_ADDRESS_BYTES = 1024 * 1024;
	// One address: its hash node (a link, the address and its window, in a
	// 32-byte heap block) and up to two bucket links.
	static constexpr size_t ADDRESS_HEAP_BYTES = 32 + 2 * sizeof(void*);
	static constexpr size_t MAX_ADDRESSES = MAX_ADDRESS_BYTES / ADDRESS_HEAP_BYTES;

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

	size_t GetAddressCount() const { return m_addresses.size(); }

private:
	struct Window {
		uint32 start;
		uint32 bytes;
	};

	// What ip got within the window that runs now.
	uint32 AddressSpent(uint32 ip, uint32 now) const;
	// Forgets the windows that have run out, at most once per interval, and
	// gives back the buckets of a table that has shrunk.
	void Purge(uint32 now, uint32 interval);

	bool m_handling = false;
	uint32 m_requestIP = 0;
	uint32 m_requestSpent = 0;
	uint32 m_lastPurge = 0;
	std::unordered_map<uint32, Window> m_addresses;
};

} // namespace Kademlia

#endif
