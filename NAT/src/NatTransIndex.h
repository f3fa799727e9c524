#ifndef NAT_SRC_NATTRANSINDEX_H
#define NAT_SRC_NATTRANSINDEX_H

// NatTransIndex: the NAT handler's index by transaction id, from the id of
// a request that waits for its answer to the record of the instance that
// sent it. A record holds at most one entry, under the id it had when it
// was inserted (held_trans), so its end can remove it even after trans_id
// has moved on. The table goes through the owner's hash wrappers, so each
// operation runs under the owner's mutex and a missing table is logged
// there; each outcome is logged to the owner's module. Entries are counted;
// the count outlives Destroy.

#include "CommonUtils.h"
#include "NatIndexTable.h"

#include <cstdint>

class BaseFsmHandler;
struct NatInstanceState;

class NatTransIndex : public NatIndexTable {
public:
	explicit NatTransIndex(BaseFsmHandler& owner);

	// Under the record's trans_id; its earlier entry goes first.
	bool Insert(NatInstanceState* state);
	// The record's entry, when it has one.
	void Erase(NatInstanceState* state);
	NatInstanceState* Find(const TransId& id);
};

#endif
