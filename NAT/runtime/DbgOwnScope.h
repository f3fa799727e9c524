#ifndef NAT_RUNTIME_DBGOWNSCOPE_H
#define NAT_RUNTIME_DBGOWNSCOPE_H

// DbgOwnScope: while it lives, the records this thread logs are the
// program's own (DBGTOOL_BeginOwnInput), also inside a DbgRemoteScope: a
// datagram known to answer one of its own requests. One made with false
// changes nothing. Lives on the stack of the thread it marks.

#include "DbgTool.h"

class DbgOwnScope {
public:
	explicit DbgOwnScope(bool active = true)
		: m_active(active)
	{
		if (m_active) {
			DBGTOOL_BeginOwnInput();
		}
	}
	~DbgOwnScope()
	{
		if (m_active) {
			DBGTOOL_EndOwnInput();
		}
	}
	DbgOwnScope(const DbgOwnScope&) = delete;
	DbgOwnScope& operator=(const DbgOwnScope&) = delete;

private:
	const bool m_active;
};

#endif
