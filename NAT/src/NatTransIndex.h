#ifndef NAT_SRC_NATTRANSINDEX_H
#define NAT_SRC_NATTRANSINDEX_H

// NatTransIndex: the NAT handler's index by transaction id, from the id of
// a request that waits for its answer to the record of the instance that
// sent it. A record holds at most one entry, under the id it had when it
// was inserted (held_trans), so its end can remove it even after trans_id
// has moved on. The table goes through the owner's hash wrappers, so each
// operation runs under the owner's mutex and a missing table is logged
// there; each outcome but Take's is logged to the owner's module. Entries
// are counted; the count outlives Destroy.
//
// An entry also says what answers its request: the answer's message type
// and where it may come from. Take gives each entry to the first datagram
// that is that answer and from there, once: duplicates and replays of it,
// other kinds under its id and answers from elsewhere are not the
// request's answer.

#include "CommonUtils.h"
#include "HostAddr.h"
#include "NatIndexTable.h"
#include "NatSenderRule.h"

#include <cstdint>

class BaseFsmHandler;
struct NatInstanceState;

// What answers a pending request.
struct NatAwaitedAnswer {
	uint32_t msgType;
	NatSenderRule rule;
	HostAddr from;
	HostAddr alsoFrom; // the second address of EitherIp
};

// What a received datagram is to the pending requests.
enum class NatAnswer : uint8_t {
	Ours,        // the first answer of a pending request, from where it may come
	NoPending,   // no request waits under its id
	OtherKind,   // not the kind of answer the request waits for
	OtherSender, // not from where the request's answer may come
	Taken,       // the request's answer came already
};

class NatTransIndex : public NatIndexTable {
public:
	explicit NatTransIndex(BaseFsmHandler& owner);

	// Under the record's trans_id, waiting for `awaited`; its earlier entry
	// goes first.
	bool Insert(NatInstanceState* state, const NatAwaitedAnswer& awaited);
	// Whether a datagram of `msgType` under `id` from `sender` is the answer
	// its entry waits for; the first that is takes the entry. Logs nothing.
	NatAnswer Take(uint32_t msgType, const TransId& id, const HostAddr& sender);
	// The record's entry, when it has one.
	void Erase(NatInstanceState* state);
	NatInstanceState* Find(const TransId& id);
};

#endif
