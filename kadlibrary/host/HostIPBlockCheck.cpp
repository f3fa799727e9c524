/*
 * The null test comes first, so no filter means blocked.
 */
#include "HostIPBlockCheck.h"

#include "utils/IPFilter.h"

bool CHostIPBlockCheck::IsBlockedIP(uint32 ip) const
{
	return m_filter == nullptr || m_filter->IsBlockedIP(ip);
}
