#ifndef KADLIBRARY_HOST_HOSTIPBLOCKCHECK_H
#define KADLIBRARY_HOST_HOSTIPBLOCKCHECK_H

// CHostIPBlockCheck: the node's question to the host's IP filter. Without a
// filter every address counts as blocked, as it does while a filter loads.
// Engine thread only.

#include "utils/IPBlockCheck.h"

class CIPFilter;

class CHostIPBlockCheck : public CIPBlockCheck {
public:
	// Not owned; null: none.
	void SetFilter(const CIPFilter* filter) { m_filter = filter; }

	bool IsBlockedIP(uint32 ip) const override;

private:
	const CIPFilter* m_filter = nullptr;
};

#endif
