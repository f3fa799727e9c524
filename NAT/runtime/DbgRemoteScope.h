#ifndef NAT_RUNTIME_DBGREMOTESCOPE_H
#define NAT_RUNTIME_DBGREMOTESCOPE_H

// DbgRemoteScope: while it lives, the records this thread logs count as
// caused by input from the network (DBGTOOL_BeginRemoteInput), so they are
// rate-limited per call site. One made with false changes nothing. Lives on
// the stack of the thread it marks.

#include "DbgTool.h"

class DbgRemoteScope {
public:
	explicit DbgRemoteScope(bool active = true)
		: m_active(active)
	{
		if (m_active) {
			DBGTOOL_BeginRemoteInput();
		}
	}
	~DbgRemoteScope()
	{
		if (m_active) {
			DBGTOOL_EndRemoteInput();
		}
	}
	DbgRemoteScope(const DbgRemoteScope&) = delete;
	DbgRemoteScope& operator=(const DbgRemoteScope&) = delete;

private:
	const bool m_active;
};

#endif
