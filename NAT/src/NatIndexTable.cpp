/*
 * The count belongs to the entries of one table, so Create restarts it while Destroy leaves the
 * last value readable.
 */
#include "NatIndexTable.h"

NatIndexTable::NatIndexTable(BaseFsmHandler& owner)
	: m_owner(owner)
{}

bool NatIndexTable::Create(uint32_t buckets)
{
	m_count = 0;
	m_table.reset(HASH_Create(buckets));
	return m_table != nullptr;
}

void NatIndexTable::Destroy()
{
	m_table.reset();
}
