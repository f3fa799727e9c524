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
#include "KeyHashTable.h"

#include <cstdint>

class BaseFsmHandler;
struct NatInstanceState;

class NatTransIndex {
public:
	explicit NatTransIndex(BaseFsmHandler& owner);

	// HASH_Create with `buckets` asked; the count starts again at 0.
	bool Create(uint32_t buckets);
	void Destroy();

	// Under the record's trans_id; its earlier entry goes first.
	bool Insert(NatInstanceState* state);
	// The record's entry, when it has one.
	void Erase(NatInstanceState* state);
	NatInstanceState* Find(const TransId& id);
	uint32_t Size() const { return m_count; }

private:
	BaseFsmHandler& m_owner;
	KeyHashTablePtr m_table;
	uint32_t m_count = 0;
};

#endif
