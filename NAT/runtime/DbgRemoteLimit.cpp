/*
 * Keeps two things: per thread, how deeply remote and own input are nested, and for all threads, a
 * table of call sites with their current window. The table and its counts are touched only under
 * g_siteLock; the depths need no lock.
 */
#include "DbgRemoteLimit.h"

#include "DbgTool.h"

#include <pthread.h>

namespace {

constexpr int kSiteCount = 64;

struct Site {
	const void* site;
	int32_t line;
	int64_t start;
	uint32_t written;
	uint64_t leftOut;
};

pthread_mutex_t g_siteLock = PTHREAD_MUTEX_INITIALIZER;
// The last entry stands for every site that found no place.
Site g_sites[kSiteCount + 1];
thread_local uint32_t t_remoteDepth = 0;
thread_local uint32_t t_ownDepth = 0;

// Needs g_siteLock held. Entries fill from the front and are cleared only all together, so the
// first free one proves the site is new. Sites are compared by address, not by text.
Site& Find(const void* site, int32_t line)
{
	for (int i = 0; i < kSiteCount; ++i) {
		Site& entry = g_sites[i];
		if (entry.site == site && entry.line == line) {
			return entry;
		}
		if (!entry.site) {
			entry = Site{site, line, 0, 0, 0};
			return entry;
		}
	}
	return g_sites[kSiteCount];
}

} // namespace

void DBGTOOL_BeginRemoteInput()
{
	++t_remoteDepth;
}

void DBGTOOL_EndRemoteInput()
{
	if (t_remoteDepth > 0) {
		--t_remoteDepth;
	}
}

bool DBGTOOL_InRemoteInput()
{
	// Own input wins at whatever depth it was begun.
	return t_remoteDepth > 0 && t_ownDepth == 0;
}

void DBGTOOL_BeginOwnInput()
{
	++t_ownDepth;
}

void DBGTOOL_EndOwnInput()
{
	if (t_ownDepth > 0) {
		--t_ownDepth;
	}
}

bool DbgRemoteAdmit(const void* site, int32_t line, int64_t nowMs, uint64_t* leftOut)
{
	pthread_mutex_lock(&g_siteLock);
	Site& entry = Find(site, line);
	*leftOut = 0;
	// A clock set back also ends the window; otherwise a site could stay blocked until the old
	// time is reached again.
	if (entry.written > 0 && (nowMs - entry.start >= int64_t(DBG_REMOTE_WINDOW_MS) || nowMs < entry.start)) {
		*leftOut = entry.leftOut;
		entry.written = 0;
		entry.leftOut = 0;
	}
	if (entry.written == 0) {
		entry.start = nowMs;
	}
	const bool admitted = entry.written < DBG_REMOTE_LINES_PER_SITE;
	if (admitted) {
		++entry.written;
	} else {
		++entry.leftOut;
	}
	pthread_mutex_unlock(&g_siteLock);
	return admitted;
}

void DbgRemoteReset()
{
	pthread_mutex_lock(&g_siteLock);
	for (Site& entry : g_sites) {
		entry = Site{nullptr, 0, 0, 0, 0};
	}
	pthread_mutex_unlock(&g_siteLock);
}
