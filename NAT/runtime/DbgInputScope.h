#ifndef NAT_RUNTIME_DBGINPUTSCOPE_H
#define NAT_RUNTIME_DBGINPUTSCOPE_H

// DbgInputScope: while it lives, the records this thread logs are marked by
// the Begin/End pair it was made for. One made with false changes nothing.
// Lives on the stack of the thread it marks.
// - DbgRemoteScope: caused by input from the network
//   (DBGTOOL_BeginRemoteInput), so they are rate-limited per call site.
// - DbgOwnScope: the program's own (DBGTOOL_BeginOwnInput), also inside a
//   DbgRemoteScope: a datagram known to answer one of its own requests.

#include "DbgTool.h"

template <void (*Begin)(), void (*End)()>
class DbgInputScope {
public:
	explicit DbgInputScope(bool active = true)
		: m_active(active)
	{
		if (m_active) {
			Begin();
		}
	}
	~DbgInputScope()
	{
		if (m_active) {
			End();
		}
	}
	DbgInputScope(const DbgInputScope&) = delete;
	DbgInputScope& operator=(const DbgInputScope&) = delete;

private:
	const bool m_active;
};

using DbgRemoteScope = DbgInputScope<DBGTOOL_BeginRemoteInput, DBGTOOL_EndRemoteInput>;
using DbgOwnScope = DbgInputScope<DBGTOOL_BeginOwnInput, DBGTOOL_EndOwnInput>;

#endif
