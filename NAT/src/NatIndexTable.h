#ifndef NAT_SRC_NATINDEXTABLE_H
#define NAT_SRC_NATINDEXTABLE_H

// NatIndexTable: what the NAT handler's indexes share: the table they own,
// the handler whose hash wrappers (and mutex and log module) they go
// through, and the count of their entries, which outlives Destroy.

#include "KeyHashTable.h"

#include <cstdint>

class BaseFsmHandler;

class NatIndexTable {
public:
	// HASH_Create with `buckets` asked (0: the table's default); the count
	// starts again at 0.
	bool Create(uint32_t buckets);
	void Destroy();
	uint32_t Size() const { return m_count; }

protected:
	explicit NatIndexTable(BaseFsmHandler& owner);

	BaseFsmHandler& m_owner;
	KeyHashTablePtr m_table;
	uint32_t m_count = 0;
};

#endif
